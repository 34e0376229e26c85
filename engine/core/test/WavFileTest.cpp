/*
 * Checks WaveSampleFile from both sides, as a writer whose bytes are inspected and as a reader of
 * hand-built headers. Writing tests create a file, write frames and close it, then compare raw
 * bytes at fixed offsets and usually read it back through a second WaveSampleFile. Reading tests
 * build an image in memory with ByteWriter, store it in the test directory and open it, expecting
 * either exact properties or an IOException with a given message. The offsets rest on an 80-byte
 * header: 12 bytes of RIFF header, a 36-byte "JUNK" or "ds64" chunk, a 24-byte "fmt " chunk and
 * the 8-byte "data" header. The first four bytes read "RREC" or "RR64" while a file is being
 * written, and "RIFF" or "RF64" once it is closed.
 */
#include "engine/core/media/WaveSampleFile.h"

#include "base/core/Exception.h"
#include "engine/core/test/WavTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace engine {
namespace {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using namespace test;

/// An extensible "fmt " payload of 40 bytes with the given sub-format code.
Bytes extensiblePayload(uint32 subFormat, uint32 channels, uint32 bits) {
    // The 16 common bytes come first, then the extension size 22, the valid bits, a zero channel
    // mask and the sub-format code. That makes 28 bytes, and the 12 raw bytes complete the 40. The
    // tag 0xFFFE sends the reader to the sub-format for the real encoding.
    ByteWriter w;
    // Bytes per frame, so 2 channels of 24 bits give 6. The byte rate in the next line is derived
    // from it.
    const uint32 align = channels * bits / 8;
    w.u16(0xFFFE).u16(channels).u32(44100).u32(44100 * align).u16(align).u16(bits);
    w.u16(22).u16(bits).u32(0).u32(subFormat);
    w.raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return w.mBytes;
}

/// Stereo 16-bit PCM at 44,100 Hz with the given frames (two samples each).
Bytes plainWav(const std::vector<int16_t>& samples) {
    // The result has no "JUNK" slot, so its samples start at byte 44 (12 + 24 + 8) instead of 80.
    // The truncation tests count on that offset.
    ByteWriter data;
    for (int16_t s : samples)
        data.u16(static_cast<uint16_t>(s));
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16)).chunk("data", data.mBytes);
    return riff(chunks.mBytes);
}

// The helpers open their own stream or their own WaveSampleFile, so a test can look at a file that
// another object still holds open for writing.
class WavFileTest : public WavTestDirectory {
protected:
    WavFileTest() : WavTestDirectory("wavfile") {}

    /// `count` bytes from `offset` on, without reading the rest of a large file.
    Bytes bytesAt(const std::string& name, uint64 offset, std::size_t count) const {
        // Used where contents() would have to load more than 4 GiB.
        std::ifstream file(path(name), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        Bytes bytes(count);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        // A read that hits the end of the file delivers fewer bytes than asked for. Cutting the
        // vector to gcount() keeps the zeros it was filled with from passing as file content.
        bytes.resize(static_cast<std::size_t>(file.gcount()));
        return bytes;
    }

    /// The message of the IOException that opening `name` for reading throws, or "" when it opens.
    std::string openFailure(const std::string& name) const {
        // Only IOException is turned into a message; another exception type leaves the helper and
        // fails the calling test. The empty string for a successful open fails the prefix check in
        // WavRefusedTest, so a file that opens by mistake is noticed there.
        WaveSampleFile file;
        try {
            file.open(String(path(name)), 0, SampleFileRead);
        } catch (const IOException& e) {
            return e.getMessage().toStdString();
        }
        return "";
    }
};

// Reads a little-endian 32-bit value; the caller must make sure that at + 3 is inside the vector.
// The bytes 50 00 00 00 give 80.
uint32 le32(const Bytes& b, std::size_t at) {
    // The smaller bytes are promoted to int before the shift, which is enough for 8 and 16 bits.
    // The top byte is cast to unsigned first, because a value from 0x80 up shifted by 24 would
    // reach the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32>(b[at + 3]) << 24;
}
// The low word comes first. The upper word is widened before the shift, as shifting a 32-bit value
// by 32 is undefined.
uint64 le64(const Bytes& b, std::size_t at) {
    return le32(b, at) | static_cast<uint64>(le32(b, at + 4)) << 32;
}
// Chunk ids are four raw characters without a terminator, so the string is built from a range. The
// caller must have four bytes left at this position.
std::string idAt(const Bytes& b, std::size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}

// Fixes the header byte for byte, since the other tests and growing-file readers depend on these
// positions. The bytes are compared while the file is still open, so the header has to reach the
// disk before the first frame is written.
TEST_F(WavFileTest, CreatedFileHoldsExactlyTheProvisionalHeader) {
    WaveSampleFile file;
    create(file, "new.wav", SampleFormat::Signed24, 2);
    EXPECT_EQ(file.getDataOffset(), 80);
    ByteWriter expected;
    // The size 72 is the 80-byte header less the 8 bytes of id and size. The 28 zero bytes reserve
    // exactly the payload of a "ds64" chunk, which lets the header turn into RF64 later without
    // moving the samples.
    expected.id("RREC").u32(72).id("WAVE").id("JUNK").u32(28).raw(Bytes(28, 0));
    // The byte rate 288000 is 48000 frames of 6 bytes, 2 channels of 24 bits.
    expected.id("fmt ").u32(16).u16(1).u16(2).u32(48000).u32(288000).u16(6).u16(24).id("data").u32(0);
    EXPECT_EQ(contents("new.wav"), expected.mBytes);
    file.close();
    Bytes closed = contents("new.wav");
    // With no frames written, closing changes nothing but the id: "RREC" marks a file still being
    // written, "RIFF" a finished one.
    expected.mBytes[0] = 'R', expected.mBytes[1] = 'I', expected.mBytes[2] = 'F', expected.mBytes[3] = 'F';
    EXPECT_EQ(closed, expected.mBytes);
}

/// One round trip: format, channels, frames.
struct RoundTripCase {
    SampleFormat mFormat;
    uint32 mChannels;
    int64 mFrames;
    // The format tag expected in the header, 1 for PCM and 3 for float.
    uint32 mTag;
    uint32 mBits;
    double mScale; ///< 0 for float.
};

class WavRoundTripTest : public WavFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

/// What a sample reads back as after a write in a format of `scale` steps.
float quantized(float x, double scale) {
    // Float samples are stored as they are, so values beyond +-1 must come back unclipped. Leaving
    // here also keeps the clamp below from getting a lower limit above its upper one.
    if (scale == 0)
        return x;
    // nearbyint rounds ties to even in the default rounding mode, and the clamp reflects that
    // integer codes reach one step further down than up. With scale 32768, 1.0 becomes 32767 and
    // -1.0 becomes -32768, while 2.5 / 32768 becomes code 2.
    const double q = std::clamp(std::nearbyint(static_cast<double>(x) * scale), -scale, scale - 1);
    // The division is done in double and rounded to float once. For 32-bit codes, 2147483647 /
    // 2147483648 therefore reads back as exactly 1.0f.
    return static_cast<float>(q / scale);
}

// Both write paths go into one file, so a frame lost or doubled where they meet shifts the later
// samples and shows in the exact comparison. The raw header is checked before the file is read
// back, which separates writer errors from reader errors.
TEST_P(WavRoundTripTest, WrittenFramesReadBackFrameExact) {
    const RoundTripCase& c = GetParam();
    const int64 frames = c.mFrames;
    std::vector<float> interleaved(static_cast<std::size_t>(frames * c.mChannels));
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 1.05); // some beyond +-1
    // The exact extremes are set by hand because the sine need not hit them. In mono they are
    // frames 0 and 1, in stereo the two channels of frame 0.
    interleaved[0] = 1.0f;
    interleaved[1] = -1.0f;

