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
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/Operation.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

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

/// Bool and the numeric types: through the typed handle's own set-from-peer operation.
template <class R, class Handle>
bool applyThroughHandle(PropertyValueChangeRequest& request, core::Member* member, const char* expected) {
    auto* typed = dynamic_cast<R*>(&request);
    if (typed == nullptr)
        return false;
    if (auto* handle = dynamic_cast<Handle*>(member))
        handle->setFromPeer(typed->getValue());
    else
        refuseMismatch(request, member, expected);
    return true;
}

/// String and UUID: their handles have no set-from-peer of their own, so through the definition.
template <class R, class Handle>
bool applyThroughDefinition(PropertyValueChangeRequest& request, core::Member* member, const char* expected) {
    auto* typed = dynamic_cast<R*>(&request);
    if (typed == nullptr)
        return false;
    if (auto* handle = dynamic_cast<Handle*>(member))
        handle->getDefinition()->setFromPeer(handle->getObject(), typed->getValue());
    else
        refuseMismatch(request, member, expected);
    return true;
}

/// Enumeration: the value is looked up by its ordinal in the attribute's own enumeration.
bool applyEnum(PropertyValueChangeRequest& request, core::Member* member) {
    auto* typed = dynamic_cast<EnumValueChangeRequest*>(&request);
    if (typed == nullptr)
        return false;
    auto* handle = dynamic_cast<core::EnumAttribute*>(member);
    if (handle == nullptr) {
        refuseMismatch(request, member, "an enumeration attribute");
        return true;
    }
    core::EnumAttributeDefinition* definition = handle->getDefinition();
    core::EnumDefinition* enumeration = definition->getEnumDefinition();
    core::EnumValueDefinition* found =
        enumeration != nullptr ? enumeration->findValueByOrdinal(typed->getEnumValueId()) : nullptr;
    if (found == nullptr || found->getValue() == nullptr) {
        StringBuilder what("No value with id ");
        what << typed->getEnumValueId() << " exists in the enumeration of member " << describeMember(member);
        refuse(unsupported(request, what));
        return true;
    }
    definition->setFromPeer(handle->getObject(), found->getValue());
    return true;
}

