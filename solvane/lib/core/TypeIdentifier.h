#pragma once

// Type identifiers name the kind of a value as it travels in an object encoding. A reader asks the encoding for the
// identifier of the next value, then asks that identifier for the kind it needs: a conversion that the identifier
// allows reads the value with the identifier's own ObjectInput read and converts it; every other one throws
// CannotConvertTypeException. The twenty-three identifiers are process-wide constants compared by identity.
//
// Allowed conversions (anything else is refused):
//   byte, int16, int32   -> int32, int64, float, double (sign-extended)
//   int64                -> int64, float, double; int32 only within the int32 range
//   bool                 -> bool, int32, int64, float, double (1 / 0), string ("true" / "false")
//   float, double        -> float, double, string (the base library's "%g" text)
//   string               -> string, UUID (InvalidUUIDException for malformed text)
//   UUID, object_ref, ext_object_ref, each array -> its own kind only
//   object, null, object_list, map<string,object> -> nothing

#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"

#include <vector>

namespace solvane::io {

class ObjectInput;

/// The kind of an encoded value and how to take it from an ObjectInput. Not an Object: the instances are static
/// and live from static initialisation to process exit.
class TypeIdentifier {
public:
    TypeIdentifier(const TypeIdentifier&) = delete;
    TypeIdentifier& operator=(const TypeIdentifier&) = delete;
    /// Destroyed only at process exit.
    virtual ~TypeIdentifier();

    /// Takes the value from the input and drops it (for members that are unknown or not to be read).
    virtual void skip(ObjectInput& input) const = 0;
    /// The value as an int32. The default throws CannotConvertTypeException.
    virtual base::core::int32 readAsInt32(ObjectInput& input) const;
    /// The value as an int64. The default throws CannotConvertTypeException.
    virtual base::core::int64 readAsInt64(ObjectInput& input) const;
    /// The value as a float. The default throws CannotConvertTypeException.
    virtual float readAsFloat(ObjectInput& input) const;
    /// The value as a double. The default throws CannotConvertTypeException.
    virtual double readAsDouble(ObjectInput& input) const;
    /// The value as a String. The default throws CannotConvertTypeException.
    virtual base::core::String readAsString(ObjectInput& input) const;
    /// The value as the write index of an object read before. The default throws CannotConvertTypeException.
    virtual base::core::int32 readAsObjectReference(ObjectInput& input) const;
    /// The value as the reference text of an object outside the tree. The default throws CannotConvertTypeException.
    virtual base::core::String readAsExternalReference(ObjectInput& input) const;
    /// The value as a bool. The default throws CannotConvertTypeException.
    virtual bool readAsBool(ObjectInput& input) const;
    /// Appends the value's elements to a bool vector. The default throws CannotConvertTypeException.
    virtual void readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const;
    /// Appends the value's elements to a byte vector. The default throws CannotConvertTypeException.
    virtual void readAsByteArray(ObjectInput& input, std::vector<base::core::uint8>& values) const;
    /// Appends the value's elements to an int16 vector. The default throws CannotConvertTypeException.
    virtual void readAsInt16Array(ObjectInput& input, std::vector<base::core::int16>& values) const;
    /// Appends the value's elements to an int32 vector. The default throws CannotConvertTypeException.
    virtual void readAsInt32Array(ObjectInput& input, std::vector<base::core::int32>& values) const;
    /// Appends the value's elements to an int64 vector. The default throws CannotConvertTypeException.
    virtual void readAsInt64Array(ObjectInput& input, std::vector<base::core::int64>& values) const;
    /// Appends the value's elements to a float vector. The default throws CannotConvertTypeException.
    virtual void readAsFloatArray(ObjectInput& input, std::vector<float>& values) const;
    /// Appends the value's elements to a double vector. The default throws CannotConvertTypeException.
    virtual void readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const;
    /// Appends the value's elements to a String vector. The default throws CannotConvertTypeException.
    virtual void readAsStringArray(ObjectInput& input, std::vector<base::core::String>& values) const;
    /// Stores the value as a UUID in `value`. The default throws CannotConvertTypeException.
    virtual void readAsUUID(ObjectInput& input, base::core::UUID& value) const;

    /// The identifier's name as the JSON form writes it ("int32", "byte[]", ...).
    const base::core::String& getName() const { return mName; }

    /// The identifier whose name equals `name` exactly, or null; "ext_object_ref" is never found by name.
    static const TypeIdentifier* forName(const base::core::String& name);

protected:
    /// Only the static instances are made.
    explicit TypeIdentifier(const char* name);

private:
    base::core::String mName;
};

/// The identifier "byte": signed 8-bit values.
class ByteTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ByteTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsInt32(ObjectInput& input) const override;
    base::core::int64 readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    ByteTypeIdentifier() : TypeIdentifier("byte") {}
};

/// The identifier "int16": signed 16-bit values.
class Int16TypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int16TypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsInt32(ObjectInput& input) const override;
    base::core::int64 readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    Int16TypeIdentifier() : TypeIdentifier("int16") {}
};

