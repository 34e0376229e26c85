#pragma once

// Byte sources with typed reads in a selectable byte order, text through a TextEncoding and the stream form of
// a String.
//
// InputStream is the pure interface (a RefCountable, held by SmartPtr<InputStream>); AbstractInputStream
// implements everything over the one primitive read(buffer, size), which every concrete stream supplies.
// Subclasses that override an overloaded operation (readChar, readText, ...) should bring the other overloads
// back in with a using-declaration.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

/// Byte order of a stream's typed values: one byte on the wire and in memory.
enum EndianMode : uint8 {
    /// Most significant byte first.
    BigEndian = 0,
    /// Least significant byte first (also the native order on every supported processor).
    LittleEndian = 1,
};

/// The most bytes a reader reserves ahead of the bytes that back a length read from a stream; larger payloads
/// grow as their bytes arrive, so a corrupt or hostile count cannot force a huge allocation.
inline constexpr size_t kMaxStreamReservationBytes = 64 * 1024;

/// A byte source; every operation but the primitive is implemented by AbstractInputStream.
class InputStream : public RefCountable {
public:
    /// Releases nothing of its own.
    ~InputStream() override;

    /// The stream's default byte order.
    virtual EndianMode getEndianMode() const = 0;
    /// One byte; EOSException at the end.
    virtual uint8 readByte() = 0;
    /// Copies up to size bytes; returns how many, 0 only at the end of the stream.
    virtual size_t read(void* buffer, size_t size) = 0;
    /// Exactly size bytes; EOSException when the stream ends first.
    virtual void readFully(void* buffer, size_t size) = 0;
    /// Reads and drops count bytes; EOSException when the stream ends first.
    virtual void skip(size_t count) = 0;
    /// The bytes that can be read without blocking.
    virtual size_t available() = 0;
    /// Waits up to `timeoutNanos` until a read would not block (data, the end or a failure is there); false when
    /// the time ran out. A stream that cannot tell answers true at once.
    virtual bool waitReadable(int64 timeoutNanos);
    /// Closes the stream (what that means is the concrete stream's).
    virtual void close() = 0;
    /// The encoding used by the text operations without an encoding argument.
    virtual const TextEncoding& getTextEncoding() const = 0;
    /// One character in the stream's encoding; EOSException at the end.
    virtual DecodedCharacter readChar() = 0;
    /// One character in the given encoding; EOSException at the end.
    virtual DecodedCharacter readChar(const TextEncoding& encoding) = 0;
    /// Text up to the terminator or a 0 character (neither kept), maxCharacters (-1: no limit) or the end.
    virtual String readText(char32 terminator, int maxCharacters) = 0;
    /// readText in the given encoding.
    virtual String readText(const TextEncoding& encoding, char32 terminator, int maxCharacters) = 0;
    /// count code points (-1: to the end); stops quietly at the end of the stream.
    virtual String readCharacters(int count) = 0;
    /// readCharacters in the given encoding.
    virtual String readCharacters(const TextEncoding& encoding, int count) = 0;
    /// Text up to '\n' (not kept; a '\r' before it stays); the null String at the end.
    virtual String readLine() = 0;
    /// readLine in the given encoding.
    virtual String readLine(const TextEncoding& encoding) = 0;
    /// The stream form of a String: count word in the stream's byte order, then ASCII bytes or UTF-16BE units.
    virtual String readString() = 0;
    /// One byte: 0 false, 1 true; IOException "Unexpected value for bool" otherwise.
    virtual bool readBool() = 0;

    /// int16, most significant byte first.
    virtual int16 readInt16BigEndian() = 0;
    /// int16, least significant byte first.
    virtual int16 readInt16LittleEndian() = 0;
    /// int16 as it lies in memory.
    virtual int16 readInt16Native() = 0;
    /// int16 in the given order (BigEndian swaps; any other value reads little-endian).
    virtual int16 readInt16(EndianMode mode) = 0;
    /// int16 in the stream's order.
    virtual int16 readInt16() = 0;

    /// int32, most significant byte first.
    virtual int32 readInt32BigEndian() = 0;
    /// int32, least significant byte first.
    virtual int32 readInt32LittleEndian() = 0;
    /// int32 as it lies in memory.
    virtual int32 readInt32Native() = 0;
    /// int32 in the given order.
    virtual int32 readInt32(EndianMode mode) = 0;
    /// int32 in the stream's order.
    virtual int32 readInt32() = 0;

    /// int64, most significant byte first.
    virtual int64 readInt64BigEndian() = 0;
    /// int64, least significant byte first.
    virtual int64 readInt64LittleEndian() = 0;
    /// int64 as it lies in memory.
    virtual int64 readInt64Native() = 0;
    /// int64 in the given order.
    virtual int64 readInt64(EndianMode mode) = 0;
    /// int64 in the stream's order.
    virtual int64 readInt64() = 0;

    /// float bit pattern, most significant byte first.
    virtual float readFloatBigEndian() = 0;
    /// float bit pattern, least significant byte first.
    virtual float readFloatLittleEndian() = 0;
    /// float as it lies in memory.
    virtual float readFloatNative() = 0;
    /// float in the given order.
    virtual float readFloat(EndianMode mode) = 0;
    /// float in the stream's order.
    virtual float readFloat() = 0;

