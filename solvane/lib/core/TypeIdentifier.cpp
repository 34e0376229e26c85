/*
 * Turns an encoded value into the C++ kind a reader wants, or steps over it, through one stateless
 * object per encoded kind. The base class refuses each conversion by throwing; a subclass
 * overrides just the reads its kind permits, each pulling the value from ObjectInput and
 * converting it. All identifiers live in one lazily built struct, which the instance() functions
 * and forName() hand out pointers into, so comparing addresses is enough to compare kinds. The
 * read position belongs to the ObjectInput, so an identifier must be applied exactly when its
 * value is next. Skipping a container recurses through the identifiers of its contents.
 */
#include "solvane/lib/core/TypeIdentifier.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/SerializationException.h"

#include <limits>

namespace solvane::io {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;
using base::core::UUID;

// The process-wide identifiers, made in this order during static initialisation (see gIdentifiersMade) and
// destroyed at exit. A holder function rather than namespace-scope objects, so that a static initialiser elsewhere
// that asks for an identifier never sees one that is not constructed yet.
struct TypeIdentifierInstances {
    ByteTypeIdentifier mByte;
    Int16TypeIdentifier mInt16;
    Int32TypeIdentifier mInt32;
    Int64TypeIdentifier mInt64;
    BoolTypeIdentifier mBool;
    FloatTypeIdentifier mFloat;
    DoubleTypeIdentifier mDouble;
    StringTypeIdentifier mString;
    UUIDTypeIdentifier mUUID;
    ObjectTypeIdentifier mObject;
    ObjectReferenceTypeIdentifier mObjectReference;
    ExternalObjectReferenceTypeIdentifier mExternalObjectReference;
    NullObjectTypeIdentifier mNullObject;
    ObjectListTypeIdentifier mObjectList;
    ByteArrayTypeIdentifier mByteArray;
    Int16ArrayTypeIdentifier mInt16Array;
    Int32ArrayTypeIdentifier mInt32Array;
    Int64ArrayTypeIdentifier mInt64Array;
    FloatArrayTypeIdentifier mFloatArray;
    DoubleArrayTypeIdentifier mDoubleArray;
    StringArrayTypeIdentifier mStringArray;
    BoolArrayTypeIdentifier mBoolArray;
    StringToObjectMapTypeIdentifier mStringToObjectMap;
};

namespace {

// The first call from anywhere constructs the struct, and C++ makes that initialisation
// thread-safe; later calls return the same object. Pointers into it therefore stay valid and equal
// until static destruction.
TypeIdentifierInstances& instances() {
    static TypeIdentifierInstances identifiers;
    return identifiers;
}

// The comma expression calls instances() for its side effect and then yields true. This forces
// construction during this translation unit's static initialisation even if no identifier was
// requested earlier; if one was, the call changes nothing. Nothing reads the flag, hence the
// attribute.
[[maybe_unused]] const bool gIdentifiersMade = (instances(), true);

/// The base library's text of a real number ("%g", ".0" added when it would read as an integer).
String realText(double value) {
    // Float callers arrive here widened to double. "%g" keeps six significant digits, so 0.1f,
    // widened to about 0.10000000149, still prints as "0.1", while 3.14159265 becomes "3.14159":
    // the text is not a lossless form.
    StringBuilder text;
    text.append(value);
    return String(text);
}

/// Drops one value after reading it.
template <class T> void drop(T&&) {}

} // namespace

// The name is the key that forName() matches, so each subclass must pass a distinct one.
TypeIdentifier::TypeIdentifier(const char* name) : mName(name) {}

TypeIdentifier::~TypeIdentifier() = default;

// The readAs defaults throw before touching the input, so the refused value is still unread and
// the position unchanged. The exception receives the actual identifier first and the requested one
// second. Float and double land here too: even 1.0 is not accepted as an int32.
int32 TypeIdentifier::readAsInt32(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, Int32TypeIdentifier::instance());
}

int64 TypeIdentifier::readAsInt64(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, Int64TypeIdentifier::instance());
}

float TypeIdentifier::readAsFloat(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, FloatTypeIdentifier::instance());
}

double TypeIdentifier::readAsDouble(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, DoubleTypeIdentifier::instance());
}

