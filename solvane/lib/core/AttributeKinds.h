/*
 * Maps each definition class to type aliases and static functions, so that generic code can be
 * written once against AttributeKind<Definition> and resolved at compile time. Encoded data enters
 * through read and leaves through write, box and unbox translate between the plain value and its
 * Object form, and record forwards a change to a ChangeRecorder. The rows hold no state and work
 * only on their arguments. The primary template has no body, so using a row that does not exist
 * fails to compile. A wrong box is reported by a false from unbox, which leaves the reaction to
 * the caller.
 */
#pragma once

// The table of attribute kinds: for each kind the value held in the object, the definition's base class, the member
// handle, the source named by its refusals, the type identifier and value type it reports, how it is read from an
// ObjectInput, written to an ObjectOutput, boxed and unboxed, and which call of the synchronisation client records
// a change. TypedAttributeDefinitions.h implements every kind from this table alone. Enumeration attributes are not
// in it: their values are looked up in their enumeration (EnumAttributeDefinition.h).

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "base/core/Vector.h"
#include "solvane/lib/core/AttributeDefinition.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypeIdentifier.h"

#include <type_traits>
#include <vector>

namespace solvane::core {

// These five are the kinds whose rows have no record function. The other definition classes must
// be declared by the includes, as the specialisations below name them. A declaration is enough
// here, because the rows use definitions only as template arguments and pointers.
class BoolArrayAttributeDefinition;
class DoubleArrayAttributeDefinition;
class Int16ArrayAttributeDefinition;
class Int64ArrayAttributeDefinition;
class StringArrayAttributeDefinition;

// The rows only give these classes the alias Handle, so they can stay incomplete here. Code that
// creates or uses a handle needs the full class.
class BoolAttribute;
class Int32Attribute;
class Int64Attribute;
class FloatAttribute;
class DoubleAttribute;
class StringAttribute;
class UUIDAttribute;
class ByteArrayAttribute;
class Int16ArrayAttribute;
class Int32ArrayAttribute;
class Int64ArrayAttribute;
class FloatArrayAttribute;
class DoubleArrayAttribute;
class StringArrayAttribute;
class BoolArrayAttribute;

/// How the typed operations take a value: scalars by value, Strings, UUIDs and vectors by const reference.
template <class T> using ParameterOf = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

/// The row of the table for the attribute kind whose definition class is `Definition`.
template <class Definition> struct AttributeKind;

namespace kinds {

/// Unboxes a boolean: only the shared BoolObjects.
inline bool unboxBool(const base::core::Object* boxed, bool& value) {
    // A dynamic_cast of null gives null, so a null `boxed` returns false just like a box of
    // another class. Numbers are not converted: a boxed 1 does not become true.
    const auto* box = dynamic_cast<const base::core::BoolObject*>(boxed);
    // Assigned only on success: after a false, `value` still holds what it held before the call,
    // so callers have to test the result first. The integer and real versions below keep the same
    // rule.
    if (box != nullptr)
        value = box->getValue();
    return box != nullptr;
}

/// Unboxes an integer kind: only integer boxes, whose conversion keeps the low bits.
template <class T> bool unboxInteger(const base::core::Object* boxed, T& value) {
    const auto* box = dynamic_cast<const base::core::Integer*>(boxed);
    // The number is taken as int64 and then cut to T without a range check. A box of 4294967298
    // (2^32 + 2) unboxed as int32 gives 2, and the function still returns true. A boxed real
    // number is refused, not rounded.
    if (box != nullptr)
        value = static_cast<T>(box->int64Value());
    return box != nullptr;
}

/// Unboxes a real kind: any boxed number.
template <class T> bool unboxReal(const base::core::Object* boxed, T& value) {
    const auto* box = dynamic_cast<const base::core::Number*>(boxed);
    // Both calls are compiled for each T, but only one runs. The conditional has type float for T
    // = float and double for T = double, so a double is not narrowed through float on its way to
    // `value`.
    if (box != nullptr)
        value = std::is_same_v<T, float> ? box->floatValue() : static_cast<T>(box->doubleValue());
    return box != nullptr;
}

/// Unboxes a value of the Box class holding T (a Value<String>, a Value<UUID>, or a Vector).
template <class Box, class T> bool unboxHeld(const base::core::Object* boxed, T& value) {
    // Box is named by the caller, while T is deduced from `value`. Elements are not converted: a
    // Vector of int16 offered to the Int32Array kind fails the cast and returns false.
    const auto* box = dynamic_cast<const Box*>(boxed);
    if (box == nullptr)
        return false;
    // Chooses at compile time: a box with an accessible mElements is read directly, others through
    // getValue(). The branch not taken is discarded, so neither box class needs the other's
    // member. This works only because the type of `box` depends on a template parameter. The box
    // is const, so the assignment leaves its contents in place and replaces the whole previous
    // `value`.
    if constexpr (requires { box->mElements; })
        value = box->mElements;
    else
        value = box->getValue();
    return true;
}

} // namespace kinds

/// One row per kind. Members: Value, Base, Handle, SOURCE, typeIdentifier, valueType, read, write, box, unbox,
/// and record for the kinds the client publishes.
#define SOLVANE_ATTRIBUTE_KIND_COMMON(DefinitionClass, ValueClass, BaseClass, HandleClass, Identifier)                 \
    using Value = ValueClass;                                                                                          \
    using Base = BaseClass;                                                                                            \
    using Handle = HandleClass;                                                                                        \
    static constexpr const char* SOURCE = "solvane/lib/core/" #DefinitionClass;                                        \
    static const io::TypeIdentifier* typeIdentifier() {                                                                \
        return io::Identifier##TypeIdentifier::instance();                                                             \
    }                                                                                                                  \
    static ValueType* valueType() {                                                                                    \
        return ValueType::of##Identifier();                                                                            \
    }

template <> struct AttributeKind<BoolAttributeDefinition> {
    // The last argument is pasted into two names: Bool gives io::BoolTypeIdentifier::instance()
    // and ValueType::ofBool(). The first is also turned into text, which makes SOURCE
    // "solvane/lib/core/BoolAttributeDefinition". Renaming a definition class therefore changes
    // the source its refusals report.
    SOLVANE_ATTRIBUTE_KIND_COMMON(BoolAttributeDefinition, bool, AttributeDefinition, BoolAttribute, Bool)
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, bool& v) { v = encoded->readAsBool(in); }
    static void write(io::ObjectOutput& out, bool v) { out.writeBool(v); }
    // The one row that allocates nothing itself when boxing. The others create a new box per call,
    // so two boxes of the same Int32 are different objects and have to be compared by value, not
    // by pointer.
    static base::core::SmartPtr<base::core::Object> box(bool v) { return base::core::BoolObject::valueOf(v); }
    static bool unbox(const base::core::Object* boxed, bool& v) { return kinds::unboxBool(boxed, v); }
    // Only forwards: the row does not compare the new value with the one held, so any dropping of
    // unchanged values has to happen outside it. The concrete type of `d` keeps a definition of
    // another kind from being passed.
    static void record(ChangeRecorder& r, ModelObject* o, const BoolAttributeDefinition* d, bool v) {
        r.setBoolValue(o, d, v);
    }
};

