/*
 * Converts between boxed application values and the protocol value objects that messages carry.
 * Outgoing values are chosen by exact run-time class for boxes and vectors, then by cast for model
 * objects and enum values, and a class that fits none of these aborts. Incoming values enter
 * through toValue, which checks the nesting of lists before the recursive convert runs; convert
 * has no depth limit of its own and relies on that check. Incoming data that is refused, names no
 * live object or cannot be read is logged and becomes null.
 */
#include "solvane/lib/client-server/ProtocolValues.h"

#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/StringBuilder.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "base/core/Vector.h"
#include "schema/solvane_protocol/BoolArrayProtocolValueBase.h"
#include "schema/solvane_protocol/BoolProtocolValueBase.h"
#include "schema/solvane_protocol/ByteArrayProtocolValueBase.h"
#include "schema/solvane_protocol/ByteProtocolValueBase.h"
#include "schema/solvane_protocol/DoubleArrayProtocolValueBase.h"
#include "schema/solvane_protocol/DoubleProtocolValueBase.h"
#include "schema/solvane_protocol/EnumValueProtocolValueBase.h"
#include "schema/solvane_protocol/FloatArrayProtocolValueBase.h"
#include "schema/solvane_protocol/FloatProtocolValueBase.h"
#include "schema/solvane_protocol/Int16ArrayProtocolValueBase.h"
#include "schema/solvane_protocol/Int16ProtocolValueBase.h"
#include "schema/solvane_protocol/Int32ArrayProtocolValueBase.h"
#include "schema/solvane_protocol/Int32ProtocolValueBase.h"
#include "schema/solvane_protocol/Int64ArrayProtocolValueBase.h"
#include "schema/solvane_protocol/Int64ProtocolValueBase.h"
#include "schema/solvane_protocol/ListProtocolValueBase.h"
#include "schema/solvane_protocol/NullProtocolValueBase.h"
#include "schema/solvane_protocol/ObjectProtocolValueBase.h"
#include "schema/solvane_protocol/PointerProtocolValueBase.h"
#include "schema/solvane_protocol/StringArrayProtocolValueBase.h"
#include "schema/solvane_protocol/StringProtocolValueBase.h"
#include "schema/solvane_protocol/UUIDProtocolValueBase.h"
#include "schema/solvane_protocol/VoidProtocolValueBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/client-server/ClientOrServer.h"
#include "solvane/lib/client-server/NestingCheck.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/SerializationException.h"

#include <typeinfo>

namespace solvane::protocol {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// A new value of class P, bound, holding `value`.
template <class P, class V> SmartPtr<ProtocolValue> make(const V& value) {
    SmartPtr<P> result(new P());
    result->bindRelationships();
    result->setValue(value);
    return result;
}

/// A new value of class P without fields.
template <class P> SmartPtr<ProtocolValue> makeEmpty() {
    SmartPtr<P> result(new P());
    result->bindRelationships();
    return result;
}

/// Whether `value`'s run-time class is exactly T.
template <class T> bool isExactly(const Object& value) {
    // Since typeid on a reference gives the run-time class, a subclass of T does not match. That
    // makes the static_cast that follows each successful test exact.
    return typeid(value) == typeid(T);
}

/// The vector box of element type E as the array value P, when `value` is exactly that box.
template <class E, class P> SmartPtr<ProtocolValue> arrayValue(Object& value) {
    // Null here means that the box has another element type, so the caller goes on to the next
    // candidate.
    if (!isExactly<base::core::Vector<E>>(value))
        return nullptr;
    return make<P>(static_cast<base::core::Vector<E>&>(value).mElements);
}

/// The array value P as a new vector box of element type E, when `value` is of that class.
template <class P, class E> SmartPtr<Object> arrayObject(ProtocolValue& value) {
    auto* typed = dynamic_cast<P*>(&value);
    if (typed == nullptr)
        return nullptr;
    return SmartPtr<Object>(new base::core::Vector<E>(typed->getValue()));
}

/// The scalar value P as a new box B, when `value` is of that class.
template <class P, class B, class N> SmartPtr<Object> boxObject(ProtocolValue& value, bool& matched) {
    // The caller must look at the flag to learn whether P matched, and leaves the flag untouched
    // candidates to later attempts. The cast to N narrows to the width of the box: 300 narrowed to
    // int8 becomes 44.
    auto* typed = dynamic_cast<P*>(&value);
    if (typed == nullptr)
        return nullptr;
    matched = true;
    return SmartPtr<Object>(new B(static_cast<N>(typed->getValue())));
}

/// Refuses a value from the peer with one log line; it converts to no value.
void refuseValue(const String& text) {
    base::core::standardErrorStream().writeLine(StringBuilder("Refused a value from the peer: ") << text);
}

/// The number of items of a list value.
int32 itemCount(ListProtocolValue& list) {
    return list.getValuesCount();
}

/// Item `index` of a list value when it is a list itself, else null.
ListProtocolValue* nestedList(ListProtocolValue& list, int32 index) {
    // A null item casts to null, so an empty entry counts as something that is not a list.
    return dynamic_cast<ListProtocolValue*>(list.getValue(index));
}

// Declared ahead because toValue calls it before its definition. The unnamed namespace further
// down is the same one within this translation unit, so both declarations name one function.
SmartPtr<Object> convert(ProtocolValue& value, client::Client& client);

} // namespace