// Integers are refused as text, since only the bool, real and string identifiers override this.
String TypeIdentifier::readAsString(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, StringTypeIdentifier::instance());
}

// Kept apart from readAsInt32() although both return an int32: a plain int32 cannot pass for a
// reference, nor a reference for a number.
int32 TypeIdentifier::readAsObjectReference(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, ObjectReferenceTypeIdentifier::instance());
}

String TypeIdentifier::readAsExternalReference(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, ExternalObjectReferenceTypeIdentifier::instance());
}

// Conversion between bool and numbers runs one way. A bool reads as the int32 value 1, but an
// int32 holding 1 is refused as a bool.
bool TypeIdentifier::readAsBool(ObjectInput& input) const {
    static_cast<void>(input);
    throw CannotConvertTypeException(this, BoolTypeIdentifier::instance());
}

// The array defaults leave the caller's vector as it was, because they throw before anything could
// be added to it.
void TypeIdentifier::readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, BoolArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsByteArray(ObjectInput& input, std::vector<uint8>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, ByteArrayTypeIdentifier::instance());
}

// Array elements are never widened: a byte[] asked for as int16[] ends here, although a single
// byte may be read as an int32.
void TypeIdentifier::readAsInt16Array(ObjectInput& input, std::vector<int16>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, Int16ArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsInt32Array(ObjectInput& input, std::vector<int32>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, Int32ArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsInt64Array(ObjectInput& input, std::vector<int64>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, Int64ArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsFloatArray(ObjectInput& input, std::vector<float>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, FloatArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, DoubleArrayTypeIdentifier::instance());
}

void TypeIdentifier::readAsStringArray(ObjectInput& input, std::vector<String>& values) const {
    static_cast<void>(input);
    static_cast<void>(values);
    throw CannotConvertTypeException(this, StringArrayTypeIdentifier::instance());
}

// The caller's UUID keeps its old value when the conversion is refused.
void TypeIdentifier::readAsUUID(ObjectInput& input, UUID& value) const {
    static_cast<void>(input);
    static_cast<void>(value);
    throw CannotConvertTypeException(this, UUIDTypeIdentifier::instance());
}

const TypeIdentifier* TypeIdentifier::forName(const String& name) {
    // The lookup order of the JSON reader; the external-reference identifier is deliberately absent.
    TypeIdentifierInstances& all = instances();
    // A new identifier has to be added here by hand as well as to the struct; with only the struct
    // member, instance() would work but a lookup by name would return null. The names are all
    // different, so the order affects only how many comparisons a lookup takes, not its result.
    const TypeIdentifier* const candidates[] = {
        &all.mByte,
        &all.mInt16,
        &all.mInt32,
        &all.mInt64,
        &all.mBool,
        &all.mFloat,
        &all.mDouble,
        &all.mString,
        &all.mUUID,
        &all.mObject,
        &all.mObjectReference,
        &all.mNullObject,
        &all.mObjectList,
        &all.mByteArray,
        &all.mInt16Array,
        &all.mInt32Array,
        &all.mInt64Array,
        &all.mFloatArray,
        &all.mDoubleArray,
        &all.mStringArray,
        &all.mBoolArray,
        &all.mStringToObjectMap,
    };
    for (const TypeIdentifier* candidate : candidates) {
        // The match is on the whole name, so "int32" does not find "int32[]".
        if (candidate->getName().equals(name))
            return candidate;
    }
    return nullptr;
}

// Byte

const ByteTypeIdentifier* ByteTypeIdentifier::instance() {
    // Points at the shared struct's member, which the caller must not delete. The other instance()
    // functions follow the same pattern.
    return &instances().mByte;
}

// Skipping uses the same ObjectInput read as the conversions, so the input advances equally
// whether the value is wanted or not. The other scalar identifiers do likewise.
void ByteTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readByte());
}

// Widening keeps the sign: a stored -1 comes back as -1, not 255. Elements of a byte[] differ,
// being unsigned.
int32 ByteTypeIdentifier::readAsInt32(ObjectInput& input) const {
    return input.readByte();
}

int64 ByteTypeIdentifier::readAsInt64(ObjectInput& input) const {
    return input.readByte();
}

// Exact for each 8-bit value, as a float has 24 bits of precision.
float ByteTypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readByte());
}

double ByteTypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readByte());
}

// Int16

const Int16TypeIdentifier* Int16TypeIdentifier::instance() {
    return &instances().mInt16;
}

void Int16TypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readInt16());
}

int32 Int16TypeIdentifier::readAsInt32(ObjectInput& input) const {
    return input.readInt16();
}

int64 Int16TypeIdentifier::readAsInt64(ObjectInput& input) const {
    return input.readInt16();
}

// Also exact, since 16 bits fit within a float's 24.
float Int16TypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readInt16());
}

double Int16TypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readInt16());
}

// Int32

const Int32TypeIdentifier* Int32TypeIdentifier::instance() {
    return &instances().mInt32;
}

void Int32TypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readInt32());
}

int32 Int32TypeIdentifier::readAsInt32(ObjectInput& input) const {
    return input.readInt32();
}

int64 Int32TypeIdentifier::readAsInt64(ObjectInput& input) const {
    return input.readInt32();
}

// Magnitudes above 16777216 (2^24) may be rounded: 16777217 becomes 16777216. readAsDouble() keeps
// every int32 exactly.
float Int32TypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readInt32());
}

double Int32TypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readInt32());
}

// Int64

const Int64TypeIdentifier* Int64TypeIdentifier::instance() {
    return &instances().mInt64;
}

void Int64TypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readInt64());
}

// The one integer conversion that depends on the value and not just on the kind. The value must be
// read before it can be checked, so when this throws the input is already past it, unlike the base
// class refusals; calling skip() afterwards would consume the next value.
int32 Int64TypeIdentifier::readAsInt32(ObjectInput& input) const {
    const int64 value = input.readInt64();
    // Both limits are widened to int64 for the comparison, so nothing is truncated before the
    // test. 2147483647 passes and 2147483648 throws, as does -2147483649.
    if (value < std::numeric_limits<int32>::min() || value > std::numeric_limits<int32>::max())
        throw CannotConvertTypeException(this, Int32TypeIdentifier::instance());
    // The range check above makes this cast lossless.
    return static_cast<int32>(value);
}

int64 Int64TypeIdentifier::readAsInt64(ObjectInput& input) const {
    return input.readInt64();
}

float Int64TypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readInt64());
}

// Exact up to a magnitude of 2^53; beyond that the result may be rounded, so 9007199254740993
// becomes 9007199254740992. The float conversion rounds from 2^24 onwards.
double Int64TypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readInt64());
}

// Bool

const BoolTypeIdentifier* BoolTypeIdentifier::instance() {
    return &instances().mBool;
}

void BoolTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readBool());
}

int32 BoolTypeIdentifier::readAsInt32(ObjectInput& input) const {
    return input.readBool() ? 1 : 0;
}

int64 BoolTypeIdentifier::readAsInt64(ObjectInput& input) const {
    return input.readBool() ? 1 : 0;
}

float BoolTypeIdentifier::readAsFloat(ObjectInput& input) const {
    return input.readBool() ? 1.0f : 0.0f;
}

double BoolTypeIdentifier::readAsDouble(ObjectInput& input) const {
    return input.readBool() ? 1.0 : 0.0;
}

// Returns the base library's own true and false strings, so the text agrees with other code that
// uses them.
String BoolTypeIdentifier::readAsString(ObjectInput& input) const {
    return input.readBool() ? base::core::trueString() : base::core::falseString();
}

bool BoolTypeIdentifier::readAsBool(ObjectInput& input) const {
    return input.readBool();
}

// Float

const FloatTypeIdentifier* FloatTypeIdentifier::instance() {
    return &instances().mFloat;
}

void FloatTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readFloat());
}

float FloatTypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readFloat());
}

double FloatTypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readFloat());
}

// The float widens to double on the way into realText(), so float and double share one text
// format.
String FloatTypeIdentifier::readAsString(ObjectInput& input) const {
    return realText(input.readFloat());
}

// Double

const DoubleTypeIdentifier* DoubleTypeIdentifier::instance() {
    return &instances().mDouble;
}

void DoubleTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readDouble());
}

// Narrowing loses digits a float cannot hold: 16777217.0 comes back as 16777216.0f. No exception
// signals the loss.
float DoubleTypeIdentifier::readAsFloat(ObjectInput& input) const {
    return static_cast<float>(input.readDouble());
}

