#include "base/core/BufferedStreams.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace base::core;

namespace {

/// Records every call that reaches it: each write as one chunk, and flush/close as events.
class RecordingOutputStream : public OutputStream {
public:
    explicit RecordingOutputStream(EndianMode endianMode = BigEndian) : OutputStream(nullptr, endianMode) {}

    using OutputStream::write;
    void write(const void* data, size_t length) override {
        if (mFail) {
            throw IOException("target failed");
        }
        const auto* bytes = static_cast<const uint8*>(data);
        mChunks.emplace_back(bytes, bytes + length);
        mEvents.push_back("write " + std::to_string(length));
    }
    void flush() override { mEvents.push_back("flush"); }
    void close() override { mEvents.push_back("close"); }

    /// Every byte received, in order.
    std::vector<uint8> bytes() const {
        std::vector<uint8> all;
        for (const auto& chunk : mChunks) {
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }
    /// The size of each write received.
    std::vector<size_t> chunkSizes() const {
        std::vector<size_t> sizes;
        for (const auto& chunk : mChunks) {
            sizes.push_back(chunk.size());
        }
        return sizes;
    }

    std::vector<std::vector<uint8>> mChunks;
    std::vector<std::string> mEvents;
    bool mFail = false;
};

/// Serves a byte vector and records the size of every read request; reports a fixed available() count.
class RecordingInputStream : public AbstractInputStream {
public:
    explicit RecordingInputStream(std::vector<uint8> data, EndianMode endianMode = BigEndian)
        : AbstractInputStream(&TextEncoding::utf16BigEndian(), endianMode), mData(std::move(data)) {}

    size_t read(void* buffer, size_t size) override {
        mRequests.push_back(size);
        const size_t count = std::min(size, mData.size() - mPosition);
        std::copy_n(mData.begin() + static_cast<std::ptrdiff_t>(mPosition), count, static_cast<uint8*>(buffer));
        mPosition += count;
        return count;
    }
    size_t available() override { return 7; }
    void close() override { ++mCloseCount; }

    std::vector<uint8> mData;
    size_t mPosition = 0;
    std::vector<size_t> mRequests;
    int mCloseCount = 0;
};

std::vector<uint8> sequence(size_t count, uint8 first = 0) {
    std::vector<uint8> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

struct OutputCase {
    size_t buffered;                  // bytes written (and buffered) before the write under test
    size_t length;                    // the write under test
    std::vector<size_t> targetWrites; // sizes of the writes the target then receives
    size_t bufferedAfter;             // bytes left in the buffer
};

} // namespace

TEST(BufferedOutputStreamTest, WritesFullBuffersAndBypassesTheBufferForLargeRests) {
    const std::vector<OutputCase> cases = {
        {3, 10, {4, 9}, 0},                 // fill the buffer once, the rest is still larger: straight to the target
        {3, 2, {4}, 1},                     // fill the buffer once, buffer the rest
        {3, 1, {}, 4},                      // exactly fills the buffer: nothing written yet
        {3, 5, {4}, 4},                     // the rest exactly fills the next buffer
        {0, 5, {5}, 0},                     // empty buffer and a write larger than it: straight through
        {0, 4, {}, 4},                      // a write of the capacity is buffered
        {2, 7, {4, 5}, 0},  {4, 1, {4}, 1}, // a full buffer goes out before the next byte
        {2, 0, {}, 2},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE("buffered " + std::to_string(c.buffered) + ", write " + std::to_string(c.length));
        SmartPtr<RecordingOutputStream> target(new RecordingOutputStream());
        SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 4));
        const std::vector<uint8> data = sequence(c.buffered + c.length);
        stream->write(data.data(), c.buffered);
        ASSERT_TRUE(target->mChunks.empty());

        stream->write(data.data() + c.buffered, c.length);
        EXPECT_EQ(target->chunkSizes(), c.targetWrites);
        EXPECT_EQ(stream->getBufferedCount(), c.bufferedAfter);

        // Nothing lost, nothing reordered.
        stream->flush();
        EXPECT_EQ(target->bytes(), data);
    }
}

TEST(BufferedOutputStreamTest, SingleBytesGoOutInFullBuffers) {
    SmartPtr<RecordingOutputStream> target(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 4));
    for (uint8 i = 0; i < 10; ++i) {
        stream->writeByte(i);
    }
    EXPECT_EQ(target->chunkSizes(), (std::vector<size_t>{4, 4}));
    EXPECT_EQ(stream->getBufferedCount(), 2u);
}

