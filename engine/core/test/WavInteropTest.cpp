// Interoperability of the WAV and RF64 files with other programs: files written here are read by libsndfile's
// tools (sndfile-info for the header, sndfile-convert for the samples), and files written by sox are read here.
// Every case is skipped when its tool is not installed (Debian packages sndfile-programs and sox).

#include "engine/core/media/WaveSampleFile.h"

#include "base/core/Exception.h"
#include "engine/core/test/WavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace engine {
namespace {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using namespace test;

/// One sample format and channel layout, with what the other programs call it.
struct InteropCase {
    const char* mName;
    SampleFormat mFormat;
    uint32 mChannels;
    uint32 mRate;
    uint32 mBits;
    bool mFloat;
    uint32 mSndfileSubtype; ///< libsndfile's code of the sample encoding.
    double mScale;          ///< Steps per unit of an integer format; 0 for float.
    double mReadTolerance;  ///< How far a sample read here may lie from the exact code / scale.
};

std::ostream& operator<<(std::ostream& out, const InteropCase& c) {
    return out << c.mName;
}

/// libsndfile's container codes.
constexpr uint32 kSndfileWav = 0x010000;
constexpr uint32 kSndfileRf64 = 0x220000;

// 32-bit codes read as floats keep 24 bits; the shorter formats read back exactly.
const InteropCase kCases[] = {
    {"Pcm16Mono", SampleFormat::Signed16, 1, 22050, 16, false, 0x0002, 32768.0, 0.0},
    {"Pcm16Stereo", SampleFormat::Signed16, 2, 44100, 16, false, 0x0002, 32768.0, 0.0},
    {"Pcm24Mono", SampleFormat::Signed24, 1, 48000, 24, false, 0x0003, 8388608.0, 0.0},
    {"Pcm24Stereo", SampleFormat::Signed24, 2, 96000, 24, false, 0x0003, 8388608.0, 0.0},
    {"Pcm32Mono", SampleFormat::Signed32, 1, 44100, 32, false, 0x0004, 2147483648.0, 1.0 / (1 << 24)},
    {"Pcm32Stereo", SampleFormat::Signed32, 2, 88200, 32, false, 0x0004, 2147483648.0, 1.0 / (1 << 24)},
    {"FloatMono", SampleFormat::Float32, 1, 32000, 32, true, 0x0006, 0.0, 0.0},
    {"FloatStereo", SampleFormat::Float32, 2, 192000, 32, true, 0x0006, 0.0, 0.0},
};

/// The "key : value" lines that sndfile-info prints after its dashed line, keys and values trimmed.
std::map<std::string, std::string> sndfileSummary(const std::string& output) {
    std::map<std::string, std::string> summary;
    const std::size_t dashes = output.find("\n----");
    if (dashes == std::string::npos)
        return summary;
    const auto trim = [](std::string text) {
        const std::size_t first = text.find_first_not_of(" \t\r");
        const std::size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    std::size_t at = output.find('\n', dashes + 1);
    while (at != std::string::npos && at + 1 < output.size()) {
        const std::size_t end = output.find('\n', at + 1);
        const std::string line = output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            summary[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
        at = end;
    }
    return summary;
}

/// `text` as an unsigned number ("0x" first for hexadecimal); -1 when it is not one.
int64 number(const std::string& text) {
    const bool hex = text.rfind("0x", 0) == 0;
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    uint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (error != std::errc() || end != last || first == last)
        return -1;
    return static_cast<int64>(value);
}

/// What a sample written in a format of `scale` steps holds: rounded to nearest, limited to the codes.
double quantized(float x, double scale) {
    if (scale == 0)
        return x;
    return std::clamp(std::nearbyint(static_cast<double>(x) * scale), -scale, scale - 1) / scale;
}

/// The value of sample `channel` of frame `frame` of a full-scale ramp of 1023 frames: channel 0 rises from the
/// lowest code, channel 1 falls from the highest, so that swapped channels and clipped extremes both show.
double rampValue(int64 frame, uint32 channel, double scale) {
    const double f = static_cast<double>(frame);
    if (scale == 0)
        return channel == 0 ? (f - 512) / 512 : (511 - f) / 512;
    const double step = scale / 512;
    return (channel == 0 ? -scale + f * step : scale - 1 - f * step) / scale;
}

/// Little-endian sample bytes of `value` in the case's encoding.
void appendSample(Bytes& out, double value, const InteropCase& c) {
    if (c.mFloat) {
        const float x = static_cast<float>(value);
        uint8 bytes[4];
        std::memcpy(bytes, &x, 4);
        out.insert(out.end(), bytes, bytes + 4);
        return;
    }
    const auto code = static_cast<uint32>(static_cast<int32>(std::nearbyint(value * c.mScale)));
    for (uint32 shift = 0; shift < c.mBits; shift += 8)
        out.push_back(static_cast<uint8>(code >> shift));
}

/// Compares sample values, naming the first that lies further than `tolerance` from what was expected.
::testing::AssertionResult samplesMatch(const std::vector<double>& actual, const std::vector<double>& expected,
                                        uint32 channels, double tolerance) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples, expected " << expected.size();
    std::size_t wrong = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance) && wrong++ == 0)
            first = i;
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " samples differ; first at frame " << first / channels
                                         << " channel " << first % channels << ": " << actual[first] << ", expected "
                                         << expected[first];
}

