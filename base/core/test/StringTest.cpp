/*
 * Checks String as an immutable, shared sequence of code points: building it from UTF-8, UTF-16
 * and wide text, converting it back, comparing, searching, cutting, splitting, hashing and parsing
 * numbers. Lengths and indexes count code points, not bytes or UTF-16 units. Several tests compare
 * data() pointers to see whether two strings share one buffer. Where a test needs code points that
 * a decoder might refuse, codePoints() builds the string through a StringBuilder. The last test
 * covers the free functions that classify single code points.
 */
#include "base/core/String.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace base::core;

namespace {

/// The code points of `text` as a String (no decoder involved).
String codePoints(std::u32string_view text) {
    StringBuilder builder;
    builder.append(reinterpret_cast<const char32*>(text.data()), static_cast<int32>(text.size()));
    return String(builder);
}

} // namespace

TEST(StringTest, EmptyTextIsTheNullString) {
    const String fromEmpty("");
    const String fromNull(static_cast<const char*>(nullptr));
    StringBuilder builder;
    const String fromBuilder(builder);
    for (const String* text : {&fromEmpty, &fromNull, &fromBuilder}) {
        EXPECT_TRUE(text->isEmpty());
        EXPECT_EQ(text->length(), 0);
        // Reading index 0 of an empty string gives the terminating zero instead of failing, so a
        // caller may look at the first character without checking the length.
        EXPECT_EQ(text->charAt(0), 0u);
        EXPECT_EQ(*text, String());
    }
    EXPECT_FALSE(String("a").isEmpty());
}