    // The first half through writeFrames, the rest through write(SampleData).
    const int64 half = frames / 2;
    {
        WaveSampleFile file;
        create(file, "rt.wav", c.mFormat, c.mChannels, 44100);
        file.writeFrames(interleaved.data(), half);
        SmartPtr<SampleData> planar = new SampleData(static_cast<uint64>(frames - half), c.mChannels);
        // The planar buffer starts at zero, so frame f of the whole signal goes to index f - half
        // of its channel.
        for (int64 f = half; f < frames; ++f)
            for (uint32 ch = 0; ch < c.mChannels; ++ch)
                planar->getChannel(ch)[f - half] = interleaved[static_cast<std::size_t>(f * c.mChannels + ch)];
        file.write(*planar, frames - half);
        EXPECT_EQ(file.getFrameCount(), frames);
        file.close();
    }
    const Bytes bytes = contents("rt.wav");
    const uint64 dataBytes = static_cast<uint64>(frames) * c.mChannels * c.mBits / 8;
    // Chunks are padded to an even length. 1001 mono frames of 24 bits are 3003 bytes of data, so
    // the file has 80 + 3003 + 1 = 3084 bytes.
    EXPECT_EQ(bytes.size(), 80 + dataBytes + dataBytes % 2);
    EXPECT_EQ(idAt(bytes, 0), "RIFF");
    // The RIFF size counts the pad byte, whereas the "data" size checked further down does not.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    // The "fmt " payload starts at byte 56, after the 12-byte header, the 36-byte "JUNK" chunk and
    // 8 bytes of chunk header. The tag is its first field and the bits per sample follow 14 bytes
    // later, at 70.
    EXPECT_EQ(bytes[56] | bytes[57] << 8, static_cast<int>(c.mTag));
    EXPECT_EQ(bytes[70], c.mBits);
    EXPECT_EQ(le32(bytes, 76), dataBytes);

    WaveSampleFile reader;
    reader.open(String(path("rt.wav")), 0, SampleFileStream);
    EXPECT_EQ(reader.getSampleFormat(), c.mFormat);
    EXPECT_EQ(reader.getChannelCount(), c.mChannels);
    EXPECT_EQ(reader.getSampleRate(), 44100u);
    ASSERT_EQ(reader.getFrameCount(), frames);
    EXPECT_FALSE(reader.isGrowing());
    SmartPtr<SampleData> block = reader.readBlock(0, frames);
    for (int64 f = 0; f < frames; ++f)
        for (uint32 ch = 0; ch < c.mChannels; ++ch)
            ASSERT_EQ(block->getChannel(ch)[f],
                      quantized(interleaved[static_cast<std::size_t>(f * c.mChannels + ch)], c.mScale))
                << "frame " << f << " channel " << ch;
    // The block reaches at least one sample past the last frame of the file, and that sample must
    // be silence rather than leftover memory.
    EXPECT_EQ(block->getChannel(0)[frames], 0.0f);
}