class WavInteropTest : public WavTestDirectory {
protected:
    WavInteropTest() : WavTestDirectory("wavinterop") {}

    void SetUp() override {
        WavTestDirectory::SetUp();
        // The paths go into shell commands inside single quotes.
        ASSERT_EQ(mDirectory.string().find('\''), std::string::npos) << mDirectory.string();
    }

    /// The path of `name` quoted for the shell.
    std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }

    /// Expects sndfile-info to report `name` with the given container and encoding, rate, channels and frames.
    void expectSndfileInfo(const std::string& name, uint32 format, uint32 rate, uint32 channels, int64 frames) const {
        const std::string output = run("sndfile-info " + quoted(name) + " 2>&1");
        std::map<std::string, std::string> summary = sndfileSummary(output);
        EXPECT_EQ(number(summary["Format"]), static_cast<int64>(format)) << output;
        EXPECT_EQ(number(summary["Sample Rate"]), static_cast<int64>(rate)) << output;
        EXPECT_EQ(number(summary["Channels"]), static_cast<int64>(channels)) << output;
        EXPECT_EQ(number(summary["Frames"]), frames) << output;
    }
};

class WavWrittenInteropTest : public WavInteropTest, public ::testing::WithParamInterface<InteropCase> {};

TEST_P(WavWrittenInteropTest, SndfileReadsFormatLengthAndSamples) {
    if (!haveTool("sndfile-info") || !haveTool("sndfile-convert"))
        GTEST_SKIP() << "libsndfile's tools are not installed (Debian package sndfile-programs)";
    const InteropCase& c = GetParam();
    const int64 frames = 1001; // odd: 24-bit mono data gets its pad byte
    std::vector<float> interleaved(static_cast<std::size_t>(frames * c.mChannels));
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = static_cast<float>(0.9 * std::sin(0.0731 * static_cast<double>(i)));
    interleaved[0] = 1.0f; // saturates to the highest code
    interleaved[1] = -1.0f;
    {
        WaveSampleFile writer;
        create(writer, "ours.wav", c.mFormat, c.mChannels, c.mRate);
        writer.writeFrames(interleaved.data(), frames);
        writer.addWarpMarker(0, 0); // a trailing chunk the other programs do not know
        writer.addWarpMarker(4, 2);
        writer.close();
    }

    expectSndfileInfo("ours.wav", kSndfileWav | c.mSndfileSubtype, c.mRate, c.mChannels, frames);

    // The samples as libsndfile reads them, copied out as 32-bit codes or floats (both exact for these formats).
    const std::string output = run(std::string("sndfile-convert ") + (c.mFloat ? "-float32" : "-pcm32") +
                                   " -endian=little " + quoted("ours.wav") + " " + quoted("ours.raw") + " 2>&1");
    const Bytes raw = contents("ours.raw");
    ASSERT_EQ(raw.size(), interleaved.size() * 4) << output;
    std::vector<double> actual;
    std::vector<double> expected;
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        uint32 code;
        std::memcpy(&code, raw.data() + 4 * i, 4);
        float x;
        std::memcpy(&x, &code, 4);
        actual.push_back(c.mFloat ? x : static_cast<int32>(code) / 2147483648.0);
        expected.push_back(quantized(interleaved[i], c.mScale));
    }
    EXPECT_TRUE(samplesMatch(actual, expected, c.mChannels, 0.0));
}

INSTANTIATE_TEST_SUITE_P(Formats, WavWrittenInteropTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.mName); });

class WavSoxInteropTest : public WavInteropTest, public ::testing::WithParamInterface<InteropCase> {};