TEST(StringTest, DecodesUtf8AndEncodesBack) {
    // One character each of one, three and four UTF-8 bytes: eight bytes, but a length of 3.
    const String text("a\xe2\x82\xac\xf0\x9f\x98\x80");
    ASSERT_EQ(text.length(), 3);
    EXPECT_EQ(text.charAt(0), 'a');
    EXPECT_EQ(text.charAt(1), 0x20acu);
    EXPECT_EQ(text.charAt(2), 0x1f600u);
    EXPECT_EQ(text.toStdString(), "a\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_FALSE(text.isASCII());
    EXPECT_TRUE(String("plain").isASCII());
    EXPECT_EQ(codePoints(U"a\U0010FFFF").length(), 2);
    // 0x110000 lies just past the last Unicode code point; it leaves no bytes in the UTF-8 text
    // and raises no error.
    EXPECT_EQ(codePoints(std::u32string{U'a', char32_t{0x110000}, U'b'}).toStdString(), "ab");
    EXPECT_THROW(String("\x80"), TextDecodingException);
}

TEST(StringTest, Utf16Forms) {
    // The units 0xd83d and 0xde00 form one character, so four units before the zero give a length
    // of 3, and the conversion back must split that character again.
    const char16_t units[] = {u'h', 0xd83d, 0xde00, u'i', 0};
    const String text(units);
    ASSERT_EQ(text.length(), 3);
    EXPECT_EQ(text.charAt(1), 0x1f600u);
    EXPECT_EQ(text.toStdU16String(), std::u16string(units));

    // A full array has no terminator, so the array's own size must bound the read. A zero inside
    // it ends the text earlier, as the second check shows.
    char16_t fixed[128];
    for (char16_t& unit : fixed)
        unit = u'x';
    EXPECT_EQ(String::fromUtf16Array(fixed).length(), 128);
    fixed[3] = 0;
    EXPECT_EQ(String::fromUtf16Array(fixed), String("xxx"));

    // The pair decodes as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The length argument counts
    // bytes, so 6 bytes hold three units and two characters.
    const unsigned char bigEndian[] = {0xd8, 0x3d, 0xde, 0x00, 0x00, 0x41};
    const String decoded(bigEndian, 6, TextEncoding::utf16BigEndian());
    ASSERT_EQ(decoded.length(), 2);
    EXPECT_EQ(decoded.charAt(0), 0x1f600u);
    EXPECT_EQ(decoded.charAt(1), 'A');
}

TEST(StringTest, WideFormsAreTheWideCharacters) {
    const String text(L"w\u00e9!");
    ASSERT_EQ(text.length(), 3);
    EXPECT_EQ(text.charAt(1), 0xe9u);
    EXPECT_EQ(text.toStdWString(), std::wstring(L"w\u00e9!"));
    // Both converters are temporaries that live until the end of the statement, long enough for
    // the comparison; a pointer from c_str() must not be kept beyond that.
    EXPECT_STREQ(WideString(text).c_str(), L"w\u00e9!");
    EXPECT_STREQ(Utf8String(text).c_str(), "w\xc3\xa9!");
}

TEST(StringTest, CompareToString) {
    struct Case {
        const char* a;
        const char* b;
        int32 expected;
    };
    // A string sorts before any longer one that begins with it. The result between two Strings is
    // only a sign, as the large code point below shows: it gives 1 and not the distance to 'a'.
    const Case cases[] = {
        {"a", "a", 0}, {"a", "b", -1}, {"b", "a", 1}, {"a", "ab", -1}, {"ab", "a", 1}, {"", "", 0}, {"", "a", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.a).compareTo(String(c.b)), c.expected) << c.a << " vs " << c.b;
    // Code points compare unsigned.
    EXPECT_EQ(codePoints(std::u32string{char32_t{0x80000000}}).compareTo(String("a")), 1);
    EXPECT_TRUE(String("a") < String("b"));
    EXPECT_FALSE(String("b") < String("a"));
}

TEST(StringTest, CompareToCText) {
    struct Case {
        const char* text;
        const char* other;
        int32 expected;
    };
    // Against C text the result is the distance between the first code points that differ, so "a"
    // against "c" gives -2. When one text merely ends first it is -1 or 1. Callers should use the
    // sign only, as the size differs from the String overload.
    const Case cases[] = {
        {"b", "a", 1}, {"a", "ab", -1}, {"ab", "a", 1}, {"abc", "abc", 0},
        {"", "", 0},   {"", "a", -1},   {"a", "", 1},   {"a", "c", -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).compareTo(c.other), c.expected) << c.text << " vs " << c.other;
    EXPECT_TRUE(String("x\xe2\x82\xac").equals("x\xe2\x82\xac"));
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_FALSE(String("abc") == "abd");
    // The C text is decoded while comparing, so a character cut off after its lead byte throws
    // instead of counting as unequal.
    EXPECT_THROW(String("a").compareTo("a\xc3"), TextDecodingException);
}

TEST(StringTest, CompareToIgnoreCase) {
    EXPECT_EQ(String("HeLLo").compareToIgnoreCase("hello"), 0);
    // Case is folded before the distance is taken: 'c' minus 'd' is -1.
    EXPECT_EQ(String("ABC").compareToIgnoreCase("abd"), -1);
    EXPECT_EQ(String("a").compareToIgnoreCase(""), 1);
    EXPECT_EQ(String().compareToIgnoreCase(""), 0);
}

TEST(StringTest, StartsAndEndsWith) {
    const String text("prefix-suffix");
    EXPECT_TRUE(text.startsWith(String("prefix")));
    EXPECT_FALSE(text.startsWith(String("suffix")));
    EXPECT_TRUE(text.endsWith(String("suffix")));
    EXPECT_FALSE(text.endsWith(String("prefix")));
    // The empty string is a prefix and a suffix of every string.
    EXPECT_TRUE(text.startsWith(String()));
    EXPECT_TRUE(text.endsWith(String()));
    EXPECT_FALSE(String("ab").startsWith(String("abc")));
    // The candidate is longer than the text, so lining up the ends would start at index -1; the
    // length has to rule it out first.
    EXPECT_FALSE(String("bc").endsWith(String("abc")));
}

TEST(StringTest, IndexOf) {
    const String text("abcabc");
    EXPECT_EQ(text.indexOf('b'), 1);
    // The second argument is the first index looked at. Starting at the length, 6, is allowed and
    // finds nothing.
    EXPECT_EQ(text.indexOf('b', 2), 4);
    EXPECT_EQ(text.indexOf('b', 5), String::NOT_FOUND);
    EXPECT_EQ(text.indexOf('b', 6), String::NOT_FOUND);
    EXPECT_EQ(text.indexOf('z'), String::NOT_FOUND);
    EXPECT_EQ(text.lastIndexOf('a'), 3);
    EXPECT_EQ(text.lastIndexOf('z'), String::NOT_FOUND);
    EXPECT_EQ(text.indexOf(String("ca")), 2);
    EXPECT_EQ(text.indexOf(String("cab")), 2);
    EXPECT_EQ(text.indexOf(String("abcabcd")), String::NOT_FOUND);
    EXPECT_EQ(text.indexOf(String()), 0);
    // The value is the largest int32 and not -1, so a test for a negative result would miss it. It
    // also serves as an open end for substring.
    EXPECT_EQ(String::NOT_FOUND, 0x7fffffff);
    // The terminating zero is not part of the text, so a search for 0 must not find it.
    for (char32 c : {char32{0}, char32{'a'}})
        EXPECT_EQ(String().indexOf(c), String::NOT_FOUND);
    EXPECT_EQ(String().indexOf(String("a")), String::NOT_FOUND);
}

TEST(StringTest, Substring) {
    struct Case {
        int32 begin;
        int32 end;
        const char* expected;
    };
    // The end is exclusive and cut to the length, so 100 and NOT_FOUND both mean up to the end. An
    // end at or before the begin gives the empty string and no error.
    const Case cases[] = {
        {0, 3, "hel"}, {1, 4, "ell"}, {2, String::NOT_FOUND, "llo"}, {3, 100, "lo"}, {0, 5, "hello"}, {2, 2, ""},
        {4, 1, ""},    {5, 5, ""},
    };
    const String text("hello");
    for (const Case& c : cases) {
        const String piece = text.substring(c.begin, c.end);
        EXPECT_EQ(piece, String(c.expected)) << c.begin << ".." << c.end;
        EXPECT_EQ(piece.isEmpty(), c.expected[0] == 0);
    }
}

TEST(StringTest, Split) {
    struct Case {
        const char* text;
        std::vector<const char*> parts;
    };
    // Leading and doubled separators make empty pieces, but nothing is added after a trailing one:
    // "a,,b," gives "a", "" and "b", and "," gives a single empty piece. Empty text gives no
    // pieces.
    const std::vector<Case> cases = {
        {"a,b", {"a", "b"}}, {"a,,b,", {"a", "", "b"}}, {",a", {"", "a"}}, {"a", {"a"}}, {"", {}}, {",", {""}},
    };
    for (const Case& c : cases) {
        std::vector<String> parts;
        // split adds to the vector without clearing it, so this entry must survive and piece i
        // lands at i + 1.
        parts.push_back(String("kept"));
        String(c.text).split(',', parts);
        ASSERT_EQ(parts.size(), c.parts.size() + 1) << c.text;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(parts[i + 1], String(c.parts[i])) << c.text << " piece " << i;
            EXPECT_EQ(parts[i + 1].isEmpty(), c.parts[i][0] == 0);
        }
    }
}