double DoubleTypeIdentifier::readAsDouble(ObjectInput& input) const {
    return static_cast<double>(input.readDouble());
}

String DoubleTypeIdentifier::readAsString(ObjectInput& input) const {
    return realText(input.readDouble());
}

// String

const StringTypeIdentifier* StringTypeIdentifier::instance() {
    return &instances().mString;
}

void StringTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readString());
}

String StringTypeIdentifier::readAsString(ObjectInput& input) const {
    return input.readString();
}

// The string is consumed before it is parsed, so malformed text leaves the input past the value.
// The assignment happens only after parse() returns, so a parse failure leaves the caller's UUID
// unchanged.
void StringTypeIdentifier::readAsUUID(ObjectInput& input, UUID& value) const {
    const String text = input.readString();
    try {
        value = UUID::parse(text);
    } catch (const base::core::InvalidUUIDException&) {
        // Replaces the base library's exception with the serialization one and passes on the
        // offending text, so callers need not handle the base::core type.
        throw InvalidUUIDException(text);
    }
}

// UUID

const UUIDTypeIdentifier* UUIDTypeIdentifier::instance() {
    return &instances().mUUID;
}

void UUIDTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readUUID());
}

// Takes the encoding's native UUID read, whereas the string identifier reaches the same result by
// parsing text.
void UUIDTypeIdentifier::readAsUUID(ObjectInput& input, UUID& value) const {
    value = input.readUUID();
}

// Object

const ObjectTypeIdentifier* ObjectTypeIdentifier::instance() {
    return &instances().mObject;
}

// Walks the object without knowing its class. Each member must be opened, typed, consumed and
// closed in that order, and the end test precedes each one, so an object without members goes
// straight from beginObject() to endObject(). Nested objects recurse, so stack depth follows the
// nesting of the data.
void ObjectTypeIdentifier::skip(ObjectInput& input) const {
    input.beginObject();
    while (!input.isAtEndOfMembers()) {
        input.nextMember();
        // The type code says which identifier can consume this member. That skip() must take
        // exactly the member's value, or endMember() would run at the wrong position.
        input.readTypeCode()->skip(input);
        input.endMember();
    }
    input.endObject();
}

// ObjectReference

const ObjectReferenceTypeIdentifier* ObjectReferenceTypeIdentifier::instance() {
    return &instances().mObjectReference;
}

void ObjectReferenceTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readObjectReference());
}

// Returns the index alone; finding the object it refers to is left to the caller.
int32 ObjectReferenceTypeIdentifier::readAsObjectReference(ObjectInput& input) const {
    return input.readObjectReference();
}

// ExternalObjectReference

const ExternalObjectReferenceTypeIdentifier* ExternalObjectReferenceTypeIdentifier::instance() {
    return &instances().mExternalObjectReference;
}

void ExternalObjectReferenceTypeIdentifier::skip(ObjectInput& input) const {
    drop(input.readExternalReference());
}

// The text is returned unresolved. A plain string value cannot be read this way, nor this value
// through readAsString().
String ExternalObjectReferenceTypeIdentifier::readAsExternalReference(ObjectInput& input) const {
    return input.readExternalReference();
}

// NullObject

const NullObjectTypeIdentifier* NullObjectTypeIdentifier::instance() {
    return &instances().mNullObject;
}

// The type code that led here is the whole value, so reading anything would swallow part of
// whatever follows. Having no readAs override, a null is also refused by every conversion.
void NullObjectTypeIdentifier::skip(ObjectInput& input) const {
    // A null value takes nothing from the input.
    static_cast<void>(input);
}

// ObjectList

const ObjectListTypeIdentifier* ObjectListTypeIdentifier::instance() {
    return &instances().mObjectList;
}

// Items carry their own type codes, so one list may mix kinds, such as an object, a reference and
// a null. Unlike object members, they have no opening or closing call of their own.
void ObjectListTypeIdentifier::skip(ObjectInput& input) const {
    input.beginObjectList();
    // Testing before each item means an empty list reads no type code at all.
    while (!input.isObjectListAtEnd())
        input.readItemTypeCode()->skip(input);
    input.endObjectList();
}

