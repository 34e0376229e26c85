/*
 * Pins down how the stream classes turn integers, floats, bools, strings and text into bytes and
 * back, mostly by comparing exact byte sequences. Writes go into a vector or a recording stream.
 * Reads come from a vector or from a stream that hands out short pieces and logs each request, so
 * the loops around read() become observable. Tables of cases drive the larger tests, and a fresh
 * stream per case keeps positions and counters from leaking between them. Further tests cover what
 * happens at the end of the data, on malformed input, and when streams wrap or override one
 * another.
 */
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<uint8>;

// Takes its argument by value, so the caller's big-endian bytes stay intact while the
// little-endian form is derived from a copy.
Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Lets the cases state text as code points, independent of any byte encoding. The length is
// narrowed to int32, so the vector must not hold more elements than that can count.
String fromCodePoints(const std::vector<char32>& codePoints) {
    StringBuilder builder;
    builder.append(codePoints.data(), static_cast<int32>(codePoints.size()));
    return String(builder);
}

/// Hands out at most `mChunk` bytes per read and records every request, to show the loops around read().
class ChunkedInputStream : public AbstractInputStream {
public:
    // The null encoding selects the default, which StreamsDefaultToUtf8 checks to be UTF-8. A
    // chunk of 0 would make each read return 0 and so look like the end of the data.
    ChunkedInputStream(Bytes bytes, size_t chunk, EndianMode mode = BigEndian)
        : AbstractInputStream(nullptr, mode), mBytes(std::move(bytes)), mChunk(chunk) {}

    // Logs the size as asked, before clamping, so tests see what the caller wanted and not what it
    // got. With 8 bytes and a chunk of 3, a request for 4 returns 3, and the caller has to ask
    // again for the last one. At the end the result is 0.
    size_t read(void* buffer, size_t size) override {
        mRequests.push_back(size);
        const size_t count = std::min({size, mChunk, mBytes.size() - mPosition});
        // An empty vector may have a null data(), and memcpy must not be given null pointers even
        // for zero bytes.
        if (count > 0)
            std::memcpy(buffer, mBytes.data() + mPosition, count);
        mPosition += count;
        return count;
    }
    // Counts all the bytes left, not just what the next read would hand out under mChunk.
    size_t available() override { return mBytes.size() - mPosition; }
    void close() override { ++mCloses; }

    size_t position() const { return mPosition; }
    const std::vector<size_t>& requests() const { return mRequests; }
    int closes() const { return mCloses; }

private:
    Bytes mBytes;
    // Upper limit for a single read, whatever size is requested.
    size_t mChunk;
    size_t mPosition = 0;
    // Requested sizes in call order, including requests that were served short or hit the end.
    std::vector<size_t> mRequests;
    int mCloses = 0;
};

/// Collects bytes and counts flush() and close().
class RecordingOutputStream : public OutputStream {
public:
    explicit RecordingOutputStream(EndianMode mode) : OutputStream(nullptr, mode) {}

    using OutputStream::write;
    // Every byte that reaches the target passes through here. Declaring this overload hides the
    // base class's other write() forms, which is why the using-declaration is needed for calls
    // such as write("ab").
    void write(const void* data, size_t length) override {
        const uint8* bytes = static_cast<const uint8*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + length);
    }
    // Counted and not just ignored, so a test can tell that destroying a wrapper adds no further
    // flush.
    void flush() override { ++mFlushes; }
    void close() override { ++mCloses; }

    Bytes mBytes;
    int mFlushes = 0;
    int mCloses = 0;
};

/// One typed value: how to write it in each order, how to read it back, and its big-endian bytes.
struct TypedCase {
    const char* name;
    // Only this order is spelled out; the little-endian expectation is its reversal, which works
    // because each case is a single value.
    Bytes bigEndian;
    std::function<void(OutputStream&, int form)> write;
    // Reads one value in the given form and tells whether it equals the written one bit for bit.
    std::function<bool(InputStream&, int form)> readMatches;
};