TEST(BufferedOutputStreamTest, FlushAndCloseEmptyTheBufferBeforeReachingTheTarget) {
    SmartPtr<RecordingOutputStream> target(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 16));
    stream->write("abc");
    stream->flush();
    stream->flush(); // nothing buffered: only the target's flush
    stream->write("de");
    stream->close();
    EXPECT_EQ(target->mEvents, (std::vector<std::string>{"write 3", "flush", "flush", "write 2", "flush", "close"}));
    EXPECT_EQ(target->bytes(), (std::vector<uint8>{'a', 'b', 'c', 'd', 'e'}));
}

TEST(BufferedOutputStreamTest, DestructionDiscardsBufferedBytes) {
    SmartPtr<RecordingOutputStream> target(new RecordingOutputStream());
    {
        SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 16));
        stream->write("abc");
    }
    EXPECT_TRUE(target->mEvents.empty());
    EXPECT_EQ(target->getRefCount(), 1); // the wrapper released its reference
}

TEST(BufferedOutputStreamTest, FailedTargetWriteKeepsTheBufferAsBefore) {
    SmartPtr<RecordingOutputStream> target(new RecordingOutputStream());
    SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 4));
    stream->write("abc");
    target->mFail = true;
    EXPECT_THROW(stream->write("de", 2), IOException);
    EXPECT_EQ(stream->getBufferedCount(), 3u);

    target->mFail = false;
    stream->flush();
    EXPECT_EQ(target->bytes(), (std::vector<uint8>{'a', 'b', 'c'}));
}

TEST(BufferedOutputStreamTest, TakesByteOrderAndEncodingFromTheTarget) {
    std::vector<uint8> bytes;
    SmartPtr<VectorOutputStream> target(new VectorOutputStream(&bytes, LittleEndian));
    SmartPtr<BufferedOutputStream> stream(new BufferedOutputStream(target.get(), 64));
    EXPECT_EQ(stream->getEndianMode(), LittleEndian);
    EXPECT_EQ(&stream->getTextEncoding(), &target->getTextEncoding());

    stream->writeInt32(1);
    stream->writeString(String("ab"));
    EXPECT_TRUE(bytes.empty());
    stream->flush();
    EXPECT_EQ(bytes, (std::vector<uint8>{1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}));
}

TEST(BufferedInputStreamTest, ServesBufferedBytesWithoutMixingInNewOnes) {
    SmartPtr<RecordingInputStream> source(new RecordingInputStream(sequence(8)));
    SmartPtr<BufferedInputStream> stream(new BufferedInputStream(source.get(), 5));
    uint8 buffer[16] = {};

    EXPECT_EQ(stream->read(buffer, 2), 2u); // fills the buffer with one read of the capacity
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(source->mRequests, (std::vector<size_t>{5}));

    EXPECT_EQ(stream->read(buffer, 10), 3u); // 3 bytes buffered, 10 asked: only the 3
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2], 4);
    EXPECT_EQ(source->mRequests.size(), 1u);

    EXPECT_EQ(stream->read(buffer, 10), 3u); // larger than the buffer: straight from the source
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(source->mRequests, (std::vector<size_t>{5, 10}));

    EXPECT_EQ(stream->read(buffer, 4), 0u); // end of the source
    EXPECT_EQ(stream->read(buffer, 0), 0u);
}

TEST(BufferedInputStreamTest, TypedReadsCrossBufferBoundaries) {
    SmartPtr<RecordingInputStream> source(new RecordingInputStream({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
    SmartPtr<BufferedInputStream> stream(new BufferedInputStream(source.get(), 3));
    EXPECT_EQ(stream->readInt32(), 0x01020304);
    EXPECT_EQ(stream->readInt16(), 0x0506);
    EXPECT_THROW(stream->readInt16(), EOSException);
}

TEST(BufferedInputStreamTest, TakesByteOrderAndEncodingFromTheSource) {
    SmartPtr<RecordingInputStream> source(new RecordingInputStream({0x01, 0x00}, LittleEndian));
    SmartPtr<BufferedInputStream> stream(new BufferedInputStream(source.get(), 8));
    EXPECT_EQ(stream->getEndianMode(), LittleEndian);
    EXPECT_EQ(&stream->getTextEncoding(), &TextEncoding::utf16BigEndian());
    EXPECT_EQ(stream->readInt16(), 1);
}

TEST(BufferedInputStreamTest, AvailableCountsSourceAndBufferAndCloseReachesTheSource) {
    SmartPtr<RecordingInputStream> source(new RecordingInputStream(sequence(8)));
    SmartPtr<BufferedInputStream> stream(new BufferedInputStream(source.get(), 4));
    EXPECT_EQ(stream->available(), 7u);
    uint8 byte = 0;
    ASSERT_EQ(stream->read(&byte, 1), 1u);
    EXPECT_EQ(stream->available(), 7u + 3u);

    stream->close();
    EXPECT_EQ(source->mCloseCount, 1);
    EXPECT_EQ(stream->read(&byte, 1), 1u); // the buffer stays
    EXPECT_EQ(byte, 1);
}
