#include "base/core/MemoryStreams.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <cstring>

namespace base::core {

// --- VectorOutputStream ---------------------------------------------------------------------------------------

VectorOutputStream::VectorOutputStream(std::vector<uint8>* vector, EndianMode endianMode)
    : OutputStream(nullptr, endianMode), mVector(vector) {}

void VectorOutputStream::write(const void* data, size_t length) {
    const size_t total = mVector->size() + length;
    // Reserving exactly the total on every write would copy the vector each time; keep the growth geometric.
    if (mVector->capacity() < total)
        mVector->reserve(std::max(total, 2 * mVector->capacity()));
    const uint8* bytes = static_cast<const uint8*>(data);
    mVector->insert(mVector->end(), bytes, bytes + length);
}

void VectorOutputStream::writeByte(uint8 value) {
    mVector->push_back(value);
}

// --- VectorInputStream ----------------------------------------------------------------------------------------

VectorInputStream::VectorInputStream(const std::vector<uint8>* vector) : VectorInputStream(vector, BigEndian) {}

VectorInputStream::VectorInputStream(const std::vector<uint8>* vector, EndianMode endianMode)
    : AbstractInputStream(nullptr, endianMode), mVector(vector) {}

size_t VectorInputStream::read(void* buffer, size_t size) {
    const size_t count = std::min(size, mVector->size() - mPosition);
    if (count > 0)
        std::memcpy(buffer, mVector->data() + mPosition, count);
    mPosition += count;
    return count;
}

// --- MemoryOutputStream ---------------------------------------------------------------------------------------

MemoryOutputStream::MemoryOutputStream(void* memory, size_t capacity, const TextEncoding* textEncoding)
    : OutputStream(textEncoding, BigEndian), mMemory(static_cast<uint8*>(memory)), mCapacity(capacity) {}

void MemoryOutputStream::write(const void* data, size_t length) {
    if (length > mCapacity - mPosition)
        throw IOException("End of valid memory area reached");
    if (length > 0)
        std::memcpy(mMemory + mPosition, data, length);
    mPosition += length;
}

void MemoryOutputStream::writeByte(uint8 value) {
    if (mPosition == mCapacity)
        throw IOException("End of valid memory area reached");
    mMemory[mPosition++] = value;
}

// --- MemoryInputStream ----------------------------------------------------------------------------------------

MemoryInputStream::MemoryInputStream(const void* memory, size_t size, const TextEncoding* textEncoding)
    : AbstractInputStream(textEncoding, BigEndian), mMemory(static_cast<const uint8*>(memory)), mSize(size) {}

MemoryInputStream::~MemoryInputStream() = default;

uint8 MemoryInputStream::readByte() {
    if (mPosition == mSize)
        throw EOSException();
    return mMemory[mPosition++];
}

size_t MemoryInputStream::read(void* buffer, size_t size) {
    const size_t count = std::min(size, mSize - mPosition);
    if (count > 0)
        std::memcpy(buffer, mMemory + mPosition, count);
    mPosition += count;
    return count;
}

size_t MemoryInputStream::available() {
    return mSize - mPosition;
}

// --- StdStringOutputStream ------------------------------------------------------------------------------------

StdStringOutputStream::StdStringOutputStream(std::string* string) : OutputStream(nullptr, BigEndian), mString(string) {}

void StdStringOutputStream::write(const void* data, size_t length) {
    mString->append(static_cast<const char*>(data), length);
}

// --- StringOutputStream ---------------------------------------------------------------------------------------

StringOutputStream::StringOutputStream() : OutputStream(&TextEncoding::utf32LittleEndian(), BigEndian) {}

void StringOutputStream::write(const void* data, size_t length) {
    const uint8* bytes = static_cast<const uint8*>(data);
    for (size_t i = 0; i < length; ++i)
        writeByte(bytes[i]);
}

void StringOutputStream::writeByte(uint8 value) {
    mGroup[mGroupCount++] = value;
    if (mGroupCount == 4) {
        mBuilder.append(static_cast<char32>((char32(mGroup[0]) << 24) | (char32(mGroup[1]) << 16) |
                                            (char32(mGroup[2]) << 8) | char32(mGroup[3])));
        mGroupCount = 0;
    }
}

void StringOutputStream::write(const char* text, const TextEncoding&) {
    mBuilder.append(text);
}

void StringOutputStream::write(const StringBuilder& text, const TextEncoding&) {
    mBuilder.append(text.data(), text.length());
}

void StringOutputStream::write(const String& text, const TextEncoding&) {
    mBuilder.append(text);
}

void StringOutputStream::write(char32 c, const TextEncoding&) {
    mBuilder.append(c);
}

void StringOutputStream::write(const String& text) {
    mBuilder.append(text);
}

void StringOutputStream::write(char32 c) {
    mBuilder.append(c);
}

void StringOutputStream::close() {}

String StringOutputStream::toString() const {
    return String(mBuilder);
}

// --- StringInputStream ----------------------------------------------------------------------------------------

StringInputStream::StringInputStream(const String& text)
    : AbstractInputStream(&TextEncoding::utf32LittleEndian(), BigEndian), mText(text) {}

namespace {

/// The byte at `offset` of the big-endian group form of `text`.
uint8 groupByte(const String& text, size_t offset) {
    const char32 c = text.charAt(static_cast<int32>(offset / 4));
    return static_cast<uint8>(c >> (8 * (3 - offset % 4)));
}

} // namespace

uint8 StringInputStream::readByte() {
    if (mPosition >= size_t(mText.length()) * 4)
        throw EOSException();
    return groupByte(mText, mPosition++);
}

size_t StringInputStream::read(void* buffer, size_t size) {
    const size_t count = std::min(size, available());
    uint8* bytes = static_cast<uint8*>(buffer);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = groupByte(mText, mPosition++);
    return count;
}

size_t StringInputStream::available() {
    return size_t(mText.length()) * 4 - mPosition;
}

DecodedCharacter StringInputStream::readChar() {
    const size_t index = mPosition / 4;
    if (index >= size_t(mText.length()))
        throw EOSException();
    DecodedCharacter result;
    result.first = mText.charAt(static_cast<int32>(index));
    mPosition = (index + 1) * 4;
    return result;
}

DecodedCharacter StringInputStream::readChar(const TextEncoding&) {
    return readChar();
}

String StringInputStream::readText(const TextEncoding&, char32 terminator, int maxCharacters) {
    return utf32BigEndianEncoding().decodeUntil(*this, terminator, maxCharacters);
}

String StringInputStream::readCharacters(const TextEncoding&, int count) {
    return utf32BigEndianEncoding().decode(*this, count);
}

} // namespace base::core
