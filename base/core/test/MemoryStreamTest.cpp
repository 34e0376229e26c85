#include "base/core/MemoryStreams.h"

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<uint8>;

String fromCodePoints(const std::vector<char32>& codePoints) {
    StringBuilder builder;
    builder.append(codePoints.data(), static_cast<int32>(codePoints.size()));
    return String(builder);
}

TEST(MemoryStreamTest, VectorStreamsRoundTripInTheirByteOrder) {
    for (EndianMode mode : {BigEndian, LittleEndian}) {
        Bytes bytes = {0xAA};
        VectorOutputStream out(&bytes, mode);
        EXPECT_EQ(out.getEndianMode(), mode);
        EXPECT_EQ(&out.getTextEncoding(), &TextEncoding::utf8());
        out.writeInt32(0x01020304);
        out.writeByte(0x55);
        out.writeString(String("\xC3\xA9t\xC3\xA9"));
        out.writeDouble(-2.5);
        EXPECT_EQ(bytes[1], mode == BigEndian ? 0x01 : 0x04); // appended after what was there

        VectorInputStream in(&bytes, mode);
        EXPECT_EQ(in.readByte(), 0xAA);
        EXPECT_EQ(in.readInt32(), 0x01020304);
        EXPECT_EQ(in.readByte(), 0x55);
        EXPECT_EQ(in.readString(), String("\xC3\xA9t\xC3\xA9"));
        EXPECT_EQ(in.readDouble(), -2.5);
        EXPECT_EQ(in.getPosition(), bytes.size());
        uint8 byte;
        EXPECT_EQ(in.read(&byte, 1), 0u);
    }
    const Bytes bytes = {1, 2};
    VectorInputStream defaultOrder(&bytes);
    EXPECT_EQ(defaultOrder.getEndianMode(), BigEndian);
    EXPECT_EQ(defaultOrder.readInt16(), 0x0102);
}

