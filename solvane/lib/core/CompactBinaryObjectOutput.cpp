/*
 * Turns a sequence of calls into bytes on the stream at once, keeping no record of open objects,
 * lists or maps. Correct nesting and order are therefore up to the caller. Where a begin or end
 * call writes nothing, the reader gets the boundary from the class definition or from the codes
 * and markers around it. Arrays carry a count in front, while lists and maps are closed by a mark.
 */
#include "solvane/lib/core/CompactBinaryObjectOutput.h"

#include "base/core/Assert.h"
#include "solvane/lib/core/CompactBinarySerializationFormat.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace solvane::core {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::String;
using base::core::uint8;
using base::core::UUID;

CompactBinaryObjectOutput::CompactBinaryObjectOutput(base::core::OutputStream* stream) : mStream(stream) {}

void CompactBinaryObjectOutput::close() {
    mStream->close();
}

void CompactBinaryObjectOutput::flush() {
    mStream->flush();
}

bool CompactBinaryObjectOutput::isBinary() const {
    return true;
}

void CompactBinaryObjectOutput::writeByte(uint8 value) {
    mStream->writeByte(value);
}

void CompactBinaryObjectOutput::writeInt16(int16 value) {
    mStream->writeInt16BigEndian(value);
}

void CompactBinaryObjectOutput::writeInt32(int32 value) {
    mStream->writeInt32BigEndian(value);
}

void CompactBinaryObjectOutput::writeInt64(int64 value) {
    mStream->writeInt64BigEndian(value);
}

void CompactBinaryObjectOutput::writeBool(bool value) {
    mStream->writeByte(value ? 1 : 0);
}

void CompactBinaryObjectOutput::writeFloat(float value) {
    // The bit pattern is sent unchanged, so negative zero and NaN payloads are kept.
    mStream->writeInt32BigEndian(std::bit_cast<int32>(value));
}

void CompactBinaryObjectOutput::writeDouble(double value) {
    mStream->writeInt64BigEndian(std::bit_cast<int64>(value));
}

void CompactBinaryObjectOutput::writeString(String value) {
    mStream->writeString(value);
}

void CompactBinaryObjectOutput::writeObjectReference(int32 writeIndex) {
    writeInt32(compact::REFERENCE_CODE);
    writeInt32(writeIndex);
}

void CompactBinaryObjectOutput::writeExternalReference(String reference) {
    writeInt32(compact::EXTERNAL_REFERENCE_CODE);
    writeString(std::move(reference));
}

void CompactBinaryObjectOutput::writeUUID(const UUID& value) {
    mStream->write(value.getBytes().data(), value.getBytes().size());
}

void CompactBinaryObjectOutput::beginObject(int32 classId, const String& qualifiedName) {
    // A non-zero id doubles as the position's code, so it must not be 1 to 4, which the reader
    // takes for other things. Id 57 is written as the single int32 57.
    if (classId != 0) {
        writeInt32(classId);
        return;
    }
    writeInt32(compact::CLASS_NAME_CODE);
    writeString(qualifiedName);
}

void CompactBinaryObjectOutput::endObject() {}

void CompactBinaryObjectOutput::writeNull() {
    writeInt32(compact::NULL_CODE);
}

// The name and id are dropped, so values must be written in the order in which the reader steps
// through the class's admitted properties.
void CompactBinaryObjectOutput::beginMember(const String&, int32) {}

void CompactBinaryObjectOutput::endMember() {}

void CompactBinaryObjectOutput::writeCount(std::size_t count) {
    // A vector longer than the int32 prefix can say cannot be encoded; writing a wrapped count would corrupt
    // everything after it.
    if (count > static_cast<std::size_t>(std::numeric_limits<int32>::max()))
        BASE_ABORT("Illegal state: array too long for the compact encoding");
    writeInt32(static_cast<int32>(count));
}

template <class T> void CompactBinaryObjectOutput::writeNumbers(const std::vector<T>& values) {
    writeCount(values.size());
    // Big-endian images of a block of elements at a time: one stream write per block instead of per element.
    constexpr std::size_t BLOCK_ELEMENTS = 256 / sizeof(T);
    uint8 block[BLOCK_ELEMENTS * sizeof(T)];
    // Blocks hold 256 bytes whatever the element type: 70 int64 values go out as 32, 32 and 6. An
    // empty vector writes its count alone.
    for (std::size_t start = 0; start < values.size(); start += BLOCK_ELEMENTS) {
        const std::size_t count = std::min(BLOCK_ELEMENTS, values.size() - start);
        for (std::size_t i = 0; i < count; ++i)
            compact::storeBigEndian(values[start + i], block + i * sizeof(T));
        mStream->write(block, count * sizeof(T));
    }
}

void CompactBinaryObjectOutput::writeByteArray(const std::vector<uint8>& values) {
    writeCount(values.size());
    mStream->write(values.data(), values.size());
}

void CompactBinaryObjectOutput::writeInt16Array(const std::vector<int16>& values) {
    writeNumbers(values);
}

void CompactBinaryObjectOutput::writeInt32Array(const std::vector<int32>& values) {
    writeNumbers(values);
}

void CompactBinaryObjectOutput::writeInt64Array(const std::vector<int64>& values) {
    writeNumbers(values);
}

void CompactBinaryObjectOutput::writeFloatArray(const std::vector<float>& values) {
    writeNumbers(values);
}

void CompactBinaryObjectOutput::writeDoubleArray(const std::vector<double>& values) {
    writeNumbers(values);
}

void CompactBinaryObjectOutput::writeStringArray(const std::vector<String>& values) {
    writeCount(values.size());
    for (const String& value : values)
        mStream->writeString(value);
}

void CompactBinaryObjectOutput::writeBoolArray(const std::vector<bool>& values) {
    writeCount(values.size());
    uint8 packed = 0;
    std::size_t index = 0;
    for (bool value : values) {
        // The first element takes the highest bit: true, false, true gives 0xA0.
        if (value)
            packed = static_cast<uint8>(packed | (0x80u >> (index % 8)));
        // The index advances before the test, so the byte is sent right after its eighth element,
        // and clearing it keeps old bits out of the next one.
        if (++index % 8 == 0) {
            mStream->writeByte(packed);
            packed = 0;
        }
    }
    // Sends a last, partly filled byte with its low bits zero. Ten elements make two bytes; eight,
    // or none, leave nothing over, which matches the reader's rounding up.
    if (index % 8 != 0)
        mStream->writeByte(packed);
}

void CompactBinaryObjectOutput::beginObjectList() {}

void CompactBinaryObjectOutput::endObjectList() {
    // Stands where another item's code would be, so an empty list needs it too: the reader fetches
    // a code on entering.
    writeInt32(compact::LIST_END_CODE);
}

void CompactBinaryObjectOutput::beginMap() {}

void CompactBinaryObjectOutput::writeMapKey(String key) {
    // Tells the reader that another entry follows, since no count is written in advance.
    mStream->writeByte(1);
    writeString(std::move(key));
}

void CompactBinaryObjectOutput::endMap() {
    // Takes the place of the next entry's marker; an empty map is this byte alone.
    mStream->writeByte(0);
}

} // namespace solvane::core