template <> struct AttributeKind<Int32AttributeDefinition> {
    // Integer kinds take IntegerAttributeDefinition as Base, which brings the optional default,
    // minimum and maximum. No function of the row looks at those bounds.
    SOLVANE_ATTRIBUTE_KIND_COMMON(Int32AttributeDefinition, base::core::int32, IntegerAttributeDefinition,
                                  Int32Attribute, Int32)
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, Value& v) { v = encoded->readAsInt32(in); }
    static void write(io::ObjectOutput& out, Value v) { out.writeInt32(v); }
    // The new object is converted to a SmartPtr by the return, so no raw pointer reaches the
    // caller.
    static base::core::SmartPtr<base::core::Object> box(Value v) { return new base::core::Int32(v); }
    static bool unbox(const base::core::Object* boxed, Value& v) { return kinds::unboxInteger(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const Int32AttributeDefinition* d, Value v) {
        r.setInt32Value(o, d, v);
    }
};

template <> struct AttributeKind<Int64AttributeDefinition> {
    SOLVANE_ATTRIBUTE_KIND_COMMON(Int64AttributeDefinition, base::core::int64, IntegerAttributeDefinition,
                                  Int64Attribute, Int64)
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, Value& v) { v = encoded->readAsInt64(in); }
    static void write(io::ObjectOutput& out, Value v) { out.writeInt64(v); }
    static base::core::SmartPtr<base::core::Object> box(Value v) { return new base::core::Int64(v); }
    // T is int64 here, the type int64Value() is read as, so the cast loses nothing, unlike in the
    // Int32 row.
    static bool unbox(const base::core::Object* boxed, Value& v) { return kinds::unboxInteger(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const Int64AttributeDefinition* d, Value v) {
        r.setInt64Value(o, d, v);
    }
};

