/*
 * Turns text and numbers into bytes and funnels them into the virtual write(data, length) that a
 * concrete stream overrides. Text goes through a TextEncoding, which is handed this stream as the
 * place to put its bytes; numbers are first put in the wanted byte order and then written as raw
 * memory. Overloads without an encoding or byte order use the defaults set by the constructor.
 * DelegatingOutputStream passes bytes, flush and close on to another stream.
 */
#include "base/core/OutputStream.h"

#include "base/core/Assert.h"
#include "base/core/ByteOrder.h"
#include "base/core/StringBuilder.h"

#include <bit>

namespace base::core {

namespace {

// Ends each byte-order switch below. A mode that matches neither case must not return quietly,
// since the missing field would shift everything a reader takes after it.
[[noreturn]] void unknownEndianMode() {
    BASE_ABORT("Illegal state: Unknown endian mode");
}

} // namespace

// A null encoding means UTF-8, so mTextEncoding can be dereferenced without a check. Only the
// pointer is kept, so the encoding must outlive the stream.
OutputStream::OutputStream(const TextEncoding* textEncoding, EndianMode endianMode)
    : mTextEncoding(textEncoding != nullptr ? textEncoding : &TextEncoding::utf8()), mEndianMode(endianMode) {}

OutputStream::~OutputStream() = default;

EndianMode OutputStream::getEndianMode() const {
    return mEndianMode;
}

void OutputStream::writeByte(uint8 value) {
    write(&value, 1);
}

const TextEncoding& OutputStream::getTextEncoding() const {
    return *mTextEncoding;
}

void OutputStream::write(const char* text) {
    write(text, *mTextEncoding);
}

void OutputStream::write(const char* text, const TextEncoding& encoding) {
    encoding.encode(text, *this);
}

void OutputStream::write(const StringBuilder& text) {
    write(text, *mTextEncoding);
}

void OutputStream::write(const StringBuilder& text, const TextEncoding& encoding) {
    const char32* data = text.data();
    const int32 length = text.length();
    for (int32 i = 0; i < length; ++i)
        encoding.encode(data[i], *this);
}

void OutputStream::write(const String& text) {
    write(text, *mTextEncoding);
}

void OutputStream::write(const String& text, const TextEncoding& encoding) {
    encoding.encode(text, *this);
}

void OutputStream::write(char32 c) {
    write(c, *mTextEncoding);
}

void OutputStream::write(char32 c, const TextEncoding& encoding) {
    encoding.encode(c, *this);
}

void OutputStream::writeLine() {
    // The line end is a single '\n' on every platform and is encoded like other text, so it takes
    // two bytes in UTF-16.
    write(char32('\n'));
}

void OutputStream::writeLine(const char* text) {
    writeLine(text, *mTextEncoding);
}

void OutputStream::writeLine(const char* text, const TextEncoding& encoding) {
    write(text, encoding);
    // Uses the caller's encoding rather than the stream's default, so that a UTF-16 line does not
    // end in a lone UTF-8 byte.
    write(char32('\n'), encoding);
}

void OutputStream::writeLine(const StringBuilder& text) {
    writeLine(text, *mTextEncoding);
}

void OutputStream::writeLine(const StringBuilder& text, const TextEncoding& encoding) {
    write(text, encoding);
    write(char32('\n'), encoding);
}

void OutputStream::writeLine(const String& text) {
    writeLine(text, *mTextEncoding);
}

void OutputStream::writeLine(const String& text, const TextEncoding& encoding) {
    write(text, encoding);
    write(char32('\n'), encoding);
}

// Writes a length prefix and then the text, in one of two forms told apart by the prefix's top
// bit. Pure ASCII has the bit clear and one byte per character, so "abc" gives 3 and three bytes;
// an empty string takes this form with prefix 0. Other text has the bit set and follows as UTF-16.
// The prefix uses the stream's byte order, but the UTF-16 units are big-endian in either case.
void OutputStream::writeString(const String& text) {
    const int32 length = text.length();
    const char32* data = text.data();
    int32 firstWide = 0;
    while (firstWide < length && data[firstWide] < 128)
        ++firstWide;
    if (firstWide == length) {
        writeInt32(length);
        write(text, TextEncoding::ascii());
        return;
    }
    // The prefix counts UTF-16 units, not characters, and has to agree with what the encoding
    // emits, or a reader would lose its place.
    uint32 units = static_cast<uint32>(length);
    // Characters before firstWide are below 128 and take one unit each, so the scan resumes there.
    // One above 0xFFFF needs a surrogate pair: "a" followed by U+1F600 has length 2 but 3 units,
    // giving the prefix 0x80000003.
    for (int32 i = firstWide; i < length; ++i) {
        if (data[i] > 0xFFFF)
            ++units;
    }
    writeInt32(static_cast<int32>(units | 0x80000000u));
    write(text, TextEncoding::utf16BigEndian());
}

void OutputStream::writeBool(bool value) {
    writeByte(value ? 1 : 0);
}

void OutputStream::writeInt16LittleEndian(int16 value) {
    writeInt16Native(convertByteOrder(value, false));
}

// The conversion yields a value whose bytes in memory already stand in the target order, hence the
// Native write, which swaps nothing. On a little-endian machine 0x0102 becomes 0x0201 and goes out
// as 01 02.
void OutputStream::writeInt16BigEndian(int16 value) {
    writeInt16Native(convertByteOrder(value, true));
}

void OutputStream::writeInt16(int16 value) {
    writeInt16(value, mEndianMode);
}

void OutputStream::writeInt16(int16 value, EndianMode mode) {
    switch (mode) {
    case BigEndian:
        writeInt16BigEndian(value);
        return;
    case LittleEndian:
        writeInt16LittleEndian(value);
        return;
    }
    unknownEndianMode();
}

void OutputStream::writeInt16Native(int16 value) {
    write(&value, sizeof value);
}

void OutputStream::writeInt32LittleEndian(int32 value) {
    writeInt32Native(convertByteOrder(value, false));
}

void OutputStream::writeInt32BigEndian(int32 value) {
    writeInt32Native(convertByteOrder(value, true));
}

void OutputStream::writeInt32(int32 value) {
    writeInt32(value, mEndianMode);
}

void OutputStream::writeInt32(int32 value, EndianMode mode) {
    switch (mode) {
    case BigEndian:
        writeInt32BigEndian(value);
        return;
    case LittleEndian:
        writeInt32LittleEndian(value);
        return;
    }
    unknownEndianMode();
}

void OutputStream::writeInt32Native(int32 value) {
    write(&value, sizeof value);
}

void OutputStream::writeInt64Native(int64 value) {
    write(&value, sizeof value);
}

void OutputStream::writeInt64BigEndian(int64 value) {
    writeInt64Native(convertByteOrder(value, true));
}

void OutputStream::writeInt64LittleEndian(int64 value) {
    writeInt64Native(convertByteOrder(value, false));
}

void OutputStream::writeInt64(int64 value) {
    writeInt64(value, mEndianMode);
}

void OutputStream::writeInt64(int64 value, EndianMode mode) {
    switch (mode) {
    case BigEndian:
        writeInt64BigEndian(value);
        return;
    case LittleEndian:
        writeInt64LittleEndian(value);
        return;
    }
    unknownEndianMode();
}

// Floating-point values travel as their bit pattern in an integer of the same size, so 1.0f is
// written as 0x3F800000. Any swapping is done on the integer, because swapped bytes held in a
// float could form a NaN that changes when copied.
void OutputStream::writeFloatNative(float value) {
    writeInt32Native(std::bit_cast<int32>(value));
}

void OutputStream::writeFloatBigEndian(float value) {
    writeInt32BigEndian(std::bit_cast<int32>(value));
}

void OutputStream::writeFloatLittleEndian(float value) {
    writeInt32LittleEndian(std::bit_cast<int32>(value));
}

void OutputStream::writeFloat(float value) {
    writeInt32(std::bit_cast<int32>(value));
}

void OutputStream::writeFloat(float value, EndianMode mode) {
    writeInt32(std::bit_cast<int32>(value), mode);
}

void OutputStream::writeDoubleNative(double value) {
    writeInt64Native(std::bit_cast<int64>(value));
}

void OutputStream::writeDoubleBigEndian(double value) {
    writeInt64BigEndian(std::bit_cast<int64>(value));
}

void OutputStream::writeDoubleLittleEndian(double value) {
    writeInt64LittleEndian(std::bit_cast<int64>(value));
}

void OutputStream::writeDouble(double value) {
    writeInt64(std::bit_cast<int64>(value));
}

void OutputStream::writeDouble(double value, EndianMode mode) {
    writeInt64(std::bit_cast<int64>(value), mode);
}

// The base holds no buffer and no resource, so flush and close do nothing; a stream that has
// either must override them.
void OutputStream::flush() {}

void OutputStream::close() {}

// --- DelegatingOutputStream -----------------------------------------------------------------------------------

DelegatingOutputStream::DelegatingOutputStream(OutputStream* target)
    : OutputStream(nullptr, LittleEndian), mTarget(target) {}

DelegatingOutputStream::~DelegatingOutputStream() = default;

// mTarget is used without a null check, so a target is required.
void DelegatingOutputStream::write(const void* data, size_t length) {
    mTarget->write(data, length);
}

void DelegatingOutputStream::flush() {
    mTarget->flush();
}

void DelegatingOutputStream::close() {
    mTarget->close();
}

} // namespace base::core