// ByteArray

const ByteArrayTypeIdentifier* ByteArrayTypeIdentifier::instance() {
    return &instances().mByteArray;
}

// The array is decoded in full into a temporary vector that is freed on return, so skipping a
// large array briefly costs the memory of reading it. The other array identifiers skip the same
// way.
void ByteArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<uint8> values;
    input.readByteArray(values);
}

// Elements go directly into the caller's vector, without an intermediate copy here.
void ByteArrayTypeIdentifier::readAsByteArray(ObjectInput& input, std::vector<uint8>& values) const {
    input.readByteArray(values);
}

// Int16Array

const Int16ArrayTypeIdentifier* Int16ArrayTypeIdentifier::instance() {
    return &instances().mInt16Array;
}

void Int16ArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<int16> values;
    input.readInt16Array(values);
}

void Int16ArrayTypeIdentifier::readAsInt16Array(ObjectInput& input, std::vector<int16>& values) const {
    input.readInt16Array(values);
}

// Int32Array

const Int32ArrayTypeIdentifier* Int32ArrayTypeIdentifier::instance() {
    return &instances().mInt32Array;
}

void Int32ArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<int32> values;
    input.readInt32Array(values);
}

void Int32ArrayTypeIdentifier::readAsInt32Array(ObjectInput& input, std::vector<int32>& values) const {
    input.readInt32Array(values);
}

// Int64Array

const Int64ArrayTypeIdentifier* Int64ArrayTypeIdentifier::instance() {
    return &instances().mInt64Array;
}

void Int64ArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<int64> values;
    input.readInt64Array(values);
}

void Int64ArrayTypeIdentifier::readAsInt64Array(ObjectInput& input, std::vector<int64>& values) const {
    input.readInt64Array(values);
}

// FloatArray

const FloatArrayTypeIdentifier* FloatArrayTypeIdentifier::instance() {
    return &instances().mFloatArray;
}

void FloatArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<float> values;
    input.readFloatArray(values);
}

void FloatArrayTypeIdentifier::readAsFloatArray(ObjectInput& input, std::vector<float>& values) const {
    input.readFloatArray(values);
}

// DoubleArray

const DoubleArrayTypeIdentifier* DoubleArrayTypeIdentifier::instance() {
    return &instances().mDoubleArray;
}

void DoubleArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<double> values;
    input.readDoubleArray(values);
}

void DoubleArrayTypeIdentifier::readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const {
    input.readDoubleArray(values);
}

// StringArray

const StringArrayTypeIdentifier* StringArrayTypeIdentifier::instance() {
    return &instances().mStringArray;
}

// Every string is built and then destroyed with the vector, so this costs as much as a real read.
void StringArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<String> values;
    input.readStringArray(values);
}

void StringArrayTypeIdentifier::readAsStringArray(ObjectInput& input, std::vector<String>& values) const {
    input.readStringArray(values);
}

// BoolArray

const BoolArrayTypeIdentifier* BoolArrayTypeIdentifier::instance() {
    return &instances().mBoolArray;
}

void BoolArrayTypeIdentifier::skip(ObjectInput& input) const {
    std::vector<bool> values;
    input.readBoolArray(values);
}

// std::vector<bool> packs its elements as bits and offers no bool pointer to its storage, so this
// kind cannot be handled as a plain block of bools.
void BoolArrayTypeIdentifier::readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const {
    input.readBoolArray(values);
}

// StringToObjectMap

const StringToObjectMapTypeIdentifier* StringToObjectMapTypeIdentifier::instance() {
    return &instances().mStringToObjectMap;
}

// Entries are a key followed by a value, and both must be consumed before the end is tested again.
// For two entries the calls run beginMap, key, object, key, object, endMap; an empty map makes
// just the first and last.
void StringToObjectMapTypeIdentifier::skip(ObjectInput& input) const {
    input.beginMap();
    while (!input.isMapAtEnd()) {
        // The key is not needed, but reading it moves the input on to the entry's value.
        input.readMapKey();
        // No type code is read for a map value, unlike a list item: the value is taken to be an
        // object written in place, so the object identifier is used directly.
        ObjectTypeIdentifier::instance()->skip(input);
    }
    input.endMap();
}

} // namespace solvane::io
