#pragma once

// Text encodings: conversion between code points and the bytes of a stream.
//
// An encoding writes one code point onto an OutputStream and reads one character from an InputStream; the
// text-level operations are built once on those two. Encodings are stateless, so the process-wide instances
// (utf8(), utf16BigEndian(), ...) are shared by every thread, and temporaries may be made wherever needed.

#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

class InputStream;
class OutputStream;
class String;

/// Byte order of a stream or an encoding; defined with its values in InputStream.h.
enum EndianMode : uint8;

/// The result of decoding one character: one code point, or two where a decoder hands back an unpaired unit
/// together with the unit that followed it.
struct DecodedCharacter {
    /// The first (usually the only) code point.
    char32 first = 0;
    /// The second code point; meaningful only when extra is 1.
    char32 second = 0;
    /// The number of code points beyond the first: 0 or 1.
    uint8 extra = 0;
};

/// Converts between code points and bytes on a stream; stateless and shared.
class TextEncoding {
public:
    /// Stateless: constant-initialised, so the process-wide instances exist before any program code runs.
    constexpr TextEncoding() = default;
    /// Nothing to release.
    virtual ~TextEncoding() = default;

    /// Writes one code point onto the stream.
    virtual void encode(char32 c, OutputStream& out) const = 0;
    /// Decodes the 0-terminated text as UTF-8 and encodes every code point; TextDecodingException on bad UTF-8.
    virtual void encode(const char* text, OutputStream& out) const;
    /// Encodes every code point of the text in order; nothing for the null String.
    virtual void encode(const String& text, OutputStream& out) const;

    /// Reads one character; EOSException when the stream ends before its first byte.
    virtual DecodedCharacter decode(InputStream& in) const = 0;
    /// Collects count code points (-1: no limit) or up to the end of the stream; code points 0 are dropped.
    virtual String decode(InputStream& in, int count) const;
    /// Collects code points up to the terminator or a 0 (consumed, not kept), maxCharacters (-1: no limit)
    /// or the end of the stream.
    virtual String decodeUntil(InputStream& in, char32 terminator, int maxCharacters) const;

    /// The fewest bytes one character takes: 1, 2 or 4.
    virtual int minBytesPerCharacter() const = 0;
    /// Bytes to reserve per character when sizing a buffer for encoded text (a hint; no correctness depends on it).
    virtual int sizingFactor() const = 0;
    /// The bytes before the terminating 0 code unit of a 0-terminated text in this encoding's unit width.
    virtual size_t byteLength(const void* text) const = 0;

    /// UTF-8: the default of every stream; C strings and std::string.
    static const TextEncoding& utf8();
    /// Latin-1: the fall-back for narrow text that is not valid UTF-8.
    static const TextEncoding& latin1();
    /// ASCII: the narrow half of the stream form of a String.
    static const TextEncoding& ascii();
    /// UTF-16 little-endian: wide (wchar_t / char16_t) strings.
    static const TextEncoding& utf16LittleEndian();
    /// UTF-16 big-endian: the wide half of the stream form of a String.
    static const TextEncoding& utf16BigEndian();
    /// UTF-32 little-endian: the string streams and code-point arrays.
    static const TextEncoding& utf32LittleEndian();
};

/// UTF-8; code points above U+10FFFF encode to nothing; overlong forms and surrogates decode as they are.
class UTF8Encoding : public TextEncoding {
public:
    /// Writes 1 to 4 bytes; nothing above U+10FFFF.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// Reads 1 to 4 bytes; TextDecodingException for a bad lead or continuation byte or a cut-off sequence.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 1.
    int minBytesPerCharacter() const override;
    /// 4.
    int sizingFactor() const override;
    /// strlen.
    size_t byteLength(const void* text) const override;
};

/// UTF-16 in a fixed byte order; surrogate pairs above U+FFFF.
class UTF16Encoding : public TextEncoding {
public:
    /// An encoding writing its 16-bit units in the given byte order.
    constexpr explicit UTF16Encoding(EndianMode endianMode) : mEndianMode(endianMode) {}
    /// Writes one unit, or a surrogate pair from U+10000.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// Reads one unit, joining a high surrogate with a following low one; an unpaired high surrogate followed by
    /// another unit yields both (extra 1).
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 2.
    int minBytesPerCharacter() const override;
    /// 2.
    int sizingFactor() const override;
    /// Units before the 0 unit, times 2.
    size_t byteLength(const void* text) const override;
    /// The byte order of the units.
    EndianMode getEndianMode() const { return mEndianMode; }

private:
    EndianMode mEndianMode;
};

/// UTF-32 in a fixed byte order; every 32-bit value passes unchecked.
class UTF32Encoding : public TextEncoding {
public:
    /// An encoding writing its 32-bit units in the given byte order.
    constexpr explicit UTF32Encoding(EndianMode endianMode) : mEndianMode(endianMode) {}
    /// Writes the code point as one 32-bit unit.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// Reads one 32-bit unit.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 4.
    int minBytesPerCharacter() const override;
    /// 4.
    int sizingFactor() const override;
    /// Units before the 0 unit, times 4.
    size_t byteLength(const void* text) const override;
    /// The byte order of the units.
    EndianMode getEndianMode() const { return mEndianMode; }

private:
    EndianMode mEndianMode;
};

/// Latin-1: one byte per code point; code points above 255 become '?'.
class Latin1Encoding : public TextEncoding {
public:
    /// One byte, or '?' above 255.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// The byte is the code point.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 1.
    int minBytesPerCharacter() const override;
    /// 4.
    int sizingFactor() const override;
    /// strlen.
    size_t byteLength(const void* text) const override;
};

/// ASCII: code points above 127 raise TextEncodingException, bytes above 127 TextDecodingException.
class ASCIIEncoding : public TextEncoding {
public:
    /// One byte; TextEncodingException above 127.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// One byte; TextDecodingException "Invalid ASCII byte: " + hex above 127.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 1.
    int minBytesPerCharacter() const override;
    /// 1.
    int sizingFactor() const override;
    /// strlen.
    size_t byteLength(const void* text) const override;
};

/// ASCII that never fails: anything above 127 becomes '?' both ways.
class SafeASCIIEncoding : public TextEncoding {
public:
    /// One byte, or '?' above 127.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// One byte, or '?' for bytes above 127.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 1.
    int minBytesPerCharacter() const override;
    /// 1.
    int sizingFactor() const override;
    /// strlen.
    size_t byteLength(const void* text) const override;
};

/// 8-bit text: code points above 255 raise TextEncodingException; every byte decodes as itself.
class ExtendedASCIIEncoding : public TextEncoding {
public:
    /// One byte; TextEncodingException above 255.
    void encode(char32 c, OutputStream& out) const override;
    using TextEncoding::encode;
    /// The byte is the code point.
    DecodedCharacter decode(InputStream& in) const override;
    using TextEncoding::decode;
    /// 1.
    int minBytesPerCharacter() const override;
    /// 1.
    int sizingFactor() const override;
    /// strlen.
    size_t byteLength(const void* text) const override;
};

/// The process-wide safe ASCII instance (the system itself does not use it).
const TextEncoding& safeASCIIEncoding();
/// The process-wide extended ASCII instance (the system itself does not use it).
const TextEncoding& extendedASCIIEncoding();
/// The process-wide big-endian UTF-32 instance (the byte form of the string streams).
const TextEncoding& utf32BigEndianEncoding();

} // namespace base::core
