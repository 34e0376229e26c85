#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"

#include <vector>

namespace solvane::io {

/// The writing side of an object encoding. The generic object writer and the property definitions drive it; each
/// encoding (compact binary, JSON) implements every operation.
class ObjectOutput : public base::core::Object {
public:
    /// Closes the underlying stream.
    virtual void close() = 0;
    /// Flushes the underlying stream.
    virtual void flush() = 0;
    /// True for the compact binary encoding, false for JSON.
    virtual bool isBinary() const = 0;
    /// One 8-bit value.
    virtual void writeByte(base::core::uint8 value) = 0;
    /// One signed 16-bit value.
    virtual void writeInt16(base::core::int16 value) = 0;
    /// One signed 32-bit value.
    virtual void writeInt32(base::core::int32 value) = 0;
    /// One signed 64-bit value.
    virtual void writeInt64(base::core::int64 value) = 0;
    /// One bool.
    virtual void writeBool(bool value) = 0;
    /// One 32-bit float.
    virtual void writeFloat(float value) = 0;
    /// One 64-bit float.
    virtual void writeDouble(double value) = 0;
    /// One String.
    virtual void writeString(base::core::String value) = 0;
    /// A reference to the object with this write index, written before in this write.
    virtual void writeObjectReference(base::core::int32 writeIndex) = 0;
    /// The reference text of an object outside the tree.
    virtual void writeExternalReference(base::core::String reference) = 0;
    /// One 16-byte UUID.
    virtual void writeUUID(const base::core::UUID& value) = 0;
    /// Starts an object of the class with this id and qualified name.
    virtual void beginObject(base::core::int32 classId, const base::core::String& qualifiedName) = 0;
    /// Ends the object begun last.
    virtual void endObject() = 0;
    /// An empty single-object value.
    virtual void writeNull() = 0;
    /// Starts the member with this name and member id.
    virtual void beginMember(const base::core::String& name, base::core::int32 memberId) = 0;
    /// Ends the member begun last.
    virtual void endMember() = 0;
    /// One byte array.
    virtual void writeByteArray(const std::vector<base::core::uint8>& values) = 0;
    /// One int16 array.
    virtual void writeInt16Array(const std::vector<base::core::int16>& values) = 0;
    /// One int32 array.
    virtual void writeInt32Array(const std::vector<base::core::int32>& values) = 0;
    /// One int64 array.
    virtual void writeInt64Array(const std::vector<base::core::int64>& values) = 0;
    /// One float array.
    virtual void writeFloatArray(const std::vector<float>& values) = 0;
    /// One double array.
    virtual void writeDoubleArray(const std::vector<double>& values) = 0;
    /// One String array.
    virtual void writeStringArray(const std::vector<base::core::String>& values) = 0;
    /// One bool array.
    virtual void writeBoolArray(const std::vector<bool>& values) = 0;
    /// Starts an object list.
    virtual void beginObjectList() = 0;
    /// Ends the object list.
    virtual void endObjectList() = 0;
    /// Starts a map from String keys to objects.
    virtual void beginMap() = 0;
    /// Starts one map entry; its value follows as an object.
    virtual void writeMapKey(base::core::String key) = 0;
    /// Ends the map.
    virtual void endMap() = 0;
};

} // namespace solvane::io