// Forms: 0 stream's default order, 1 explicit mode, 2 named order (BigEndian/LittleEndian operation).
template <class T>
TypedCase typedCase(const char* name, T value, Bytes bigEndian, void (OutputStream::*writeDefault)(T),
                    void (OutputStream::*writeMode)(T, EndianMode), void (OutputStream::*writeBig)(T),
                    void (OutputStream::*writeLittle)(T), T (InputStream::*readDefault)(),
                    T (InputStream::*readMode)(EndianMode), T (InputStream::*readBig)(),
                    T (InputStream::*readLittle)()) {
    // Both lambdas capture by copy, so the value and the member pointers remain valid after this
    // function has returned.
    return TypedCase{name, std::move(bigEndian),
                     [=](OutputStream& out, int form) {
                         // Forms 1 and 2 pick the stream's own order explicitly, so all three
                         // forms must yield the same bytes for a given stream.
                         if (form == 0)
                             (out.*writeDefault)(value);
                         else if (form == 1)
                             (out.*writeMode)(value, out.getEndianMode());
                         else
                             (out.getEndianMode() == BigEndian ? (out.*writeBig)(value) : (out.*writeLittle)(value));
                     },
                     [=](InputStream& in, int form) {
                         T read;
                         if (form == 0)
                             read = (in.*readDefault)();
                         else if (form == 1)
                             read = (in.*readMode)(in.getEndianMode());
                         else
                             read = in.getEndianMode() == BigEndian ? (in.*readBig)() : (in.*readLittle)();
                         // Compares representations because == is too weak for floating point:
                         // -0.0f == 0.0f holds, so a lost sign bit would go unnoticed.
                         return std::memcmp(&read, &value, sizeof(T)) == 0;
                     }};
}

