/*
 * Exercises binary file access on real files, from raw reads, writes and seeks through RIFF chunk
 * navigation to reading blocks of sample frames from a WAVE file. Each test builds its input in a
 * temporary directory, either byte by byte with store or through the writer classes, and then
 * checks positions, lengths, contents and the exceptions raised at the edges. Byte layouts are
 * spelled out by hand so that byte order, padding and offsets are tested against fixed values
 * rather than against the code's own output.
 */
#include "engine/core/media/EngineFile.h"
#include "engine/core/media/RiffFile.h"
#include "engine/core/media/WaveSampleFile.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace engine {
namespace {

using base::core::EOSException;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using Bytes = std::vector<uint8>;

// Gives each test a directory of its own, removed afterwards with everything in it, so fixed names
// such as "w.bin" can't clash between tests or parallel runs.
class EngineFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "enginefile-XXXXXX").string();
        // mkdtemp replaces the X characters in place and creates the directory, so it needs the
        // string's writable buffer, and the path may be stored only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDirectory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    String path(const std::string& name) const { return String((mDirectory / name).string()); }
    // Stream buffer iterators copy raw bytes, so zeros and whitespace survive. A file that can't
    // be opened yields an empty vector.
    Bytes contents(const std::string& name) const {
        std::ifstream file(mDirectory / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    void store(const std::string& name, const Bytes& bytes) const {
        std::ofstream file(mDirectory / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path mDirectory;
};

TEST_F(EngineFileTest, WritesAreLittleEndianAndChunksPadded) {
    File file;
    file.open(path("w.bin"), File::ModeWrite);
    EXPECT_EQ(file.getMode(), File::ModeWrite);
    file.writeUInt32(0x04030201);
    file.writeId(riffId("abcd"));
    const uint8 payload[3] = {7, 8, 9};
    file.writeChunk(riffId("xyz "), payload, 3);
    // 4 bytes for the integer, 4 for the id, 8 for the chunk header, 3 of payload and 1 of padding
    // make 20. The stored chunk size stays 3, without the pad byte.
    EXPECT_EQ(file.position(), 20);
    file.close();
    EXPECT_EQ(file.getMode(), File::ModeClosed);
    EXPECT_EQ(contents("w.bin"), (Bytes{1, 2, 3, 4, 'a', 'b', 'c', 'd', 'x', 'y', 'z', ' ', 3, 0, 0, 0, 7, 8, 9, 0}));
}

TEST_F(EngineFileTest, WriteModeReplacesAnExistingFile) {
    store("old.bin", Bytes(100, 1));
    File file;
    file.open(path("old.bin"), File::ModeWrite);
    // Opening alone discards the 100 old bytes; nothing is written before close.
    EXPECT_EQ(file.getLength(), 0);
    file.close();
    EXPECT_TRUE(contents("old.bin").empty());
}

TEST_F(EngineFileTest, OpenFailureNamesThePathAndLeavesTheFileClosed) {
    File file;
    try {
        file.open(path("missing.bin"), File::ModeRead);
        FAIL() << "opened a missing file";
    } catch (const IOException& e) {
        const std::string message = e.getMessage().toStdString();
        // rfind with position 0 matches only at the start, so this is a prefix test that leaves
        // the rest of the message free.
        EXPECT_EQ(message.rfind("Could not open File: " + path("missing.bin").toStdString(), 0), 0u) << message;
    }
    EXPECT_EQ(file.getMode(), File::ModeClosed);
    EXPECT_FALSE(file.isOpen());
    EXPECT_THROW(file.open(String(mDirectory.string()), File::ModeRead), IOException); // a directory
}

TEST_F(EngineFileTest, ReadsEndWithEndOfStream) {
    store("r.bin", {1, 2, 3, 4, 5});
    File file;
    file.open(path("r.bin"), File::ModeRead);
    EXPECT_EQ(file.getLength(), 5);
    uint8 buffer[8] = {};
    file.readFully(buffer, 3);
    // A read may be short: 2 bytes are left of the 8 asked for. Only a read that starts at the end
    // throws, whereas readFully throws whenever it can't deliver the whole count.
    EXPECT_EQ(file.read(buffer, 8), 2);
    EXPECT_TRUE(file.atEnd());
    EXPECT_THROW(file.read(buffer, 1), EOSException);
    file.seek(0, File::FromBase);
    EXPECT_THROW(file.readFully(buffer, 6), EOSException);
}

TEST_F(EngineFileTest, SeeksCountFromTheBaseOffset) {
    store("s.bin", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    File file;
    // Every position below is relative to this offset: position 1 is byte 5 of the file, and after
    // reading it position 2 plus 2 leads to byte 8.
    file.setBaseOffset(4);
    file.open(path("s.bin"), File::ModeRead);
    uint8 byte = 0;
    file.seek(1, File::FromBase);
    file.readFully(&byte, 1);
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(file.position(), 2);
    file.seek(2, File::FromCurrent);
    file.readFully(&byte, 1);
    EXPECT_EQ(byte, 8);
    // Three bytes before the end is file byte 7, reported as position 3 once the base offset of 4
    // is taken off.
    file.seek(-3, File::FromEnd);
    EXPECT_EQ(file.position(), 3);
    try {
        // Base 4 minus 5 lands at -1, before the start of the file itself.
        file.seek(-5, File::FromBase);
        FAIL() << "seeked before the start";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString().rfind("Error seeking to position in file", 0), 0u);
    }
}

TEST_F(EngineFileTest, ChunkDataReadsAtMostTheChunkAndSkipsTheRest) {
    Bytes bytes = {'R', 'I', 'F', 'F', 80, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // Appends a chunk with a little-endian size and payload bytes counting from 1. An odd size
    // gets one pad byte that the size field leaves out. The chunks start at 12, 36 and 76, and the
    // file ends at 84.
    auto chunk = [&](const char* id, uint32 size) {
        bytes.insert(bytes.end(), id, id + 4);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8>(size >> (8 * i)));
        for (uint32 i = 0; i < size + (size & 1); ++i)
            bytes.push_back(static_cast<uint8>(i + 1));
    };
    chunk("aaaa", 16);
    chunk("bbbb", 31);
    chunk("cccc", 0);
    store("c.riff", bytes);

    RiffFile file;
    file.open(path("c.riff"), File::ModeRead);
    EXPECT_EQ(file.getLength(), 84);
    const RiffHeader header = file.readRiffHeader();
    EXPECT_EQ(header.mId, riffId("RIFF"));
    EXPECT_EQ(header.mSize, 80u);
    EXPECT_EQ(header.mFormType, riffId("WAVE"));
    EXPECT_EQ(file.getLength(), 88); // the RIFF length replaces the file size
    file.seek(76, File::FromBase);
    EXPECT_FALSE(file.atEnd());
    // Position 88 is 4 bytes past the real end of the file, so atEnd follows the length announced
    // by the RIFF header: its size field 80 plus the 8 bytes before the form type.
    file.seek(88, File::FromBase);
    EXPECT_TRUE(file.atEnd());

    file.seek(12, File::FromBase);
    uint8 buffer[40] = {};
    EXPECT_EQ(file.readChunkHeader().mId, riffId("aaaa"));
    // 40 bytes are asked for but the chunk ends the read at 16, which leaves the position on the
    // next chunk header.
    EXPECT_EQ(file.readChunkData(buffer, 40), 16);
    EXPECT_EQ(buffer[15], 16);
    ChunkHeader next = file.readChunkHeader();
    EXPECT_EQ(next.mId, riffId("bbbb"));
    EXPECT_EQ(next.mSize, 31u);
    // The header keeps the stored size 31, while getChunkSize includes the pad byte, the distance
    // to the next chunk.
    EXPECT_EQ(file.getChunkSize(), 32);
    EXPECT_EQ(file.readChunkData(buffer, 28), 28);
    EXPECT_EQ(file.readChunkHeader().mId, riffId("cccc")); // 3 bytes and the pad byte were skipped
    // Steps back over the 8-byte header just read, from 84 to 76. Skipping the empty chunk must
    // then leave the position right behind its header.
    file.seek(-8, File::FromCurrent);
    file.readChunkHeader();
    file.skipChunk();
    EXPECT_EQ(file.position(), 84);
}

TEST_F(EngineFileTest, LastBlockOfAFileIsFilledWithSilence) {
    const int64 frames = 70000;
    {
        WaveSampleFile writer;
        SampleFileFormat format;
        format.mSampleFormat = SampleFormat::Signed16;
        format.mChannelCount = 2;
        format.mSampleRate = 44100;
        writer.setFormat(format);
        writer.open(path("long.wav"), 0, SampleFileCreate);
        std::vector<float> interleaved(static_cast<std::size_t>(frames * 2));
        for (int64 f = 0; f < frames; ++f) {
            // Multiples of 1/32768 are exact both in 16 bits and in float, so the samples can be
            // compared without a tolerance after the round trip. The right channel is negated to
            // reveal swapped channels.
            interleaved[static_cast<std::size_t>(2 * f)] = static_cast<float>(f % 1000) / 32768;
            interleaved[static_cast<std::size_t>(2 * f + 1)] = -static_cast<float>(f % 1000) / 32768;
        }
        writer.writeFrames(interleaved.data(), frames);
        writer.close();
    }
    WaveSampleFile reader;
    reader.open(path("long.wav"), 0, SampleFileStream);
    ASSERT_EQ(reader.getFrameCount(), frames);
    // Sample data starts at byte 80 and a stereo 16-bit frame takes 4 bytes: frame 2 begins 8
    // bytes in, and the exclusive end at frame 5 is 20 bytes in.
    EXPECT_EQ(reader.frameRangeToByteRange(2, 5).mFirst, 80 + 8);
    EXPECT_EQ(reader.frameRangeToByteRange(2, 5).mEnd, 80 + 20);

    SmartPtr<SampleData> block = reader.readBlock(65536, frames);
    ASSERT_EQ(block->getFrames(), 65536u);
    ASSERT_EQ(block->getChannelCount(), 2u);
    const int64 held = frames - 65536; // 4,464 frames, then 61,072 zeros
    for (int64 i = 0; i < held; ++i) {
        ASSERT_EQ(block->getChannel(0)[i], static_cast<float>((65536 + i) % 1000) / 32768) << i;
        ASSERT_EQ(block->getChannel(1)[i], -static_cast<float>((65536 + i) % 1000) / 32768) << i;
    }
    int64 nonZero = 0;
    // Counts the stray samples and checks the sum once, so a failure gives one message instead of
    // thousands.
    for (int64 i = held; i < 65536; ++i)
        nonZero += block->getChannel(0)[i] != 0.0f || block->getChannel(1)[i] != 0.0f;
    EXPECT_EQ(nonZero, 0);

    // A block past the end of the file is no block: the read fails instead of inventing frames.
    EXPECT_THROW(reader.readBlock(frames, frames + 10), EOSException);
}

} // namespace
} // namespace engine