// The frame counts are chosen so that 24-bit mono yields an odd number of data bytes, 3003, which
// needs a pad byte. The other combinations are even; 999 stereo frames of 24 bits, for example,
// make 5994 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, WavRoundTripTest,
                         ::testing::Values(RoundTripCase{SampleFormat::Signed16, 1, 1001, 1, 16, 32768.0},
                                           RoundTripCase{SampleFormat::Signed16, 2, 1000, 1, 16, 32768.0},
                                           RoundTripCase{SampleFormat::Signed24, 1, 1001, 1, 24, 8388608.0},
                                           RoundTripCase{SampleFormat::Signed24, 2, 999, 1, 24, 8388608.0},
                                           RoundTripCase{SampleFormat::Signed32, 1, 1001, 1, 32, 2147483648.0},
                                           RoundTripCase{SampleFormat::Signed32, 2, 1000, 1, 32, 2147483648.0},
                                           RoundTripCase{SampleFormat::Float32, 1, 1001, 3, 32, 0.0},
                                           RoundTripCase{SampleFormat::Float32, 2, 1000, 3, 32, 0.0}));

// Pins the codes for full scale, ties, overflow and NaN, independently of the quantized() helper.
TEST_F(WavFileTest, IntegerWritesRoundAndSaturate) {
    const float samples[] = {
        1.0f, -1.0f, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    WaveSampleFile file16;
    create(file16, "16.wav", SampleFormat::Signed16, 1);
    file16.writeFrames(samples, 7);
    file16.close();
    const Bytes b16 = contents("16.wav");
    std::vector<int> codes;
    // Two bytes are joined and cast to int16_t to bring the sign back: 00 80 becomes 0x8000 and
    // thus -32768.
    for (int i = 0; i < 7; ++i)
        codes.push_back(static_cast<int16_t>(b16[80 + 2 * i] | b16[81 + 2 * i] << 8));
    EXPECT_EQ(codes, (std::vector<int>{32767, -32768, 2, 2, 0, 32767, 0})); // ties go to even

    WaveSampleFile file24;
    create(file24, "24.wav", SampleFormat::Signed24, 1);
    file24.writeFrames(samples, 2);
    file24.close();
    const Bytes b24 = contents("24.wav");
    // Little-endian 0x7FFFFF and 0x800000, the highest and lowest 24-bit codes.
    EXPECT_EQ(Bytes(b24.begin() + 80, b24.begin() + 86), (Bytes{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}));

    WaveSampleFile file32;
    create(file32, "32.wav", SampleFormat::Signed32, 1);
    file32.writeFrames(samples, 2);
    file32.close();
    const Bytes b32 = contents("32.wav");
    // 1.0 times 2^31 does not fit into an int32, so the value has to be limited before it is
    // converted. Otherwise the conversion would be undefined and could give the lowest code for
    // the loudest sample.
    EXPECT_EQ(le32(b32, 80), 0x7FFFFFFFu);
    EXPECT_EQ(le32(b32, 84), 0x80000000u);
}

// 8-bit WAV samples are unsigned with silence at 128. The code less 128, divided by 128, gives 0
// for 128, -1 for 0 and 127 / 128 = 0.9921875 for 255.
TEST_F(WavFileTest, EightBitSamplesReadAroundTheMidpoint) {
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 1, 8000, 1, 8)).chunk("data", {128, 0, 255});
    store("8.wav", riff(chunks.mBytes));
    WaveSampleFile file;
    file.open(String(path("8.wav")), 0, SampleFileRead);
    EXPECT_EQ(file.getSampleFormat(), SampleFormat::Unsigned8);
    ASSERT_EQ(file.getFrameCount(), 3);
    SmartPtr<SampleData> block = file.readBlock(0, 3);
    EXPECT_EQ(block->getChannel(0)[0], 0.0f);
    EXPECT_EQ(block->getChannel(0)[1], -1.0f);
    EXPECT_EQ(block->getChannel(0)[2], 0.9921875f);
}

