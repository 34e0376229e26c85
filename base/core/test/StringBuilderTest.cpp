/*
 * Checks what StringBuilder writes and how its buffer grows: inline and heap storage, number and
 * hex formats, decoded byte input and edits in place. Results are mostly compared as UTF-8 through
 * text(), which goes by way of a String, so these tests rely on String's encoding as well.
 * Capacity and the terminating zero are read from the builder itself, because a String would not
 * show them.
 */
#include "base/core/StringBuilder.h"
#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace base::core;

namespace {

/// The builder's text as UTF-8.
std::string text(const StringBuilder& builder) {
    return String(builder).toStdString();
}

} // namespace

TEST(StringBuilderTest, StaysInlineUpTo127AndGrowsTo512) {
    StringBuilder builder;
    for (int32 i = 0; i < 127; ++i)
        builder.append(static_cast<char32>('a' + i % 26));
    EXPECT_FALSE(builder.isOnHeap());
    EXPECT_EQ(builder.capacity(), 128);
    // The terminating zero takes the last of the 128 inline slots, so 127 characters are the most
    // that fit.
    EXPECT_EQ(builder.data()[127], 0u);

    // One more character leaves no slot for the terminator and moves the text to the heap; the
    // checks at 126 and 127 show that the old text came along and the new character follows it.
    builder.append(char32{'!'});
    EXPECT_TRUE(builder.isOnHeap());
    EXPECT_EQ(builder.capacity(), 512);
    EXPECT_EQ(builder.length(), 128);
    EXPECT_EQ(builder.data()[126], static_cast<char32>('a' + 126 % 26));
    EXPECT_EQ(builder.data()[127], char32{'!'});
    EXPECT_EQ(builder.data()[128], 0u);

    // A heap builder grows by four times its capacity when that beats twice the need.
    while (builder.length() < 511)
        builder.append(char32{'x'});
    EXPECT_EQ(builder.capacity(), 512);
    // The 512th character plus its terminator no longer fits in 512. Four times 512 is 2048, which
    // beats twice the need.
    builder.append(char32{'y'});
    EXPECT_EQ(builder.capacity(), 2048);
    EXPECT_EQ(builder.data()[127], char32{'!'});
    EXPECT_EQ(builder.data()[511], char32{'y'});
}

TEST(StringBuilderTest, BulkAppendGrowsToTwiceTheNeed) {
    std::u32string block(1000, U'z');
    StringBuilder builder;
    builder.append(reinterpret_cast<const char32*>(block.data()), static_cast<int32>(block.size()));
    // Twice the 1000 characters wins here, since four times the inline 128 is only 512.
    EXPECT_EQ(builder.capacity(), 2000);
    EXPECT_EQ(builder.length(), 1000);
    EXPECT_EQ(String(builder).length(), 1000);

    // A negative count appends nothing and does not fail.
    StringBuilder none;
    none.append(reinterpret_cast<const char32*>(block.data()), -3);
    EXPECT_TRUE(none.isEmpty());
}

TEST(StringBuilderTest, DoubleFormats) {
    struct Case {
        double value;
        const char* expected;
    };
    // Values have six significant digits, and ".0" is added when the digits show neither a point
    // nor an exponent: 100000 becomes "100000.0", while "1e+06" stays. Infinity has neither, hence
    // "inf.0".
    const Case cases[] = {
        {3.0, "3.0"},
        {0.5, "0.5"},
        {1e20, "1e+20"},
        {-2.5, "-2.5"},
        {100000.0, "100000.0"},
        {1e6, "1e+06"},
        {0.0001, "0.0001"},
        {1e-5, "1e-05"},
        {1.0 / 3.0, "0.333333"},
        {0.0, "0.0"},
        {123456789.0, "1.23457e+08"},
        {std::numeric_limits<double>::infinity(), "inf.0"},
        {-std::numeric_limits<double>::infinity(), "-inf.0"},
    };
    for (const Case& c : cases) {
        StringBuilder builder;
        builder << c.value;
        EXPECT_EQ(text(builder), c.expected);
    }
    // As a double 0.1f is about 0.100000001; six digits round that away.
    StringBuilder builder;
    builder << 0.1f << ' ' << 2.0f;
    EXPECT_EQ(text(builder), "0.1 2.0");
}

