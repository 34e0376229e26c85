#include "solvane/lib/client-server/RequestExecution.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "schema/solvane_protocol/AttributeValueChangeRequestBase.h"
#include "schema/solvane_protocol/BoolArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/BoolValueChangeRequestBase.h"
#include "schema/solvane_protocol/ByteArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/DeleteItemChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleValueChangeRequestBase.h"
#include "schema/solvane_protocol/EnumValueChangeRequestBase.h"
#include "schema/solvane_protocol/ErrorValueBase.h"
#include "schema/solvane_protocol/FloatArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/FloatValueChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemWithIdChangeRequestBase.h"
#include "schema/solvane_protocol/Int16ArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int32ArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int32ValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int64ArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int64ValueChangeRequestBase.h"
#include "schema/solvane_protocol/InvokeOperationRequestBase.h"
#include "schema/solvane_protocol/ObjectChangeRequestBase.h"
#include "schema/solvane_protocol/PropertyValueChangeRequestBase.h"
#include "schema/solvane_protocol/ReleaseItemForMoveChangeRequestBase.h"
#include "schema/solvane_protocol/RemoveAllItemsChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToNullChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToObjectChangeRequestBase.h"
#include "schema/solvane_protocol/StringArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/StringValueChangeRequestBase.h"
#include "schema/solvane_protocol/UUIDValueChangeRequestBase.h"
#include "schema/solvane_protocol/UserAddedEventBase.h"
#include "schema/solvane_protocol/UserRemovedEventBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/client-server/NestingCheck.h"
#include "solvane/lib/client-server/ProtocolValues.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/IDAttributeDefinition.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/Operation.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include <type_traits>
#include <vector>