std::vector<TypedCase> typedCases() {
    using O = OutputStream;
    using I = InputStream;
    // The explicit template argument fixes T, and the parameter types then choose the right
    // overload where the same name, such as writeInt16, is passed twice. Values like 0x01020304
    // have distinct bytes, so any misplaced byte shows; the negative and minimum values exercise
    // the sign bit.
    return {
        typedCase<int16>("int16", 0x0102, {0x01, 0x02}, &O::writeInt16, &O::writeInt16, &O::writeInt16BigEndian,
                         &O::writeInt16LittleEndian, &I::readInt16, &I::readInt16, &I::readInt16BigEndian,
                         &I::readInt16LittleEndian),
        typedCase<int16>("int16 negative", -2, {0xFF, 0xFE}, &O::writeInt16, &O::writeInt16, &O::writeInt16BigEndian,
                         &O::writeInt16LittleEndian, &I::readInt16, &I::readInt16, &I::readInt16BigEndian,
                         &I::readInt16LittleEndian),
        typedCase<int32>("int32", 0x01020304, {0x01, 0x02, 0x03, 0x04}, &O::writeInt32, &O::writeInt32,
                         &O::writeInt32BigEndian, &O::writeInt32LittleEndian, &I::readInt32, &I::readInt32,
                         &I::readInt32BigEndian, &I::readInt32LittleEndian),
        typedCase<int32>("int32 min", std::numeric_limits<int32>::min(), {0x80, 0x00, 0x00, 0x00}, &O::writeInt32,
                         &O::writeInt32, &O::writeInt32BigEndian, &O::writeInt32LittleEndian, &I::readInt32,
                         &I::readInt32, &I::readInt32BigEndian, &I::readInt32LittleEndian),
        typedCase<int64>("int64", 0x0102030405060708, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, &O::writeInt64,
                         &O::writeInt64, &O::writeInt64BigEndian, &O::writeInt64LittleEndian, &I::readInt64,
                         &I::readInt64, &I::readInt64BigEndian, &I::readInt64LittleEndian),
        typedCase<int64>("int64 minus one", -1, Bytes(8, 0xFF), &O::writeInt64, &O::writeInt64, &O::writeInt64BigEndian,
                         &O::writeInt64LittleEndian, &I::readInt64, &I::readInt64, &I::readInt64BigEndian,
                         &I::readInt64LittleEndian),
        typedCase<float>("float", 1.0f, {0x3F, 0x80, 0x00, 0x00}, &O::writeFloat, &O::writeFloat,
                         &O::writeFloatBigEndian, &O::writeFloatLittleEndian, &I::readFloat, &I::readFloat,
                         &I::readFloatBigEndian, &I::readFloatLittleEndian),
        typedCase<float>("float negative zero", -0.0f, {0x80, 0x00, 0x00, 0x00}, &O::writeFloat, &O::writeFloat,
                         &O::writeFloatBigEndian, &O::writeFloatLittleEndian, &I::readFloat, &I::readFloat,
                         &I::readFloatBigEndian, &I::readFloatLittleEndian),
        typedCase<double>("double", 1.0, {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, &O::writeDouble,
                          &O::writeDouble, &O::writeDoubleBigEndian, &O::writeDoubleLittleEndian, &I::readDouble,
                          &I::readDouble, &I::readDoubleBigEndian, &I::readDoubleLittleEndian),
        typedCase<double>("double pi", 3.141592653589793, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
                          &O::writeDouble, &O::writeDouble, &O::writeDoubleBigEndian, &O::writeDoubleLittleEndian,
                          &I::readDouble, &I::readDouble, &I::readDoubleBigEndian, &I::readDoubleLittleEndian),
    };
}

// Runs each value through two byte orders and three call forms, writing and then reading back.
TEST(ByteStreamTest, TypedValuesInBothByteOrdersAndEveryForm) {
    for (const TypedCase& c : typedCases()) {
        for (EndianMode mode : {BigEndian, LittleEndian}) {
            // For the int16 0x0102 this gives {1, 2} in big-endian mode and {2, 1} in
            // little-endian mode.
            const Bytes expected = mode == BigEndian ? c.bigEndian : reversed(c.bigEndian);
            for (int form = 0; form < 3; ++form) {
                Bytes bytes;
                VectorOutputStream out(&bytes, mode);
                c.write(out, form);
                EXPECT_EQ(bytes, expected) << c.name << " mode " << int(mode) << " form " << form;
                // Read back one byte per read(), so the value is assembled across calls.
                ChunkedInputStream in(bytes, 1, mode);
                EXPECT_TRUE(c.readMatches(in, form)) << c.name << " mode " << int(mode) << " form " << form;
                // The read must use up exactly the bytes written; a leftover or an extra byte
                // would shift whatever follows in a real stream.
                EXPECT_EQ(in.position(), bytes.size()) << c.name;
            }
        }
    }
}

// The streams are set to big-endian, yet the native forms must ignore that. The expectation is
// taken from memory at run time, so the test holds on hosts of either byte order.
TEST(ByteStreamTest, NativeFormsUseMemoryOrder) {
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    out.writeInt16Native(0x0102);
    out.writeInt32Native(0x01020304);
    out.writeInt64Native(0x0102030405060708);
    out.writeFloatNative(1.0f);
    out.writeDoubleNative(1.0);
    Bytes expected;
    // Appends the object's bytes just as they lie in memory, with the width taken from the
    // argument's type.
    auto append = [&](const auto& value) {
        const uint8* p = reinterpret_cast<const uint8*>(&value);
        expected.insert(expected.end(), p, p + sizeof value);
    };
    // The casts set the width: a plain 0x0102 is an int and would usually append four bytes
    // instead of two.
    append(int16(0x0102));
    append(int32(0x01020304));
    append(int64(0x0102030405060708));
    append(1.0f);
    append(1.0);
    EXPECT_EQ(bytes, expected);

    VectorInputStream in(&bytes, BigEndian);
    EXPECT_EQ(in.readInt16Native(), 0x0102);
    EXPECT_EQ(in.readInt32Native(), 0x01020304);
    EXPECT_EQ(in.readInt64Native(), 0x0102030405060708);
    EXPECT_EQ(in.readFloatNative(), 1.0f);
    EXPECT_EQ(in.readDoubleNative(), 1.0);
}

// Read as little-endian, 01 00 00 00 is 1; big-endian would give 0x01000000. Output is stricter,
// as the next test shows.
TEST(ByteStreamTest, InputTreatsAnyModeButBigEndianAsLittleEndian) {
    const Bytes bytes = {0x01, 0x00, 0x00, 0x00};
    VectorInputStream in(&bytes);
    EXPECT_EQ(in.readInt32(static_cast<EndianMode>(7)), 1);
}

TEST(ByteStreamTest, OutputAbortsOnAnUnknownEndianMode) {
    // The threadsafe style runs the test binary anew for the child process, instead of continuing
    // in a forked copy of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    // The statement runs in a child process, which must die with this text on its error output.
    // The parent's stream and vector are not touched.
    EXPECT_DEATH(out.writeInt32(1, static_cast<EndianMode>(2)), "Illegal state: Unknown endian mode");
    EXPECT_DEATH(out.writeInt16(1, static_cast<EndianMode>(2)), "Illegal state: Unknown endian mode");
    EXPECT_DEATH(out.writeDouble(1.0, static_cast<EndianMode>(2)), "Illegal state: Unknown endian mode");
}

TEST(ByteStreamTest, BoolIsOneByteAndOnlyZeroOrOneRead) {
    Bytes bytes;
    VectorOutputStream out(&bytes, BigEndian);
    out.writeBool(true);
    out.writeBool(false);
    EXPECT_EQ(bytes, (Bytes{1, 0}));
    // Extends the written bytes to 1, 0, 2, 1: an invalid bool followed by a valid one, to see
    // where the stream stands after the failure.
    bytes.push_back(2);
    bytes.push_back(1);
    VectorInputStream in(&bytes);
    EXPECT_TRUE(in.readBool());
    EXPECT_FALSE(in.readBool());
    // Caught by hand because the message is checked as well as the type; ADD_FAILURE covers the
    // path on which nothing is thrown.
    try {
        in.readBool();
        ADD_FAILURE() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage(), String("Unexpected value for bool"));
    }
    EXPECT_TRUE(in.readBool()); // the bad byte was consumed
}