// Three mono frames of 3 bytes end at byte 89, which is odd, so the marker chunk can start only at
// 90. The test also fixes the binary layout of that chunk: 8 bytes of id and size, a version, a
// count, then two doubles per marker, beat before time.
TEST_F(WavFileTest, OddDataGetsAPadByteBeforeTheWarpMarkers) {
    WaveSampleFile file;
    create(file, "odd.wav", SampleFormat::Signed24, 1);
    const float frames[3] = {0.25f, -0.25f, 0.5f};
    file.writeFrames(frames, 3);
    file.addWarpMarker(0, 0);
    file.addWarpMarker(1, 0.5);
    file.addWarpMarker(2, 1.0); // the middle marker lies on the line and goes
    file.addWarpMarker(2, 2.0); // beat does not increase: ignored
    file.addWarpMarker(3, 1.0); // time does not increase: ignored
    // What remains is (0, 0) and (2, 1.0). The marker (1, 0.5) lay on the straight line between
    // them, and the last two were refused because one of their coordinates did not increase.
    EXPECT_EQ(file.getWarpMarkers().size(), 2u);
    file.close();

    const Bytes b = contents("odd.wav");
    EXPECT_EQ(le32(b, 76), 9u);
    EXPECT_EQ(b[89], 0); // pad byte
    EXPECT_EQ(idAt(b, 90), "OABM");
    // 8 bytes of version and count plus two markers of 16 bytes make 40.
    EXPECT_EQ(le32(b, 94), 8u + 2 * 16);
    EXPECT_EQ(le32(b, 98), 1u);  // version
    EXPECT_EQ(le32(b, 102), 2u); // markers
    double values[4];
    // Offset 106 is not a multiple of 8, so the doubles are copied out instead of being read
    // through a cast pointer.
    std::memcpy(values, b.data() + 106, sizeof values);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 0.0);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(values[3], 1.0);
    EXPECT_EQ(b.size(), 106u + 32);
    EXPECT_EQ(le32(b, 4), b.size() - 8);

    // Read back: the marker chunk is kept as a raw trailing chunk, the frames are exact.
    WaveSampleFile reader;
    reader.open(String(path("odd.wav")), 0, SampleFileRead);
    ASSERT_EQ(reader.getFrameCount(), 3);
    ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
    // The reader does not turn the markers back into marker objects; it keeps the payload as plain
    // bytes. A cast to WaveRawChunk that gives null means this has changed.
    const auto* chunk = dynamic_cast<const WaveRawChunk*>(reader.getTrailingChunks()[0].get());
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->getId(), OstrelWarpMarkerChunk::kId);
    // The payload begins at 98, behind the chunk's id and size, and runs to the end of the file
    // because its 40 bytes need no padding.
    EXPECT_EQ(Bytes(chunk->data(), chunk->data() + chunk->payloadSize()), Bytes(b.begin() + 98, b.end()));
    EXPECT_TRUE(reader.getLeadingChunks().empty()); // the header's own "JUNK" slot is no extra chunk
    SmartPtr<SampleData> block = reader.readBlock(0, 3);
    EXPECT_EQ(block->getChannel(0)[2], 0.5f);
}

// The file stays at the 80 bytes of its header, so one marker on its own leaves no trace on disk.
TEST_F(WavFileTest, ASingleWarpMarkerWritesNoChunk) {
    WaveSampleFile file;
    create(file, "one.wav", SampleFormat::Signed16, 2);
    file.addWarpMarker(0, 0);
    file.close();
    EXPECT_EQ(contents("one.wav").size(), 80u);
}

/// Our own layout with a "LIST" chunk before "data" and an odd "abcd" chunk after it.
Bytes ownLayoutWithExtraChunks() {
    ByteWriter chunks;
    chunks.chunk("JUNK", Bytes(28, 0)).chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16));
    chunks.chunk("LIST", {'I', 'N', 'F', 'O', 1, 2});
    chunks.chunk("data", {1, 0, 2, 0, 3, 0, 4, 0}).chunk("abcd", {7, 8, 9});
    return riff(chunks.mBytes);
}

// Chunks before "data" are reported as leading and those behind it as trailing, and both survive a
// rewrite.
TEST_F(WavFileTest, ExtraChunksAreKeptInTheirPlaceAndRewritten) {
    const Bytes original = ownLayoutWithExtraChunks();
    store("extra.wav", original);
    WaveSampleFile file;
    file.open(String(path("extra.wav")), 0, SampleFileReadWrite);
    ASSERT_EQ(file.getLeadingChunks().size(), 1u);
    ASSERT_EQ(file.getTrailingChunks().size(), 1u);
    // The reference cast throws when the chunk is of another type, which fails the test at this
    // point.
    const auto& leading = dynamic_cast<const WaveRawChunk&>(*file.getLeadingChunks()[0]);
    const auto& trailing = dynamic_cast<const WaveRawChunk&>(*file.getTrailingChunks()[0]);
    EXPECT_EQ(leading.getId(), riffId("LIST"));
    EXPECT_EQ(Bytes(leading.data(), leading.data() + 6), (Bytes{'I', 'N', 'F', 'O', 1, 2}));
    EXPECT_EQ(trailing.getId(), riffId("abcd"));
    EXPECT_EQ(trailing.payloadSize(), 3u);
    EXPECT_EQ(file.getDataOffset(), 80 + 14);
    EXPECT_EQ(file.getFrameCount(), 2);
    SmartPtr<SampleData> block = file.readBlock(0, 2);
    // Samples are interleaved on disk, so channel 1 of frame 1 is the fourth one, with code 4.
    EXPECT_EQ(block->getChannel(1)[1], 4.0f / 32768);

    // A changed trailing chunk makes close rewrite trailing chunks and header: the same bytes again.
    file.getTrailingChunks()[0]->setChanged(true);
    file.close();
    // Equality covers the untouched "LIST" and samples as well as the rewritten id, size, payload
    // and pad byte of "abcd" and the RIFF size in the header.
    EXPECT_EQ(contents("extra.wav"), original);
}

// Here the samples begin at byte 44, so an 80-byte header would overwrite them. Closing has to
// report that as an error, leave the bytes alone and still release the file.
TEST_F(WavFileTest, AForeignLayoutIsNotRewrittenInPlace) {
    ByteWriter chunks; // no "JUNK" slot: the written header would not fit
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16)).chunk("data", {1, 0, 2, 0}).chunk("abcd", {7, 8});
    const Bytes original = riff(chunks.mBytes);
    store("foreign.wav", original);
    WaveSampleFile file;
    file.open(String(path("foreign.wav")), 0, SampleFileReadWrite);
    // at() throws when no trailing chunk was found, where indexing an empty vector would be
    // undefined.
    file.getTrailingChunks().at(0)->setChanged(true);
    EXPECT_THROW(file.close(), IOException);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(contents("foreign.wav"), original);
}