template <> struct AttributeKind<FloatAttributeDefinition> {
    SOLVANE_ATTRIBUTE_KIND_COMMON(FloatAttributeDefinition, float, RealAttributeDefinition, FloatAttribute, Float)
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, float& v) { v = encoded->readAsFloat(in); }
    static void write(io::ObjectOutput& out, float v) { out.writeFloat(v); }
    static base::core::SmartPtr<base::core::Object> box(float v) { return new base::core::Float(v); }
    // Accepts more than box produces: box makes a Float, while unbox takes any Number. A Double
    // box can therefore be set on a float attribute, with the precision floatValue() leaves.
    static bool unbox(const base::core::Object* boxed, float& v) { return kinds::unboxReal(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const FloatAttributeDefinition* d, float v) {
        r.setFloatValue(o, d, v);
    }
};

template <> struct AttributeKind<DoubleAttributeDefinition> {
    SOLVANE_ATTRIBUTE_KIND_COMMON(DoubleAttributeDefinition, double, RealAttributeDefinition, DoubleAttribute, Double)
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, double& v) {
        // The identifier passed in does the decoding, not this row's typeIdentifier(). The caller
        // must pass the one that describes the data in the input; the row does not check that the
        // two agree.
        v = encoded->readAsDouble(in);
    }
    static void write(io::ObjectOutput& out, double v) { out.writeDouble(v); }
    static base::core::SmartPtr<base::core::Object> box(double v) { return new base::core::Double(v); }
    static bool unbox(const base::core::Object* boxed, double& v) { return kinds::unboxReal(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const DoubleAttributeDefinition* d, double v) {
        r.setDoubleValue(o, d, v);
    }
};

template <> struct AttributeKind<StringAttributeDefinition> {
    // Inside the row, Value is the plain string, while the qualified base::core::Value is the
    // template of its box. Dropping the qualification on the Box alias would pick the wrong one.
    SOLVANE_ATTRIBUTE_KIND_COMMON(StringAttributeDefinition, base::core::String, AttributeDefinition, StringAttribute,
                                  String)
    using Box = base::core::Value<base::core::String>;
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, Value& v) {
        v = encoded->readAsString(in);
    }
    // Taken by const reference, as ParameterOf chooses for types that are not scalar. The scalar
    // rows take their values by copy.
    static void write(io::ObjectOutput& out, const Value& v) { out.writeString(v); }
    static base::core::SmartPtr<base::core::Object> box(const Value& v) { return new Box(v); }
    static bool unbox(const base::core::Object* boxed, Value& v) { return kinds::unboxHeld<Box>(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const StringAttributeDefinition* d, const Value& v) {
        r.setStringValue(o, d, v);
    }
};

template <> struct AttributeKind<UUIDAttributeDefinition> {
    SOLVANE_ATTRIBUTE_KIND_COMMON(UUIDAttributeDefinition, base::core::UUID, AttributeDefinition, UUIDAttribute, UUID)
    using Box = base::core::Value<base::core::UUID>;
    // Decodes directly into the caller's `v`, as the array rows do, where the scalar and string
    // rows assign a returned result.
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, Value& v) { encoded->readAsUUID(in, v); }
    static void write(io::ObjectOutput& out, const Value& v) { out.writeUUID(v); }
    static base::core::SmartPtr<base::core::Object> box(const Value& v) { return new Box(v); }
    static bool unbox(const base::core::Object* boxed, Value& v) { return kinds::unboxHeld<Box>(boxed, v); }
    static void record(ChangeRecorder& r, ModelObject* o, const UUIDAttributeDefinition* d, const Value& v) {
        // The recorder's calls for UUIDs and arrays are named record...ValueChange, those for
        // scalars and strings set...Value. Giving both the name record here lets generic code
        // ignore the difference.
        r.recordUUIDValueChange(o, d, v);
    }
};