    /// double bit pattern, most significant byte first.
    virtual double readDoubleBigEndian() = 0;
    /// double bit pattern, least significant byte first.
    virtual double readDoubleLittleEndian() = 0;
    /// double as it lies in memory.
    virtual double readDoubleNative() = 0;
    /// double in the given order.
    virtual double readDouble(EndianMode mode) = 0;
    /// double in the stream's order.
    virtual double readDouble() = 0;
};

/// Implements InputStream over read(buffer, size); the base of every concrete input stream.
class AbstractInputStream : public InputStream {
public:
    /// A stream with the given encoding (null: UTF-8) and default byte order.
    explicit AbstractInputStream(const TextEncoding* textEncoding = nullptr, EndianMode endianMode = BigEndian);
    /// Releases nothing of its own.
    ~AbstractInputStream() override;

    /// mEndianMode.
    EndianMode getEndianMode() const override;
    /// One byte through read; EOSException at the end.
    uint8 readByte() override;
    /// The primitive; every concrete stream implements it.
    size_t read(void* buffer, size_t size) override = 0;
    /// Repeated read until size bytes are in; EOSException on a read of 0; nothing for size 0.
    void readFully(void* buffer, size_t size) override;
    /// Reads and drops count bytes, at most 1,024 per read.
    void skip(size_t count) override;
    /// 0.
    size_t available() override;
    /// Nothing.
    void close() override;
    /// mTextEncoding.
    const TextEncoding& getTextEncoding() const override;
    /// getTextEncoding().decode(*this).
    DecodedCharacter readChar() override;
    /// encoding.decode(*this).
    DecodedCharacter readChar(const TextEncoding& encoding) override;
    /// readText(getTextEncoding(), ...).
    String readText(char32 terminator, int maxCharacters) override;
    /// encoding.decodeUntil(*this, terminator, maxCharacters).
    String readText(const TextEncoding& encoding, char32 terminator, int maxCharacters) override;
    /// readCharacters(getTextEncoding(), count).
    String readCharacters(int count) override;
    /// encoding.decode(*this, count).
    String readCharacters(const TextEncoding& encoding, int count) override;
    /// readLine(getTextEncoding()).
    String readLine() override;
    /// readText(encoding, '\n', -1).
    String readLine(const TextEncoding& encoding) override;
    /// The stream form of a String; the payload buffer grows as its bytes arrive.
    String readString() override;
    /// 0 false, 1 true, else IOException "Unexpected value for bool".
    bool readBool() override;

    /// readInt16Native, swapped.
    int16 readInt16BigEndian() override;
    /// readInt16Native as read.
    int16 readInt16LittleEndian() override;
    /// Two bytes as they lie in memory.
    int16 readInt16Native() override;
    /// BigEndian swaps; any other value reads little-endian.
    int16 readInt16(EndianMode mode) override;
    /// readInt16(getEndianMode()).
    int16 readInt16() override;

    /// readInt32Native, swapped.
    int32 readInt32BigEndian() override;
    /// readInt32Native as read.
    int32 readInt32LittleEndian() override;
    /// Four bytes as they lie in memory.
    int32 readInt32Native() override;
    /// BigEndian swaps; any other value reads little-endian.
    int32 readInt32(EndianMode mode) override;
    /// readInt32(getEndianMode()).
    int32 readInt32() override;

    /// readInt64Native, swapped.
    int64 readInt64BigEndian() override;
    /// readInt64Native as read.
    int64 readInt64LittleEndian() override;
    /// Eight bytes as they lie in memory.
    int64 readInt64Native() override;
    /// BigEndian swaps; any other value reads little-endian.
    int64 readInt64(EndianMode mode) override;
    /// readInt64(getEndianMode()).
    int64 readInt64() override;

    /// The bits of readInt32BigEndian.
    float readFloatBigEndian() override;
    /// The bits of readInt32LittleEndian.
    float readFloatLittleEndian() override;
    /// The bits of readInt32Native.
    float readFloatNative() override;
    /// The bits of readInt32(mode).
    float readFloat(EndianMode mode) override;
    /// readFloat(getEndianMode()).
    float readFloat() override;

    /// The bits of readInt64BigEndian.
    double readDoubleBigEndian() override;
    /// The bits of readInt64LittleEndian.
    double readDoubleLittleEndian() override;
    /// The bits of readInt64Native.
    double readDoubleNative() override;
    /// The bits of readInt64(mode).
    double readDouble(EndianMode mode) override;
    /// readDouble(getEndianMode()).
    double readDouble() override;

private:
    const TextEncoding* mTextEncoding;
    EndianMode mEndianMode;
};

/// Reads through another input stream, on its own UTF-8 encoding and little-endian order.
class DelegatingInputStream : public AbstractInputStream {
public:
    /// Takes a reference on the source (released in the destructor, which does not close it).
    explicit DelegatingInputStream(InputStream* source);
    /// Releases the source.
    ~DelegatingInputStream() override;

    /// The source's readByte.
    uint8 readByte() override;
    /// The source's read.
    size_t read(void* buffer, size_t size) override;
    /// The source's skip.
    void skip(size_t count) override;
    /// The source's available.
    size_t available() override;
    /// The source's close.
    void close() override;

private:
    SmartPtr<InputStream> mSource;
};

} // namespace base::core