// Both forms are written out because reversal would be wrong here: the byte order affects the
// count word only, while wide payload units are stored high byte first in either mode.
struct StringFormCase {
    const char* name;
    std::vector<char32> text;
    Bytes bigEndian;    // count word big-endian
    Bytes littleEndian; // count word little-endian
};

TEST(ByteStreamTest, StreamFormOfAStringByteForByte) {
    // The top bit of the count word marks a wide payload, and the other bits count units: one byte
    // each when narrow, two when wide. A single character above 127 makes the whole string wide.
    // 0x1F600 takes two units: 0xF600 remains after subtracting 0x10000, its upper ten bits 0x3D
    // give D83D and its lower ten 0x200 give DE00. So "pair among others" counts 1 + 2 + 1 = 4.
    const StringFormCase cases[] = {
        {"empty", {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"narrow", {'a', 'b', 'c'}, {0, 0, 0, 3, 0x61, 0x62, 0x63}, {3, 0, 0, 0, 0x61, 0x62, 0x63}},
        {"127 stays narrow", {0x7F}, {0, 0, 0, 1, 0x7F}, {1, 0, 0, 0, 0x7F}},
        {"128 makes it wide", {0x80}, {0x80, 0, 0, 1, 0x00, 0x80}, {1, 0, 0, 0x80, 0x00, 0x80}},
        {"wide", {0xE9, 0x61}, {0x80, 0, 0, 2, 0x00, 0xE9, 0x00, 0x61}, {2, 0, 0, 0x80, 0x00, 0xE9, 0x00, 0x61}},
        {"wide late", {0x61, 0x20AC}, {0x80, 0, 0, 2, 0x00, 0x61, 0x20, 0xAC}, {2, 0, 0, 0x80, 0x00, 0x61, 0x20, 0xAC}},
        {"surrogate pair", {0x1F600}, {0x80, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00}, {2, 0, 0, 0x80, 0xD8, 0x3D, 0xDE, 0x00}},
        {"pair among others",
         {0x41, 0x1F600, 0xE9},
         {0x80, 0, 0, 4, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0xE9},
         {4, 0, 0, 0x80, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0xE9}},
    };
    for (const StringFormCase& c : cases) {
        const String text = fromCodePoints(c.text);
        for (EndianMode mode : {BigEndian, LittleEndian}) {
            const Bytes& expected = mode == BigEndian ? c.bigEndian : c.littleEndian;
            Bytes bytes;
            VectorOutputStream out(&bytes, mode);
            out.writeString(text);
            EXPECT_EQ(bytes, expected) << c.name << " mode " << int(mode);
            VectorInputStream in(&bytes, mode);
            EXPECT_EQ(in.readString(), text) << c.name << " mode " << int(mode);
            // Shows that reading stops right behind the payload, so the next item in the stream
            // can be read.
            EXPECT_EQ(in.getPosition(), bytes.size()) << c.name;
        }
    }
}

TEST(ByteStreamTest, ZeroCountReadsNothingMoreWhateverTheWideFlag) {
    // The second input sets the wide flag on a count of 0. In both, the 0x41 behind the count word
    // must remain unread, hence the position of 4.
    for (Bytes bytes : {Bytes{0, 0, 0, 0, 0x41}, Bytes{0x80, 0, 0, 0, 0x41}}) {
        VectorInputStream in(&bytes);
        EXPECT_TRUE(in.readString().isEmpty());
        EXPECT_EQ(in.getPosition(), 4u);
    }
}

TEST(ByteStreamTest, LargeStringsRoundTripAcrossReadChunks) {
    // Larger than the stack buffer and the up-front reservation, with a surrogate pair straddling the boundary
    // between two reserved chunks of the wide payload.
    std::vector<char32> narrow(200000, 'x');
    // A distinct last character reveals a string whose tail was lost or filled from the wrong
    // place.
    narrow[199999] = 'y';
    // These 32767 units take 65534 payload bytes, so the high surrogate pushed next fills bytes
    // 65534 and 65535, and its low half starts at 65536.
    std::vector<char32> wide(32767, 0xE9);
    wide.push_back(0x1F600);
    wide.insert(wide.end(), 70000, 0x20AC);
    for (const std::vector<char32>* codePoints : {&narrow, &wide}) {
        const String text = fromCodePoints(*codePoints);
        Bytes bytes;
        VectorOutputStream out(&bytes, BigEndian);
        out.writeString(text);
        // Short reads of at most 5000 bytes split the payload at places unrelated to the reader's
        // own chunks, so it must continue each chunk where the last read stopped.
        ChunkedInputStream in(bytes, 5000);
        EXPECT_EQ(in.readString(), text);
        EXPECT_EQ(in.position(), bytes.size());
    }
}

TEST(ByteStreamTest, ReadStringRefusesOrRunsOutInsteadOfAllocatingWhatTheCountClaims) {
    // The count word comes from the input and may claim far more than follows. The reader has to
    // find that out by running dry, not by reserving the claimed size first.
    struct Case {
        const char* name;
        Bytes bytes;
        bool eos; // EOSException, else IOException "Could not allocate ..."
        const char* message;
    };
    // In the wide rows the leading 0xFF includes the flag, so FF FF FF F0 means 0x7FFFFFF0 units.
    // That count is still attempted and ends in EOSException, while 0x7FFFFFFF is refused. The
    // refusal names bytes, not units: 0x7FFFFFFF * 2 = 4294967294 for the wide case.
    const Case cases[] = {
        {"narrow huge count, few bytes", {0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b'}, true, nullptr},
        {"wide huge count, few bytes", {0xFF, 0xFF, 0xFF, 0xF0, 0, 'a'}, true, nullptr},
        {"short payload", {0, 0, 0, 5, 'a', 'b'}, true, nullptr},
        {"long payload cut", {0, 0, 0x10, 0, 'a'}, true, nullptr},
        {"narrow count beyond a String",
         {0x7F, 0xFF, 0xFF, 0xFF, 'a'},
         false,
         "Could not allocate 2147483647 bytes for reading a string"},
        {"wide count beyond a String",
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 'a'},
         false,
         "Could not allocate 4294967294 bytes for reading a string"},
    };
    for (const Case& c : cases) {
        // The chunk of 1 MiB far exceeds the few bytes present, so the data running out is what
        // cuts the reads short.
        ChunkedInputStream in(c.bytes, 1 << 20);
        try {
            in.readString();
            ADD_FAILURE() << "no exception: " << c.name;
        } catch (const EOSException&) {
            // This handler stands before the one for IOException, so the later one sees just the
            // other I/O errors.
            EXPECT_TRUE(c.eos) << c.name;
        } catch (const IOException& e) {
            EXPECT_FALSE(c.eos) << c.name;
            // Cases that expect EOSException carry no message; should one land here, the type
            // check above already reports it.
            if (c.message != nullptr) {
                EXPECT_EQ(e.getMessage(), String(c.message)) << c.name;
            }
        }
        // No single read asked for more than the reservation limit.
        for (size_t request : in.requests())
            EXPECT_LE(request, kMaxStreamReservationBytes) << c.name;
    }
}

TEST(ByteStreamTest, NarrowPayloadMustBeAscii) {
    // The count word lacks the wide flag and announces two narrow characters, but 0xE9 is above
    // 0x7F. It must be rejected, not taken as Latin-1.
    const Bytes bytes = {0, 0, 0, 2, 'a', 0xE9};
    VectorInputStream in(&bytes);
    EXPECT_THROW(in.readString(), TextDecodingException);
}

TEST(ByteStreamTest, EndOfStreamRaisesForFixedSizeReads) {
    // Three bytes fall short of every multi-byte value in the table, the 4-byte count word of
    // readString included. Cases for smaller values first skip ahead, leaving one byte for
    // readInt16 and none for the single-byte reads.
    const Bytes three = {1, 2, 3};
    struct Case {
        const char* name;
        std::function<void(InputStream&)> read;
    };
    const Case cases[] = {
        {"readInt32", [](InputStream& in) { in.readInt32(); }},
        {"readInt64", [](InputStream& in) { in.readInt64LittleEndian(); }},
        {"readDouble", [](InputStream& in) { in.readDouble(); }},
        {"readFloat", [](InputStream& in) { in.readFloatNative(); }},
        {"readFully 10",
         [](InputStream& in) {
             uint8 buffer[10];
             in.readFully(buffer, sizeof buffer);
         }},
        {"skip 4", [](InputStream& in) { in.skip(4); }},
        {"readString", [](InputStream& in) { in.readString(); }},
        {"readByte after 3",
         [](InputStream& in) {
             in.skip(3);
             in.readByte();
         }},
        {"readInt16 after 2",
         [](InputStream& in) {
             in.skip(2);
             in.readInt16();
         }},
        {"readBool after 3",
         [](InputStream& in) {
             in.skip(3);
             in.readBool();
         }},
        {"readChar after 3",
         [](InputStream& in) {
             in.skip(3);
             in.readChar();
         }},
    };
    for (const Case& c : cases) {
        // With a chunk of 2, the longer reads get 2 bytes, then 1, then 0. A partly filled value
        // must therefore raise the exception too, not just an end met at the first byte.
        ChunkedInputStream in(three, 2);
        EXPECT_THROW(c.read(in), EOSException) << c.name;
    }
}

TEST(ByteStreamTest, ZeroByteRequestsReturnAtTheEnd) {
    ChunkedInputStream in({}, 4);
    // A null buffer is acceptable here because a zero-length request must return before it reaches
    // read(); the empty request log confirms that.
    in.readFully(nullptr, 0);
    in.skip(0);
    EXPECT_TRUE(in.requests().empty());
}

// Text reads treat the end of the stream as the end of the text and return an empty String, unlike
// the fixed-size reads, which throw. This holds for a count of -1 as well as for a positive one.
TEST(ByteStreamTest, TextReadsEndQuietly) {
    ChunkedInputStream in({}, 4);
    EXPECT_TRUE(in.readLine().isEmpty());
    EXPECT_TRUE(in.readText('x', -1).isEmpty());
    EXPECT_TRUE(in.readCharacters(-1).isEmpty());
    EXPECT_TRUE(in.readCharacters(5).isEmpty());
}

TEST(ByteStreamTest, SkipReadsAtMostAKilobyteAtATime) {
    // The chunk is larger than any request here, so each is served in full and the log shows the
    // sizes skip() chose: 1024 + 1024 + 452 = 2500. The remaining 500 bytes stay unread.
    ChunkedInputStream in(Bytes(3000, 7), 1 << 20);
    in.skip(2500);
    EXPECT_EQ(in.position(), 2500u);
    EXPECT_EQ(in.requests(), (std::vector<size_t>{1024, 1024, 452}));
}

TEST(ByteStreamTest, ReadLineKeepsCarriageReturn) {
    const Bytes bytes = {'a', 'b', '\r', '\n', 'c', 'd'};
    VectorInputStream in(&bytes);
    // Only the line feed ends a line and is dropped. The second line has no terminator and ends
    // with the data.
    EXPECT_EQ(in.readLine(), String("ab\r"));
    EXPECT_EQ(in.readLine(), String("cd"));
    EXPECT_TRUE(in.readLine().isEmpty());
}

TEST(ByteStreamTest, TextReadsUseTheGivenOrDefaultEncoding) {
    // In UTF-16BE this is "h", U+00E9, a line feed, the pair for U+1F600 and "z". The line feed
    // has to be matched as a decoded character and consumed with both its bytes, or the following
    // readChar would start in the middle of a unit.
    const Bytes bytes = {0x00, 'h', 0x00, 0xE9, 0x00, '\n', 0xD8, 0x3D, 0xDE, 0x00, 0x00, 'z'};
    VectorInputStream in(&bytes);
    EXPECT_EQ(in.readLine(TextEncoding::utf16BigEndian()), String("h\xC3\xA9"));
    const DecodedCharacter pair = in.readChar(TextEncoding::utf16BigEndian());
    EXPECT_EQ(pair.first, 0x1F600u);
    EXPECT_EQ(in.readCharacters(TextEncoding::utf16BigEndian(), 1), String("z"));

    const Bytes utf8 = {0xC3, 0xA9, 'a', 'b'};
    VectorInputStream in8(&utf8);
    EXPECT_EQ(in8.readChar().first, 0xE9u);
    // Stops at the given end character and leaves it out of the result.
    EXPECT_EQ(in8.readText('b', -1), String("a"));
}

TEST(ByteStreamTest, TextWritesGoThroughTheEncoding) {
    struct Case {
        const char* name;
        std::function<void(OutputStream&)> write;
        Bytes bytes;
    };
    // Has to outlive the loop, since the builder cases capture it by reference.
    StringBuilder builder("\xC3\xA9");
    // The line end passes through the encoding like any other character, so UTF-16LE writes it as
    // '\n', 0. A null String writes no bytes.
    const Case cases[] = {
        {"C text default UTF-8", [](OutputStream& out) { out.write("\xC3\xA9"); }, {0xC3, 0xA9}},
        {"C text in UTF-16LE", [](OutputStream& out) { out.write("a", TextEncoding::utf16LittleEndian()); }, {'a', 0}},
        {"String", [](OutputStream& out) { out.write(String("ab")); }, {'a', 'b'}},
        {"null String", [](OutputStream& out) { out.write(String()); }, {}},
        {"String in Latin-1", [](OutputStream& out) { out.write(String("\xC3\xA9"), TextEncoding::latin1()); }, {0xE9}},
        {"builder", [&](OutputStream& out) { out.write(builder); }, {0xC3, 0xA9}},
        {"code point", [](OutputStream& out) { out.write(char32(0x20AC)); }, {0xE2, 0x82, 0xAC}},
        {"code point UTF-16BE",
         [](OutputStream& out) { out.write(char32(0x41), TextEncoding::utf16BigEndian()); },
         {0, 0x41}},
        {"line", [](OutputStream& out) { out.writeLine(); }, {'\n'}},
        {"C line", [](OutputStream& out) { out.writeLine("a"); }, {'a', '\n'}},
        {"String line UTF-16LE",
         [](OutputStream& out) { out.writeLine(String("a"), TextEncoding::utf16LittleEndian()); },
         {'a', 0, '\n', 0}},
        {"builder line", [&](OutputStream& out) { out.writeLine(builder, TextEncoding::latin1()); }, {0xE9, '\n'}},
    };
    for (const Case& c : cases) {
        RecordingOutputStream out(BigEndian);
        c.write(out);
        EXPECT_EQ(out.mBytes, c.bytes) << c.name;
    }
}

TEST(ByteStreamTest, StreamsDefaultToUtf8) {
    RecordingOutputStream out(LittleEndian);
    // Addresses are compared, so the stream must refer to the shared UTF-8 encoding object itself
    // and not to an equal one.
    EXPECT_EQ(&out.getTextEncoding(), &TextEncoding::utf8());
    EXPECT_EQ(out.getEndianMode(), LittleEndian);
    ChunkedInputStream in({}, 1, LittleEndian);
    EXPECT_EQ(&in.getTextEncoding(), &TextEncoding::utf8());
    EXPECT_EQ(in.getEndianMode(), LittleEndian);
    // The qualified name bypasses the override in ChunkedInputStream and calls the base class's
    // own version.
    EXPECT_EQ(in.AbstractInputStream::available(), 0u);
}

TEST(ByteStreamTest, DelegatingOutputStreamIsLittleEndianUtf8AndForwards) {
    SmartPtr<RecordingOutputStream> target(new RecordingOutputStream(BigEndian));
    {
        SmartPtr<OutputStream> delegating(new DelegatingOutputStream(target.get()));
        // One reference belongs to the test and one to the wrapper, which keeps its target alive.
        EXPECT_EQ(target->getRefCount(), 2);
        EXPECT_EQ(delegating->getEndianMode(), LittleEndian);
        EXPECT_EQ(&delegating->getTextEncoding(), &TextEncoding::utf8());
        delegating->writeInt32(1);
        delegating->writeString(String("\xC3\xA9"));
        delegating->flush();
        delegating->close();
        EXPECT_EQ(target->mFlushes, 1);
        EXPECT_EQ(target->mCloses, 1);
    }
    // Destroying the wrapper released the target without closing or flushing it again.
    EXPECT_EQ(target->getRefCount(), 1);
    EXPECT_EQ(target->mFlushes, 1);
    EXPECT_EQ(target->mCloses, 1);
    // The wrapper's little-endian order decides, though the target is big-endian: 1, 0, 0, 0 for
    // the integer, then a count of 1 whose wide flag lands in the last byte as 0x80, then the unit
    // 00 E9.
    EXPECT_EQ(target->mBytes, (Bytes{1, 0, 0, 0, 1, 0, 0, 0x80, 0x00, 0xE9}));
}

TEST(ByteStreamTest, DelegatingInputStreamIsLittleEndianAndForwards) {
    // The source is big-endian, so a readInt32 using its order would give 0x01000000 instead of 1.
    // The chunk of 3 also splits that value over two reads.
    SmartPtr<ChunkedInputStream> source(new ChunkedInputStream({1, 0, 0, 0, 9, 8, 7, 6}, 3, BigEndian));
    {
        SmartPtr<InputStream> delegating(new DelegatingInputStream(source.get()));
        EXPECT_EQ(source->getRefCount(), 2);
        EXPECT_EQ(delegating->getEndianMode(), LittleEndian);
        EXPECT_EQ(delegating->readInt32(), 1);
        EXPECT_EQ(delegating->available(), 4u);
        // Four bytes are left after the integer: 9, 8, 7, 6. Skipping the 9 makes 8 the next byte.
        delegating->skip(1);
        EXPECT_EQ(delegating->readByte(), 8);
        delegating->close();
        EXPECT_EQ(source->closes(), 1);
    }
    EXPECT_EQ(source->getRefCount(), 1);
    EXPECT_EQ(source->closes(), 1);
}

TEST(ByteStreamTest, OverridesChangeTheOperationsBuiltOnThem) {
    // A stream that doubles every byte through writeByte; the typed writes go through write(), not writeByte,
    // while text goes byte by byte.
    class DoublingStream : public RecordingOutputStream {
    public:
        DoublingStream() : RecordingOutputStream(BigEndian) {}
        void writeByte(uint8 value) override {
            // The qualified calls reach the base version; an unqualified call would come back to
            // this override and recurse without end.
            RecordingOutputStream::writeByte(value);
            RecordingOutputStream::writeByte(value);
        }
    };
    DoublingStream out;
    out.write("ab");
    out.writeBool(true);
    out.writeInt16(0x0102);
    // Both characters and the bool appear twice, so they went through writeByte. The int16 appears
    // once as 1, 2. Rerouting any of these operations would change what existing overrides see.
    EXPECT_EQ(out.mBytes, (Bytes{'a', 'a', 'b', 'b', 1, 1, 1, 2}));
}

} // namespace
} // namespace base::core
