#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstddef>
#include <string>

namespace base::core {

class Object;
class TextEncoding;

/// Composes text before it becomes a String.
///
/// Up to 127 code points (plus the terminating 0) live inside the builder itself, so short text is composed without
/// touching the heap; beyond that the storage moves to a heap array that grows to the larger of twice the needed
/// length and four times the old capacity. The text is always followed by a 0 in the active storage. Numbers are
/// written as "%d", "%lld" and "%g" (with ".0" added where the text would not read back as a real number).
///
/// Note that `char32` is an unsigned 32-bit integer: a uint32 appended is a code point, not a number.
class StringBuilder {
public:
    /// Code points held inside the builder before it moves to the heap.
    static constexpr int32 INLINE_CAPACITY = 128;

    /// An empty builder.
    StringBuilder() { mInlineData[0] = 0; }
    /// Starts with the UTF-8 text.
    explicit StringBuilder(const char* text);
    /// Starts with the code points of `text`.
    explicit StringBuilder(const String& text);
    /// Frees the heap storage.
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    /// Appends one code point.
    StringBuilder& append(char32 c);
    /// Appends one ASCII character (kept apart from the int32 overload so 'a' is not written as 97).
    StringBuilder& append(char c) { return append(static_cast<char32>(static_cast<unsigned char>(c))); }
    /// Appends `count` code points; nothing for `count` <= 0.
    StringBuilder& append(const char32* data, int32 count);
    /// Appends the code points of `text`; nothing for the null String.
    StringBuilder& append(const String& text);
    /// Appends `text`, then "\n".
    StringBuilder& appendLine(const String& text);
    /// Appends "\n".
    StringBuilder& appendLine();
    /// Appends the 0-terminated UTF-8 text (nothing for a null pointer).
    StringBuilder& append(const char* text);
    /// Appends the UTF-8 text up to its first 0 byte.
    StringBuilder& append(const std::string& text);
    /// Appends the 0-terminated wide text (UTF-16 little-endian or code points, by the width of wchar_t).
    StringBuilder& append(const wchar_t* text);
    /// Appends `unitCount` wide units.
    StringBuilder& append(const wchar_t* text, int32 unitCount);
    /// Appends the 0-terminated UTF-16 little-endian text.
    StringBuilder& append(const char16_t* text);
    /// Appends `unitCount` UTF-16 little-endian units.
    StringBuilder& append(const char16_t* text, int32 unitCount);
    /// Appends the bytes decoded through `encoding`; a decoded 0 ends the append. Decoding failures propagate
    /// and keep what was appended before.
    StringBuilder& append(const void* bytes, std::size_t byteCount, const TextEncoding& encoding);
    /// Appends "%d".
    StringBuilder& append(int32 value);
    /// Appends "%d" for radix 10, else "%x" of the 32-bit pattern.
    StringBuilder& append(int32 value, int32 radix);
    /// Appends "%lld".
    StringBuilder& append(int64 value);
    /// Appends unsigned decimal for radix 10, else unpadded lower-case hexadecimal.
    StringBuilder& append(uint64 value, int32 radix = 10);
    /// Appends "0x" and exactly 2 * `byteCount` lower-case hexadecimal digits of the low bytes; only "0x" for
    /// `byteCount` <= 0.
    StringBuilder& appendHex(uint64 value, int32 byteCount);
    /// Appends a 32-bit value as "0x" and 8 digits.
    StringBuilder& appendHex(uint32 value) { return appendHex(static_cast<uint64>(value), 4); }
    /// Appends a 64-bit value as "0x" and 16 digits.
    StringBuilder& appendHex(uint64 value) { return appendHex(value, 8); }
    /// Appends an address as "0x" and 16 digits.
    StringBuilder& appendHex(const void* address);
    /// Appends "true" or "false".
    StringBuilder& append(bool value);
    /// Appends "%g", then ".0" when the text has neither '.' nor 'e'.
    StringBuilder& append(double value);
    /// Appends the value widened to double.
    StringBuilder& append(float value) { return append(static_cast<double>(value)); }
    /// Appends the object's toString(), or "null".
    StringBuilder& append(const Object* object);

    /// Streams a code point.
    StringBuilder& operator<<(char32 c) { return append(c); }
    /// Streams an ASCII character.
    StringBuilder& operator<<(char c) { return append(c); }
    /// Streams a String.
    StringBuilder& operator<<(const String& text) { return append(text); }
    /// Streams UTF-8 text.
    StringBuilder& operator<<(const char* text) { return append(text); }
    /// Streams UTF-8 text.
    StringBuilder& operator<<(const std::string& text) { return append(text); }
    /// Streams wide text.
    StringBuilder& operator<<(const wchar_t* text) { return append(text); }
    /// Streams UTF-16 text.
    StringBuilder& operator<<(const char16_t* text) { return append(text); }
    /// Streams "%d".
    StringBuilder& operator<<(int32 value) { return append(value); }
    /// Streams "%lld".
    StringBuilder& operator<<(int64 value) { return append(value); }
    /// Streams unsigned decimal.
    StringBuilder& operator<<(uint64 value) { return append(value, 10); }
    /// Streams "true" or "false".
    StringBuilder& operator<<(bool value) { return append(value); }
    /// Streams "%g" with ".0" where needed.
    StringBuilder& operator<<(double value) { return append(value); }
    /// Streams a float as a double.
    StringBuilder& operator<<(float value) { return append(value); }
    /// Streams the object's toString(), or "null".
    StringBuilder& operator<<(const Object* object) { return append(object); }

    /// The number of code points written.
    int32 length() const { return mLength; }
    /// True when nothing is written.
    bool isEmpty() const { return mLength == 0; }
    /// The number of code points including the terminating 0.
    int32 sizeWithTerminator() const { return mLength + 1; }
    /// The number of code points the active storage holds.
    int32 capacity() const { return mCapacity; }
    /// True when the builder lives on the heap.
    bool isOnHeap() const { return mHeapData != nullptr; }
    /// Empties the text and keeps the storage.
    void clear();
    /// Truncates to `length` code points (0 <= `length` < capacity()); never grows.
    void setLength(int32 length);
    /// Writes the terminating 0 after the text (after writing through data()).
    void terminate() { data()[mLength] = 0; }
    /// The active storage.
    char32* data() { return mHeapData != nullptr ? mHeapData : mInlineData; }
    /// The active storage.
    const char32* data() const { return mHeapData != nullptr ? mHeapData : mInlineData; }
    /// True when `length` code points do not fit with room to spare (`length` >= capacity()).
    bool needsGrowth(int32 length) const { return length >= mCapacity; }
    /// Grows the storage for `needed` code points plus the terminator.
    void grow(int32 needed);
    /// Replaces every `from` with `to` in place.
    void replace(char32 from, char32 to);
    /// The last index holding `c`, or String::NOT_FOUND.
    int32 lastIndexOf(char32 c) const;

private:
    void appendAscii(const char* text, std::size_t count);
    void appendUtf16(const char16_t* units, std::size_t unitCount);

    char32 mInlineData[INLINE_CAPACITY];
    char32* mHeapData = nullptr;
    int32 mLength = 0;
    int32 mCapacity = INLINE_CAPACITY;
};

} // namespace base::core
