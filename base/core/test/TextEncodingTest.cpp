/*
 * Checks the text encodings in both directions, one character at a time and as whole strings, over
 * memory streams. Encoding goes into a byte vector and decoding comes from a byte array, so the
 * tests can compare exact bytes and, through getPosition(), how much input a call used up. Most
 * tests are tables that run many encodings through the same base class interface. They fix three
 * kinds of outcome for bad input: some encodings substitute or pass it through, some throw, and an
 * end of stream has an exception of its own.
 */
#include "base/core/TextEncoding.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<uint8>;

// Appends the bytes of all code points to one vector. The stream is BigEndian for little-endian
// encodings too, since the byte order comes from the encoding and not from the stream.
Bytes encodeAll(const TextEncoding& encoding, const std::vector<char32>& codePoints) {
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    for (char32 c : codePoints)
        encoding.encode(c, out);
    return bytes;
}

/// Every code point decoded until the end of the bytes (the stream must end exactly on a character).
std::vector<char32> decodeAll(const TextEncoding& encoding, const Bytes& bytes) {
    MemoryInputStream in(bytes.data(), bytes.size());
    std::vector<char32> codePoints;
    while (!in.isAtEnd()) {
        DecodedCharacter character = encoding.decode(in);
        codePoints.push_back(character.first);
        // One decode call can yield two characters: after an unpaired high surrogate the next unit
        // has already been read and comes back as the second. Ignoring it would lose a character.
        if (character.extra != 0)
            codePoints.push_back(character.second);
    }
    return codePoints;
}

// Builds the expected text straight from code points, so that it does not depend on the decoders
// under test.
String fromCodePoints(const std::vector<char32>& codePoints) {
    StringBuilder builder;
    builder.append(codePoints.data(), static_cast<int32>(codePoints.size()));
    return String(builder);
}

// The encoding is held by reference because TextEncoding is a polymorphic base; a copy would lose
// the derived behaviour.
struct EncodeCase {
    const char* name;
    const TextEncoding& encoding;
    char32 codePoint;
    Bytes bytes;
};