SmartPtr<ProtocolValue> createProtocolValue(Object* value, ClientOrServer& endpoint) {
    using namespace base::core;
    // Null gets a value object of its own, so a null argument or list item still takes up its
    // position in the message.
    if (value == nullptr)
        return makeEmpty<NullProtocolValue>();
    Object& object = *value;
    if (isExactly<BoolObject>(object))
        return make<BoolProtocolValue>(static_cast<BoolObject&>(object).getValue());
    // The narrow integers are widened to int32 for the protocol, and the protocol class alone
    // records the original width. An Int8 of -5 is sent as a ByteProtocolValue holding -5, and
    // convert turns it back into an Int8.
    if (isExactly<Int8>(object))
        return make<ByteProtocolValue>(static_cast<int32>(static_cast<Int8&>(object).getValue()));
    if (isExactly<Int16>(object))
        return make<Int16ProtocolValue>(static_cast<int32>(static_cast<Int16&>(object).getValue()));
    if (isExactly<Int32>(object))
        return make<Int32ProtocolValue>(static_cast<Int32&>(object).getValue());
    if (isExactly<Int64>(object))
        return make<Int64ProtocolValue>(static_cast<Int64&>(object).getValue());
    if (isExactly<Float>(object))
        return make<FloatProtocolValue>(static_cast<Float&>(object).getValue());
    if (isExactly<Double>(object))
        return make<DoubleProtocolValue>(static_cast<Double&>(object).getValue());
    if (isExactly<Value<String>>(object))
        return make<StringProtocolValue>(static_cast<Value<String>&>(object).getValue());
    if (isExactly<Value<UUID>>(object))
        return make<UUIDProtocolValue>(static_cast<Value<UUID>&>(object).getValue());
    // All candidates are evaluated before the loop starts. Because each one requires an exact
    // element type, at most one is not null, and their order does not affect the result.
    for (SmartPtr<ProtocolValue> array :
         {arrayValue<uint8, ByteArrayProtocolValue>(object), arrayValue<int16, Int16ArrayProtocolValue>(object),
          arrayValue<int32, Int32ArrayProtocolValue>(object), arrayValue<int64, Int64ArrayProtocolValue>(object),
          arrayValue<String, StringArrayProtocolValue>(object), arrayValue<float, FloatArrayProtocolValue>(object),
          arrayValue<double, DoubleArrayProtocolValue>(object)}) {
        if (array != nullptr)
            return array;
    }
    if (isExactly<Vector<SmartPtr<core::ModelObject>>>(object)) {
        SmartPtr<ListProtocolValue> list(new ListProtocolValue());
        list->bindRelationships();
        // Each item passes through this same function, so null items become null values, and
        // whether an object travels as an id or as data again depends on the endpoint.
        for (const SmartPtr<core::ModelObject>& item :
             static_cast<Vector<SmartPtr<core::ModelObject>>&>(object).mElements)
            list->insertValue(createProtocolValue(item.get(), endpoint).get(), list->getValuesCount());
        return list;
    }
    // A cast is used in place of the exact test because the value may be of any class derived from
    // ModelObject.
    if (auto* model = dynamic_cast<core::ModelObject*>(value)) {
        // A client sends just the object id, which has a meaning only for a peer that knows the
        // object under the same id. The other end writes the object's data into the message.
        if (endpoint.isClient()) {
            SmartPtr<PointerProtocolValue> pointer(new PointerProtocolValue());
            pointer->bindRelationships();
            pointer->setPointerId(model->getObjectId());
            return pointer;
        }
        std::vector<uint8> bytes;
        core::writeObjectToBuffer(model, bytes, endpoint.getWriteOptions());
        SmartPtr<ObjectProtocolValue> data(new ObjectProtocolValue());
        data->bindRelationships();
        data->setObjectData(bytes);
        return data;
    }
    // An enum value travels as its qualified enum name and its ordinal, and convert looks up this
    // pair in the receiver's model. Both ends must therefore agree on the names and the ordinals.
    if (auto* enumValue = dynamic_cast<core::EnumValue*>(value)) {
        SmartPtr<EnumValueProtocolValue> result(new EnumValueProtocolValue());
        result->bindRelationships();
        result->setEnumName(enumValue->getQualifiedEnumName());
        result->setEnumValueId(enumValue->getOrdinal());
        return result;
    }
    // An unsupported class is treated as a programming error on this side and not as bad input, so
    // there is no null result that a caller would have to handle.
    StringBuilder message("Illegal state: Cannot create a value object for an object of type ");
    message << typeid(object).name();
    BASE_ABORT(String(message));
}