/// Hands a value change to the member; false when the request carries no value this client applies.
bool applyValue(PropertyValueChangeRequest& request, core::Member* member) {
    using namespace core;
    return applyThroughHandle<BoolValueChangeRequest, BoolAttribute>(request, member, "a bool attribute") ||
           applyThroughHandle<Int32ValueChangeRequest, Int32Attribute>(request, member, "an int32 attribute") ||
           applyThroughHandle<Int64ValueChangeRequest, Int64Attribute>(request, member, "an int64 attribute") ||
           applyThroughHandle<FloatValueChangeRequest, FloatAttribute>(request, member, "a float attribute") ||
           applyThroughHandle<DoubleValueChangeRequest, DoubleAttribute>(request, member, "a double attribute") ||
           applyThroughDefinition<StringValueChangeRequest, StringAttribute>(request, member, "a String attribute") ||
           applyThroughDefinition<UUIDValueChangeRequest, UUIDAttribute>(request, member, "a UUID attribute") ||
           applyEnum(request, member) ||
           applyThroughHandle<ByteArrayValueChangeRequest, ByteArrayAttribute>(request, member,
                                                                               "a byte array attribute") ||
           applyThroughHandle<Int16ArrayValueChangeRequest, Int16ArrayAttribute>(request, member,
                                                                                 "an int16 array attribute") ||
           applyThroughHandle<Int32ArrayValueChangeRequest, Int32ArrayAttribute>(request, member,
                                                                                 "an int32 array attribute") ||
           applyThroughHandle<Int64ArrayValueChangeRequest, Int64ArrayAttribute>(request, member,
                                                                                 "an int64 array attribute") ||
           applyThroughHandle<FloatArrayValueChangeRequest, FloatArrayAttribute>(request, member,
                                                                                 "a float array attribute") ||
           applyThroughHandle<DoubleArrayValueChangeRequest, DoubleArrayAttribute>(request, member,
                                                                                   "a double array attribute") ||
           applyThroughHandle<StringArrayValueChangeRequest, StringArrayAttribute>(request, member,
                                                                                   "a String array attribute") ||
           applyThroughHandle<BoolArrayValueChangeRequest, BoolArrayAttribute>(request, member,
                                                                               "a bool array attribute");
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

/// Insert, remove, delete and remove all on a one-to-many relationship.
void applyToList(OneToManyRelationshipChangeRequest& request, core::ModelObject* object, client::Client& client) {
    SmartPtr<core::Member> member = object->getMember(request.getRelationshipId());
    if (member == nullptr) {
        StringBuilder what("No member with id ");
        what << request.getRelationshipId() << " exists on the client for an object of type "
             << object->getClassDefinition()->getQualifiedName();
        refuse(unsupported(request, what));
        return;
    }
    auto* list = dynamic_cast<core::OneToManyRelationship*>(member.get());
    if (list == nullptr) {
        refuseMismatch(request, member.get(), "a one-to-many relationship");
        return;
    }
    core::OneToManyRelationshipDefinition* definition = list->getDefinition();
    if (auto* insert = dynamic_cast<InsertItemChangeRequest*>(&request)) {
        if (!indexInRange(request, insert->getInsertIndex(), list->getCount(), list))
            return;
        SmartPtr<core::ModelObject> item;
        if (auto* withId = dynamic_cast<InsertItemWithIdChangeRequest*>(insert))
            item = liveObject(request, withId->getObjectIdToInsert(), client);
        else if (auto* fromData = dynamic_cast<InsertItemFromDataChangeRequest*>(insert))
            item = readFromData(request, fromData->getObjectData(), client);
        else if (auto* fromJSON = dynamic_cast<InsertItemFromJSONDataChangeRequest*>(insert))
            item = readFromJSONData(request, fromJSON->getObjectData(), client);
        else
            refuseClass(request);
        if (item != nullptr && fitsTarget(request, definition, item.get(), list))
            definition->insertItem(object, item.get(), insert->getInsertIndex());
        return;
    }
    if (auto* remove = dynamic_cast<RemoveItemChangeRequest*>(&request)) {
        const int32 index = remove->getIndexToRemove();
        if (!indexInRange(request, index, list->getCount() - 1, list))
            return;
        SmartPtr<core::ModelObject> item(list->getItem(index));
        definition->removeItem(object, item.get(), index, dynamic_cast<DeleteItemChangeRequest*>(remove) != nullptr);
        return;
    }
    if (dynamic_cast<RemoveAllItemsChangeRequest*>(&request) != nullptr) {
        definition->clearItems(object);
        return;
    }
    refuseClass(request);
}

/// Set pointer and release for move on a one-to-one relationship; false when the request is neither.
bool applyToPointer(PropertyValueChangeRequest& request, core::Member* member, client::Client& client) {
    auto* set = dynamic_cast<SetPointerValueChangeRequest*>(&request);
    auto* release = dynamic_cast<ReleaseItemForMoveChangeRequest*>(&request);
    if (set == nullptr && release == nullptr)
        return false;
    auto* pointer = dynamic_cast<core::OneToOneRelationship*>(member);
    if (pointer == nullptr) {
        refuseMismatch(request, member, "a one-to-one relationship");
        return true;
    }
    core::ModelObject* owner = pointer->getObject();
    if (release != nullptr) {
        auto* movable = dynamic_cast<core::MovableOneToOneRelationshipDefinition*>(pointer->getDefinition());
        if (movable == nullptr)
            refuseMismatch(request, member, "a movable one-to-one relationship");
        else
            movable->moveValue(owner);
        return true;
    }
    SmartPtr<core::ModelObject> value;
    if (auto* toObject = dynamic_cast<SetPointerValueToObjectChangeRequest*>(set)) {
        value = liveObject(request, toObject->getToObjectId(), client);
        if (value == nullptr)
            return true;
    } else if (auto* fromData = dynamic_cast<SetPointerValueFromDataChangeRequest*>(set)) {
        value = readFromData(request, fromData->getObjectData(), client);
        if (value == nullptr)
            return true;
    } else if (auto* fromJSON = dynamic_cast<SetPointerValueFromJSONDataChangeRequest*>(set)) {
        value = readFromJSONData(request, fromJSON->getObjectData(), client);
        if (value == nullptr)
            return true;
    } else if (dynamic_cast<SetPointerValueToNullChangeRequest*>(set) == nullptr) {
        refuseClass(request);
        return true;
    }
    if (fitsTarget(request, pointer->getDefinition(), value.get(), pointer))
        pointer->getDefinition()->setValue(owner, value.get());
    return true;
}

/// The member is found: apply the change to it.
void applyToMember(PropertyValueChangeRequest& request, core::Member* member, client::Client& client) {
    if (!applyToPointer(request, member, client) && !applyValue(request, member))
        refuseClass(request);
}

/// A call of an operation the engine implements: the arguments converted for this client, in order. A received
/// synchronous call runs the same way and gets no answer.
void invokeOnObject(InvokeOperationRequest& request, core::ModelObject* object, client::Client& client) {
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

/// The object is found: find the member the request names.
void applyToObject(ObjectChangeRequest& request, core::ModelObject* object, client::Client& client) {
    if (auto* call = dynamic_cast<InvokeOperationRequest*>(&request)) {
        invokeOnObject(*call, object, client);
        return;
    }
    if (auto* list = dynamic_cast<OneToManyRelationshipChangeRequest*>(&request)) {
        applyToList(*list, object, client);
        return;
    }
    auto* property = dynamic_cast<PropertyValueChangeRequest*>(&request);
    if (property == nullptr) {
        refuseClass(request);
        return;
    }
    SmartPtr<core::Member> member = object->getMember(property->getPropertyId());
    if (member == nullptr) {
        StringBuilder what("No member with id ");
        what << property->getPropertyId() << " exists on the client for an object of type "
             << object->getClassDefinition()->getQualifiedName();
        refuse(unsupported(request, what));
        return;
    }
    applyToMember(*property, member.get(), client);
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
    if (auto* composite = dynamic_cast<CompositeRequest*>(&request)) {
        const String problem = checkComposite(*composite);
        if (problem.isEmpty()) {
            runComposite(*composite, client);
        } else {
            refuse(unsupported(request, StringBuilder(problem)));
            dismantleNesting(*composite, itemCount, nestedComposite,
                             [](CompositeRequest& refused) { refused.clearRequests(); });
        }
        return;
    }
    if (auto* added = dynamic_cast<UserAddedEvent*>(&request)) {
        client.userAdded(added->getUserInfo());
        return;
    }
    if (auto* removed = dynamic_cast<UserRemovedEvent*>(&request)) {
        client.userRemoved(removed->getUserId());
        return;
    }
    if (dynamic_cast<ErrorValue*>(&request) != nullptr) {
        client.setNullSyncReply();
        return;
    }
    auto* change = dynamic_cast<ObjectChangeRequest*>(&request);
    if (change == nullptr) {
        refuseClass(request);
        return;
    }
    core::ModelObject* object = client.getObjectById(change->getObjectId());
    if (object == nullptr) {
        StringBuilder what("No object with id ");
        what << change->getObjectId() << " exists on the client";
        refuse(unsupported(request, what));
        return;
    }
    try {
        applyToObject(*change, object, client);
    } catch (const base::core::Exception& e) {
        // The document refused it (an object that would contain itself or gain a second parent, a value the
        // member cannot hold): the change did not happen, and the next one is applied as usual.
        StringBuilder what("The change could not be applied: ");
        what << e.getMessage();
        refuse(unsupported(request, what));
    }
}

String requestText(Request& request) {
    StringBuilder text;
    text << request.toString();
    if (auto* attribute = dynamic_cast<AttributeValueChangeRequest*>(&request))
        text << "objectId = " << attribute->getObjectId() << " attributeId = " << attribute->getPropertyId();
    return String(text);
}

} // namespace solvane::protocol
