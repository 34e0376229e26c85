/*
 * Tests the file streams on real files, mostly in a directory made for each test. For writing,
 * open() returns a buffered stream around the file, so bytes are sure to be in the file only after
 * flush() or close(). Several tests read the raw bytes with the standard library, so that a
 * mistake made alike in writing and reading cannot cancel itself out. Error cases look at the text
 * of the IOException, in which the system's reason appears.
 */
#include "base/core/FileStreams.h"

#include "base/core/BufferedStreams.h"
#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace base::core;

namespace {

/// A fresh private directory per test, removed afterwards.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters inside this buffer and creates the directory, so the
        // string has to be modifiable and holds the real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "file-stream-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDirectory = pattern;
    }
    // Also runs when SetUp() fails; mDirectory is then still empty and nothing is removed.
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    /// The path of a file in the directory, as the streams take it.
    String path(const std::string& name) const { return String((mDirectory / name).string()); }

    /// The file's bytes as the system sees them.
    std::vector<uint8> contents(const std::string& name) const {
        // A file that cannot be opened gives an empty vector, just like an empty file.
        std::ifstream file(mDirectory / name, std::ios::binary);
        return std::vector<uint8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    /// The message of the IOException that `action` raises, or "" when it raises none.
    template <class Action> static std::string ioErrorOf(Action action) {
        // Any other type of exception passes through and fails the test.
        try {
            action();
        } catch (const IOException& e) {
            return e.getMessage().toStdString();
        }
        return "";
    }

    std::filesystem::path mDirectory;
};

} // namespace

TEST_F(FileStreamTest, WrittenValuesReadBackInBigEndianOrder) {
    std::vector<uint8> block(5000);
    for (size_t i = 0; i < block.size(); ++i) {
        // The cast keeps the low eight bits, so the values run 0, 7, ... 252, 3 and the pattern
        // repeats only after 256 bytes. Lost or shifted bytes therefore show up in the comparison.
        block[i] = static_cast<uint8>(i * 7);
    }
    SmartPtr<OutputStream> out = FileOutputStream::open(path("data.bin"));
    // The result is the buffering wrapper and not the file stream itself, and it is big-endian
    // without being told so.
    EXPECT_NE(dynamic_cast<BufferedOutputStream*>(out.get()), nullptr);
    EXPECT_EQ(out->getEndianMode(), BigEndian);
    out->writeInt32(0x01020304);
    out->writeString(String("héllo"));
    out->write(block.data(), block.size()); // larger than the buffer
    out->writeDouble(1.0);
    out->writeLine("end");
    out->close();

    const std::vector<uint8> bytes = contents("data.bin");
    // The integer takes 4 bytes, the string 4 + 10, the block 5000, the double 8 and "end" with
    // its line break 4, which makes 5030.
    ASSERT_EQ(bytes.size(), 4u + 4u + 10u + block.size() + 8u + 4u);
    // Reading back would also succeed if both directions used the same wrong byte order, so the
    // order is checked in the file itself.
    EXPECT_EQ(std::vector<uint8>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8>{1, 2, 3, 4}));

    SmartPtr<FileInputStream> in = FileInputStream::open(path("data.bin"));
    EXPECT_EQ(in->readInt32(), 0x01020304);
    EXPECT_EQ(in->readString(), String("héllo"));
    std::vector<uint8> readBack(block.size());
    in->readFully(readBack.data(), readBack.size());
    EXPECT_EQ(readBack, block);
    EXPECT_EQ(in->readDouble(), 1.0);
    EXPECT_EQ(in->readLine(), String("end"));
    uint8 byte = 0;
    // At the end of the file a plain read reports 0 bytes, while a typed read raises an exception.
    EXPECT_EQ(in->read(&byte, 1), 0u);
    EXPECT_THROW(in->readByte(), EOSException);
}

TEST_F(FileStreamTest, OpeningForWritingTruncates) {
    SmartPtr<OutputStream> out = FileOutputStream::open(path("file.txt"));
    out->write("a long first version");
    // Without this, the text could still sit in the buffer and there would be nothing to truncate.
    out->close();
    out = FileOutputStream::open(path("file.txt"));
    out->write("short");
    out->close();
    // If the file kept its old length, the tail of the longer first text would follow these five
    // bytes.
    EXPECT_EQ(contents("file.txt"), (std::vector<uint8>{'s', 'h', 'o', 'r', 't'}));
}

TEST_F(FileStreamTest, GivenEncodingIsUsedForText) {
    SmartPtr<OutputStream> out = FileOutputStream::open(path("wide.txt"), &TextEncoding::utf16LittleEndian());
    EXPECT_EQ(&out->getTextEncoding(), &TextEncoding::utf16LittleEndian());
    out->write("Aé");
    out->close();
    // Two bytes per character, the low one first, and no byte order mark in front.
    EXPECT_EQ(contents("wide.txt"), (std::vector<uint8>{0x41, 0x00, 0xE9, 0x00}));

    SmartPtr<FileInputStream> in = FileInputStream::open(path("wide.txt"), &TextEncoding::utf16LittleEndian());
    EXPECT_EQ(in->readLine(), String("Aé"));
}

