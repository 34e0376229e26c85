#pragma once

#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ObjectOutput.h"

namespace solvane::core {

/// The writer of the compact binary encoding: positional, numbers big-endian whatever the stream's byte order,
/// Strings in the stream's String form. Object positions begin with an int32 code: 0 null, 1 reference (then the
/// write index), 2 external reference (then the text), 3 end of an object list, 4 a class known by name (then its
/// qualified name), else the class id. Members, lists and maps carry no names, ids or lengths.
class CompactBinaryObjectOutput final : public io::ObjectOutput {
public:
    /// A writer onto the stream (held counted).
    explicit CompactBinaryObjectOutput(base::core::OutputStream* stream);

    void close() override;
    void flush() override;
    bool isBinary() const override;
    void writeByte(base::core::uint8 value) override;
    void writeInt16(base::core::int16 value) override;
    void writeInt32(base::core::int32 value) override;
    void writeInt64(base::core::int64 value) override;
    /// One byte, 1 or 0.
    void writeBool(bool value) override;
    void writeFloat(float value) override;
    void writeDouble(double value) override;
    void writeString(base::core::String value) override;
    /// Code 1, then the index.
    void writeObjectReference(base::core::int32 writeIndex) override;
    /// Code 2, then the text.
    void writeExternalReference(base::core::String reference) override;
    /// The 16 bytes in storage order.
    void writeUUID(const base::core::UUID& value) override;
    /// The class id; for id 0 the code 4 and the qualified name.
    void beginObject(base::core::int32 classId, const base::core::String& qualifiedName) override;
    /// Nothing.
    void endObject() override;
    /// Code 0.
    void writeNull() override;
    /// Nothing.
    void beginMember(const base::core::String& name, base::core::int32 memberId) override;
    /// Nothing.
    void endMember() override;
    void writeByteArray(const std::vector<base::core::uint8>& values) override;
    void writeInt16Array(const std::vector<base::core::int16>& values) override;
    void writeInt32Array(const std::vector<base::core::int32>& values) override;
    void writeInt64Array(const std::vector<base::core::int64>& values) override;
    void writeFloatArray(const std::vector<float>& values) override;
    void writeDoubleArray(const std::vector<double>& values) override;
    void writeStringArray(const std::vector<base::core::String>& values) override;
    /// The count, then the elements packed eight to a byte, the first in the most significant bit.
    void writeBoolArray(const std::vector<bool>& values) override;
    /// Nothing.
    void beginObjectList() override;
    /// Code 3.
    void endObjectList() override;
    /// Nothing.
    void beginMap() override;
    /// The byte 1, then the key.
    void writeMapKey(base::core::String key) override;
    /// The byte 0.
    void endMap() override;

private:
    /// The element count of an array as its int32 prefix.
    void writeCount(std::size_t count);
    /// The count, then each number big-endian.
    template <class T> void writeNumbers(const std::vector<T>& values);

    base::core::SmartPtr<base::core::OutputStream> mStream;
};

} // namespace solvane::core
