#include "base/core/StdStreams.h"

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace base::core;

namespace {

/// Makes each line long enough that writers overlap in time.
const char* const kPadding = "................................................................................"
                             "................................................................................";

/// Everything written to `file` so far.
std::string contentsOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, count);
    }
    return text;
}

/// A pipe whose ends close with the test.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() {
        closeWriteEnd();
        ::close(ends[0]);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeWriteEnd() {
        if (ends[1] >= 0) {
            ::close(ends[1]);
            ends[1] = -1;
        }
    }
    int ends[2] = {-1, -1};
};

} // namespace

TEST(StdOutputStreamTest, WritesUtf8TextToTheStandardStream) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        SmartPtr<StdOutputStream> stream(new StdOutputStream(file));
        EXPECT_EQ(&stream->getTextEncoding(), &TextEncoding::utf8());
        EXPECT_EQ(stream->getEndianMode(), BigEndian);
        stream->writeLine(String("grüße"));
        stream->write("x", 1);
        stream->writeLine("y");
        stream->flush();
    }
    EXPECT_EQ(contentsOf(file), "gr\xc3\xbc\xc3\x9f"
                                "e\nxy\n");
    std::fclose(file);
}

TEST(StdOutputStreamTest, ConcurrentLinesStayWhole) {
    // Each code point of a line is its own write; only the stream's lock keeps a line together.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    SmartPtr<StdOutputStream> stream(new StdOutputStream(file));
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&stream, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                StringBuilder line;
                line << "writer " << t << " line " << i << ' ' << kPadding;
                if (i % 2 == 0) {
                    stream->writeLine(String(line));
                } else {
                    stream->writeLine(String(line).toStdString().c_str());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<std::string> lines;
    std::istringstream text(contentsOf(file));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    std::vector<std::string> expected;
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < linesPerThread; ++i) {
            expected.push_back("writer " + std::to_string(t) + " line " + std::to_string(i) + ' ' + kPadding);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    std::fclose(file);
}

TEST(StdInputStreamTest, DeliversWhatHasArrivedWithoutWaitingForMore) {
    Pipe pipe;
    SmartPtr<StdInputStream> stream(new StdInputStream(pipe.ends[0]));
    pipe.send("42\n");
    char buffer[100];
    // The writing end stays open: the read must return the three bytes rather than wait for a hundred.
    ASSERT_EQ(stream->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "42\n");
}

TEST(StdInputStreamTest, ReadsTypedLinesAndStaysAtTheEnd) {
    Pipe pipe;
    SmartPtr<StdInputStream> stream(new StdInputStream(pipe.ends[0]));
    pipe.send("12\nné\n");
    pipe.closeWriteEnd();
    EXPECT_EQ(stream->readLine(), String("12"));
    EXPECT_EQ(stream->readLine(), String("né"));
    EXPECT_EQ(stream->readLine(), String());
    uint8 byte = 0;
    EXPECT_EQ(stream->read(&byte, 1), 0u);
    EXPECT_THROW(stream->readByte(), EOSException);
}

TEST(StdInputStreamTest, FailingInputRaises) {
    SmartPtr<StdInputStream> stream(new StdInputStream(-1));
    uint8 byte = 0;
    try {
        stream->read(&byte, 1);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage(), String("Error reading from stream"));
    }
}
