#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"
#include "solvane/lib/core/ClassKey.h"
#include "solvane/lib/core/MemberKey.h"

#include <vector>

namespace solvane::io {

class TypeIdentifier;

/// The reading side of an object encoding. The generic object reader and the type identifiers drive it; each
/// encoding (compact binary, JSON) implements every operation. Failures of the data itself (end of input, malformed
/// values) are raised by the implementation and pass through the callers unchanged.
class ObjectInput : public base::core::Object {
public:
    /// Closes the underlying stream.
    virtual void close() = 0;
    /// True for the compact binary encoding, false for JSON.
    virtual bool isBinary() const = 0;
    /// The type identifier of the value of the member just named by nextMember().
    virtual const TypeIdentifier* readTypeCode() = 0;
    /// One signed 8-bit value.
    virtual base::core::int8 readByte() = 0;
    /// One signed 16-bit value.
    virtual base::core::int16 readInt16() = 0;
    /// One signed 32-bit value.
    virtual base::core::int32 readInt32() = 0;
    /// One signed 64-bit value.
    virtual base::core::int64 readInt64() = 0;
    /// One bool.
    virtual bool readBool() = 0;
    /// One 32-bit float.
    virtual float readFloat() = 0;
    /// One 64-bit float.
    virtual double readDouble() = 0;
    /// One String.
    virtual base::core::String readString() = 0;
    /// The write index of an object read before in this read.
    virtual base::core::int32 readObjectReference() = 0;
    /// The reference text of an object outside the tree.
    virtual base::core::String readExternalReference() = 0;
    /// One 16-byte UUID.
    virtual base::core::UUID readUUID() = 0;
    /// Starts an object; returns how the encoding names its class.
    virtual core::ClassKey beginObject() = 0;
    /// Ends the object begun last.
    virtual void endObject() = 0;
    /// Starts a map from String keys to objects.
    virtual void beginMap() = 0;
    /// Ends the map.
    virtual void endMap() = 0;
    /// The key of the next map entry; its value follows as an object.
    virtual base::core::String readMapKey() = 0;
    /// True when the map has no entry left.
    virtual bool isMapAtEnd() = 0;
    /// True when no member of the current object is left.
    virtual bool isAtEndOfMembers() = 0;
    /// Names the next member of the current object.
    virtual core::MemberKey nextMember() = 0;
    /// Ends the member named last.
    virtual void endMember() = 0;
    /// Starts an object list.
    virtual void beginObjectList() = 0;
    /// True when the list has no item left.
    virtual bool isObjectListAtEnd() = 0;
    /// The identifier of the next list item: null, object, object reference or external reference.
    virtual const TypeIdentifier* readItemTypeCode() = 0;
    /// Ends the object list.
    virtual void endObjectList() = 0;
    /// Appends the elements of one byte array to `values`.
    virtual void readByteArray(std::vector<base::core::uint8>& values) = 0;
    /// Appends the elements of one int16 array to `values`.
    virtual void readInt16Array(std::vector<base::core::int16>& values) = 0;
    /// Appends the elements of one int32 array to `values`.
    virtual void readInt32Array(std::vector<base::core::int32>& values) = 0;
    /// Appends the elements of one int64 array to `values`.
    virtual void readInt64Array(std::vector<base::core::int64>& values) = 0;
    /// Appends the elements of one float array to `values`.
    virtual void readFloatArray(std::vector<float>& values) = 0;
    /// Appends the elements of one double array to `values`.
    virtual void readDoubleArray(std::vector<double>& values) = 0;
    /// Appends the elements of one String array to `values`.
    virtual void readStringArray(std::vector<base::core::String>& values) = 0;
    /// Appends the elements of one bool array to `values`.
    virtual void readBoolArray(std::vector<bool>& values) = 0;
};

} // namespace solvane::io