/// A header that opens, with what it reads as.
struct AcceptedCase {
    // Becomes the last part of the test's name, so it may hold only letters and digits.
    const char* mName;
    Bytes mBytes;
    SampleFormat mFormat;
    uint32 mChannels;
    // The value the reader should report, which differs from the header's own when that one is
    // smaller than a frame.
    uint32 mBlockAlign;
    int64 mFrames;
};

class WavAcceptedTest : public WavFileTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(WavAcceptedTest, OpensWithTheFormatAndFramesItHolds) {
    const AcceptedCase& c = GetParam();
    store("in.wav", c.mBytes);
    WaveSampleFile file;
    file.open(String(path("in.wav")), 0, SampleFileRead);
    EXPECT_EQ(file.getSampleFormat(), c.mFormat);
    EXPECT_EQ(file.getChannelCount(), c.mChannels);
    EXPECT_EQ(file.getBlockAlign(), c.mBlockAlign);
    EXPECT_EQ(file.getFrameCount(), c.mFrames);
    // Whatever the header claimed, every frame it reports can be read.
    SmartPtr<SampleData> block = file.readBlock(0, file.getFrameCount());
    EXPECT_EQ(block->getChannelCount(), c.mChannels);
}

Bytes withFmt(const Bytes& fmt, const Bytes& data) {
    ByteWriter chunks;
    chunks.chunk("fmt ", fmt).chunk("data", data);
    return riff(chunks.mBytes);
}

// The 32-bit size fields hold 0xFFFFFFFF, which refers the reader to "ds64". Its 28 bytes are the
// RIFF size, the data size, the frame count and an empty table. The RIFF size is left at 0 and the
// other two are free to contradict `data`.
Bytes rf64(uint64 dataBytes, uint64 frames, const Bytes& data) {
    ByteWriter chunks;
    chunks.id("ds64").u32(28).u64(0).u64(dataBytes).u64(frames).u32(0);
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16));
    chunks.id("data").u32(0xFFFFFFFF).raw(data);
    ByteWriter w;
    w.id("RF64").u32(0xFFFFFFFF).id("WAVE").raw(chunks.mBytes);
    return w.mBytes;
}

// The claimed size is written without regard to the bytes that follow, which chunk() would not
// allow.
Bytes withDataSize(uint32 claimed, const Bytes& data) {
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16)).id("data").u32(claimed).raw(data);
    return riff(chunks.mBytes);
}

// The claim of 3,000,000,000 bytes is backed by 16. The "data" chunk before it is complete, so the
// samples stay usable.
Bytes hugeTrailingChunk() {
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16)).chunk("data", Bytes(8, 0));
    chunks.id("LIST").u32(3000000000u).raw(Bytes(16, 0));
    return riff(chunks.mBytes);
}

// The frame count is the smallest that the bytes present, the data size and the "ds64" count
// allow. Ten bytes at 4 per frame give 2 whole frames, and rf64(8, 10, ...) gives 2 although 12
// bytes follow. A block align below the frame size is raised to it, while a larger one stays as
// the stride: 12 bytes of 16-bit mono at align 4 are 3 frames, not 6.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavAcceptedTest,
    ::testing::Values(
        AcceptedCase{"FmtOf18Bytes", withFmt(fmtPayload(1, 2, 44100, 4, 16, 18), Bytes(8, 0)), SampleFormat::Signed16,
                     2, 4, 2},
        AcceptedCase{"FmtOf40Bytes", withFmt(fmtPayload(3, 1, 44100, 4, 32, 40), Bytes(8, 0)), SampleFormat::Float32, 1,
                     4, 2},
        AcceptedCase{"FmtOf50BytesSkipsTheRest", withFmt(fmtPayload(1, 1, 44100, 3, 24, 50), Bytes(9, 0)),
                     SampleFormat::Signed24, 1, 3, 3},
        AcceptedCase{"ExtensibleFloat", withFmt(extensiblePayload(3, 2, 32), Bytes(16, 0)), SampleFormat::Float32, 2, 8,
                     2},
        AcceptedCase{"ExtensiblePcm24", withFmt(extensiblePayload(1, 2, 24), Bytes(12, 0)), SampleFormat::Signed24, 2,
                     6, 2},
        AcceptedCase{"BlockAlignZeroBecomesTheFrameSize", withFmt(fmtPayload(1, 2, 44100, 0, 16), Bytes(8, 0)),
                     SampleFormat::Signed16, 2, 4, 2},
        AcceptedCase{"SmallBlockAlignBecomesTheFrameSize", withFmt(fmtPayload(1, 2, 44100, 2, 16), Bytes(8, 0)),
                     SampleFormat::Signed16, 2, 4, 2},
        AcceptedCase{"LargerBlockAlignStays", withFmt(fmtPayload(1, 1, 44100, 4, 16), Bytes(12, 0)),
                     SampleFormat::Signed16, 1, 4, 3},
        AcceptedCase{"DataSizeBeyondTheFileIsClamped", withDataSize(0xFFFFFFF0u, Bytes(10, 0)), SampleFormat::Signed16,
                     2, 4, 2},
        AcceptedCase{"Rf64FrameCountBeyondTheFileIsClamped", rf64(40000000000ull, 10000000000ull, Bytes(12, 0)),
                     SampleFormat::Signed16, 2, 4, 3},
        AcceptedCase{"Rf64FramesBeyondTheDataSizeAreClamped", rf64(8, 10, Bytes(12, 0)), SampleFormat::Signed16, 2, 4,
                     2},
        AcceptedCase{"TrailingChunkClaimingGigabytesIsDropped", hugeTrailingChunk(), SampleFormat::Signed16, 2, 4, 2}),
    [](const auto& info) { return std::string(info.param.mName); });