TEST(StringBuilderTest, IntegerFormats) {
    StringBuilder builder;
    builder << int32{-5} << ' ' << std::numeric_limits<int32>::min() << ' ';
    // In radix 16 a negative int32 shows its 32-bit pattern, so -1 gives ffffffff; radix 10 keeps
    // the sign.
    builder.append(int32{255}, 16).append(' ').append(int32{-1}, 16).append(' ').append(int32{-1}, 10).append(' ');
    builder << std::numeric_limits<int64>::min() << ' ' << std::numeric_limits<uint64>::max() << ' ';
    builder.append(uint64{0xdeadbeef}, 16);
    EXPECT_EQ(text(builder), "-5 -2147483648 ff ffffffff -1 -9223372036854775808 18446744073709551615 deadbeef");
}

TEST(StringBuilderTest, HexFormats) {
    struct Case {
        uint64 value;
        int32 byteCount;
        const char* expected;
    };
    // The count is in bytes, two digits each, taken from the low end: 0x1234 with 1 gives 0x34. A
    // count of 9 pads with zeros beyond the value's eight bytes, and zero or less leaves the bare
    // prefix.
    const Case cases[] = {
        {31, 4, "0x0000001f"},
        {0x1234, 1, "0x34"},
        {0xabcdef, 0, "0x"},
        {5, -2, "0x"},
        {0xffffffffffffffffu, 8, "0xffffffffffffffff"},
        {1, 9, "0x000000000000000001"},
    };
    for (const Case& c : cases) {
        StringBuilder builder;
        builder.appendHex(c.value, c.byteCount);
        EXPECT_EQ(text(builder), c.expected);
    }
    // Without a count the argument's type sets the width: 8 digits for uint32, 16 for uint64 and
    // for a pointer.
    StringBuilder builder;
    builder.appendHex(uint32{0xab}).append(' ').appendHex(uint64{0xab}).append(' ');
    builder.appendHex(reinterpret_cast<const void*>(std::uintptr_t{0x10}));
    EXPECT_EQ(text(builder), "0x000000ab 0x00000000000000ab 0x0000000000000010");
}

TEST(StringBuilderTest, TextAndValues) {
    StringBuilder builder("start:");
    builder << 'a' << char32{0x20ac} << String("-s-") << "\xc3\xa9" << std::string("|") << true << ',' << false;
    builder.appendLine(String("x")).appendLine().append(static_cast<const Object*>(nullptr));
    // The two UTF-16 units are one surrogate pair and join into U+1F600, the last four bytes of
    // the expected text.
    builder.append(L"w").append(u"\xd83d\xde00", 2);
    EXPECT_EQ(text(builder), "start:a\xe2\x82\xac-s-\xc3\xa9|true,falsex\n\nnullw\xf0\x9f\x98\x80");

    Object object;
    StringBuilder described;
    described << &object;
    EXPECT_EQ(String(described), object.toString());
}

TEST(StringBuilderTest, ByteAppendStopsAtDecodedZero) {
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    StringBuilder builder;
    builder.append(bytes, sizeof(bytes), TextEncoding::utf8());
    EXPECT_EQ(text(builder), "ab");
    EXPECT_EQ(builder.length(), 2);
}

TEST(StringBuilderTest, ByteAppendFailureKeepsWhatCameBefore) {
    // The byte 0x80 can't start a UTF-8 character. The throw does not roll back, so a caller that
    // catches it still has "ok" in the builder.
    const char bytes[] = {'o', 'k', '\x80', 'z'};
    StringBuilder builder;
    EXPECT_THROW(builder.append(bytes, sizeof(bytes), TextEncoding::utf8()), TextDecodingException);
    EXPECT_EQ(text(builder), "ok");
}

TEST(StringBuilderTest, EditingOperations) {
    StringBuilder builder("a-b-c");
    builder.replace('-', '+');
    EXPECT_EQ(text(builder), "a+b+c");
    EXPECT_EQ(builder.lastIndexOf('+'), 3);
    EXPECT_EQ(builder.lastIndexOf('x'), String::NOT_FOUND);
    EXPECT_EQ(builder.sizeWithTerminator(), 6);
    builder.setLength(2);
    EXPECT_EQ(text(builder), "a+");
    // The length is 2 here, so the argument is the total length wanted and not an addition: 127
    // still fits beside the terminator, 128 does not.
    EXPECT_FALSE(builder.needsGrowth(127));
    EXPECT_TRUE(builder.needsGrowth(128));

    // Index 2 lies just past the text, so the character counts only once setLength(3) takes it in.
    builder.data()[2] = 'q';
    builder.setLength(3);
    EXPECT_EQ(text(builder), "a+q");

    builder.clear();
    EXPECT_TRUE(builder.isEmpty());
    EXPECT_EQ(builder.data()[0], 0u);
    EXPECT_TRUE(String(builder).isEmpty());
}