TEST_P(WavSoxInteropTest, FilesSoxWritesReadBackSampleExact) {
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed (Debian package sox)";
    const InteropCase& c = GetParam();
    const int64 frames = 1023; // odd: sox pads 24-bit mono data
    Bytes input;
    std::vector<double> expected;
    for (int64 f = 0; f < frames; ++f)
        for (uint32 ch = 0; ch < c.mChannels; ++ch) {
            expected.push_back(rampValue(f, ch, c.mScale));
            appendSample(input, expected.back(), c);
        }
    store("ramp.raw", input);

    // The same encoding on both sides, undithered: sox only adds its header (extensible beyond 16 bits, with "fact").
    const std::string encoding =
        std::string(c.mFloat ? "-e floating-point" : "-e signed-integer") + " -b " + std::to_string(c.mBits);
    const std::string output =
        run("sox -D -t raw -r " + std::to_string(c.mRate) + " " + encoding + " -c " + std::to_string(c.mChannels) +
            " -L " + quoted("ramp.raw") + " " + encoding + " " + quoted("theirs.wav") + " 2>&1");
    ASSERT_TRUE(std::filesystem::exists(path("theirs.wav"))) << output;

    WaveSampleFile reader;
    reader.open(String(path("theirs.wav")), 0, SampleFileRead);
    EXPECT_EQ(reader.getSampleFormat(), c.mFormat);
    EXPECT_EQ(reader.getChannelCount(), c.mChannels);
    EXPECT_EQ(reader.getSampleRate(), c.mRate);
    ASSERT_EQ(reader.getFrameCount(), frames);
    SmartPtr<SampleData> block = new SampleData(static_cast<uint64>(frames), c.mChannels);
    reader.readFrames(0, frames, *block);
    std::vector<double> actual;
    for (int64 f = 0; f < frames; ++f)
        for (uint32 ch = 0; ch < c.mChannels; ++ch)
            actual.push_back(block->getChannel(ch)[f]);
    EXPECT_TRUE(samplesMatch(actual, expected, c.mChannels, c.mReadTolerance));
}

INSTANTIATE_TEST_SUITE_P(Formats, WavSoxInteropTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(WavInteropTest, SndfileIdentifiesTheRf64FilesWrittenFrom4GiBOn) {
    if (!haveTool("sndfile-info"))
        GTEST_SKIP() << "libsndfile's tools are not installed (Debian package sndfile-programs)";
    // Files turn into RF64 only at 4 GiB; a sparse file reaches that without writing the samples.
    if (!sparseFilesWork(mDirectory))
        GTEST_SKIP() << "the temporary file system does not keep sparse files, and RF64 needs 4 GiB of data";
    const int64 frames = (int64(1) << 32) / 6 + 1; // 24-bit stereo: just past 4 GiB of data
    {
        FakeSizeWaveFile writer;
        create(writer, "big.wav", SampleFormat::Signed24, 2, 48000);
        const float first[4] = {0.5f, -0.5f, 0.25f, -0.25f};
        writer.writeFrames(first, 2);
        writer.pretendFrames(frames);
        writer.addWarpMarker(0, 0); // written after the 4 GiB of data
        writer.addWarpMarker(8, 4);
        writer.close();
    }
    ASSERT_GT(std::filesystem::file_size(path("big.wav")), uint64(1) << 32);
    expectSndfileInfo("big.wav", kSndfileRf64 | 0x0003, 48000, 2, frames);
}

/// Stereo 16-bit PCM with the given rate in its header and two frames.
Bytes wavAtRate(uint32 rate) {
    ByteWriter data;
    for (int i = 0; i < 4; ++i)
        data.u16(0x1234);
    ByteWriter chunks;
    chunks.chunk("fmt ", fmtPayload(1, 2, rate, 4, 16)).chunk("data", data.mBytes);
    return riff(chunks.mBytes);
}

TEST_F(WavInteropTest, AHeaderOfSampleRate0IsRefused) {
    store("rate0.wav", wavAtRate(0));
    WaveSampleFile file;
    try {
        file.open(String(path("rate0.wav")), 0, SampleFileRead);
        FAIL() << "opened a file of sample rate 0";
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString(),
                  "Could not read wav File header. " + path("rate0.wav") + ": sample rate 0");
    }
    EXPECT_FALSE(file.isOpen());

    store("rate1.wav", wavAtRate(1)); // any rate above 0 is the caller's to judge
    file.open(String(path("rate1.wav")), 0, SampleFileRead);
    EXPECT_EQ(file.getSampleRate(), 1u);
    EXPECT_EQ(file.getFrameCount(), 2);
}

} // namespace
} // namespace engine