TEST(MemoryStreamTest, VectorInputReadsPartially) {
    const Bytes bytes = {1, 2, 3};
    VectorInputStream in(&bytes);
    uint8 buffer[8] = {};
    EXPECT_EQ(in.read(buffer, 2), 2u);
    EXPECT_EQ(in.read(buffer, 8), 1u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(in.read(buffer, 8), 0u);
}

TEST(MemoryStreamTest, VectorOutputGrowsGeometrically) {
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    size_t reallocations = 0;
    size_t capacity = bytes.capacity();
    for (int i = 0; i < 10000; ++i) {
        out.writeInt32(i);
        if (bytes.capacity() != capacity) {
            ++reallocations;
            capacity = bytes.capacity();
        }
    }
    EXPECT_EQ(bytes.size(), 40000u);
    EXPECT_LT(reallocations, 40u);
}

TEST(MemoryStreamTest, MemoryOutputWritesAllOrNothing) {
    uint8 memory[8] = {};
    MemoryOutputStream out(memory, sizeof memory);
    EXPECT_EQ(out.getEndianMode(), BigEndian);
    for (int i = 0; i < 8; ++i)
        out.writeByte(static_cast<uint8>(i + 1));
    try {
        out.writeByte(9);
        ADD_FAILURE() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage(), String("End of valid memory area reached"));
    }
    EXPECT_EQ(out.getPosition(), 8u);

    struct Case {
        size_t start;
        size_t length;
        bool fits;
    };
    const Case cases[] = {{4, 5, false}, {4, 4, true}, {0, 8, true}, {0, 9, false}, {8, 0, true}, {3, 1, true}};
    for (const Case& c : cases) {
        uint8 target[8] = {};
        MemoryOutputStream stream(target, sizeof target);
        const uint8 fill[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        stream.write(fill, c.start);
        if (c.fits) {
            stream.write(fill, c.length);
            EXPECT_EQ(stream.getPosition(), c.start + c.length);
        } else {
            EXPECT_THROW(stream.write(fill, c.length), IOException);
            EXPECT_EQ(stream.getPosition(), c.start);
            for (size_t i = c.start; i < sizeof target; ++i)
                EXPECT_EQ(target[i], 0) << "byte " << i << " written by a refused write";
        }
    }
}

TEST(MemoryStreamTest, MemoryOutputTypedWriteThatDoesNotFitLeavesThePosition) {
    uint8 memory[6] = {};
    MemoryOutputStream out(memory, sizeof memory, &TextEncoding::latin1());
    EXPECT_EQ(&out.getTextEncoding(), &TextEncoding::latin1());
    out.writeInt32(0x01020304);
    EXPECT_THROW(out.writeInt32(5), IOException);
    EXPECT_EQ(out.getPosition(), 4u);
    out.writeInt16(0x0506);
    EXPECT_EQ(Bytes(memory, memory + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(MemoryStreamTest, MemoryInputReadsToTheEnd) {
    const uint8 memory[] = {0x00, 0x00, 0x00, 0x02, 'h', 'i', 0xC3, 0xA9};
    MemoryInputStream in(memory, sizeof memory);
    EXPECT_EQ(in.getEndianMode(), BigEndian);
    EXPECT_EQ(&in.getTextEncoding(), &TextEncoding::utf8());
    EXPECT_EQ(in.available(), 8u);
    EXPECT_FALSE(in.isAtEnd());
    EXPECT_EQ(in.readString(), String("hi"));
    EXPECT_EQ(in.available(), 2u);
    EXPECT_EQ(in.readChar().first, 0xE9u);
    EXPECT_TRUE(in.isAtEnd());
    uint8 byte;
    EXPECT_EQ(in.read(&byte, 1), 0u);
    EXPECT_THROW(in.readByte(), EOSException);

    MemoryInputStream latin(memory + 6, 2, &TextEncoding::latin1());
    EXPECT_EQ(latin.readCharacters(-1), String("\xC3\x83\xC2\xA9"));
}

TEST(MemoryStreamTest, MemoryInputWorksUnderASmartPtr) {
    const uint8 memory[] = {7};
    SmartPtr<InputStream> in(new MemoryInputStream(memory, 1));
    EXPECT_EQ(in->readByte(), 7);
    EXPECT_THROW(in->readByte(), EOSException);
}

TEST(MemoryStreamTest, StdStringOutputAppendsBytes) {
    std::string text = "x";
    StdStringOutputStream out(&text);
    EXPECT_EQ(out.getEndianMode(), BigEndian);
    out.write(String("\xE2\x82\xAC"));
    out.writeInt16(0x4142);
    out.writeLine("!");
    EXPECT_EQ(text, "x\xE2\x82\xAC"
                    "AB!\n");
}

TEST(MemoryStreamTest, StringOutputJoinsByteGroupsMostSignificantFirst) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<char32> text;
    };
    const Case cases[] = {
        {"one group", {0, 0, 0, 0x41}, {0x41}},
        {"incomplete group", {0, 0, 0}, {}},
        {"two groups and a bit", {0, 0, 0, 0x41, 0, 1, 0xF6, 0, 0}, {0x41, 0x1F600}},
        {"unchecked", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        StringOutputStream out;
        out.write(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out.toString(), fromCodePoints(c.text)) << c.name;
    }
    // Single bytes and typed writes form the same groups.
    StringOutputStream out;
    out.writeByte(0);
    out.writeByte(0);
    out.writeInt16(0x0042);
    out.writeInt32(0x1F600);
    EXPECT_EQ(out.toString(), fromCodePoints({0x42, 0x1F600}));
}

TEST(MemoryStreamTest, StringOutputTextBypassesTheEncoding) {
    StringOutputStream out;
    EXPECT_EQ(&out.getTextEncoding(), &TextEncoding::utf32LittleEndian());
    EXPECT_EQ(out.getEndianMode(), BigEndian);
    EXPECT_TRUE(out.toString().isEmpty());
    StringBuilder builder("b\xC3\xA9");
    out.write(String("a"));
    out.write(char32(0x1F600));
    out.write("\xE2\x82\xAC");
    out.write(builder);
    out.write(String("x"), TextEncoding::ascii());
    out.write(char32(0xE9), TextEncoding::ascii()); // would raise if the encoding were used
    out.writeLine("z");
    out.writeLine(String("y"));
    out.writeLine();
    out.close();
    EXPECT_EQ(out.toString(), String("a\xF0\x9F\x98\x80\xE2\x82\xAC"
                                     "b\xC3\xA9x\xC3\xA9z\ny\n\n"));
}

TEST(MemoryStreamTest, StringInputDeliversBigEndianGroups) {
    StringInputStream in(String("A"));
    EXPECT_EQ(&in.getTextEncoding(), &TextEncoding::utf32LittleEndian());
    EXPECT_EQ(in.getEndianMode(), BigEndian);
    EXPECT_EQ(in.available(), 4u);
    for (uint8 expected : {0x00, 0x00, 0x00, 0x41})
        EXPECT_EQ(in.readByte(), expected);
    EXPECT_THROW(in.readByte(), EOSException);
    uint8 buffer[4];
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0u);

    StringInputStream emoji(fromCodePoints({0x1F600, 0x42}));
    uint8 bytes[8] = {};
    EXPECT_EQ(emoji.read(bytes, 3), 3u);
    EXPECT_EQ(emoji.read(bytes + 3, 8), 5u);
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0, 1, 0xF6, 0, 0, 0, 0, 0x42}));

    StringInputStream typed(fromCodePoints({0x1F600}));
    EXPECT_EQ(typed.readInt32(), 0x1F600);
}

