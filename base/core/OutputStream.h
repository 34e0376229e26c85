#pragma once

// Byte sinks with typed writes in a selectable byte order, text through a TextEncoding and the stream form of a
// String.
//
// Everything is implemented over the one primitive write(data, length); the default implementations call each
// other through the virtual table, so a stream that overrides an operation changes every operation built on it.
// Subclasses that override one `write` overload hide the others: add `using OutputStream::write;` (and the same
// for writeLine when overriding one of those).

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

class StringBuilder;

/// A byte sink; an Object, held by SmartPtr<OutputStream>. Destroying a stream never flushes or closes it.
class OutputStream : public Object {
public:
    /// A stream with the given encoding (null: UTF-8) and default byte order.
    explicit OutputStream(const TextEncoding* textEncoding = nullptr, EndianMode endianMode = BigEndian);
    /// Releases nothing of its own; never flushes.
    ~OutputStream() override;

    /// mEndianMode.
    virtual EndianMode getEndianMode() const;
    /// One byte through write(data, length).
    virtual void writeByte(uint8 value);
    /// The primitive: every concrete stream writes all length bytes or raises.
    virtual void write(const void* data, size_t length) = 0;
    /// mTextEncoding.
    virtual const TextEncoding& getTextEncoding() const;

    /// The 0-terminated UTF-8 text in the stream's encoding.
    virtual void write(const char* text);
    /// The 0-terminated UTF-8 text in the given encoding.
    virtual void write(const char* text, const TextEncoding& encoding);
    /// The builder's code points in the stream's encoding.
    virtual void write(const StringBuilder& text);
    /// The builder's code points in the given encoding.
    virtual void write(const StringBuilder& text, const TextEncoding& encoding);
    /// The String's code points in the stream's encoding; nothing for the null String.
    virtual void write(const String& text);
    /// The String's code points in the given encoding.
    virtual void write(const String& text, const TextEncoding& encoding);
    /// One code point in the stream's encoding.
    virtual void write(char32 c);
    /// One code point in the given encoding.
    virtual void write(char32 c, const TextEncoding& encoding);

    /// '\n' through write(char32).
    virtual void writeLine();
    /// The text, then '\n', in the stream's encoding.
    virtual void writeLine(const char* text);
    /// The text, then '\n', in the given encoding.
    virtual void writeLine(const char* text, const TextEncoding& encoding);
    /// The builder's text, then '\n', in the stream's encoding.
    virtual void writeLine(const StringBuilder& text);
    /// The builder's text, then '\n', in the given encoding.
    virtual void writeLine(const StringBuilder& text, const TextEncoding& encoding);
    /// The String, then '\n', in the stream's encoding.
    virtual void writeLine(const String& text);
    /// The String, then '\n', in the given encoding.
    virtual void writeLine(const String& text, const TextEncoding& encoding);

    /// The stream form of a String: count word (bit 31: wide) in the stream's order, then ASCII bytes or
    /// UTF-16 big-endian units.
    virtual void writeString(const String& text);
    /// One byte, 0 or 1.
    virtual void writeBool(bool value);

    /// int16 through the native write, as it lies in memory (little-endian).
    virtual void writeInt16LittleEndian(int16 value);
    /// int16, bytes swapped, through the native write.
    virtual void writeInt16BigEndian(int16 value);
    /// writeInt16(value, getEndianMode()).
    virtual void writeInt16(int16 value);
    /// Dispatches on the mode; an unknown mode ends the process.
    virtual void writeInt16(int16 value, EndianMode mode);
    /// The two bytes as they lie in memory.
    virtual void writeInt16Native(int16 value);

    /// int32 as it lies in memory (little-endian).
    virtual void writeInt32LittleEndian(int32 value);
    /// int32, bytes swapped.
    virtual void writeInt32BigEndian(int32 value);
    /// writeInt32(value, getEndianMode()).
    virtual void writeInt32(int32 value);
    /// Dispatches on the mode; an unknown mode ends the process.
    virtual void writeInt32(int32 value, EndianMode mode);
    /// The four bytes as they lie in memory.
    virtual void writeInt32Native(int32 value);

    /// The eight bytes as they lie in memory.
    virtual void writeInt64Native(int64 value);
    /// int64, bytes swapped.
    virtual void writeInt64BigEndian(int64 value);
    /// int64 as it lies in memory (little-endian).
    virtual void writeInt64LittleEndian(int64 value);
    /// writeInt64(value, getEndianMode()).
    virtual void writeInt64(int64 value);
    /// Dispatches on the mode; an unknown mode ends the process.
    virtual void writeInt64(int64 value, EndianMode mode);

    /// The bit pattern through writeInt32Native.
    virtual void writeFloatNative(float value);
    /// The bit pattern through writeInt32BigEndian.
    virtual void writeFloatBigEndian(float value);
    /// The bit pattern through writeInt32LittleEndian.
    virtual void writeFloatLittleEndian(float value);
    /// The bit pattern through writeInt32(int32).
    virtual void writeFloat(float value);
    /// The bit pattern through writeInt32(int32, EndianMode).
    virtual void writeFloat(float value, EndianMode mode);

    /// The bit pattern through writeInt64Native.
    virtual void writeDoubleNative(double value);
    /// The bit pattern through writeInt64BigEndian.
    virtual void writeDoubleBigEndian(double value);
    /// The bit pattern through writeInt64LittleEndian.
    virtual void writeDoubleLittleEndian(double value);
    /// The bit pattern through writeInt64(int64).
    virtual void writeDouble(double value);
    /// The bit pattern through writeInt64(int64, EndianMode).
    virtual void writeDouble(double value, EndianMode mode);

    /// Nothing.
    virtual void flush();
    /// Nothing.
    virtual void close();

private:
    const TextEncoding* mTextEncoding;
    EndianMode mEndianMode;
};

/// Writes through another output stream, on its own UTF-8 encoding and little-endian order.
class DelegatingOutputStream : public OutputStream {
public:
    /// Takes a reference on the target (released in the destructor, which does not close it).
    explicit DelegatingOutputStream(OutputStream* target);
    /// Releases the target.
    ~DelegatingOutputStream() override;

    using OutputStream::write;
    /// The target's write.
    void write(const void* data, size_t length) override;
    /// The target's flush.
    void flush() override;
    /// The target's close.
    void close() override;

private:
    SmartPtr<OutputStream> mTarget;
};

} // namespace base::core