namespace solvane::protocol {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// Refuses input from the peer: one log line, and the request changes nothing. Never through the assertion path:
/// whatever the assertion mode, the peer's input must neither end the engine nor go unreported.
void refuse(const String& text) {
    base::core::standardErrorStream().writeLine(StringBuilder("Refused a change from the peer: ") << text);
}

/// "Unsupported operation: " followed by the case and the request's text.
String unsupported(Request& request, const StringBuilder& what) {
    StringBuilder message("Unsupported operation: ");
    message << String(what) << ". Change request: " << requestText(request);
    return String(message);
}

/// The member's text in refusals: its name, id and the qualified class of its object.
String describeMember(core::Member* member) {
    StringBuilder text;
    text << member->getName() << " (id " << member->getDefinition()->getId() << ") of an object of type "
         << member->getObject()->getClassDefinition()->getQualifiedName();
    return String(text);
}

/// A value change whose member is not an attribute of the request's value type changes nothing.
void refuseMismatch(Request& request, core::Member* member, const char* expected) {
    StringBuilder what("Member ");
    what << describeMember(member) << " is not " << expected;
    refuse(unsupported(request, what));
}

/// The member's text in refusals, from its definition: its name, id and the qualified class of the object.
String describeMember(core::MemberDefinition* member, core::ModelObject* object) {
    StringBuilder text;
    text << member->getName() << " (id " << member->getId() << ") of an object of type "
         << object->getClassDefinition()->getQualifiedName();
    return String(text);
}

/// "No member with id <id> exists on the client for an object of type <class>".
void refuseMissingMember(Request& request, int32 id, core::ModelObject* object) {
    StringBuilder what("No member with id ");
    what << id << " exists on the client for an object of type " << object->getClassDefinition()->getQualifiedName();
    refuse(unsupported(request, what));
}

/// The attribute definition of kind `Definition` that "property_id" names in the object's class, or null after a
/// refusal. The definition is found in the class, so no per-object member handle is made.
template <class Definition>
const Definition* attributeOf(PropertyValueChangeRequest& request, core::ModelObject* object, const char* expected) {
    core::MemberDefinition* member = object->getClassDefinition()->getMember(request.getPropertyId());
    if (member == nullptr) {
        refuseMissingMember(request, request.getPropertyId(), object);
        return nullptr;
    }
    auto* definition = dynamic_cast<const Definition*>(member);
    if (definition == nullptr) {
        StringBuilder what("Member ");
        what << describeMember(member, object) << " is not " << expected;
        refuse(unsupported(request, what));
    }
    return definition;
}

/// Every value type but the enumeration: the value goes to the definition's set-from-peer operation.
template <class R, class Definition, const char* Expected>
void changeValue(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    auto& request = static_cast<R&>(change);
    if (const Definition* definition = attributeOf<Definition>(request, object, Expected))
        definition->setFromPeer(object, request.getValue());
}

/// Enumeration: the value is looked up by its ordinal in the attribute's own enumeration.
void changeEnumValue(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    auto& request = static_cast<EnumValueChangeRequest&>(change);
    const auto* definition = attributeOf<core::EnumAttributeDefinition>(request, object, "an enumeration attribute");
    if (definition == nullptr)
        return;
    core::EnumDefinition* enumeration = definition->getEnumDefinition();
    core::EnumValueDefinition* found =
        enumeration != nullptr ? enumeration->findValueByOrdinal(request.getEnumValueId()) : nullptr;
    if (found == nullptr || found->getValue() == nullptr) {
        StringBuilder what("No value with id ");
        what << request.getEnumValueId() << " exists in the enumeration of member "
             << describeMember(const_cast<core::EnumAttributeDefinition*>(definition), object);
        refuse(unsupported(request, what));
        return;
    }
    definition->setFromPeer(object, found->getValue());
}

/// A request class this client receives but does not execute.
void refuseClass(Request& request) {
    StringBuilder what("Requests of type ");
    what << request.getClassDefinition()->getQualifiedName() << " are not executed by the client";
    refuse(unsupported(request, what));
}

/// One object of any class read by `read` (into its argument) with the client's options, or null after a refusal:
/// data from the peer that cannot be read changes nothing.
template <class Read> SmartPtr<core::ModelObject> readSentObject(Request& request, Read read) {
    SmartPtr<core::ModelObject> object;
    try {
        read(object);
    } catch (const base::core::Exception& e) {
        StringBuilder what("Could not deserialize object from data sent by server: ");
        what << e.getMessage();
        refuse(unsupported(request, what));
        return nullptr;
    }
    if (object == nullptr)
        refuse(unsupported(request, StringBuilder("The object data holds no object")));
    return object;
}

/// One object read from compact data, or null after a refusal.
SmartPtr<core::ModelObject> readFromData(Request& request, const std::vector<base::core::uint8>& data,
                                         client::Client& client) {
    return readSentObject(request, [&](SmartPtr<core::ModelObject>& object) {
        core::readObjectFromData(*client.getModel()->getCoreModule()->getObjectClass(), object, data,
                                 client.getReadOptions());
    });
}

/// One object read from the JSON object form in `text`, or null after a refusal.
SmartPtr<core::ModelObject> readFromJSONData(Request& request, const String& text, client::Client& client) {
    return readSentObject(request, [&](SmartPtr<core::ModelObject>& object) {
        const std::string utf8 = text.toStdString();
        const std::vector<base::core::uint8> bytes(utf8.begin(), utf8.end());
        core::readObjectFromBytes(*client.getModel()->getCoreModule()->getObjectClass(), object, bytes,
                                  json_io::JSONSerializationFormat::instance(), client.getReadOptions());
    });
}

/// A live object named by the peer, or null after a refusal.
core::ModelObject* liveObject(Request& request, int32 id, client::Client& client) {
    core::ModelObject* object = client.getObjectById(id);
    if (object == nullptr) {
        StringBuilder what("No object with id ");
        what << id << " exists on the client";
        refuse(unsupported(request, what));
    }
    return object;
}

/// Whether `index` lies in 0..`last`; refused otherwise, so nothing outside the list is touched.
bool indexInRange(Request& request, int32 index, int32 last, core::Member* member) {
    if (index >= 0 && index <= last)
        return true;
    StringBuilder what("Index ");
    what << index << " is outside 0 to " << last << " of member " << describeMember(member);
    refuse(unsupported(request, what));
    return false;
}

/// Whether `item` may go into `member`, whose definition is `definition`: an instance of its item class. Refused
/// otherwise; the generated accessors take the item as that class.
bool fitsTarget(Request& request, const core::RelationshipDefinition* definition, core::ModelObject* item,
                core::Member* member) {
    core::ClassDefinition* target = definition->getTargetClass();
    if (item == nullptr || target == nullptr || item->isInstanceOf(target))
        return true;
    StringBuilder what("Object ");
    what << item->getObjectId() << " of type " << item->getClassDefinition()->getQualifiedName() << " is not a "
         << target->getQualifiedName() << ", which member " << describeMember(member) << " holds";
    refuse(unsupported(request, what));
    return false;
}

/// Whether an object sent as data may go into `member`, whose definition is `definition`: a "weak" member would be
/// the only one to hold it, without a reference, and keep pointing at it once the request freed it. Refused then.
bool keepsSentObject(Request& request, const core::RelationshipDefinition* definition, core::Member* member) {
    if (&definition->getKind() != &core::RelationshipKind::weak())
        return true;
    StringBuilder what("Member ");
    what << describeMember(member) << " is a weak relationship: an object sent as data would have no owner";
    refuse(unsupported(request, what));
    return false;
}

/// The one-to-many relationship "relationship_id" names, or null after a refusal. `member` keeps the handle.
core::OneToManyRelationship* listOf(OneToManyRelationshipChangeRequest& request, core::ModelObject* object,
                                    SmartPtr<core::Member>& member) {
    member = object->getMember(request.getRelationshipId());
    if (member == nullptr) {
        refuseMissingMember(request, request.getRelationshipId(), object);
        return nullptr;
    }
    auto* list = dynamic_cast<core::OneToManyRelationship*>(member.get());
    if (list == nullptr)
        refuseMismatch(request, member.get(), "a one-to-many relationship");
    return list;
}

/// The object an insert by id names, or null after a refusal.
SmartPtr<core::ModelObject> itemWithId(InsertItemWithIdChangeRequest& request, client::Client& client) {
    return liveObject(request, request.getObjectIdToInsert(), client);
}

/// The object an insert from compact data carries, or null after a refusal.
SmartPtr<core::ModelObject> itemFromData(InsertItemFromDataChangeRequest& request, client::Client& client) {
    return readFromData(request, request.getObjectData(), client);
}

/// The object an insert from JSON text carries, or null after a refusal.
SmartPtr<core::ModelObject> itemFromJSON(InsertItemFromJSONDataChangeRequest& request, client::Client& client) {
    return readFromJSONData(request, request.getObjectData(), client);
}

/// Insert into a one-to-many relationship; `Item` gives the object to insert.
template <class R, SmartPtr<core::ModelObject> (*Item)(R&, client::Client&)>
void insertItem(ObjectChangeRequest& change, core::ModelObject* object, client::Client& client) {
    auto& request = static_cast<R&>(change);
    SmartPtr<core::Member> member;
    core::OneToManyRelationship* list = listOf(request, object, member);
    if (list == nullptr || !indexInRange(request, request.getInsertIndex(), list->getCount(), list))
        return;
    SmartPtr<core::ModelObject> item = Item(request, client);
    constexpr bool sent = !std::is_same_v<R, InsertItemWithIdChangeRequest>;
    if (item != nullptr && fitsTarget(request, list->getDefinition(), item.get(), list) &&
        (!sent || keepsSentObject(request, list->getDefinition(), list)))
        list->getDefinition()->insertItem(object, item.get(), request.getInsertIndex());
}

/// Remove (or, with `Deletes`, delete) the item at an index of a one-to-many relationship.
template <bool Deletes> void removeItem(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    auto& request = static_cast<RemoveItemChangeRequest&>(change);
    SmartPtr<core::Member> member;
    core::OneToManyRelationship* list = listOf(request, object, member);
    const int32 index = request.getIndexToRemove();
    if (list == nullptr || !indexInRange(request, index, list->getCount() - 1, list))
        return;
    SmartPtr<core::ModelObject> item(list->getItem(index));
    list->getDefinition()->removeItem(object, item.get(), index, Deletes);
}

/// Remove every item of a one-to-many relationship.
void removeAllItems(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    SmartPtr<core::Member> member;
    if (core::OneToManyRelationship* list =
            listOf(static_cast<OneToManyRelationshipChangeRequest&>(change), object, member))
        list->getDefinition()->clearItems(object);
}

/// The one-to-one relationship "property_id" names, or null after a refusal. `member` keeps the handle.
core::OneToOneRelationship* pointerOf(PropertyValueChangeRequest& request, core::ModelObject* object,
                                      SmartPtr<core::Member>& member) {
    member = object->getMember(request.getPropertyId());
    if (member == nullptr) {
        refuseMissingMember(request, request.getPropertyId(), object);
        return nullptr;
    }
    auto* pointer = dynamic_cast<core::OneToOneRelationship*>(member.get());
    if (pointer == nullptr)
        refuseMismatch(request, member.get(), "a one-to-one relationship");
    return pointer;
}

/// Release for move on a movable one-to-one relationship.
void releaseForMove(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    SmartPtr<core::Member> member;
    core::OneToOneRelationship* pointer =
        pointerOf(static_cast<ReleaseItemForMoveChangeRequest&>(change), object, member);
    if (pointer == nullptr)
        return;
    auto* movable = dynamic_cast<core::MovableOneToOneRelationshipDefinition*>(pointer->getDefinition());
    if (movable == nullptr)
        refuseMismatch(static_cast<Request&>(change), pointer, "a movable one-to-one relationship");
    else
        movable->moveValue(object);
}

/// The object a set pointer to an object names, or null after a refusal.
SmartPtr<core::ModelObject> targetWithId(SetPointerValueToObjectChangeRequest& request, client::Client& client) {
    return liveObject(request, request.getToObjectId(), client);
}

/// The object a set pointer from compact data carries, or null after a refusal.
SmartPtr<core::ModelObject> targetFromData(SetPointerValueFromDataChangeRequest& request, client::Client& client) {
    return readFromData(request, request.getObjectData(), client);
}

/// The object a set pointer from JSON text carries, or null after a refusal.
SmartPtr<core::ModelObject> targetFromJSON(SetPointerValueFromJSONDataChangeRequest& request,
                                           client::Client& client) {
    return readFromJSONData(request, request.getObjectData(), client);
}

/// Set a one-to-one relationship to the object `Target` gives; nothing when it gives none (refused).
template <class R, SmartPtr<core::ModelObject> (*Target)(R&, client::Client&)>
void setPointer(ObjectChangeRequest& change, core::ModelObject* object, client::Client& client) {
    auto& request = static_cast<R&>(change);
    SmartPtr<core::Member> member;
    core::OneToOneRelationship* pointer = pointerOf(request, object, member);
    if (pointer == nullptr)
        return;
    SmartPtr<core::ModelObject> value = Target(request, client);
    constexpr bool sent = !std::is_same_v<R, SetPointerValueToObjectChangeRequest>;
    if (value != nullptr && fitsTarget(request, pointer->getDefinition(), value.get(), pointer) &&
        (!sent || keepsSentObject(request, pointer->getDefinition(), pointer)))
        pointer->getDefinition()->setValue(object, value.get());
}

/// Set a one-to-one relationship to null.
void setPointerToNull(ObjectChangeRequest& change, core::ModelObject* object, client::Client&) {
    SmartPtr<core::Member> member;
    if (core::OneToOneRelationship* pointer =
            pointerOf(static_cast<SetPointerValueToNullChangeRequest&>(change), object, member))
        pointer->getDefinition()->setValue(object, nullptr);
}

/// A call of an operation the engine implements: the arguments converted for this client, in order. A received
/// synchronous call runs the same way and gets no answer.
void invokeOperation(ObjectChangeRequest& change, core::ModelObject* object, client::Client& client) {
    auto& request = static_cast<InvokeOperationRequest&>(change);
    SmartPtr<core::Member> member = object->getMember(request.getOperationId());
    auto* operation = dynamic_cast<core::Operation*>(member.get());
    if (operation == nullptr) {
        StringBuilder what("No operation with id ");
        what << request.getOperationId() << " exists on the client for an object of type "
             << object->getClassDefinition()->getQualifiedName();
        refuse(unsupported(request, what));
        return;
    }
    core::OperationArguments arguments;
    arguments.reserve(static_cast<size_t>(request.getArgumentsCount()));
    for (int32 i = 0; i < request.getArgumentsCount(); ++i) {
        ProtocolValue* argument = request.getArgument(i);
        arguments.push_back(argument != nullptr ? toValue(*argument, client) : nullptr);
    }
    operation->invoke(arguments);
}

/// The number of items of a composite.
int32 itemCount(CompositeRequest& composite) {
    return composite.getRequestsCount();
}

/// Item `index` of a composite when it is a composite itself, else null.
CompositeRequest* nestedComposite(CompositeRequest& composite, int32 index) {
    return dynamic_cast<CompositeRequest*>(composite.getRequest(index));
}

/// Why the composite `top` is not carried out, or empty.
String checkComposite(CompositeRequest& top) {
    switch (checkNesting(top, itemCount, nestedComposite)) {
    case Nesting::Fine:
        return String();
    case Nesting::ContainsItself:
        return String("A composite request that contains itself is not carried out");
    case Nesting::HoldsOneTwice:
        return String("A composite request that holds another one twice is not carried out");
    case Nesting::TooDeep:
        break;
    }
    StringBuilder text("Composite requests that nest deeper than ");
    text << static_cast<int32>(MAX_MESSAGE_NESTING) << " levels are not carried out";
    return String(text);
}

/// Runs the items of a checked composite in list order; a copy keeps them alive whatever an item does.
void runComposite(CompositeRequest& composite, client::Client& client) {
    std::vector<SmartPtr<core::ModelObject>> items;
    for (int32 i = 0; i < composite.getRequestsCount(); ++i)
        items.emplace_back(composite.getRequest(i));
    for (const SmartPtr<core::ModelObject>& item : items) {
        if (auto* nested = dynamic_cast<CompositeRequest*>(item.get()))
            runComposite(*nested, client);
        else
            client.processResponse(item.get());
    }
}

/// What a received request does, chosen from its class.
using Handler = void (*)(Request&, client::Client&);
/// What an object change does to the object its "object_id" names.
using ObjectChange = void (*)(ObjectChangeRequest&, core::ModelObject*, client::Client&);

/// Finds the object and applies the change to it; a change the document refuses is logged and the next one is
/// applied as usual.
template <ObjectChange Apply> void changeObject(Request& request, client::Client& client) {
    auto& change = static_cast<ObjectChangeRequest&>(request);
    core::ModelObject* object = client.getObjectById(change.getObjectId());
    if (object == nullptr) {
        StringBuilder what("No object with id ");
        what << change.getObjectId() << " exists on the client";
        refuse(unsupported(request, what));
        return;
    }
    try {
        Apply(change, object, client);
    } catch (const base::core::Exception& e) {
        // The document refused it (an object that would contain itself or gain a second parent, a value the
        // member cannot hold): the change did not happen.
        StringBuilder what("The change could not be applied: ");
        what << e.getMessage();
        refuse(unsupported(request, what));
    }
}

void executeComposite(Request& request, client::Client& client) {
    auto& composite = static_cast<CompositeRequest&>(request);
    const String problem = checkComposite(composite);
    if (problem.isEmpty()) {
        runComposite(composite, client);
        return;
    }
    refuse(unsupported(request, StringBuilder(problem)));
    dismantleNesting(composite, itemCount, nestedComposite, [](CompositeRequest& refused) { refused.clearRequests(); });
}

void addUser(Request& request, client::Client& client) {
    client.userAdded(static_cast<UserAddedEvent&>(request).getUserInfo());
}

void removeUser(Request& request, client::Client& client) {
    client.userRemoved(static_cast<UserRemovedEvent&>(request).getUserId());
}

void endCallWithoutValue(Request&, client::Client& client) {
    client.setNullSyncReply();
}

void refuseRequest(Request& request, client::Client&) {
    refuseClass(request);
}

/// A value change of request class R for attributes of kind D.
template <class R, class D, const char* Expected> constexpr Handler valueChange() {
    return changeObject<changeValue<R, D, Expected>>;
}

constexpr char kBool[] = "a bool attribute";
constexpr char kInt32[] = "an int32 attribute";
constexpr char kInt64[] = "an int64 attribute";
constexpr char kFloat[] = "a float attribute";
constexpr char kDouble[] = "a double attribute";
constexpr char kString[] = "a String attribute";
constexpr char kUUID[] = "a UUID attribute";
constexpr char kByteArray[] = "a byte array attribute";
constexpr char kInt16Array[] = "an int16 array attribute";
constexpr char kInt32Array[] = "an int32 array attribute";
constexpr char kInt64Array[] = "an int64 array attribute";
constexpr char kFloatArray[] = "a float array attribute";
constexpr char kDoubleArray[] = "a double array attribute";
constexpr char kStringArray[] = "a String array attribute";
constexpr char kBoolArray[] = "a bool array attribute";

/// The handler of every class of the protocol module, indexed by class id and built once: each class takes the
/// handler of its nearest ancestor listed here (a synchronous class its plain twin's), else the refusal.
class Dispatch {
public:
    Dispatch() {
        using namespace core;
        mHandled = {
            {CompositeRequest::getStaticClassDefinition(), executeComposite},
            {UserAddedEvent::getStaticClassDefinition(), addUser},
            {UserRemovedEvent::getStaticClassDefinition(), removeUser},
            {ErrorValue::getStaticClassDefinition(), endCallWithoutValue},
            {BoolValueChangeRequest::getStaticClassDefinition(),
             valueChange<BoolValueChangeRequest, BoolAttributeDefinition, kBool>()},
            {Int32ValueChangeRequest::getStaticClassDefinition(),
             valueChange<Int32ValueChangeRequest, Int32AttributeDefinition, kInt32>()},
            {Int64ValueChangeRequest::getStaticClassDefinition(),
             valueChange<Int64ValueChangeRequest, Int64AttributeDefinition, kInt64>()},
            {FloatValueChangeRequest::getStaticClassDefinition(),
             valueChange<FloatValueChangeRequest, FloatAttributeDefinition, kFloat>()},
            {DoubleValueChangeRequest::getStaticClassDefinition(),
             valueChange<DoubleValueChangeRequest, DoubleAttributeDefinition, kDouble>()},
            {StringValueChangeRequest::getStaticClassDefinition(),
             valueChange<StringValueChangeRequest, StringAttributeDefinition, kString>()},
            {UUIDValueChangeRequest::getStaticClassDefinition(),
             valueChange<UUIDValueChangeRequest, UUIDAttributeDefinition, kUUID>()},
            {EnumValueChangeRequest::getStaticClassDefinition(), changeObject<changeEnumValue>},
            {ByteArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<ByteArrayValueChangeRequest, ByteArrayAttributeDefinition, kByteArray>()},
            {Int16ArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<Int16ArrayValueChangeRequest, Int16ArrayAttributeDefinition, kInt16Array>()},
            {Int32ArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<Int32ArrayValueChangeRequest, Int32ArrayAttributeDefinition, kInt32Array>()},
            {Int64ArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<Int64ArrayValueChangeRequest, Int64ArrayAttributeDefinition, kInt64Array>()},
            {FloatArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<FloatArrayValueChangeRequest, FloatArrayAttributeDefinition, kFloatArray>()},
            {DoubleArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<DoubleArrayValueChangeRequest, DoubleArrayAttributeDefinition, kDoubleArray>()},
            {StringArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<StringArrayValueChangeRequest, StringArrayAttributeDefinition, kStringArray>()},
            {BoolArrayValueChangeRequest::getStaticClassDefinition(),
             valueChange<BoolArrayValueChangeRequest, BoolArrayAttributeDefinition, kBoolArray>()},
            {InsertItemWithIdChangeRequest::getStaticClassDefinition(),
             changeObject<insertItem<InsertItemWithIdChangeRequest, itemWithId>>},
            {InsertItemFromDataChangeRequest::getStaticClassDefinition(),
             changeObject<insertItem<InsertItemFromDataChangeRequest, itemFromData>>},
            {InsertItemFromJSONDataChangeRequest::getStaticClassDefinition(),
             changeObject<insertItem<InsertItemFromJSONDataChangeRequest, itemFromJSON>>},
            {RemoveItemChangeRequest::getStaticClassDefinition(), changeObject<removeItem<false>>},
            {DeleteItemChangeRequest::getStaticClassDefinition(), changeObject<removeItem<true>>},
            {RemoveAllItemsChangeRequest::getStaticClassDefinition(), changeObject<removeAllItems>},
            {ReleaseItemForMoveChangeRequest::getStaticClassDefinition(), changeObject<releaseForMove>},
            {SetPointerValueToObjectChangeRequest::getStaticClassDefinition(),
             changeObject<setPointer<SetPointerValueToObjectChangeRequest, targetWithId>>},
            {SetPointerValueFromDataChangeRequest::getStaticClassDefinition(),
             changeObject<setPointer<SetPointerValueFromDataChangeRequest, targetFromData>>},
            {SetPointerValueFromJSONDataChangeRequest::getStaticClassDefinition(),
             changeObject<setPointer<SetPointerValueFromJSONDataChangeRequest, targetFromJSON>>},
            {SetPointerValueToNullChangeRequest::getStaticClassDefinition(), changeObject<setPointerToNull>},
            {InvokeOperationRequest::getStaticClassDefinition(), changeObject<invokeOperation>},
        };
        for (const SmartPtr<ClassDefinition>& definition :
             CompositeRequest::getStaticClassDefinition()->getModule()->getClasses()) {
            const int32 id = definition->getId();
            if (id < 0 || id > MAX_CLASS_ID)
                continue;
            if (static_cast<size_t>(id) >= mById.size())
                mById.resize(static_cast<size_t>(id) + 1, {nullptr, refuseRequest});
            mById[static_cast<size_t>(id)] = {definition.get(), search(*definition)};
        }
    }

