#include "base/core/StringBuilder.h"

#include "base/core/Assert.h"
#include "base/core/MemoryStreams.h"
#include "base/core/Object.h"
#include "base/core/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace base::core {

namespace {

/// UTF-16 units as they lie in this machine's memory.
const TextEncoding& nativeUtf16() {
    return std::endian::native == std::endian::little ? TextEncoding::utf16LittleEndian()
                                                      : TextEncoding::utf16BigEndian();
}

/// Reports a failed allocation of the builder's storage; the parameter carries the name the report shows.
void checkGrown(const char32* mHeapData) {
    BASE_ASSERT(mHeapData, "StringBuilder::grow() failed at realloc()");
}

} // namespace

StringBuilder::StringBuilder(const char* text) : StringBuilder() {
    append(text);
}

StringBuilder::StringBuilder(const String& text) : StringBuilder() {
    append(text);
}

StringBuilder::~StringBuilder() {
    std::free(mHeapData);
}

void StringBuilder::grow(int32 needed) {
    if (needed < 0 || needed >= std::numeric_limits<int32>::max())
        throw std::bad_alloc();
    const int64 capacity = std::min<int64>(std::max<int64>(2 * static_cast<int64>(needed), 4 * int64{mCapacity}),
                                           std::numeric_limits<int32>::max());
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(char32);
    auto* grown = static_cast<char32*>(mHeapData != nullptr ? std::realloc(mHeapData, bytes) : std::malloc(bytes));
    if (grown == nullptr) {
        // The old storage stays valid and untouched; the append that needed room cannot go on.
        checkGrown(grown);
        throw std::bad_alloc();
    }
    if (mHeapData == nullptr)
        std::memcpy(grown, mInlineData, sizeof(mInlineData));
    mHeapData = grown;
    mCapacity = static_cast<int32>(capacity);
}

StringBuilder& StringBuilder::append(char32 c) {
    if (mCapacity < mLength + 2)
        grow(mLength + 1);
    char32* storage = data();
    storage[mLength++] = c;
    storage[mLength] = 0;
    return *this;
}

StringBuilder& StringBuilder::append(const char32* codePoints, int32 count) {
    if (count <= 0)
        return *this;
    if (int64{mCapacity} < int64{mLength} + count + 1)
        grow(static_cast<int32>(std::min<int64>(int64{mLength} + count, std::numeric_limits<int32>::max())));
    char32* storage = data();
    std::memcpy(storage + mLength, codePoints, static_cast<size_t>(count) * sizeof(char32));
    mLength += count;
    storage[mLength] = 0;
    return *this;
}

StringBuilder& StringBuilder::append(const String& text) {
    return append(text.data(), text.length());
}

StringBuilder& StringBuilder::appendLine(const String& text) {
    append(text);
    return append(char32{'\n'});
}

StringBuilder& StringBuilder::appendLine() {
    return append(char32{'\n'});
}

StringBuilder& StringBuilder::append(const char* text) {
    if (text == nullptr)
        return *this;
    // ASCII decodes to itself in UTF-8; only the rest needs the decoder.
    const char* p = text;
    while (*p != 0 && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    appendAscii(text, static_cast<size_t>(p - text));
    if (*p != 0)
        append(p, std::strlen(p), TextEncoding::utf8());
    return *this;
}

StringBuilder& StringBuilder::append(const std::string& text) {
    return append(text.c_str());
}

StringBuilder& StringBuilder::append(const wchar_t* text) {
    if (text == nullptr)
        return *this;
    return append(text, static_cast<int32>(std::wcslen(text)));
}

StringBuilder& StringBuilder::append(const wchar_t* text, int32 unitCount) {
    if (text == nullptr || unitCount <= 0)
        return *this;
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        appendUtf16(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(unitCount));
    } else {
        // 32-bit wide characters are code points already.
        if (int64{mCapacity} < int64{mLength} + unitCount + 1)
            grow(static_cast<int32>(std::min<int64>(int64{mLength} + unitCount, std::numeric_limits<int32>::max())));
        for (int32 i = 0; i < unitCount; ++i)
            append(static_cast<char32>(text[i]));
    }
    return *this;
}

StringBuilder& StringBuilder::append(const char16_t* text) {
    if (text == nullptr)
        return *this;
    size_t count = 0;
    while (text[count] != 0)
        ++count;
    appendUtf16(text, count);
    return *this;
}

StringBuilder& StringBuilder::append(const char16_t* text, int32 unitCount) {
    if (text != nullptr && unitCount > 0)
        appendUtf16(text, static_cast<size_t>(unitCount));
    return *this;
}