SmartPtr<Object> toValue(ProtocolValue& value, client::Client& client) {
    auto* list = dynamic_cast<ListProtocolValue*>(&value);
    // Only list values can hold other values, so everything else is converted without a nesting
    // check.
    if (list == nullptr)
        return convert(value, client);
    // This has to come before convert, which calls itself for each nested list and would not end
    // on a list that contains itself. A chain of 64 lists, the outermost included, still passes;
    // the 65th makes it too deep. A list reached by two paths is refused even when there is no
    // cycle.
    const Nesting nesting = checkNesting(*list, itemCount, nestedList);
    if (nesting == Nesting::Fine)
        return convert(value, client);
    StringBuilder text("A list value that ");
    text << (nesting == Nesting::ContainsItself  ? "contains itself"
             : nesting == Nesting::HoldsOneTwice ? "holds another one twice"
                                                 : "nests too deep")
         << " converts to no value";
    refuseValue(String(text));
    // The outermost list is emptied along with the nested ones, so the caller's value has no items
    // afterwards. The helper takes a counted reference to that list, so it must be an object
    // managed by reference counting.
    dismantleNesting(*list, itemCount, nestedList, [](ListProtocolValue& refused) { refused.clearValues(); });
    return nullptr;
}

namespace {

// Null is the result both for a value that stands for nothing and for one that could not be
// resolved, so callers cannot tell the two apart.
SmartPtr<Object> convert(ProtocolValue& value, client::Client& client) {
    using namespace base::core;
    if (auto* typed = dynamic_cast<BoolProtocolValue*>(&value))
        return SmartPtr<Object>(BoolObject::valueOf(typed->getValue()));
    // One flag serves the whole chain: the first class that matches sets it, and the remaining
    // attempts are skipped.
    bool matched = false;
    SmartPtr<Object> scalar = boxObject<ByteProtocolValue, Int8, int8>(value, matched);
    if (!matched)
        scalar = boxObject<Int16ProtocolValue, Int16, int16>(value, matched);
    if (!matched)
        scalar = boxObject<Int32ProtocolValue, Int32, int32>(value, matched);
    if (!matched)
        scalar = boxObject<Int64ProtocolValue, Int64, int64>(value, matched);
    if (!matched)
        scalar = boxObject<FloatProtocolValue, Float, float>(value, matched);
    if (!matched)
        scalar = boxObject<DoubleProtocolValue, Double, double>(value, matched);
    if (matched)
        return scalar;
    if (auto* typed = dynamic_cast<StringProtocolValue*>(&value))
        return SmartPtr<Object>(new Value<String>(typed->getValue()));
    if (auto* typed = dynamic_cast<UUIDProtocolValue*>(&value))
        return SmartPtr<Object>(new Value<UUID>(typed->getValue()));
    // Null means that the value is of another class. An empty array of a matching class still
    // gives a box, one without elements, and is returned.
    for (SmartPtr<Object> array :
         {arrayObject<BoolArrayProtocolValue, bool>(value), arrayObject<ByteArrayProtocolValue, uint8>(value),
          arrayObject<Int16ArrayProtocolValue, int16>(value), arrayObject<Int32ArrayProtocolValue, int32>(value),
          arrayObject<Int64ArrayProtocolValue, int64>(value), arrayObject<FloatArrayProtocolValue, float>(value),
          arrayObject<DoubleArrayProtocolValue, double>(value), arrayObject<StringArrayProtocolValue, String>(value)}) {
        if (array != nullptr)
            return array;
    }
    // A missing model, an unknown enum name and an unknown ordinal all give null, without a log
    // line.
    if (auto* typed = dynamic_cast<EnumValueProtocolValue*>(&value)) {
        core::Model* model = client.getModel();
        core::EnumDefinition* enumeration = model != nullptr ? model->findEnum(typed->getEnumName()) : nullptr;
        core::EnumValueDefinition* found =
            enumeration != nullptr ? enumeration->findValueByOrdinal(typed->getEnumValueId()) : nullptr;
        return found != nullptr ? SmartPtr<Object>(found->getValue()) : nullptr;
    }
    if (auto* typed = dynamic_cast<PointerProtocolValue*>(&value)) {
        // The result is the live object of the client's document and not a copy. An id that finds
        // nothing is logged and gives null.
        core::ModelObject* object = client.getObjectById(typed->getPointerId());
        if (object == nullptr) {
            StringBuilder text("No object found with id ");
            text << typed->getPointerId();
            refuseValue(String(text));
        }
        return SmartPtr<Object>(object);
    }
    if (auto* typed = dynamic_cast<ObjectProtocolValue*>(&value)) {
        SmartPtr<core::ModelObject> root;
        // An exception during the read discards the whole value: whatever had been read is
        // released with root, and the message is logged and not passed on to the caller.
        try {
            core::readObjectFromData(*client.getModel()->getCoreModule()->getObjectClass(), root,
                                     typed->getObjectData(), client.getReadOptions());
        } catch (const base::core::Exception& e) {
            StringBuilder text("Could not read object value sent by server: ");
            text << e.getMessage();
            refuseValue(String(text));
            return nullptr;
        }
        return SmartPtr<Object>(root.get());
    }
    if (auto* typed = dynamic_cast<ListProtocolValue*>(&value)) {
        // The elements are plain Object pointers because the items can be of different kinds,
        // unlike the vector of model objects accepted for sending.
        SmartPtr<Vector<SmartPtr<Object>>> list(new Vector<SmartPtr<Object>>());
        for (int32 i = 0; i < typed->getValuesCount(); ++i) {
            ProtocolValue* item = typed->getValue(i);
            // Nested lists go straight to convert, since the check in toValue has covered every
            // level. Items without a value are kept as null so positions stay the same: an Int32,
            // a pointer to an unknown id and a string give three elements with null in the middle.
            list->mElements.push_back(item != nullptr ? convert(*item, client) : nullptr);
        }
        return list;
    }
    // Null and void values stand for no value.
    return nullptr;
}

} // namespace

} // namespace solvane::protocol
