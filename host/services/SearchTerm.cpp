/*
 * Searches bytes with a term and two case forms brought to one length, so that an index names the
 * same place in all three. The plain and the case-blind search share one scan that tests the text
 * byte under the term's last byte first and walks backwards only after a hit there. The word
 * search goes forwards from word starts and compares the case forms too. Searching changes nothing
 * in the object.
 */
#include "host/services/SearchTerm.h"

namespace host::services {

namespace {

enum class ByteClass { None, Upper, Lower, Digit, Other };

ByteClass classOf(uint8 c) {
    if (c >= 'A' && c <= 'Z')
        return ByteClass::Upper;
    if (c >= 'a' && c <= 'z')
        return ByteClass::Lower;
    if (c >= '0' && c <= '9')
        return ByteClass::Digit;
    return ByteClass::Other;
}

/// `form` cut or padded with the term's bytes to the term's length.
std::string fitted(std::string_view form, const std::string& term) {
    std::string result(form.substr(0, term.size()));
    // For the term "abcd" the form "AB" becomes "ABcd", and "ABCDE" was already cut to "ABCD". At
    // full length nothing is appended.
    result.append(term, result.size());
    return result;
}

} // namespace

// mTerm must stay declared before the two forms, as their initializers read its final length. The
// cut counts bytes and may fall inside a multi-byte character.
SearchTerm::SearchTerm(std::string_view term, std::string_view upper, std::string_view lower)
    : mTerm(term.substr(0, kMaxBytes)), mUpper(fitted(upper, mTerm)), mLower(fitted(lower, mTerm)) {}

bool SearchTerm::matchesEndingAt(const uint8* text, int32 end, const std::string& a, const std::string& b) const {
    const int32 n = static_cast<int32>(mTerm.size());
    // Starts at 1 because scan has compared the last byte already. The caller keeps end at n - 1
    // or more, so end - k stays at 0 or above.
    for (int32 k = 1; k < n; ++k) {
        const uint8 c = text[end - k];
        if (c != static_cast<uint8>(a[n - 1 - k]) && c != static_cast<uint8>(b[n - 1 - k]))
            return false;
    }
    return true;
}

bool SearchTerm::scan(const uint8* text, int32 length, const std::string& a, const std::string& b) const {
    const int32 n = static_cast<int32>(mTerm.size());
    // The empty term matches at once: the scan below would look before the text's first byte.
    if (n == 0)
        return true;
    const uint8 lastA = static_cast<uint8>(a[n - 1]);
    const uint8 lastB = static_cast<uint8>(b[n - 1]);
    for (int32 end = n - 1; end < length; ++end) {
        if ((text[end] == lastA || text[end] == lastB) && matchesEndingAt(text, end, a, b))
            return true;
    }
    return false;
}

bool SearchTerm::isContainedIn(const uint8* text, int32 length) const { return scan(text, length, mTerm, mTerm); }

bool SearchTerm::isContainedInIgnoreCase(const uint8* text, int32 length) const {
    return scan(text, length, mUpper, mLower);
}

bool SearchTerm::isContainedAsWordIn(const uint8* text, int32 length) const {
    const int32 n = static_cast<int32>(mTerm.size());
    if (n == 0)
        return true;
    // A text shorter than the term makes the bound negative, so the loop does not run.
    for (int32 start = 0; start <= length - n; ++start) {
        const ByteClass c = classOf(text[start]);
        // In "myServer2" the starts are "m", "S" and "2". In "HTTPServer" the "S" is none, since
        // it follows another capital.
        const ByteClass p = start == 0 ? ByteClass::None : classOf(text[start - 1]);
        // A word starts where the class changes, except for a small letter after a capital (inside "Server").
        if (c == p || (c == ByteClass::Lower && p == ByteClass::Upper))
            continue;
        int32 k = 0;
        while (k < n && (text[start + k] == static_cast<uint8>(mUpper[k]) ||
                         text[start + k] == static_cast<uint8>(mLower[k])))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

} // namespace host::services