/// The identifier "int32": signed 32-bit values.
class Int32TypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int32TypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsInt32(ObjectInput& input) const override;
    base::core::int64 readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    Int32TypeIdentifier() : TypeIdentifier("int32") {}
};

/// The identifier "int64": signed 64-bit values.
class Int64TypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int64TypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsInt32(ObjectInput& input) const override;
    base::core::int64 readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    Int64TypeIdentifier() : TypeIdentifier("int64") {}
};

/// The identifier "bool": bools.
class BoolTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const BoolTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsInt32(ObjectInput& input) const override;
    base::core::int64 readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;
    bool readAsBool(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    BoolTypeIdentifier() : TypeIdentifier("bool") {}
};

/// The identifier "float": 32-bit floats.
class FloatTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const FloatTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    FloatTypeIdentifier() : TypeIdentifier("float") {}
};

/// The identifier "double": 64-bit floats.
class DoubleTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const DoubleTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    DoubleTypeIdentifier() : TypeIdentifier("double") {}
};

/// The identifier "string": Strings.
class StringTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const StringTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;
    void readAsUUID(ObjectInput& input, base::core::UUID& value) const override;

private:
    friend struct TypeIdentifierInstances;
    StringTypeIdentifier() : TypeIdentifier("string") {}
};

/// The identifier "UUID": 16-byte UUIDs.
class UUIDTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const UUIDTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsUUID(ObjectInput& input, base::core::UUID& value) const override;

private:
    friend struct TypeIdentifierInstances;
    UUIDTypeIdentifier() : TypeIdentifier("UUID") {}
};

/// The identifier "object": objects written in place.
class ObjectTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ObjectTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    ObjectTypeIdentifier() : TypeIdentifier("object") {}
};

/// The identifier "object_ref": references to objects read before (int32 write index).
class ObjectReferenceTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ObjectReferenceTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::int32 readAsObjectReference(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    ObjectReferenceTypeIdentifier() : TypeIdentifier("object_ref") {}
};

/// The identifier "ext_object_ref": references to objects outside the tree (String).
class ExternalObjectReferenceTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ExternalObjectReferenceTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    base::core::String readAsExternalReference(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    ExternalObjectReferenceTypeIdentifier() : TypeIdentifier("ext_object_ref") {}
};

/// The identifier "null": empty single-object values.
class NullObjectTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const NullObjectTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    NullObjectTypeIdentifier() : TypeIdentifier("null") {}
};

/// The identifier "object_list": lists of objects.
class ObjectListTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ObjectListTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    ObjectListTypeIdentifier() : TypeIdentifier("object_list") {}
};

/// The identifier "byte[]": vectors of unsigned 8-bit values.
class ByteArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const ByteArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsByteArray(ObjectInput& input, std::vector<base::core::uint8>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    ByteArrayTypeIdentifier() : TypeIdentifier("byte[]") {}
};

/// The identifier "int16[]": vectors of int16.
class Int16ArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int16ArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsInt16Array(ObjectInput& input, std::vector<base::core::int16>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    Int16ArrayTypeIdentifier() : TypeIdentifier("int16[]") {}
};

/// The identifier "int32[]": vectors of int32.
class Int32ArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int32ArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsInt32Array(ObjectInput& input, std::vector<base::core::int32>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    Int32ArrayTypeIdentifier() : TypeIdentifier("int32[]") {}
};

/// The identifier "int64[]": vectors of int64.
class Int64ArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const Int64ArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsInt64Array(ObjectInput& input, std::vector<base::core::int64>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    Int64ArrayTypeIdentifier() : TypeIdentifier("int64[]") {}
};

/// The identifier "float[]": vectors of float.
class FloatArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const FloatArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsFloatArray(ObjectInput& input, std::vector<float>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    FloatArrayTypeIdentifier() : TypeIdentifier("float[]") {}
};

/// The identifier "double[]": vectors of double.
class DoubleArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const DoubleArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    DoubleArrayTypeIdentifier() : TypeIdentifier("double[]") {}
};

/// The identifier "string[]": vectors of String.
class StringArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const StringArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsStringArray(ObjectInput& input, std::vector<base::core::String>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    StringArrayTypeIdentifier() : TypeIdentifier("string[]") {}
};

/// The identifier "bool[]": vectors of bool.
class BoolArrayTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const BoolArrayTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;
    void readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const override;

private:
    friend struct TypeIdentifierInstances;
    BoolArrayTypeIdentifier() : TypeIdentifier("bool[]") {}
};

/// The identifier "map<string,object>": maps from String to object.
class StringToObjectMapTypeIdentifier final : public TypeIdentifier {
public:
    /// The process-wide instance.
    static const StringToObjectMapTypeIdentifier* instance();

    void skip(ObjectInput& input) const override;

private:
    friend struct TypeIdentifierInstances;
    StringToObjectMapTypeIdentifier() : TypeIdentifier("map<string,object>") {}
};

} // namespace solvane::io