TEST(StringTest, ReplaceSharesTheBufferWhenNothingChanges) {
    const String text("a.b.c");
    EXPECT_EQ(text.replace('.', '/'), String("a/b/c"));
    // The source must stay as it was, because other strings may share its buffer.
    EXPECT_EQ(text, String("a.b.c"));
    // With no match there is nothing to write, so the result points at the same buffer and no copy
    // is made.
    EXPECT_EQ(text.replace('x', '/').data(), text.data());
}

TEST(StringTest, HashCode) {
    // The hash starts at 5381 and for each code point multiplies by 33 and adds it: "a" gives
    // 177573 + 97 = 177670, and "ab" gives 177670 * 33 + 98 = 5863208.
    EXPECT_EQ(String().hashCode(), 5381u);
    EXPECT_EQ(String("a").hashCode(), 5381u * 33 + 'a');
    EXPECT_EQ(String("ab").hashCode(), (5381u * 33 + 'a') * 33 + 'b');
    // std::hash must agree with hashCode() so that both give one value for the same text.
    EXPECT_EQ(std::hash<String>()(String("ab")), String("ab").hashCode());
}

TEST(StringTest, ToInt32) {
    struct Case {
        const char* text;
        int32 expected;
    };
    // Whitespace may stand around the number and also between the sign and the digits. Two minus
    // signs cancel out, so "--5" is 5. Leading zeros do not count toward the range, however many
    // there are.
    const Case valid[] = {
        {"42", 42},
        {" 42 ", 42},
        {"-\t42", -42},
        {"\t5", 5},
        {"--5", 5},
        {"- 7", -7},
        {"0", 0},
        {"000000000000000000042", 42},
        {"2147483647", std::numeric_limits<int32>::max()},
        {"-2147483648", std::numeric_limits<int32>::min()},
    };
    for (const Case& c : valid)
        EXPECT_EQ(String(c.text).toInt32(), c.expected) << '"' << c.text << '"';

    // Out-of-range text fails instead of wrapping.
    const char* invalid[] = {"",   "4 2", "+5",  "42-",  "12x",        "x",           "-",
                             "  ", "a",   "1.5", "0x10", "2147483648", "-2147483649", "99999999999"};
    for (const char* text : invalid)
        EXPECT_THROW(String(text).toInt32(), NumberFormatException) << '"' << text << '"';
}

TEST(StringTest, ToInt64) {
    EXPECT_EQ(String(" 9223372036854775807").toInt64(), std::numeric_limits<int64>::max());
    EXPECT_EQ(String("-9223372036854775808").toInt64(), std::numeric_limits<int64>::min());
    EXPECT_EQ(String("-12 ").toInt64(), -12);
    // The third text is 2 to the power of 64, which would wrap to exactly 0 if overflow went
    // unnoticed.
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "18446744073709551616", "1 2"})
        EXPECT_THROW(String(text).toInt64(), NumberFormatException) << text;
}