TEST(TextEncodingTest, EncodesOneCodePoint) {
    const UTF16Encoding& utf16BE = static_cast<const UTF16Encoding&>(TextEncoding::utf16BigEndian());
    // The UTF-8 rows sit on the limits between lengths: 0x7FF is the last code point of two bytes
    // and 0x800 the first of three. Surrogates are written like any other value, while 0x110000
    // writes nothing. For the UTF-16 pair, 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00. Latin-1 and the safe ASCII encoding put
    // '?' (0x3F) in place of what they can't hold.
    const EncodeCase cases[] = {
        {"utf8 ascii", TextEncoding::utf8(), 0x41, {0x41}},
        {"utf8 two-byte low", TextEncoding::utf8(), 0x80, {0xC2, 0x80}},
        {"utf8 two-byte high", TextEncoding::utf8(), 0x7FF, {0xDF, 0xBF}},
        {"utf8 three-byte low", TextEncoding::utf8(), 0x800, {0xE0, 0xA0, 0x80}},
        {"utf8 euro", TextEncoding::utf8(), 0x20AC, {0xE2, 0x82, 0xAC}},
        {"utf8 surrogate code point", TextEncoding::utf8(), 0xD800, {0xED, 0xA0, 0x80}},
        {"utf8 emoji", TextEncoding::utf8(), 0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {"utf8 highest", TextEncoding::utf8(), 0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {"utf8 beyond unicode", TextEncoding::utf8(), 0x110000, {}},
        {"utf16be bmp", utf16BE, 0x20AC, {0x20, 0xAC}},
        {"utf16be pair", utf16BE, 0x1F600, {0xD8, 0x3D, 0xDE, 0x00}},
        {"utf16be lone surrogate", utf16BE, 0xDC00, {0xDC, 0x00}},
        {"utf16le bmp", TextEncoding::utf16LittleEndian(), 0x20AC, {0xAC, 0x20}},
        {"utf16le pair", TextEncoding::utf16LittleEndian(), 0x1F600, {0x3D, 0xD8, 0x00, 0xDE}},
        {"utf32le", TextEncoding::utf32LittleEndian(), 0x1F600, {0x00, 0xF6, 0x01, 0x00}},
        {"utf32be", utf32BigEndianEncoding(), 0x1F600, {0x00, 0x01, 0xF6, 0x00}},
        {"latin1 in range", TextEncoding::latin1(), 0xE9, {0xE9}},
        {"latin1 out of range", TextEncoding::latin1(), 0x100, {0x3F}},
        {"ascii", TextEncoding::ascii(), 0x7F, {0x7F}},
        {"safe ascii in range", safeASCIIEncoding(), 0x41, {0x41}},
        {"safe ascii out of range", safeASCIIEncoding(), 0xE9, {0x3F}},
        {"extended ascii", extendedASCIIEncoding(), 0xFF, {0xFF}},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(encodeAll(c.encoding, {c.codePoint}), c.bytes) << c.name;
}

TEST(TextEncodingTest, UnencodableCodePointsRaiseWithTheCharacterInTheMessage) {
    struct Case {
        const TextEncoding& encoding;
        char32 codePoint;
        const char* message;
    };
    // The message carries the character itself as UTF-8, so 0xE9 appears as C3 A9. These encodings
    // throw where the safe ASCII encoding substitutes.
    const Case cases[] = {
        {TextEncoding::ascii(), 0xE9, "Character '\xC3\xA9' cannot be encoded in ASCII format"},
        {TextEncoding::ascii(), 0x80, "Character '\xC2\x80' cannot be encoded in ASCII format"},
        {extendedASCIIEncoding(), 0x100, "Character '\xC4\x80' cannot be encoded in Extended ASCII format"},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        VectorOutputStream out(&bytes, BigEndian);
        try {
            c.encoding.encode(c.codePoint, out);
            ADD_FAILURE() << "no exception for " << c.codePoint;
        } catch (const TextEncodingException& e) {
            EXPECT_EQ(e.getMessage(), String(c.message));
        }
        // The check comes before any output, so a refused character leaves no partial bytes
        // behind.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(TextEncodingTest, RoundTripsEveryEncoding) {
    // No list holds a zero, because the string-level decode drops zeros and the round trip would
    // fail.
    const std::vector<char32> ascii = {'H', 'i', ' ', 0x7F, '\n', 0x01};
    const std::vector<char32> latin = {'a', 0xE9, 0xFF, 0x80};
    // The values stand on both sides of the surrogate range (0xD7FF, 0xE000) and of the step to
    // surrogate pairs (0xFFFF, 0x10000). Surrogates are left out, as a high one followed by a low
    // one would come back joined.
    const std::vector<char32> unicode = {'a', 0xE9, 0x20AC, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0xD7FF, 0xE000};
    struct Case {
        const char* name;
        const TextEncoding& encoding;
        const std::vector<char32>& codePoints;
    };
    const Case cases[] = {
        {"utf8", TextEncoding::utf8(), unicode},
        {"utf16le", TextEncoding::utf16LittleEndian(), unicode},
        {"utf16be", TextEncoding::utf16BigEndian(), unicode},
        {"utf32le", TextEncoding::utf32LittleEndian(), unicode},
        {"utf32be", utf32BigEndianEncoding(), unicode},
        {"latin1", TextEncoding::latin1(), latin},
        {"extended ascii", extendedASCIIEncoding(), latin},
        {"ascii", TextEncoding::ascii(), ascii},
        {"safe ascii", safeASCIIEncoding(), ascii},
    };
    for (const Case& c : cases) {
        const Bytes bytes = encodeAll(c.encoding, c.codePoints);
        EXPECT_EQ(decodeAll(c.encoding, bytes), c.codePoints) << c.name;
        // The text-level encode and decode agree with the per-character forms.
        Bytes textBytes;
        VectorOutputStream out(&textBytes, BigEndian);
        c.encoding.encode(fromCodePoints(c.codePoints), out);
        EXPECT_EQ(textBytes, bytes) << c.name;
        MemoryInputStream in(bytes.data(), bytes.size());
        // A count of -1 reads to the end of the stream.
        EXPECT_EQ(c.encoding.decode(in, -1), fromCodePoints(c.codePoints)) << c.name;
    }
}

// The code points are those decodeAll collects, so two entries may come from a single decode call.
struct DecodeCase {
    const char* name;
    const TextEncoding& encoding;
    Bytes bytes;
    std::vector<char32> codePoints;
};

TEST(TextEncodingTest, DecodesSurrogatesAndLenientForms) {
    // None of these inputs throws. The decoder checks the form of UTF-8 but not the value: the
    // overlong C0 80 gives 0, and F5 80 80 80 gives 5 << 18 = 0x140000. UTF-16 passes unpaired
    // surrogates on as they are, and UTF-32 takes any four bytes.
    const DecodeCase cases[] = {
        {"utf16be pair joins", TextEncoding::utf16BigEndian(), {0xD8, 0x3D, 0xDE, 0x00}, {0x1F600}},
        {"utf16le pair joins", TextEncoding::utf16LittleEndian(), {0x3D, 0xD8, 0x00, 0xDE}, {0x1F600}},
        {"utf16 high then no low", TextEncoding::utf16BigEndian(), {0xD8, 0x3D, 0x00, 0x41}, {0xD83D, 0x41}},
        {"utf16 high at the end", TextEncoding::utf16BigEndian(), {0xD8, 0x3D}, {0xD83D}},
        {"utf16 lone low passes", TextEncoding::utf16BigEndian(), {0xDC, 0x00, 0x00, 0x41}, {0xDC00, 0x41}},
        {"utf16 two highs", TextEncoding::utf16BigEndian(), {0xD8, 0x00, 0xDB, 0xFF}, {0xD800, 0xDBFF}},
        {"utf8 overlong accepted", TextEncoding::utf8(), {0xC0, 0x80}, {0x00}},
        {"utf8 surrogate accepted", TextEncoding::utf8(), {0xED, 0xA0, 0x80}, {0xD800}},
        {"utf8 beyond unicode accepted", TextEncoding::utf8(), {0xF5, 0x80, 0x80, 0x80}, {0x140000}},
        {"utf32 unchecked", TextEncoding::utf32LittleEndian(), {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFFFFFF}},
        {"safe ascii high byte", safeASCIIEncoding(), {0xE9, 0x41}, {'?', 'A'}},
        {"latin1 high byte", TextEncoding::latin1(), {0xE9}, {0xE9}},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(decodeAll(c.encoding, c.bytes), c.codePoints) << c.name;

    // The decoder must read the second unit to learn that it is no low surrogate. It then returns
    // both from one call, with extra set to 1, instead of putting the unit back.
    const Bytes unpaired = {0xD8, 0x3D, 0x00, 0x41};
    MemoryInputStream in(unpaired.data(), unpaired.size());
    const DecodedCharacter character = TextEncoding::utf16BigEndian().decode(in);
    EXPECT_EQ(character.first, 0xD83Du);
    EXPECT_EQ(character.second, 0x41u);
    EXPECT_EQ(character.extra, 1);
}

TEST(TextEncodingTest, MalformedInputRaisesTextDecodingException) {
    struct Case {
        const char* name;
        const TextEncoding& encoding;
        Bytes bytes;
        const char* message;
        size_t consumed;
    };
    // The consumed count fixes where the stream stands after the failure. All continuation bytes
    // are read before any is checked, so E2 41 41 uses 3 bytes although the second is already
    // wrong, and F0 41 80 80 leaves 7A unread. A bad lead byte uses only itself.
    const Case cases[] = {
        {"utf8 cut after lead", TextEncoding::utf8(), {0xC3}, "Unexpected end of string", 1},
        {"utf8 cut in four-byte", TextEncoding::utf8(), {0xF0, 0x9F, 0x98}, "Unexpected end of string", 3},
        {"utf8 lone continuation", TextEncoding::utf8(), {0x80}, "Invalid UTF8 encoding", 1},
        {"utf8 lead F8", TextEncoding::utf8(), {0xF8, 0x80}, "Invalid UTF8 encoding", 1},
        {"utf8 lead FF", TextEncoding::utf8(), {0xFF}, "Invalid UTF8 encoding", 1},
        {"utf8 bad continuation of two", TextEncoding::utf8(), {0xC3, 0x41}, "Invalid UTF8 encoding", 2},
        {"utf8 three read before check", TextEncoding::utf8(), {0xE2, 0x41, 0x41}, "Invalid UTF8 encoding", 3},
        {"utf8 four read before check",
         TextEncoding::utf8(),
         {0xF0, 0x41, 0x80, 0x80, 0x7A},
         "Invalid UTF8 encoding",
         4},
        {"ascii high byte", TextEncoding::ascii(), {0xE9}, "Invalid ASCII byte: e9", 1},
        {"ascii 80", TextEncoding::ascii(), {0x80}, "Invalid ASCII byte: 80", 1},
    };
    for (const Case& c : cases) {
        MemoryInputStream in(c.bytes.data(), c.bytes.size());
        try {
            c.encoding.decode(in);
            ADD_FAILURE() << "no exception: " << c.name;
        } catch (const TextDecodingException& e) {
            EXPECT_EQ(e.getMessage(), String(c.message)) << c.name;
        }
        // Checked after the exception, as a caller that catches it and reads on starts from this
        // position.
        EXPECT_EQ(in.getPosition(), c.consumed) << c.name;
    }
}

TEST(TextEncodingTest, EndBeforeTheFirstByteRaisesEOSException) {
    // An end before the first byte means there is no more text, so it raises EOSException. A UTF-8
    // character cut after its lead byte raises TextDecodingException instead, which lets a caller
    // tell the two apart.
    const TextEncoding* encodings[] = {&TextEncoding::utf8(),           &TextEncoding::latin1(),
                                       &TextEncoding::ascii(),          &safeASCIIEncoding(),
                                       &extendedASCIIEncoding(),        &TextEncoding::utf16LittleEndian(),
                                       &TextEncoding::utf16BigEndian(), &TextEncoding::utf32LittleEndian(),
                                       &utf32BigEndianEncoding()};
    for (const TextEncoding* encoding : encodings) {
        MemoryInputStream in(nullptr, 0);
        EXPECT_THROW(encoding->decode(in), EOSException);
    }
    // A unit cut in half is an end of stream too, not malformed text.
    const Bytes half = {0x00};
    MemoryInputStream in(half.data(), half.size());
    // UTF-16 needs two bytes per unit and only one is there.
    EXPECT_THROW(TextEncoding::utf16BigEndian().decode(in), EOSException);
}

TEST(TextEncodingTest, DecodeWithCountDropsZerosAndStopsAtTheEnd) {
    const Bytes bytes = {'a', 0, 'b', 'c'};
    struct Case {
        int count;
        const char* expected;
    };
    // The count is of characters kept: with 2 the zero is skipped without being counted and the
    // result is "ab". A count beyond the end returns what there is, with no exception.
    const Case cases[] = {{-1, "abc"}, {0, ""}, {1, "a"}, {2, "ab"}, {10, "abc"}};
    for (const Case& c : cases) {
        MemoryInputStream in(bytes.data(), bytes.size());
        EXPECT_EQ(TextEncoding::utf8().decode(in, c.count), String(c.expected)) << c.count;
    }
    // An empty stream gives an empty string here, whereas decoding a single character from it
    // throws.
    MemoryInputStream empty(nullptr, 0);
    EXPECT_TRUE(TextEncoding::utf8().decode(empty, -1).isEmpty());
}

TEST(TextEncodingTest, DecodeWithCountSpansSeveralBlocks) {
    // Each code point from 0x4E00 to 0x4FF3 takes three UTF-8 bytes, so the input is 30000 bytes
    // long. The values repeat every 500, so a lost or doubled character would shift the rest and
    // show up.
    std::vector<char32> codePoints;
    for (int i = 0; i < 10000; ++i)
        codePoints.push_back(0x4E00 + static_cast<char32>(i % 500));
    const Bytes bytes = encodeAll(TextEncoding::utf8(), codePoints);
    MemoryInputStream all(bytes.data(), bytes.size());
    EXPECT_EQ(TextEncoding::utf8().decode(all, -1), fromCodePoints(codePoints));
    MemoryInputStream some(bytes.data(), bytes.size());
    const String first = TextEncoding::utf8().decode(some, 4097);
    EXPECT_EQ(first, fromCodePoints(std::vector<char32>(codePoints.begin(), codePoints.begin() + 4097)));
    // The position must be exactly 4097 * 3 = 12291: the decode may not read ahead, because the
    // bytes after the text belong to the next reader.
    EXPECT_EQ(some.getPosition(), 4097u * 3);
}

TEST(TextEncodingTest, DecodeWithCountPropagatesMalformedInput) {
    // Reaching the end is normal with a count of -1, but malformed bytes still throw, and the 'a'
    // decoded before them is not returned.
    const Bytes bytes = {'a', 0x80};
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_THROW(TextEncoding::utf8().decode(in, -1), TextDecodingException);
}

TEST(TextEncodingTest, DecodeUntilStopsAtTerminatorZeroLimitOrEnd) {
    struct Case {
        const char* name;
        Bytes bytes;
        char32 terminator;
        int maxCharacters;
        const char* expected;
        size_t consumed;
    };
    // A terminator or a zero is consumed but left out of the text, so "ab" and its line feed use 3
    // bytes. The limit is tested before the next read: a limit of 2 leaves 'c' in the stream, and
    // a limit of 0 reads nothing at all.
    const Case cases[] = {
        {"zero ends", {'a', 0, 'b'}, '\n', -1, "a", 2},
        {"terminator ends", {'a', 'b', '\n', 'c'}, '\n', -1, "ab", 3},
        {"limit ends", {'a', 'b', 'c'}, '\n', 2, "ab", 2},
        {"limit zero", {'a'}, '\n', 0, "", 0},
        {"end ends", {'a', 'b'}, '\n', -1, "ab", 2},
        {"terminator first", {'\n', 'a'}, '\n', -1, "", 1},
    };
    for (const Case& c : cases) {
        MemoryInputStream in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(TextEncoding::utf8().decodeUntil(in, c.terminator, c.maxCharacters), String(c.expected)) << c.name;
        EXPECT_EQ(in.getPosition(), c.consumed) << c.name;
    }
}

TEST(TextEncodingTest, DecodeUntilDropsTheRestOfATerminatingCharacter) {
    // An unpaired high surrogate followed by a line feed: the surrogate is kept, the line feed ends the text.
    const Bytes bytes = {0xD8, 0x3D, 0x00, 0x0A, 0x00, 0x41};
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_EQ(TextEncoding::utf16BigEndian().decodeUntil(in, '\n', -1), fromCodePoints({0xD83D}));
    // The surrogate and the line feed came from one decode call of four bytes; the 'A' after them
    // is still unread.
    EXPECT_EQ(in.getPosition(), 4u);
    // A terminator as the first of the pair drops the second.
    const Bytes second = {0xD8, 0x3D, 0x00, 0x41};
    MemoryInputStream in2(second.data(), second.size());
    EXPECT_TRUE(TextEncoding::utf16BigEndian().decodeUntil(in2, 0xD83D, -1).isEmpty());
    // Both units were consumed, so 0x41 is lost to whoever reads the stream next.
    EXPECT_EQ(in2.getPosition(), 4u);
}

TEST(TextEncodingTest, EncodesCTextAsUtf8) {
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    // C text is decoded as UTF-8 first, whatever the target encoding, and then written in the
    // target's form.
    TextEncoding::utf16BigEndian().encode("a\xE2\x82\xAC", out);
    EXPECT_EQ(bytes, (Bytes{0x00, 0x61, 0x20, 0xAC}));
    // The same rule makes a stray 0x80 a decoding error although the call encodes. The vector is
    // cleared afterwards, since it still holds the bytes of the first call and the next check
    // expects none.
    EXPECT_THROW(TextEncoding::utf16BigEndian().encode("a\x80", out), TextDecodingException);
    bytes.clear();
    TextEncoding::utf8().encode(String(), out);
    EXPECT_TRUE(bytes.empty());
}

TEST(TextEncodingTest, SizesPerEncoding) {
    struct Case {
        const char* name;
        const TextEncoding& encoding;
        int minBytes;
        int sizing;
        // An untyped pointer, because the width of a text unit depends on the encoding.
        const void* text;
        size_t byteLength;
    };
    // byteLength counts bytes up to a terminator of the encoding's unit width, without the
    // terminator: three UTF-16 units give 6, and the two-byte C3 A9 makes "ab" plus one character
    // 4. The sizing factor is not the minimum size per character; UTF-8 and Latin-1 both have 1
    // and 4.
    const Case cases[] = {
        {"utf8", TextEncoding::utf8(), 1, 4, "ab\xC3\xA9", 4},
        {"latin1", TextEncoding::latin1(), 1, 4, "abc", 3},
        {"ascii", TextEncoding::ascii(), 1, 1, "", 0},
        {"safe ascii", safeASCIIEncoding(), 1, 1, "a", 1},
        {"extended ascii", extendedASCIIEncoding(), 1, 1, "ab", 2},
        {"utf16le", TextEncoding::utf16LittleEndian(), 2, 2, u"ab\u20AC", 6},
        {"utf16be", TextEncoding::utf16BigEndian(), 2, 2, u"", 0},
        {"utf32le", TextEncoding::utf32LittleEndian(), 4, 4, U"ab", 8},
        {"utf32be", utf32BigEndianEncoding(), 4, 4, U"\U0001F600", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoding.minBytesPerCharacter(), c.minBytes) << c.name;
        EXPECT_EQ(c.encoding.sizingFactor(), c.sizing) << c.name;
        EXPECT_EQ(c.encoding.byteLength(c.text), c.byteLength) << c.name;
    }
}

TEST(TextEncodingTest, InstancesHaveTheirByteOrders) {
    EXPECT_EQ(static_cast<const UTF16Encoding&>(TextEncoding::utf16BigEndian()).getEndianMode(), BigEndian);
    EXPECT_EQ(static_cast<const UTF16Encoding&>(TextEncoding::utf16LittleEndian()).getEndianMode(), LittleEndian);
    EXPECT_EQ(static_cast<const UTF32Encoding&>(TextEncoding::utf32LittleEndian()).getEndianMode(), LittleEndian);
    EXPECT_EQ(static_cast<const UTF32Encoding&>(utf32BigEndianEncoding()).getEndianMode(), BigEndian);
    // A dynamic_cast to a pointer gives null for a wrong type, so these lines check the concrete
    // class behind each accessor.
    EXPECT_NE(dynamic_cast<const UTF8Encoding*>(&TextEncoding::utf8()), nullptr);
    EXPECT_NE(dynamic_cast<const Latin1Encoding*>(&TextEncoding::latin1()), nullptr);
    EXPECT_NE(dynamic_cast<const ASCIIEncoding*>(&TextEncoding::ascii()), nullptr);
    // A temporary works like the shared instance.
    Bytes bytes;
    // The stream is LittleEndian on purpose: the bytes must still come out in the big-endian order
    // of the encoding.
    VectorOutputStream out(&bytes, LittleEndian);
    UTF16Encoding(BigEndian).encode(char32(0x1F600), out);
    EXPECT_EQ(bytes, (Bytes{0xD8, 0x3D, 0xDE, 0x00}));
}

} // namespace
} // namespace base::core