/// The array rows differ only in element type, names and the client's record call (five kinds have none).
#define SOLVANE_ARRAY_ATTRIBUTE_KIND(Kind, Element)                                                                    \
    SOLVANE_ATTRIBUTE_KIND_COMMON(Kind##AttributeDefinition, std::vector<Element>, AttributeDefinition,                \
                                  Kind##Attribute, Kind)                                                               \
    using Box = base::core::Vector<Element>;                                                                           \
    static void read(const io::TypeIdentifier* encoded, io::ObjectInput& in, Value& v) {                               \
        encoded->readAs##Kind(in, v);                                                                                  \
    }                                                                                                                  \
    static void write(io::ObjectOutput& out, const Value& v) {                                                         \
        out.write##Kind(v);                                                                                            \
    }                                                                                                                  \
    static base::core::SmartPtr<base::core::Object> box(const Value& v) {                                              \
        return new Box(v);                                                                                             \
    }                                                                                                                  \
    static bool unbox(const base::core::Object* boxed, Value& v) {                                                     \
        return kinds::unboxHeld<Box>(boxed, v);                                                                        \
    }

template <> struct AttributeKind<ByteArrayAttributeDefinition> {
    // With Kind = ByteArray the pasted names are ByteArrayAttributeDefinition, ByteArrayAttribute,
    // ByteArrayTypeIdentifier, ofByteArray, readAsByteArray and writeByteArray. A new array kind
    // needs all of these to exist under the same stem.
    SOLVANE_ARRAY_ATTRIBUTE_KIND(ByteArray, base::core::uint8)
    static void record(ChangeRecorder& r, ModelObject* o, const ByteArrayAttributeDefinition* d, const Value& v) {
        // The whole vector is handed over even if one element changed; the rows have no call for a
        // single element.
        r.recordByteArrayValueChange(o, d, v);
    }
};

template <> struct AttributeKind<Int16ArrayAttributeDefinition> {
    // Without a record function this kind does not satisfy PublishableKind, so generic code has to
    // test the concept before it calls record.
    SOLVANE_ARRAY_ATTRIBUTE_KIND(Int16Array, base::core::int16)
};

template <> struct AttributeKind<Int32ArrayAttributeDefinition> {
    SOLVANE_ARRAY_ATTRIBUTE_KIND(Int32Array, base::core::int32)
    static void record(ChangeRecorder& r, ModelObject* o, const Int32ArrayAttributeDefinition* d, const Value& v) {
        r.recordInt32ArrayValueChange(o, d, v);
    }
};

template <> struct AttributeKind<Int64ArrayAttributeDefinition> {
    SOLVANE_ARRAY_ATTRIBUTE_KIND(Int64Array, base::core::int64)
};

template <> struct AttributeKind<FloatArrayAttributeDefinition> {
    SOLVANE_ARRAY_ATTRIBUTE_KIND(FloatArray, float)
    static void record(ChangeRecorder& r, ModelObject* o, const FloatArrayAttributeDefinition* d, const Value& v) {
        r.recordFloatArrayValueChange(o, d, v);
    }
};

template <> struct AttributeKind<DoubleArrayAttributeDefinition> { SOLVANE_ARRAY_ATTRIBUTE_KIND(DoubleArray, double) };

template <> struct AttributeKind<StringArrayAttributeDefinition> {
    SOLVANE_ARRAY_ATTRIBUTE_KIND(StringArray, base::core::String)
};

// The value is a std::vector<bool>, which the standard library specialises: its elements are
// reached through proxies, not bool&, and it has no data(). Code written for all array kinds must
// not take references or pointers to elements.
template <> struct AttributeKind<BoolArrayAttributeDefinition> { SOLVANE_ARRAY_ATTRIBUTE_KIND(BoolArray, bool) };

#undef SOLVANE_ARRAY_ATTRIBUTE_KIND
#undef SOLVANE_ATTRIBUTE_KIND_COMMON

/// True for the kinds whose changes the synchronisation client records.
template <class Definition>
concept PublishableKind = requires(ChangeRecorder& recorder, ModelObject* object, const Definition* definition,
                                   const typename AttributeKind<Definition>::Value& value) {
    // Only checks that the call would compile; nothing is run. Int32Array satisfies it and
    // Int16Array does not, and adding a record function to a row is enough to change the answer. A
    // record with the wrong parameters gives no error here but makes the concept false, so the
    // kind would quietly count as not publishable.
    AttributeKind<Definition>::record(recorder, object, definition, value);
};

} // namespace solvane::core