TEST(StringTest, HexToInt32) {
    struct Case {
        const char* text;
        uint32 expected;
    };
    // The range is that of an unsigned 32-bit value, so ffffffff is valid. Leading zeros are free:
    // sixteen digits pass when the upper eight are zero, while the nine digits of 100000000 do
    // not.
    const Case valid[] = {{"ff", 255},
                          {"FF", 255},
                          {" 1f ", 31},
                          {"0", 0},
                          {"7fffffff", 0x7fffffff},
                          {"ffffffff", 0xffffffff},
                          {"00000000ffffffff", 0xffffffff}};
    for (const Case& c : valid)
        EXPECT_EQ(String(c.text).hexToInt32(), c.expected) << c.text;
    // Neither a sign nor a 0x prefix is taken.
    for (const char* text : {"", "-1", "g", "0x1f", "100000000", "f f"})
        EXPECT_THROW(String(text).hexToInt32(), NumberFormatException) << '"' << text << '"';
}

TEST(StringTest, ParseFailureNamesTheText) {
    try {
        String("12x").toInt32();
        // Reached only when nothing was thrown; without it the test would pass with no check made.
        FAIL() << "no exception";
    } catch (const NumberFormatException& e) {
        EXPECT_EQ(e.getMessage(), String("Invalid number: 12x"));
        EXPECT_EQ(e.getText(), String("12x"));
    }
}

TEST(StringTest, ToDouble) {
    struct Case {
        const char* text;
        double expected;
    };
    // The longest numeric start of the text counts and the rest is ignored: "12abc" gives 12, and
    // "0x" gives the 0 before the x. Text with no number gives 0.0 and no exception, so a caller
    // can't tell "abc" from "0".
    const Case cases[] = {{"1.5", 1.5}, {" 2", 2.0}, {"-0.25", -0.25}, {"+3", 3.0}, {"1e3", 1000.0}, {"12abc", 12.0},
                          {"abc", 0.0}, {"", 0.0},   {"0x10", 16.0},   {"0x", 0.0}, {"1e-999", 0.0}, {"--1", 0.0}};
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).toDouble(), c.expected) << c.text;
    // A value too large becomes infinity, just as one too small, 1e-999 above, becomes 0.
    EXPECT_EQ(String("1e999").toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(String("-inf").toDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(String("nan").toDouble()));
}

TEST(StringTest, ValueOfAndConstants) {
    EXPECT_EQ(String::valueOf(-17), String("-17"));
    EXPECT_EQ(trueString(), String("true"));
    EXPECT_EQ(falseString(), String("false"));
    // Two calls return the same buffer, so the constant is not built anew each time.
    EXPECT_EQ(trueString().data(), trueString().data());
}

TEST(StringTest, CopiesShareTheBuffer) {
    const String original("shared text");
    String copy(original);
    EXPECT_EQ(copy.data(), original.data());
    String assigned;
    assigned = copy;
    EXPECT_EQ(assigned.data(), original.data());
    // Assigning to one holder must only drop its own share; the others keep the old text.
    copy = String("other");
    EXPECT_EQ(assigned, String("shared text"));
}

TEST(StringTest, CodePointTests) {
    struct Case {
        char32 c;
        bool whitespace;
        bool letter;
        bool letterOrDigit;
        bool ascii;
    };
    // The vertical tab is not whitespace here, unlike in the C function isspace. Letters are ASCII
    // only, so 0xe9 is none, and 0x7f and 0x80 mark the two sides of the ASCII limit.
    const Case cases[] = {
        {' ', true, false, false, true},    {'\t', true, false, false, true},  {'\n', true, false, false, true},
        {'\r', true, false, false, true},   {'\v', false, false, false, true}, {'a', false, true, true, true},
        {'Z', false, true, true, true},     {'5', false, false, true, true},   {'_', false, false, false, true},
        {0xe9, false, false, false, false}, {0x7f, false, false, false, true}, {0x80, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWhitespace(c.c), c.whitespace) << c.c;
        EXPECT_EQ(isLetter(c.c), c.letter) << c.c;
        EXPECT_EQ(isLetterOrDigit(c.c), c.letterOrDigit) << c.c;
        EXPECT_EQ(isASCII(c.c), c.ascii) << c.c;
    }
    // A digit's value must be below the radix, with letters of either case continuing from 10: 'f'
    // is 15 and 'z' is 35. In radix 1 the digit '1' is therefore refused.
    EXPECT_TRUE(isDigit('9', 10));
    EXPECT_FALSE(isDigit('a', 10));
    EXPECT_TRUE(isDigit('f', 16));
    EXPECT_TRUE(isDigit('F', 16));
    EXPECT_FALSE(isDigit('g', 16));
    EXPECT_TRUE(isDigit('z', 36));
    EXPECT_FALSE(isDigit('1', 1));
    EXPECT_EQ(toLowerCase('Q'), char32{'q'});
    EXPECT_EQ(toLowerCase('q'), char32{'q'});
    // Only ASCII letters are folded; 0xc9 has a lower-case form in Unicode, 0xe9, but stays as it
    // is.
    EXPECT_EQ(toLowerCase(0xc9), char32{0xc9});
}
