/*
 * Builds typed reads, text reads and a length-prefixed string form on the single primitive
 * read(buffer, size). Numbers flow from read through readFully into the Native readers, then
 * through a byte order conversion; floats and doubles reuse the integer path and reinterpret its
 * bits. Text operations hand the stream itself to a TextEncoding, which pulls the bytes it needs.
 * The overloads without an encoding or order argument fall back on the two values fixed at
 * construction. A read that returns 0 is taken as the end of the stream and becomes EOSException.
 * The delegating stream at the end supplies the primitive by forwarding to another stream.
 */
#include "base/core/InputStream.h"

#include "base/core/ByteOrder.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

namespace base::core {

namespace {

/// Scratch size of skip(), and the payload size below which readString() stays on the stack.
constexpr size_t kScratchBytes = 1024;

/// The largest count a String can hold (its length and terminator are counted in 32 bits).
constexpr uint32 kMaxStringCount = 0x7FFFFFFE;

/// The refusal of a count word whose payload cannot be held.
IOException cannotAllocate(size_t byteCount) {
    StringBuilder message;
    message << "Could not allocate " << static_cast<uint64>(byteCount) << " bytes for reading a string";
    return IOException(String(message));
}

/// The String decoded from the payload; a decoded 0 ends the text.
String decodePayload(const uint8* bytes, size_t byteCount, const TextEncoding& encoding) {
    StringBuilder builder;
    builder.append(bytes, byteCount, encoding);
    return String(builder);
}

} // namespace

InputStream::~InputStream() = default;

bool InputStream::waitReadable(int64) {
    return true;
}

AbstractInputStream::AbstractInputStream(const TextEncoding* textEncoding, EndianMode endianMode)
    : mTextEncoding(textEncoding != nullptr ? textEncoding : &TextEncoding::utf8()), mEndianMode(endianMode) {}

AbstractInputStream::~AbstractInputStream() = default;

EndianMode AbstractInputStream::getEndianMode() const {
    return mEndianMode;
}

uint8 AbstractInputStream::readByte() {
    // Needs no initial value: either read stores the one byte or the method throws.
    uint8 value;
    if (read(&value, 1) == 0)
        throw EOSException();
    return value;
}

// A short read is not an error: for size 10, a read that returns 4 is followed by a request for
// the remaining 6. When EOSException is thrown, the bytes already received stay consumed and sit
// at the front of the buffer.
void AbstractInputStream::readFully(void* buffer, size_t size) {
    uint8* bytes = static_cast<uint8*>(buffer);
    while (size > 0) {
        const size_t count = read(bytes, size);
        if (count == 0)
            throw EOSException();
        bytes += count;
        size -= count;
    }
}

void AbstractInputStream::skip(size_t count) {
    uint8 scratch[kScratchBytes];
    while (count > 0) {
        // The request is capped by what is left, so bytes after the skipped range stay in the
        // stream: skip(2500) asks for 1024, 1024 and 452 when every read is full. The local
        // variable hides the method of the same name, hence this->.
        const size_t read = this->read(scratch, std::min(count, kScratchBytes));
        if (read == 0)
            throw EOSException();
        count -= read;
    }
}

size_t AbstractInputStream::available() {
    return 0;
}

void AbstractInputStream::close() {}

const TextEncoding& AbstractInputStream::getTextEncoding() const {
    return *mTextEncoding;
}

DecodedCharacter AbstractInputStream::readChar() {
    return readChar(*mTextEncoding);
}

DecodedCharacter AbstractInputStream::readChar(const TextEncoding& encoding) {
    return encoding.decode(*this);
}

String AbstractInputStream::readText(char32 terminator, int maxCharacters) {
    return readText(*mTextEncoding, terminator, maxCharacters);
}

String AbstractInputStream::readText(const TextEncoding& encoding, char32 terminator, int maxCharacters) {
    return encoding.decodeUntil(*this, terminator, maxCharacters);
}

String AbstractInputStream::readCharacters(int count) {
    return readCharacters(*mTextEncoding, count);
}

String AbstractInputStream::readCharacters(const TextEncoding& encoding, int count) {
    return encoding.decode(*this, count);
}

String AbstractInputStream::readLine() {
    return readLine(*mTextEncoding);
}

// Goes through the virtual readText, so a subclass that overrides that overload changes line
// reading too.
String AbstractInputStream::readLine(const TextEncoding& encoding) {
    return readText(encoding, '\n', -1);
}

String AbstractInputStream::readString() {
    const uint32 word = static_cast<uint32>(readInt32(mEndianMode));
    // The top bit selects the payload format and the low 31 bits count characters or UTF-16 units.
    // The word 0x80000003 means three UTF-16 units, 6 payload bytes; 0x80000000 has count 0 and
    // yields an empty result without reading further.
    const uint32 count = word & 0x7FFFFFFFu;
    const bool wide = (word & 0x80000000u) != 0;
    if (count == 0)
        return String();

    const size_t byteCount = wide ? size_t(count) * 2 : size_t(count);
    // The payload format ignores both the stream's text encoding and its byte order; only the
    // count word follows mEndianMode.
    const TextEncoding& encoding = wide ? TextEncoding::utf16BigEndian() : TextEncoding::ascii();
    // The comparison is strict: 511 wide units (1022 bytes) use the stack, 512 (1024 bytes) go to
    // the vector below.
    if (byteCount < kScratchBytes) {
        uint8 buffer[kScratchBytes];
        readFully(buffer, byteCount);
        return decodePayload(buffer, byteCount, encoding);
    }
    // Of the 31-bit counts only 0x7FFFFFFF fails here, and it is refused before any payload byte
    // is read.
    if (count > kMaxStringCount)
        throw cannotAllocate(byteCount);

    // The count word comes from outside: reserve only a bounded amount up front and let the buffer grow as the
    // bytes actually arrive, so a bogus count ends in EOSException rather than a huge allocation.
    std::vector<uint8> buffer;
    // Only bad_alloc is translated, whether it comes from growing the buffer or from decoding; an
    // early end of the stream still surfaces as EOSException.
    try {
        buffer.reserve(std::min(byteCount, kMaxStreamReservationBytes));
        while (buffer.size() < byteCount) {
            const size_t start = buffer.size();
            // A payload of 150,000 bytes arrives in chunks of 65,536, 65,536 and 18,928, so the
            // buffer is never resized more than one chunk beyond the bytes received.
            const size_t chunk = std::min(byteCount - start, kMaxStreamReservationBytes);
            buffer.resize(start + chunk);
            // The address is taken after resize, which may have moved the storage.
            readFully(buffer.data() + start, chunk);
        }
        return decodePayload(buffer.data(), byteCount, encoding);
    } catch (const std::bad_alloc&) {
        throw cannotAllocate(byteCount);
    }
}

bool AbstractInputStream::readBool() {
    const uint8 value = readByte();
    // The offending byte is already consumed when this throws.
    if (value > 1)
        throw IOException("Unexpected value for bool");
    return value == 1;
}

// The bytes 01 02 load as 0x0201 on a little-endian processor and are swapped to 0x0102, which is
// 258.
int16 AbstractInputStream::readInt16BigEndian() {
    return convertByteOrder(readInt16Native(), true);
}

int16 AbstractInputStream::readInt16LittleEndian() {
    return convertByteOrder(readInt16Native(), false);
}

int16 AbstractInputStream::readInt16Native() {
    int16 value;
    // Fills every byte of value or throws, so an uninitialized value is never returned.
    readFully(&value, sizeof value);
    return value;
}

int16 AbstractInputStream::readInt16(EndianMode mode) {
    return mode == BigEndian ? readInt16BigEndian() : readInt16LittleEndian();
}

int16 AbstractInputStream::readInt16() {
    return readInt16(mEndianMode);
}

int32 AbstractInputStream::readInt32BigEndian() {
    return convertByteOrder(readInt32Native(), true);
}

int32 AbstractInputStream::readInt32LittleEndian() {
    return convertByteOrder(readInt32Native(), false);
}

int32 AbstractInputStream::readInt32Native() {
    int32 value;
    readFully(&value, sizeof value);
    return value;
}

int32 AbstractInputStream::readInt32(EndianMode mode) {
    return mode == BigEndian ? readInt32BigEndian() : readInt32LittleEndian();
}

int32 AbstractInputStream::readInt32() {
    return readInt32(mEndianMode);
}

int64 AbstractInputStream::readInt64BigEndian() {
    return convertByteOrder(readInt64Native(), true);
}

int64 AbstractInputStream::readInt64LittleEndian() {
    return convertByteOrder(readInt64Native(), false);
}

int64 AbstractInputStream::readInt64Native() {
    int64 value;
    readFully(&value, sizeof value);
    return value;
}

int64 AbstractInputStream::readInt64(EndianMode mode) {
    return mode == BigEndian ? readInt64BigEndian() : readInt64LittleEndian();
}

int64 AbstractInputStream::readInt64() {
    return readInt64(mEndianMode);
}

// The swap is done on the integer and the bits are then reinterpreted, not converted numerically:
// the bytes 3F 80 00 00 give 1.0.
float AbstractInputStream::readFloatBigEndian() {
    return std::bit_cast<float>(readInt32BigEndian());
}

float AbstractInputStream::readFloatLittleEndian() {
    return std::bit_cast<float>(readInt32LittleEndian());
}

float AbstractInputStream::readFloatNative() {
    return std::bit_cast<float>(readInt32Native());
}

float AbstractInputStream::readFloat(EndianMode mode) {
    return std::bit_cast<float>(readInt32(mode));
}

float AbstractInputStream::readFloat() {
    return readFloat(mEndianMode);
}

double AbstractInputStream::readDoubleBigEndian() {
    return std::bit_cast<double>(readInt64BigEndian());
}

double AbstractInputStream::readDoubleLittleEndian() {
    return std::bit_cast<double>(readInt64LittleEndian());
}

double AbstractInputStream::readDoubleNative() {
    return std::bit_cast<double>(readInt64Native());
}

double AbstractInputStream::readDouble(EndianMode mode) {
    return std::bit_cast<double>(readInt64(mode));
}

double AbstractInputStream::readDouble() {
    return readDouble(mEndianMode);
}

// --- DelegatingInputStream ------------------------------------------------------------------------------------

DelegatingInputStream::DelegatingInputStream(InputStream* source)
    : AbstractInputStream(nullptr, LittleEndian), mSource(source) {}

DelegatingInputStream::~DelegatingInputStream() = default;

uint8 DelegatingInputStream::readByte() {
    return mSource->readByte();
}

// The inherited readFully and the multi-byte reads built on it end up here, so they draw from the
// source but apply this object's own byte order, even if the source defaults to big-endian.
size_t DelegatingInputStream::read(void* buffer, size_t size) {
    return mSource->read(buffer, size);
}

void DelegatingInputStream::skip(size_t count) {
    mSource->skip(count);
}

size_t DelegatingInputStream::available() {
    return mSource->available();
}

// Closes the shared source itself, so other holders of it are affected as well.
void DelegatingInputStream::close() {
    mSource->close();
}

} // namespace base::core
