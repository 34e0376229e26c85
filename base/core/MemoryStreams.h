#pragma once

// Streams over memory: a byte vector, a caller's buffer, a std::string and the text of a String.
//
// None of them owns what it reads or writes (the String input stream holds a counted reference to its text);
// the creator keeps the memory alive for the stream's lifetime. Nothing here opens, closes or flushes anything.
//
// The string streams carry text as 4-byte big-endian groups, one per code point, while they report UTF-32
// little-endian as their encoding. Their text operations therefore bypass the encoding and go straight to the
// code points, so text never reaches the byte form in the wrong byte order.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/Types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace base::core {

/// Appends every byte to a borrowed byte vector.
class VectorOutputStream : public OutputStream {
public:
    /// A stream appending to `vector` (borrowed) with the given default byte order; UTF-8.
    VectorOutputStream(std::vector<uint8>* vector, EndianMode endianMode);

    using OutputStream::write;
    /// Appends the bytes, reserving room for the new total first (growing geometrically) when it is short.
    void write(const void* data, size_t length) override;
    /// Appends one byte.
    void writeByte(uint8 value) override;

private:
    std::vector<uint8>* mVector;
};

/// Reads a borrowed byte vector from the start.
class VectorInputStream : public AbstractInputStream {
public:
    /// A big-endian stream over `vector` (borrowed); UTF-8.
    explicit VectorInputStream(const std::vector<uint8>* vector);
    /// A stream over `vector` (borrowed) with the given default byte order; UTF-8.
    VectorInputStream(const std::vector<uint8>* vector, EndianMode endianMode);

    /// Copies min(size, remaining) bytes and advances; 0 when nothing remains.
    size_t read(void* buffer, size_t size) override;

    /// The read position in bytes.
    size_t getPosition() const { return mPosition; }

private:
    const std::vector<uint8>* mVector;
    size_t mPosition = 0;
};

/// Writes into a caller's fixed buffer; a write that does not fit raises and writes nothing.
class MemoryOutputStream : public OutputStream {
public:
    /// A big-endian stream over `capacity` bytes at `memory` (borrowed) with the given encoding (null: UTF-8).
    MemoryOutputStream(void* memory, size_t capacity, const TextEncoding* textEncoding = nullptr);

    using OutputStream::write;
    /// Copies all bytes or none: IOException "End of valid memory area reached" when they do not fit.
    void write(const void* data, size_t length) override;
    /// One byte; the same IOException when the buffer is full.
    void writeByte(uint8 value) override;

    /// The bytes written so far.
    size_t getPosition() const { return mPosition; }

private:
    uint8* mMemory;
    size_t mCapacity;
    size_t mPosition = 0;
};

/// Reads a caller's buffer from the start.
class MemoryInputStream : public AbstractInputStream {
public:
    /// A big-endian stream over `size` bytes at `memory` (borrowed) with the given encoding (null: UTF-8).
    MemoryInputStream(const void* memory, size_t size, const TextEncoding* textEncoding = nullptr);
    /// Releases nothing; public so that the stream can live on the stack.
    ~MemoryInputStream() override;

    /// One byte without the round trip through read(); EOSException at the end.
    uint8 readByte() override;
    /// Copies min(size, remaining) bytes and advances; 0 at the end.
    size_t read(void* buffer, size_t size) override;
    /// The bytes left.
    size_t available() override;

    /// True when every byte has been read.
    bool isAtEnd() const { return mPosition == mSize; }
    /// The read position in bytes.
    size_t getPosition() const { return mPosition; }

private:
    const uint8* mMemory;
    size_t mSize;
    size_t mPosition = 0;
};

/// Appends every byte to a borrowed std::string.
class StdStringOutputStream : public OutputStream {
public:
    /// A big-endian UTF-8 stream appending to `string` (borrowed).
    explicit StdStringOutputStream(std::string* string);

    using OutputStream::write;
    /// Appends the bytes.
    void write(const void* data, size_t length) override;

private:
    std::string* mString;
};

/// Collects text into a StringBuilder; bytes are joined in groups of four, most significant first, into code
/// points.
class StringOutputStream : public OutputStream {
public:
    /// An empty stream; big-endian byte form, reports UTF-32 little-endian as its encoding.
    StringOutputStream();

    /// Puts the bytes into the 4-byte group; each complete group is appended as one code point.
    void write(const void* data, size_t length) override;
    /// Puts the byte into the 4-byte group.
    void writeByte(uint8 value) override;
    /// Appends the UTF-8 text's code points; the encoding is ignored.
    void write(const char* text, const TextEncoding& encoding) override;
    /// Appends the builder's code points; the encoding is ignored.
    void write(const StringBuilder& text, const TextEncoding& encoding) override;
    /// Appends the code points; the encoding is ignored.
    void write(const String& text, const TextEncoding& encoding) override;
    /// Appends the code point; the encoding is ignored.
    void write(char32 c, const TextEncoding& encoding) override;
    /// Appends the code points.
    void write(const String& text) override;
    /// Appends the code point.
    void write(char32 c) override;
    using OutputStream::write;
    /// Nothing.
    void close() override;

    /// The collected text; the null String when nothing was collected (it has Object::toString()'s signature,
    /// so it also answers for the stream wherever an Object describes itself).
    String toString() const override;

private:
    StringBuilder mBuilder;
    uint8 mGroup[4] = {};
    int32 mGroupCount = 0;
};

/// Delivers the code points of a String as 4-byte big-endian groups.
class StringInputStream : public AbstractInputStream {
public:
    /// A stream over the text (counted reference); reports UTF-32 little-endian as its encoding.
    explicit StringInputStream(const String& text);

    /// The next byte of the group form; EOSException at the end.
    uint8 readByte() override;
    /// Copies min(size, remaining) bytes of the group form; 0 at the end.
    size_t read(void* buffer, size_t size) override;
    /// The bytes left.
    size_t available() override;
    /// The code point at the current group, advancing four bytes; EOSException at the end.
    DecodedCharacter readChar() override;
    /// As readChar(); the encoding is ignored.
    DecodedCharacter readChar(const TextEncoding& encoding) override;
    /// Code points up to the terminator or a 0 (neither kept), maxCharacters or the end; the encoding is ignored.
    String readText(const TextEncoding& encoding, char32 terminator, int maxCharacters) override;
    /// count code points (-1: to the end), code points 0 dropped; the encoding is ignored.
    String readCharacters(const TextEncoding& encoding, int count) override;
    using AbstractInputStream::readCharacters;
    using AbstractInputStream::readText;

private:
    String mText;
    size_t mPosition = 0;
};

} // namespace base::core