// The damaged chunk is dropped altogether, not shortened to the 16 bytes present, so it cannot be
// written back with a wrong length.
TEST_F(WavFileTest, ATrailingChunkThatRunsPastTheEndIsNotKept) {
    store("huge.wav", hugeTrailingChunk());
    WaveSampleFile file;
    file.open(String(path("huge.wav")), 0, SampleFileRead);
    EXPECT_TRUE(file.getTrailingChunks().empty());
}

/// A header that is refused, with the fault its message names.
struct RefusedCase {
    const char* mName;
    Bytes mBytes;
    // A part of the message, searched for anywhere behind the fixed prefix.
    const char* mFault;
};

class WavRefusedTest : public WavFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(WavRefusedTest, IsRefusedNamingFileAndFault) {
    const RefusedCase& c = GetParam();
    store("bad.wav", c.mBytes);
    const std::string message = openFailure("bad.wav");
    // rfind with position 0 matches only at the start, so this is a test for a prefix.
    EXPECT_EQ(message.rfind("Could not read wav File header.", 0), 0u) << message;
    EXPECT_NE(message.find(path("bad.wav")), std::string::npos) << message;
    EXPECT_NE(message.find(c.mFault), std::string::npos) << message;
}

Bytes dataBeforeFmt() {
    ByteWriter chunks;
    chunks.chunk("data", Bytes(8, 0)).chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16));
    return riff(chunks.mBytes);
}

// The same claim as in hugeTrailingChunk(), but ahead of the samples. Nothing behind it can be
// found, so the file is refused instead of losing just this chunk.
Bytes hugeLeadingChunk() {
    ByteWriter chunks;
    chunks.id("LIST").u32(3000000000u).raw(Bytes(16, 0));
    return riff(chunks.mBytes);
}

// A data size of 0xFFFFFFFF has no meaning without "ds64", so there is no length to read.
Bytes rf64WithoutDs64() {
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 2, 44100, 4, 16)).id("data").u32(0xFFFFFFFF).raw(Bytes(8, 0));
    return riff(chunks.mBytes, "RF64");
}

// Takes its own copy, so the caller's bytes stay whole. A size above the current one would append
// zeros instead of cutting.
Bytes truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// plainWav({1, 2}) has 48 bytes. Cutting at 7 ends inside the 12-byte RIFF header, at 16 after
// half of the first chunk header, and at 30 after 10 of the 16 "fmt " bytes. The texts also fix
// the number format: tag 0x55 is reported as decimal 85.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavRefusedTest,
    ::testing::Values(
        RefusedCase{"Empty", {}, "file ends inside the RIFF header"},
        RefusedCase{"CutInTheRiffHeader", truncated(plainWav({1, 2}), 7), "file ends inside the RIFF header"},
        RefusedCase{"CutInTheFmtChunk", truncated(plainWav({1, 2}), 30), "file ends inside chunk \"fmt \""},
        RefusedCase{"CutInAChunkHeader", truncated(plainWav({1, 2}), 16), "file ends inside a chunk header"},
        RefusedCase{"UnknownTopLevelId", riff({}, "RIFX"), "unknown top-level id \"RIFX\""},
        RefusedCase{"NoFmtChunk", riff({}), "no \"fmt \" chunk"},
        RefusedCase{"DataBeforeFmt", dataBeforeFmt(), "\"data\" chunk before \"fmt \""},
        RefusedCase{"NoChannels", withFmt(fmtPayload(1, 0, 44100, 0, 16), Bytes(8, 0)), "no channels"},
        RefusedCase{"TooManyChannels", withFmt(fmtPayload(1, 25, 44100, 50, 16), Bytes(100, 0)),
                    "25 channels, at most 24 are supported"},
        RefusedCase{"LeadingChunkClaimingGigabytes", hugeLeadingChunk(),
                    "chunk \"LIST\" of 3000000000 bytes runs past the end of the file"},
        RefusedCase{"Rf64WithoutDs64", rf64WithoutDs64(), "RF64 file without a \"ds64\" chunk"},
        RefusedCase{"CompressedTag", withFmt(fmtPayload(0x55, 2, 44100, 4, 16), Bytes(8, 0)),
                    "unsupported format tag 85"},
        RefusedCase{"PcmOf12Bits", withFmt(fmtPayload(1, 1, 44100, 2, 12), Bytes(8, 0)), "PCM samples of 12 bits"},
        RefusedCase{"ExtensibleFloat64", withFmt(extensiblePayload(3, 1, 64), Bytes(8, 0)), "float samples of 64 bits"},
        RefusedCase{"ExtensibleUnknownSubFormat", withFmt(extensiblePayload(2, 1, 16), Bytes(8, 0)),
                    "unsupported extensible sub-format 2"}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST_F(WavFileTest, TruncatedSampleDataIsClampedToWholeFrames) {
    // The header takes 44 bytes and the "data" chunk still claims 12 while 10 are left, so the
    // half frame at the end is not counted.
    store("cut.wav", truncated(plainWav({1, 2, 3, 4, 5, 6}), 44 + 10)); // 2.5 of 3 frames
    WaveSampleFile file;
    file.open(String(path("cut.wav")), 0, SampleFileRead);
    EXPECT_EQ(file.getFrameCount(), 2);
}

TEST_F(WavFileTest, OpenFailuresNameTheFile) {
    WaveSampleFile file;
    try {
        file.open(String(path("missing.wav")), 0, SampleFileRead);
        FAIL() << "opened a missing file";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString().rfind("Could not open File: " + path("missing.wav"), 0), 0u);
    }
    EXPECT_THROW(file.open(String(path("missing.wav")), 0, 4), IOException);
    try {
        file.open(String(path("x.wav")), 0, 7);
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString().rfind("Invalid File mode", 0), 0u);
    }
}

