#pragma once

// Byte-level search of the application's search fields in native UTF-8 text: plain, ignoring case, and from a
// word start (a change between letters, digits and other bytes, or camel case). No Unicode rules: the upper- and
// lower-case forms of the term come from the application.

#include "base/core/Types.h"

#include <string>
#include <string_view>

namespace host::services {

using base::core::int32;
using base::core::uint8;

/// A search term and its two case forms, each cut to kMaxBytes bytes.
class SearchTerm {
public:
    /// The longest term searched; longer terms are searched by their first bytes.
    static constexpr std::size_t kMaxBytes = 1024;

    /// The term in UTF-8 with its upper- and lower-case forms. A form of another byte length than the term is
    /// padded with (or cut to) the term's own bytes, so every form has the term's length.
    SearchTerm(std::string_view term, std::string_view upper, std::string_view lower);

    /// True when the term occurs in the text; the empty term occurs in every text.
    bool isContainedIn(const uint8* text, int32 length) const;
    /// True when the term occurs with every byte equal to the upper- or the lower-case form's byte at that place.
    bool isContainedInIgnoreCase(const uint8* text, int32 length) const;
    /// As isContainedInIgnoreCase, where the match must begin at a word start.
    bool isContainedAsWordIn(const uint8* text, int32 length) const;

    /// The term's bytes (at most kMaxBytes).
    const std::string& getTerm() const { return mTerm; }

private:
    /// True when the term ends at text[end], comparing the forms' bytes from the end (plain: mTerm twice).
    bool matchesEndingAt(const uint8* text, int32 end, const std::string& a, const std::string& b) const;
    /// The containment scan of isContainedIn and isContainedInIgnoreCase.
    bool scan(const uint8* text, int32 length, const std::string& a, const std::string& b) const;

    std::string mTerm;
    std::string mUpper;
    std::string mLower;
};

} // namespace host::services