    /// The handler of requests of this class.
    Handler handlerOf(const core::ClassDefinition& definition) const {
        const int32 id = definition.getId();
        if (id >= 0 && static_cast<size_t>(id) < mById.size() && mById[static_cast<size_t>(id)].first == &definition)
            return mById[static_cast<size_t>(id)].second;
        // A class outside the protocol module: the slow way.
        return search(definition);
    }

private:
    /// Class ids above this get no slot.
    static constexpr int32 MAX_CLASS_ID = 4096;

    Handler search(const core::ClassDefinition& definition) const {
        for (const core::ClassDefinition* c = &definition; c != nullptr; c = c->getSuperclass()) {
            for (const auto& [handled, handler] : mHandled) {
                if (handled == c)
                    return handler;
            }
        }
        return refuseRequest;
    }

    std::vector<std::pair<const core::ClassDefinition*, Handler>> mHandled;
    std::vector<std::pair<const core::ClassDefinition*, Handler>> mById;
};

Handler handlerOf(const core::ClassDefinition& definition) {
    static const Dispatch dispatch;
    return dispatch.handlerOf(definition);
}

} // namespace

bool isSync(const Request& request) {
    const String& name = request.getClassDefinition()->getName();
    static const char prefix[] = "sync_";
    if (name.length() < 5)
        return false;
    for (int32 i = 0; i < 5; ++i) {
        if (name.charAt(i) != static_cast<base::core::char32>(prefix[i]))
            return false;
    }
    return true;
}

void execute(Request& request, client::Client& client) {
    handlerOf(*request.getClassDefinition())(request, client);
}

String requestText(Request& request) {
    StringBuilder text;
    text << request.getClassDefinition()->getQualifiedName();
    // The ids and indexes the request names, under their schema names: not the message's own object id, nor a
    // value change's value.
    const char* separator = " (";
    for (core::AttributeDefinition* attribute : request.getClassDefinition()->getAttributes()) {
        const auto* number = dynamic_cast<const core::Int32AttributeDefinition*>(attribute);
        const bool objectId =
            dynamic_cast<const core::ObjectClassDefinition::IDAttributeDefinition*>(number) != nullptr;
        if (number == nullptr || objectId || attribute->getName() == "value")
            continue;
        text << separator << attribute->getName() << " = " << number->get(&request);
        separator = ", ";
    }
    if (*separator == ',')
        text << ')';
    return String(text);
}

} // namespace solvane::protocol