// The three ways of adding frames must all refuse a file opened for reading, and with the same
// message. An object that was never opened refuses as well.
TEST_F(WavFileTest, WritesNeedTheCreateMode) {
    store("plain.wav", plainWav({1, 2}));
    WaveSampleFile file;
    const float frame[2] = {0, 0};
    EXPECT_THROW(file.writeFrames(frame, 1), IOException); // not open
    file.open(String(path("plain.wav")), 0, SampleFileRead);
    for (int kind = 0; kind < 3; ++kind) {
        try {
            if (kind == 0)
                file.writeFrames(frame, 1);
            else if (kind == 1)
                file.writeSilence(1);
            else
                file.write(*SmartPtr<SampleData>(new SampleData(1, 2)), 1);
            // FAIL() records the failure and returns from the test without throwing, so the
            // handler below does not see it.
            FAIL() << "wrote to a file opened for reading";
        } catch (const IOException& e) {
            EXPECT_EQ(e.getMessage().toStdString().rfind("Wave file not opened in write mode", 0), 0u);
        }
    }
}

// Offsets inside the WAV count from the base offset. The 100 filler bytes are not a valid header,
// so a reader starting at 0 would fail to open the file.
TEST_F(WavFileTest, FileInsideAContainerOpensAtItsBaseOffset) {
    Bytes container(100, 0xEE);
    const Bytes wav = plainWav({100, -100, 200, -200});
    container.insert(container.end(), wav.begin(), wav.end());
    store("container.bin", container);
    WaveSampleFile file;
    file.open(String(path("container.bin")), 100, SampleFileStream);
    ASSERT_EQ(file.getFrameCount(), 2);
    SmartPtr<SampleData> block = file.readBlock(0, 2);
    EXPECT_EQ(block->getChannel(1)[1], -200.0f / 32768);
}

// Writer and reader hold the same file open at once. The reader goes by the lengths in the header,
// which flush() and close() update, and pollLength() looks at them again.
TEST_F(WavFileTest, GrowingFileIsReadUpToItsLastFlush) {
    WaveSampleFile writer;
    create(writer, "rec.wav", SampleFormat::Signed16, 1);
    const std::vector<float> frames(100, 0.5f);
    writer.writeFrames(frames.data(), 40);
    writer.flush();
    writer.writeFrames(frames.data(), 60); // written but not yet in the header

    WaveSampleFile reader;
    reader.open(String(path("rec.wav")), 0, SampleFileStream);
    EXPECT_EQ(idAt(contents("rec.wav"), 0), "RREC");
    EXPECT_TRUE(reader.isGrowing());
    EXPECT_EQ(reader.getFrameCount(), 40);
    EXPECT_TRUE(reader.getTrailingChunks().empty()); // the unflushed samples are not taken for chunks

    // Nothing was flushed since the reader opened the file, so polling must neither count the 60
    // later frames nor end the growing state.
    reader.pollLength();
    EXPECT_TRUE(reader.isGrowing());
    EXPECT_EQ(reader.getFrameCount(), 40);

    writer.addWarpMarker(0, 0);
    writer.addWarpMarker(4, 2);
    writer.close();
    // Closing has replaced the id and the sizes, so this poll finds the full 40 + 60 frames and
    // the end of the recording, with no need to open the file again.
    reader.pollLength();
    EXPECT_FALSE(reader.isGrowing());
    EXPECT_EQ(reader.getFrameCount(), 100);
    SmartPtr<SampleData> block = reader.readBlock(0, 100);
    EXPECT_EQ(block->getChannel(0)[99], 0.5f);
}

