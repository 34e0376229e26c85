/*
 * Checks that a thread-safe stream keeps whole lines together under concurrent writers, decides
 * correctly when bytes leave the buffer, and passes typed writes on unchanged. The first two tests
 * push text through a stack of lock, buffer and in-memory medium, then read the medium directly to
 * see what has got through. The last test puts the lock straight over a byte vector, so the exact
 * byte order can be compared.
 */
#include "base/core/ThreadSafeOutputStream.h"

#include "base/core/BufferedStreams.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace base::core;

namespace {

/// The medium: collects the bytes it is given and counts flushes. Yields inside every write so that unserialised
/// writers would interleave; its own small lock only keeps the test's bookkeeping sound.
class MediumOutputStream : public OutputStream {
public:
    using OutputStream::write;
    // The yield comes before the lock is taken, so another writer can run between two pieces of
    // one line; yielding under the lock would hide missing serialisation higher up.
    void write(const void* data, size_t length) override {
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(mMutex);
        mText.append(static_cast<const char*>(data), length);
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mFlushCount;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCloseCount;
    }

    std::string text() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }

    std::mutex mMutex;
    std::string mText;
    int mFlushCount = 0;
    int mCloseCount = 0;
};

/// A wrapper as the log streams build it: thread-safe over buffered over the medium.
struct LogStack {
    explicit LogStack(size_t capacity)
        : medium(new MediumOutputStream()),
          stream(new ThreadSafeOutputStream(new BufferedOutputStream(medium.get(), capacity))) {}

    // Must stay declared before stream: members are initialised in declaration order, and the
    // initialiser of stream reads medium.get().
    SmartPtr<MediumOutputStream> medium;
    SmartPtr<OutputStream> stream;
};

} // namespace

TEST(ThreadSafeOutputStreamTest, ConcurrentLinesNeverInterleave) {
    // A buffer far smaller than a line, so each line reaches the medium in several pieces.
    LogStack log(8);
    constexpr int threadCount = 6;
    constexpr int linesPerThread = 300;

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                StringBuilder line;
                line << "thread " << t << " line " << i << " with some padding to span buffers";
                // The three branches rotate through the String, StringBuilder and C string
                // overloads, so i = 0, 1, 2 take one each and lines from different overloads
                // compete with each other.
                if (i % 3 == 0) {
                    log.stream->writeLine(String(line));
                } else if (i % 3 == 1) {
                    log.stream->writeLine(line);
                } else {
                    log.stream->writeLine(String(line).toStdString().c_str());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<std::string> expected;
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < linesPerThread; ++i) {
            expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i) +
                               " with some padding to span buffers");
        }
    }
    std::vector<std::string> lines;
    std::istringstream text(log.medium->text());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // The order between threads is not fixed, so both sides are sorted. Equality then means that
    // each of the 6 * 300 = 1800 lines arrived once and unbroken; a torn, lost or doubled line
    // makes the lists differ.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(ThreadSafeOutputStreamTest, LinesAndCharactersReachTheMediumBeforeTheCallReturns) {
    // The capacity exceeds all the text written here, so bytes reach the medium because a call
    // pushed them out and not because the buffer was full.
    LogStack log(1024);
    log.stream->write(String("abc"));
    // The bytes 0x41 to 0x44 are the letters A to D, so the later "ABCD" also shows that this
    // stack writes integers most significant byte first.
    log.stream->writeInt32(0x41424344);
    EXPECT_EQ(log.medium->text(), ""); // plain writes stay in the buffer

    log.stream->writeLine(String("!"));
    EXPECT_EQ(log.medium->text(), "abcABCD!\n");

    // A single character is pushed through at once, unlike the String and C string writes, which
    // wait for a line end, a flush or a close.
    log.stream->write(char32('x'));
    EXPECT_EQ(log.medium->text(), "abcABCD!\nx");
    log.stream->writeLine();
    EXPECT_EQ(log.medium->text(), "abcABCD!\nx\n");

    log.stream->write("tail");
    EXPECT_EQ(log.medium->text(), "abcABCD!\nx\n");
    log.stream->flush();
    EXPECT_EQ(log.medium->text(), "abcABCD!\nx\ntail");

    // Left in the buffer on purpose: close() has to drain it before closing the medium, and must
    // pass the close on exactly once.
    log.stream->write("more");
    log.stream->close();
    EXPECT_EQ(log.medium->text(), "abcABCD!\nx\ntailmore");
    EXPECT_EQ(log.medium->mCloseCount, 1);
}

TEST(ThreadSafeOutputStreamTest, UnwrappedOperationsNestIntoWrappedOnes) {
    // Declared before the streams so that it is destroyed after them; the target is given a
    // pointer to it.
    std::vector<uint8> bytes;
    SmartPtr<VectorOutputStream> target(new VectorOutputStream(&bytes, LittleEndian));
    SmartPtr<ThreadSafeOutputStream> stream(new ThreadSafeOutputStream(target.get()));
    EXPECT_EQ(stream->getEndianMode(), LittleEndian);
    // Addresses are compared, so the wrapper has to hand out the target's own encoding object and
    // not an equal one.
    EXPECT_EQ(&stream->getTextEncoding(), &target->getTextEncoding());

    // The int16 and double runs are not wrapped; they end in wrapped operations under the (recursive) lock.
    stream->writeInt16(0x0102);
    stream->writeDouble(1.0);
    stream->writeInt64(2);
    stream->writeFloat(1.0f);
    stream->writeDoubleBigEndian(1.0);
    // The double 1.0 is 0x3FF0000000000000, so its little-endian form ends in F0 3F, while the
    // explicit big-endian call starts with 3F F0 whatever the target's mode. The float 1.0f is
    // 0x3F800000.
    EXPECT_EQ(bytes, (std::vector<uint8>{0x02, 0x01,                               // int16, little-endian
                                         0,    0,    0,    0,    0, 0, 0xF0, 0x3F, // 1.0, little-endian
                                         2,    0,    0,    0,    0, 0, 0,    0,    // int64
                                         0,    0,    0x80, 0x3F,                   // 1.0f
                                         0x3F, 0xF0, 0,    0,    0, 0, 0,    0})); // 1.0, big-endian
}
