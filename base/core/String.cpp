#include "base/core/String.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

namespace base::core {

namespace {

/// The terminator that data() of the null String points at.
constexpr char32 kEmptyText[1] = {0};

/// UTF-16 units as they lie in this machine's memory.
const TextEncoding& nativeUtf16() {
    return std::endian::native == std::endian::little ? TextEncoding::utf16LittleEndian()
                                                      : TextEncoding::utf16BigEndian();
}

/// The value of a digit (0-9, then a-z / A-Z as 10-35), or 36 for anything else.
int32 digitValue(char32 c) {
    if (c >= '0' && c <= '9')
        return static_cast<int32>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<int32>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return static_cast<int32>(c - 'A') + 10;
    return 36;
}

/// Parses the integer forms of toInt32, toInt64 and hexToInt32: blanks and (when allowed) '-' signs before the
/// first digit, digits of `radix`, trailing blanks. The magnitude must not exceed `limit`, or `negativeLimit`
/// when the sign is negative. Returns false for text that does not parse or does not fit.
bool parseInteger(const String& text, int32 radix, bool allowMinus, uint64 limit, uint64 negativeLimit, bool& negative,
                  uint64& magnitude) {
    const char32* data = text.data();
    const int32 length = text.length();
    negative = false;
    magnitude = 0;
    int32 first = 0;
    for (;; ++first) {
        if (first == length)
            return false;
        const char32 c = data[first];
        if (isDigit(c, radix))
            break;
        if (c == '-' && allowMinus)
            negative = !negative;
        else if (!isWhitespace(c))
            return false;
    }
    int32 last = length - 1;
    while (isWhitespace(data[last]))
        --last;
    const uint64 max = negative ? negativeLimit : limit;
    for (int32 i = first; i <= last; ++i) {
        if (!isDigit(data[i], radix))
            return false;
        const auto digit = static_cast<uint64>(digitValue(data[i]));
        if (magnitude > (max - digit) / static_cast<uint64>(radix))
            return false;
        magnitude = magnitude * static_cast<uint64>(radix) + digit;
    }
    return true;
}

/// Compares against UTF-8 text one decoded character at a time, with an optional fold of code points.
template <class Fold> int32 compareWithUtf8(const String& self, const char* text, Fold fold) {
    const char32* data = self.data();
    const int32 length = self.length();
    if (text == nullptr)
        text = "";
    MemoryInputStream in(text, std::strlen(text), &TextEncoding::utf8());
    const TextEncoding& utf8 = TextEncoding::utf8();
    int32 index = 0;
    while (!in.isAtEnd()) {
        const DecodedCharacter decoded = utf8.decode(in);
        const char32 codePoints[2] = {decoded.first, decoded.second};
        for (int32 k = 0; k <= decoded.extra; ++k) {
            if (index >= length)
                return -1;
            const char32 mine = fold(data[index]);
            const char32 theirs = fold(codePoints[k]);
            if (mine != theirs) {
                const int64 difference = static_cast<int64>(mine) - static_cast<int64>(theirs);
                return static_cast<int32>(std::clamp<int64>(difference, std::numeric_limits<int32>::min(),
                                                            std::numeric_limits<int32>::max()));
            }
            ++index;
        }
    }
    return index < length ? 1 : 0;
}

} // namespace

StringBuffer::StringBuffer(const char32* data, int32 count) : mLength(count + 1) {
    mData = static_cast<char32*>(std::malloc(static_cast<size_t>(mLength) * sizeof(char32)));
    if (mData == nullptr)
        throw std::bad_alloc();
    std::memcpy(mData, data, static_cast<size_t>(count) * sizeof(char32));
    mData[count] = 0;
}

StringBuffer::~StringBuffer() {
    std::free(mData);
}

String::String(const char* text) : String(StringBuilder(text)) {}

String::String(const std::string& text) : String(text.c_str()) {}

String::String(const wchar_t* text) {
    StringBuilder builder;
    builder.append(text);
    *this = String(builder);
}

String::String(const char16_t* text) {
    StringBuilder builder;
    builder.append(text);
    *this = String(builder);
}

String::String(const void* bytes, int32 byteCount, const TextEncoding& encoding) {
    if (byteCount <= 0)
        return;
    StringBuilder builder;
    builder.append(bytes, static_cast<size_t>(byteCount), encoding);
    *this = String(builder);
}

String::String(const StringBuilder& builder) {
    if (!builder.isEmpty())
        mBuffer = new StringBuffer(builder.data(), builder.length());
}

String String::fromUtf16Array(const char16_t (&units)[128]) {
    int32 count = 0;
    while (count < 128 && units[count] != 0)
        ++count;
    StringBuilder builder;
    builder.append(units, count);
    return String(builder);
}

String String::valueOf(int32 value) {
    StringBuilder builder;
    builder.append(value);
    return String(builder);
}

const char32* String::data() const {
    return mBuffer ? mBuffer->data() : kEmptyText;
}

bool String::equals(const String& other) const {
    if (mBuffer == other.mBuffer)
        return true;
    const int32 n = length();
    return n == other.length() && std::memcmp(data(), other.data(), static_cast<size_t>(n) * sizeof(char32)) == 0;
}

int32 String::compareTo(const String& other) const {
    const char32* a = data();
    const char32* b = other.data();
    const int32 n = std::min(length(), other.length());
    for (int32 i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    if (length() == other.length())
        return 0;
    return length() < other.length() ? -1 : 1;
}

int32 String::compareTo(const char* text) const {
    return compareWithUtf8(*this, text, [](char32 c) { return c; });
}

int32 String::compareToIgnoreCase(const char* text) const {
    return compareWithUtf8(*this, text, [](char32 c) { return toLowerCase(c); });
}

bool String::startsWith(const String& prefix) const {
    const int32 n = prefix.length();
    return n <= length() && std::memcmp(data(), prefix.data(), static_cast<size_t>(n) * sizeof(char32)) == 0;
}

bool String::endsWith(const String& suffix) const {
    const int32 n = suffix.length();
    return n <= length() &&
           std::memcmp(data() + (length() - n), suffix.data(), static_cast<size_t>(n) * sizeof(char32)) == 0;
}

int32 String::indexOf(char32 c, int32 from) const {
    const char32* text = data();
    const int32 n = length();
    for (int32 i = std::max(from, 0); i < n; ++i) {
        if (text[i] == c)
            return i;
    }
    return NOT_FOUND;
}

int32 String::lastIndexOf(char32 c) const {
    const char32* text = data();
    for (int32 i = length() - 1; i >= 0; --i) {
        if (text[i] == c)
            return i;
    }
    return NOT_FOUND;
}

int32 String::indexOf(const String& text) const {
    const int32 n = text.length();
    if (n == 0)
        return 0;
    const char32* haystack = data();
    const char32* needle = text.data();
    for (int32 i = 0; i + n <= length(); ++i) {
        if (std::memcmp(haystack + i, needle, static_cast<size_t>(n) * sizeof(char32)) == 0)
            return i;
    }
    return NOT_FOUND;
}

String String::substring(int32 begin, int32 end) const {
    const int32 n = length();
    end = std::min(end, n);
    begin = std::clamp(begin, 0, n);
    if (begin >= end)
        return String();
    if (begin == 0 && end == n)
        return *this;
    return String(SmartPtr<StringBuffer>(new StringBuffer(data() + begin, end - begin)));
}

void String::split(char32 separator, std::vector<String>& parts) const {
    if (isEmpty())
        return;
    int32 start = 0;
    for (;;) {
        const int32 found = indexOf(separator, start);
        parts.push_back(substring(start, found));
        if (found == NOT_FOUND)
            return;
        start = found + 1;
        if (start >= length())
            return;
    }
}

String String::replace(char32 from, char32 to) const {
    const int32 first = indexOf(from);
    if (first == NOT_FOUND)
        return *this;
    StringBuilder builder(*this);
    builder.replace(from, to);
    return String(builder);
}

bool String::isASCII() const {
    const char32* text = data();
    return std::all_of(text, text + length(), [](char32 c) { return c <= 127; });
}

uint64 String::hashCode() const {
    uint64 hash = 5381;
    const char32* text = data();
    for (int32 i = 0; i < length(); ++i)
        hash = hash * 33 + text[i];
    return hash;
}

int32 String::toInt32() const {
    bool negative = false;
    uint64 magnitude = 0;
    if (!parseInteger(*this, 10, true, 0x7fffffffu, 0x80000000u, negative, magnitude))
        throw NumberFormatException(*this);
    const int64 value = negative ? -static_cast<int64>(magnitude) : static_cast<int64>(magnitude);
    return static_cast<int32>(value);
}

int64 String::toInt64() const {
    bool negative = false;
    uint64 magnitude = 0;
    if (!parseInteger(*this, 10, true, 0x7fffffffffffffffu, 0x8000000000000000u, negative, magnitude))
        throw NumberFormatException(*this);
    // Negate in unsigned arithmetic so that the most negative value needs no signed overflow.
    return static_cast<int64>(negative ? 0 - magnitude : magnitude);
}

uint32 String::hexToInt32() const {
    bool negative = false;
    uint64 magnitude = 0;
    if (!parseInteger(*this, 16, false, 0xffffffffu, 0xffffffffu, negative, magnitude))
        throw NumberFormatException(*this);
    return static_cast<uint32>(magnitude);
}

double String::toDouble() const {
    // The C library's strtod follows the locale; this reads the same forms with from_chars: leading white
    // space, an optional sign, decimal or "0x" hexadecimal digits, inf and nan, and the longest prefix that parses.
    const std::string text = toStdString();
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::chars_format format = std::chars_format::general;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" without hexadecimal digits reads as the 0 before the x.
        const char next = end - p > 2 ? p[2] : '\0';
        if (digitValue(static_cast<unsigned char>(next)) < 16 || next == '.') {
            p += 2;
            format = std::chars_format::hex;
        }
    }
    if (p < end && (*p == '+' || *p == '-'))
        return 0.0;
    double value = 0.0;
    const auto [last, error] = std::from_chars(p, end, value, format);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow (a negative exponent) as zero, as strtod does.
        const std::string_view digits(p, static_cast<size_t>(last - p));
        const size_t exponent = digits.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        const bool underflow =
            exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
        value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

std::string String::toStdString() const {
    std::string result;
    if (isEmpty())
        return result;
    StdStringOutputStream out(&result);
    TextEncoding::utf8().encode(*this, out);
    return result;
}

std::wstring String::toStdWString() const {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        const std::u16string units = toStdU16String();
        return std::wstring(units.begin(), units.end());
    } else {
        const char32* text = data();
        std::wstring result;
        for (int32 i = 0; i < length() && text[i] != 0; ++i)
            result.push_back(static_cast<wchar_t>(text[i]));
        return result;
    }
}

std::u16string String::toStdU16String() const {
    std::string bytes;
    if (!isEmpty()) {
        StdStringOutputStream out(&bytes);
        nativeUtf16().encode(*this, out);
    }
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
    const size_t zero = units.find(u'\0');
    if (zero != std::u16string::npos)
        units.resize(zero);
    return units;
}

const String& trueString() {
    static const String text("true");
    return text;
}

const String& falseString() {
    static const String text("false");
    return text;
}

bool isWhitespace(char32 c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isLetter(char32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLetterOrDigit(char32 c) {
    return isLetter(c) || (c >= '0' && c <= '9');
}

bool isDigit(char32 c, int32 radix) {
    return digitValue(c) < radix;
}

bool isASCII(char32 c) {
    return c < 128;
}

char32 toLowerCase(char32 c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

void PrintTo(const String& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

} // namespace base::core
