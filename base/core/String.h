#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace base::core {

class StringBuilder;
class TextEncoding;

/// Immutable, shared array of code points with one terminating 0; never changed after it was filled.
class StringBuffer : public RefCountable {
public:
    /// Copies `count` code points and appends the terminating 0.
    StringBuffer(const char32* data, int32 count);
    /// Frees the code points.
    ~StringBuffer() override;

    /// The code points, followed by a 0.
    const char32* data() const { return mData; }
    /// The number of code points including the terminating 0.
    int32 sizeWithTerminator() const { return mLength; }

private:
    char32* mData;
    int32 mLength;
};

/// Immutable text of 32-bit code points in a shared StringBuffer; copying shares the buffer.
///
/// The empty text is always the null String (no buffer). Searches answer NOT_FOUND (0x7fffffff) when nothing
/// matches, and the same value as an end index means "to the end". Conversions from and to bytes go through
/// the text encodings. Values may be shared between threads freely; one String variable is not synchronised.
class String {
public:
    /// The not-found index of searches and the end index meaning "to the end".
    static constexpr int32 NOT_FOUND = 0x7fffffff;

    /// The null String.
    String() noexcept = default;
    /// The 0-terminated UTF-8 text decoded; the null String for "" or a null pointer.
    String(const char* text);
    /// The UTF-8 text decoded up to its first 0 byte.
    String(const std::string& text);
    /// The 0-terminated wide text: UTF-16 little-endian where wchar_t has 16 bits, code points where it has 32.
    String(const wchar_t* text);
    /// The 0-terminated UTF-16 little-endian text decoded.
    String(const char16_t* text);
    /// The bytes decoded through `encoding`.
    String(const void* bytes, int32 byteCount, const TextEncoding& encoding);
    /// The builder's code points; the null String for an empty builder.
    String(const StringBuilder& builder);

    /// The units of a fixed array of 128 UTF-16 units, decoded up to the first 0 unit.
    static String fromUtf16Array(const char16_t (&units)[128]);
    /// Decimal text of `value`.
    static String valueOf(int32 value);

    /// The number of code points; 0 for the null String.
    int32 length() const { return mBuffer ? mBuffer->sizeWithTerminator() - 1 : 0; }
    /// True for the null String.
    bool isEmpty() const { return !mBuffer; }
    /// The code point at `index`, 0 for the null String; the caller keeps `index` below length().
    char32 charAt(int32 index) const { return mBuffer ? mBuffer->data()[index] : 0; }
    /// The code points followed by a 0; a lone 0 for the null String. Valid while this String lives.
    const char32* data() const;

    /// Equal lengths and equal code points.
    bool equals(const String& other) const;
    /// True when compareTo(text) is 0.
    bool equals(const char* text) const { return compareTo(text) == 0; }
    /// -1, 0 or 1 by unsigned code points; on a common prefix the shorter text is smaller.
    int32 compareTo(const String& other) const;
    /// Negative, 0 or positive against the UTF-8 text (invalid UTF-8 raises TextDecodingException).
    int32 compareTo(const char* text) const;
    /// As compareTo(const char*) with A-Z folded to a-z on both sides.
    int32 compareToIgnoreCase(const char* text) const;

    /// True when `prefix` is empty or this text begins with it.
    bool startsWith(const String& prefix) const;
    /// True when `suffix` is empty or this text ends with it.
    bool endsWith(const String& suffix) const;

    /// The first index >= `from` holding `c`, or NOT_FOUND.
    int32 indexOf(char32 c, int32 from = 0) const;
    /// The last index holding `c`, or NOT_FOUND.
    int32 lastIndexOf(char32 c) const;
    /// The first index where `text` occurs; 0 for an empty `text`; NOT_FOUND when absent.
    int32 indexOf(const String& text) const;