// Only the header, four samples and the marker chunk are really written; the rest is a hole that
// takes no disk space where sparse files work. The samples must stay at byte 80 when "ds64" takes
// the place of "JUNK", as a reader may already be using that offset.
TEST_F(WavFileTest, FilesFrom4GiBOnAreRf64WithTheSameDataOffset) {
    if (!sparseFilesWork(mDirectory))
        GTEST_SKIP() << "the temporary file system does not keep sparse files";
    const int64 frames = (int64(1) << 30) + 3; // stereo 16-bit: 4 GiB + 12 bytes of data
    const uint64 dataBytes = static_cast<uint64>(frames) * 4;

    FakeSizeWaveFile writer;
    create(writer, "big.wav", SampleFormat::Signed16, 2);
    const float first[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    writer.writeFrames(first, 2);
    // From here on the writer reports far more frames than the two on disk, so the flushed header
    // claims 4 GiB and 12 bytes of data.
    writer.pretendFrames(frames);
    writer.flush();

    Bytes b = bytesAt("big.wav", 0, 80);
    EXPECT_EQ(idAt(b, 0), "RR64");
    EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(idAt(b, 12), "ds64");
    EXPECT_EQ(le32(b, 16), 28u);
    // "ds64" begins at byte 12 and its payload at 20: first the RIFF size, then the data size at
    // 28 and the frame count at 36.
    EXPECT_EQ(le64(b, 20), 80 + dataBytes - 8);
    EXPECT_EQ(le64(b, 28), dataBytes);
    EXPECT_EQ(le64(b, 36), static_cast<uint64>(frames));
    EXPECT_EQ(idAt(b, 72), "data");
    EXPECT_EQ(le32(b, 76), 0xFFFFFFFFu);
    EXPECT_EQ(writer.getDataOffset(), 80);

    // A reader of the growing file; the writer's data end stays where the flushed header put it.
    WaveSampleFile reader;
    reader.open(String(path("big.wav")), 0, SampleFileStream);
    EXPECT_TRUE(reader.isGrowing());
    EXPECT_EQ(reader.getFrameCount(), 2); // only what the file holds yet

    writer.addWarpMarker(0, 0);
    writer.addWarpMarker(8, 4);
    writer.close(); // writes the marker chunk after 4 GiB, sparse
    b = bytesAt("big.wav", 0, 80);
    EXPECT_EQ(idAt(b, 0), "RF64");
    // The marker chunk adds 8 bytes of header and 40 of payload. No pad byte comes before it
    // because the data length is even.
    const uint64 total = 80 + dataBytes + 8 + 40;
    EXPECT_EQ(std::filesystem::file_size(path("big.wav")), total);
    EXPECT_EQ(le64(b, 20), total - 8);
    EXPECT_EQ(idAt(bytesAt("big.wav", 80 + dataBytes, 4), 0), "OABM");

    // The file now really reaches its claimed length, so the reader goes from the 2 frames it
    // could see to the full count.
    reader.pollLength();
    EXPECT_FALSE(reader.isGrowing());
    EXPECT_EQ(reader.getFrameCount(), frames);

    WaveSampleFile finished;
    finished.open(String(path("big.wav")), 0, SampleFileStream);
    EXPECT_FALSE(finished.isGrowing());
    EXPECT_EQ(finished.getFrameCount(), frames);
    EXPECT_EQ(finished.getDataOffset(), 80);
    ASSERT_EQ(finished.getTrailingChunks().size(), 1u); // found after 4 GiB through the 64-bit RIFF size
    EXPECT_EQ(finished.getTrailingChunks()[0]->getId(), OstrelWarpMarkerChunk::kId);
    SmartPtr<SampleData> head = finished.readBlock(0, 2);
    EXPECT_EQ(head->getChannel(1)[1], -0.25f);
    // Rounds the last frame down to a multiple of the block size, which is where its block starts.
    // With blocks of 1000 frames, frame 2500 would give 2000.
    const int64 lastBlock = (frames - 1) / StreamingSampleFile::kBlockFrames * StreamingSampleFile::kBlockFrames;
    SmartPtr<SampleData> tail = finished.readBlock(lastBlock, frames);
    // This sample lies in the part of the file that was never written, which reads as zeros.
    EXPECT_EQ(tail->getChannel(0)[0], 0.0f);
}

// Compares both directions with an independent program, so that an error shared by writer and
// reader here does not cancel out. The file written here ends in a marker chunk, which sox has to
// skip.
TEST_F(WavFileTest, SoxReadsWrittenFilesAndWritesReadableOnes) {
    if (!haveTool("sox") || !haveTool("soxi"))
        GTEST_SKIP() << "sox is not installed (Debian package sox)";
    WaveSampleFile writer;
    create(writer, "ours.wav", SampleFormat::Signed24, 2);
    const std::vector<float> frames(2 * 1234, 0.125f);
    writer.writeFrames(frames.data(), 1234);
    writer.addWarpMarker(0, 0);
    writer.addWarpMarker(1, 0.5);
    writer.close();
    EXPECT_EQ(run("soxi -s '" + path("ours.wav") + "'"), "1234\n");
    EXPECT_EQ(run("soxi -c '" + path("ours.wav") + "'"), "2\n");
    EXPECT_EQ(run("soxi -b '" + path("ours.wav") + "'"), "24\n");

    // "480s" is a length in samples, not seconds. The count is still compared with what soxi
    // reports instead of a constant, and three channels go beyond the mono and stereo layouts
    // written by the other tests.
    run("sox -n -r 22050 -c 3 -b 16 '" + path("theirs.wav") + "' synth 480s sine 440 2>/dev/null");
    WaveSampleFile reader;
    reader.open(String(path("theirs.wav")), 0, SampleFileRead);
    EXPECT_EQ(std::to_string(reader.getFrameCount()) + "\n", run("soxi -s '" + path("theirs.wav") + "'"));
    EXPECT_GT(reader.getFrameCount(), 0);
    EXPECT_EQ(reader.getChannelCount(), 3u);
    EXPECT_EQ(reader.getSampleRate(), 22050u);
}

} // namespace
} // namespace engine