TEST_F(FileStreamTest, NonAsciiPathsAreHandedToTheSystemAsUtf8) {
    SmartPtr<OutputStream> out = FileOutputStream::open(path("naïve-ü.txt"));
    out->write("x");
    out->close();
    // The expected name is spelled in UTF-8 bytes, so it shows exactly what must arrive at the
    // system.
    EXPECT_TRUE(std::filesystem::exists(mDirectory / "na\xc3\xafve-\xc3\xbc.txt"));
    EXPECT_EQ(FileInputStream::open(path("naïve-ü.txt"))->readByte(), 'x');
}

TEST_F(FileStreamTest, OpenFailuresNameThePathAndTheSystemReason) {
    const String missing = path("missing/file.bin");
    const String directory = String(mDirectory.string());
    struct Case {
        std::string message;
        std::string expected;
    };
    // On Linux, fopen() opens a directory for reading without complaint and only the reads fail;
    // the last case expects open() itself to refuse it.
    const std::vector<Case> cases = {
        {ioErrorOf([&] { FileInputStream::open(missing); }),
         "Could not open file \"" + missing.toStdString() + "\" for reading: No such file or directory"},
        {ioErrorOf([&] { FileOutputStream::open(missing); }),
         "Could not open file \"" + missing.toStdString() + "\" for writing: No such file or directory"},
        {ioErrorOf([&] { FileOutputStream::open(directory); }),
         "Could not open file \"" + directory.toStdString() + "\" for writing: Is a directory"},
        {ioErrorOf([&] { FileInputStream::open(directory); }),
         "Could not open file \"" + directory.toStdString() + "\" for reading: Is a directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message, c.expected);
    }
}

TEST_F(FileStreamTest, PathWithAZeroCodePointIsRefused) {
    // Cut at the 0, the path would name another file; it must not be created or opened.
    const String bad = StringBuilder((mDirectory / "victim").string().c_str()) << char32(0) << ".txt";
    // One for the 0 and four for ".txt": the 0 counts as a character of the String and does not
    // end it.
    ASSERT_EQ(bad.length(), path("victim").length() + 5);
    EXPECT_THROW(FileOutputStream::open(bad), IOException);
    EXPECT_FALSE(std::filesystem::exists(mDirectory / "victim"));

    // Now the file with the shortened name exists, so opening it by mistake would succeed and
    // raise nothing.
    FileOutputStream::open(path("victim"))->close();
    const std::string message = ioErrorOf([&] { FileInputStream::open(bad); });
    EXPECT_NE(message.find("for reading: Invalid argument"), std::string::npos) << message;
}

TEST_F(FileStreamTest, WriteFailureNamesThePathAndTheSystemReason) {
    // The Linux device /dev/full can be opened normally but fails every write for lack of space,
    // which gives a repeatable write error.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    SmartPtr<OutputStream> out = FileOutputStream::open(String("/dev/full"));
    out->write("abc"); // buffered
    EXPECT_EQ(ioErrorOf([&] { out->flush(); }), "Error writing to file \"/dev/full\": No space left on device");
}

TEST_F(FileStreamTest, ReadFailureReportsTheSystemReason) {
    // Offset 0 of a process's own memory file is never mapped, so reading it fails with an I/O error.
    SmartPtr<FileInputStream> in;
    try {
        in = FileInputStream::open(String("/proc/self/mem"));
    } catch (const IOException&) {
        GTEST_SKIP() << "no /proc/self/mem";
    }
    uint8 buffer[16];
    // Unlike the write error, this message names the C function and not the path.
    EXPECT_EQ(ioErrorOf([&] { in->read(buffer, sizeof buffer); }), "fread() error: Input/output error");
}

TEST_F(FileStreamTest, SecondCloseDoesNothing) {
    SmartPtr<OutputStream> out = FileOutputStream::open(path("twice.txt"));
    out->write("abc");
    out->close();
    EXPECT_NO_THROW(out->close());
    EXPECT_EQ(contents("twice.txt").size(), 3u);

    // Built directly and not through open(), so no file is behind it; close() has to accept that
    // too.
    SmartPtr<FileOutputStream> raw(new FileOutputStream(path("never-opened.txt")));
    EXPECT_NO_THROW(raw->close());
    EXPECT_EQ(raw->getPath(), path("never-opened.txt"));

    SmartPtr<FileInputStream> in = FileInputStream::open(path("twice.txt"));
    in->close();
    EXPECT_NO_THROW(in->close());
}

TEST_F(FileStreamTest, DestroyingAnUnclosedBufferedFileLosesOnlyTheBufferedBytes) {
    {
        SmartPtr<OutputStream> out = FileOutputStream::open(path("lost.txt"));
        out->write("kept");
        out->flush();
        out->write("lost");
    }
    // Dropping the last reference discards the buffer without writing it, so whoever writes must
    // call flush() or close() to keep the data.
    EXPECT_EQ(contents("lost.txt"), (std::vector<uint8>{'k', 'e', 'p', 't'}));
}