    /// The code points from `begin` up to `end` (NOT_FOUND or beyond the length: to the end); the null String for
    /// an empty range. The caller keeps `begin` within the text.
    String substring(int32 begin, int32 end = NOT_FOUND) const;
    /// Appends the pieces between `separator`s to `parts`; an empty piece is the null String, a trailing
    /// separator adds none.
    void split(char32 separator, std::vector<String>& parts) const;
    /// Every `from` replaced by `to`; the same buffer when `from` does not occur.
    String replace(char32 from, char32 to) const;

    /// True when no code point is above 127.
    bool isASCII() const;
    /// Unsigned 64-bit hash: 5381, then h = h * 33 + code point per code point.
    uint64 hashCode() const;

    /// Decimal parse: leading blanks and '-' signs, digits, trailing blanks. Raises NumberFormatException for
    /// malformed text and for values outside the 32-bit range.
    int32 toInt32() const;
    /// As toInt32() over the 64-bit range.
    int64 toInt64() const;
    /// Unsigned 32-bit hexadecimal parse; NumberFormatException for malformed or out-of-range text.
    uint32 hexToInt32() const;
    /// The text as a double; 0.0 for text that is no number.
    double toDouble() const;

    /// The UTF-8 bytes.
    std::string toStdString() const;
    /// The wide form (see String(const wchar_t*)), cut at the first 0 unit.
    std::wstring toStdWString() const;
    /// The UTF-16 little-endian units, cut at the first 0 unit.
    std::u16string toStdU16String() const;

    /// Equal text.
    friend bool operator==(const String& a, const String& b) { return a.equals(b); }
    /// Equal to the UTF-8 text.
    friend bool operator==(const String& a, const char* b) { return a.equals(b); }
    /// compareTo(other) is negative.
    friend bool operator<(const String& a, const String& b) { return a.compareTo(b) < 0; }

private:
    explicit String(SmartPtr<StringBuffer> buffer) noexcept : mBuffer(std::move(buffer)) {}

    SmartPtr<StringBuffer> mBuffer;
};

/// The process-wide String "true".
const String& trueString();
/// The process-wide String "false".
const String& falseString();

/// Tab, line feed, carriage return or space.
bool isWhitespace(char32 c);
/// a-z or A-Z.
bool isLetter(char32 c);
/// a-z, A-Z or 0-9.
bool isLetterOrDigit(char32 c);
/// A digit of `radix`: 0-9 have values 0-9, a-z and A-Z values 10-35; true when the value is below `radix`.
bool isDigit(char32 c, int32 radix = 10);
/// Below 128.
bool isASCII(char32 c);
/// A-Z as a-z, every other code point unchanged.
char32 toLowerCase(char32 c);

/// Keeps a String and its wide form alive together around a platform call that borrows the characters.
class WideString {
public:
    /// Converts `text` once.
    explicit WideString(const String& text) : mString(text), mWide(text.toStdWString()) {}

    /// The 0-terminated wide characters.
    const wchar_t* c_str() const { return mWide.c_str(); }
    /// The wide form.
    const std::wstring& wide() const { return mWide; }
    /// The original text.
    const String& string() const { return mString; }

private:
    String mString;
    std::wstring mWide;
};

/// Keeps a String and its UTF-8 form alive together around a platform call that borrows the bytes.
class Utf8String {
public:
    /// Converts `text` once.
    explicit Utf8String(const String& text) : mString(text), mUtf8(text.toStdString()) {}

    /// The 0-terminated UTF-8 bytes.
    const char* c_str() const { return mUtf8.c_str(); }
    /// The UTF-8 form.
    const std::string& utf8() const { return mUtf8; }
    /// The original text.
    const String& string() const { return mString; }

private:
    String mString;
    std::string mUtf8;
};

/// Prints the UTF-8 form (test diagnostics).
void PrintTo(const String& text, std::ostream* out);

} // namespace base::core

/// Hashes by String::hashCode().
template <> struct std::hash<base::core::String> {
    std::size_t operator()(const base::core::String& text) const noexcept {
        return static_cast<std::size_t>(text.hashCode());
    }
};