void StringBuilder::appendUtf16(const char16_t* units, size_t unitCount) {
    append(units, unitCount * sizeof(char16_t), nativeUtf16());
}

StringBuilder& StringBuilder::append(const void* bytes, size_t byteCount, const TextEncoding& encoding) {
    if (bytes == nullptr || byteCount == 0)
        return *this;
    const size_t characters = byteCount / static_cast<size_t>(std::max(encoding.minBytesPerCharacter(), 1));
    const size_t wanted = characters + static_cast<size_t>(mLength);
    if (wanted < static_cast<size_t>(std::numeric_limits<int32>::max()) && static_cast<size_t>(mCapacity) < wanted + 1)
        grow(static_cast<int32>(wanted));
    MemoryInputStream in(bytes, byteCount, &encoding);
    while (!in.isAtEnd()) {
        const DecodedCharacter decoded = encoding.decode(in);
        if (decoded.first == 0)
            return *this;
        append(decoded.first);
        if (decoded.extra != 0) {
            if (decoded.second == 0)
                return *this;
            append(decoded.second);
        }
    }
    return *this;
}

void StringBuilder::appendAscii(const char* text, size_t count) {
    if (count == 0)
        return;
    if (static_cast<size_t>(mCapacity) < static_cast<size_t>(mLength) + count + 1)
        grow(static_cast<int32>(std::min<size_t>(static_cast<size_t>(mLength) + count,
                                                 static_cast<size_t>(std::numeric_limits<int32>::max()))));
    char32* storage = data();
    for (size_t i = 0; i < count; ++i)
        storage[mLength + static_cast<int32>(i)] = static_cast<unsigned char>(text[i]);
    mLength += static_cast<int32>(count);
    storage[mLength] = 0;
}

StringBuilder& StringBuilder::append(int32 value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    appendAscii(buffer, static_cast<size_t>(result.ptr - buffer));
    return *this;
}

StringBuilder& StringBuilder::append(int32 value, int32 radix) {
    if (radix == 10)
        return append(value);
    return append(static_cast<uint64>(static_cast<uint32>(value)), 16);
}

StringBuilder& StringBuilder::append(int64 value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    appendAscii(buffer, static_cast<size_t>(result.ptr - buffer));
    return *this;
}

StringBuilder& StringBuilder::append(uint64 value, int32 radix) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, radix == 10 ? 10 : 16);
    appendAscii(buffer, static_cast<size_t>(result.ptr - buffer));
    return *this;
}

StringBuilder& StringBuilder::appendHex(uint64 value, int32 byteCount) {
    static constexpr char kDigits[] = "0123456789abcdef";
    appendAscii("0x", 2);
    for (int64 digit = 2 * int64{byteCount} - 1; digit >= 0; --digit) {
        const uint64 nibble = digit < 16 ? (value >> (4 * digit)) & 0xf : 0;
        append(static_cast<char32>(kDigits[nibble]));
    }
    return *this;
}

StringBuilder& StringBuilder::appendHex(const void* address) {
    return appendHex(static_cast<uint64>(reinterpret_cast<std::uintptr_t>(address)), 8);
}

StringBuilder& StringBuilder::append(bool value) {
    if (value)
        appendAscii("true", 4);
    else
        appendAscii("false", 5);
    return *this;
}

StringBuilder& StringBuilder::append(double value) {
    // "%g" without the locale: six significant digits, shortest of fixed and exponent form.
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    const size_t length = static_cast<size_t>(result.ptr - buffer);
    appendAscii(buffer, length);
    // Keep the text readable as a real number: 3 becomes 3.0.
    if (std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr)
        appendAscii(".0", 2);
    return *this;
}

StringBuilder& StringBuilder::append(const Object* object) {
    if (object == nullptr) {
        appendAscii("null", 4);
        return *this;
    }
    return append(object->toString());
}

void StringBuilder::clear() {
    mLength = 0;
    data()[0] = 0;
}

void StringBuilder::setLength(int32 length) {
    BASE_ASSERT(length >= 0 && length < mCapacity, "StringBuilder::setLength() beyond the storage");
    mLength = std::clamp(length, 0, mCapacity - 1);
    data()[mLength] = 0;
}

void StringBuilder::replace(char32 from, char32 to) {
    char32* storage = data();
    std::replace(storage, storage + mLength, from, to);
}

int32 StringBuilder::lastIndexOf(char32 c) const {
    const char32* storage = data();
    for (int32 i = mLength - 1; i >= 0; --i) {
        if (storage[i] == c)
            return i;
    }
    return String::NOT_FOUND;
}

} // namespace base::core