TEST(MemoryStreamTest, StringInputCharactersIgnoreTheEncoding) {
    StringInputStream in(fromCodePoints({0x1F600, 0xE9, 'a'}));
    EXPECT_EQ(in.readChar().first, 0x1F600u);
    const DecodedCharacter second = in.readChar(TextEncoding::ascii());
    EXPECT_EQ(second.first, 0xE9u);
    EXPECT_EQ(second.extra, 0);
    EXPECT_EQ(in.readChar().first, u'a');
    EXPECT_THROW(in.readChar(), EOSException);
}

TEST(MemoryStreamTest, StringInputTextReadsKeepTheCodePoints) {
    const String text = fromCodePoints({'a', 0x1F600, '\r', '\n', 0xE9, 0, 'b', '\n', 'c'});
    StringInputStream lines(text);
    EXPECT_EQ(lines.readLine(), fromCodePoints({'a', 0x1F600, '\r'}));
    EXPECT_EQ(lines.readLine(), fromCodePoints({0xE9})); // the 0 ends the text
    EXPECT_EQ(lines.readLine(), String("b"));
    EXPECT_EQ(lines.readLine(), String("c"));
    EXPECT_TRUE(lines.readLine().isEmpty());
    StringInputStream all(text);
    EXPECT_EQ(all.readCharacters(-1), fromCodePoints({'a', 0x1F600, '\r', '\n', 0xE9, 'b', '\n', 'c'}));
    StringInputStream some(text);
    EXPECT_EQ(some.readCharacters(TextEncoding::ascii(), 2), fromCodePoints({'a', 0x1F600}));
    EXPECT_EQ(some.readText(0x0A, 5), fromCodePoints({'\r'}));
}

TEST(MemoryStreamTest, StringStreamsRoundTripAString) {
    const String text = fromCodePoints({'h', 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 0xD800});
    StringOutputStream out;
    out.write(text);
    StringInputStream in(out.toString());
    EXPECT_EQ(in.readCharacters(-1), text);
}

} // namespace
} // namespace base::core
