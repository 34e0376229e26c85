// Runs OstrelVampHost itself, and beside it vamp-simple-host, the SDK's reference host, on the same plug-in and
// file with the sizes the reference host chooses; both must report the same features.
//
// Where the step is shorter than the block the reference host stops after the first block that reaches the end of
// the file, while OstrelVampHost goes on while a block starts inside it: then OstrelVampHost may add features of
// those last blocks, and only those, after the ones both report.

#include "vamp-host/test/TestSupport.h"

#include <vamp-hostsdk/PluginLoader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vamphost {
namespace {

using ::testing::HasSubstr;
using Vamp::Plugin;
using Vamp::HostExt::PluginLoader;

/// The library folders the tests search: the example plug-ins and the onset marker's build output.
const std::string& vampPath() {
    // The variable is set once, with overwriting on, so a VAMP_PATH from the caller's environment
    // is replaced. Tests that need a plug-in must get here before the loader searches.
    static const std::string path = std::string(VAMP_EXAMPLE_PLUGIN_DIR) + ":" + ONSET_MARKER_BUILD_DIR;
    static std::once_flag once;
    std::call_once(once, [] { setenv("VAMP_PATH", path.c_str(), 1); });
    return path;
}

/// One feature as either host prints it.
struct ParsedFeature {
    double mTime = 0;            ///< Seconds.
    bool mHasDuration = false;   ///< A duration was printed.
    // Stays 0 without a printed duration, so two such features compare equal.
    double mDuration = 0;        ///< Seconds.
    std::vector<double> mValues; ///< The values.
};

// Leading blanks are removed first because std::from_chars does not skip white space. Text that is
// no number fails the test without stopping it and answers 0; characters after a number are not
// checked.
double parseNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << "not a number: '" << text << "'";
    return value;
}

/// Splits `text` at every `separator`, dropping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // The pieces are views into the text, which must outlive them.
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const size_t end = text.find(separator);
        // For the last piece end is npos, and substr then takes all that is left. An end of 0
        // means two separators in a row or one at the front, so "1  2" gives two pieces, not
        // three.
        if (end != 0)
            pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return pieces;
}

/// "time[,duration]" of both hosts.
void parseTimes(std::string_view text, ParsedFeature& feature) {
    const size_t comma = text.find(',');
    feature.mTime = parseNumber(text.substr(0, comma));
    if (comma != std::string_view::npos) {
        feature.mHasDuration = true;
        feature.mDuration = parseNumber(text.substr(comma + 1));
    }
}

/// OstrelVampHost: time[,duration][:value{,value}] label.
ParsedFeature parseHostLine(std::string_view line) {
    ParsedFeature feature;
    // The search starts at 1 because a positive time begins with a blank, which would otherwise be
    // taken for the end of the time.
    const size_t timesEnd = line.find_first_of(": ", 1);
    parseTimes(line.substr(0, timesEnd), feature);
    if (timesEnd != std::string_view::npos && line[timesEnd] == ':') {
        // In " 1.500000000:2.0 " the colon is at 12 and the next blank at 16, so the length is 16
        // - 12 - 1 = 3 and the piece is "2.0". The blank before the label ends the values even
        // when the label is empty.
        const std::string_view values = line.substr(timesEnd + 1, line.find(' ', timesEnd) - timesEnd - 1);
        for (std::string_view value : split(values, ','))
            feature.mValues.push_back(parseNumber(value));
    }
    return feature;
}

/// vamp-simple-host: time[, duration]: value value ... label (the example plug-ins give no labels).
ParsedFeature parseReferenceLine(std::string_view line) {
    ParsedFeature feature;
    const size_t colon = line.find(':');
    parseTimes(line.substr(0, colon), feature);
    for (std::string_view value : split(line.substr(colon + 1), ' '))
        feature.mValues.push_back(parseNumber(value));
    return feature;
}

// The caller chooses the line format through the parse function. Features hold numbers only, so
// nothing refers to the text afterwards.
std::vector<ParsedFeature> parseLines(const std::string& text, ParsedFeature (*parse)(std::string_view)) {
    std::vector<ParsedFeature> features;
    for (const std::string& line : test::splitLines(text)) {
        if (!line.empty())
            features.push_back(parse(line));
    }
    return features;
}

void expectSameFeature(const ParsedFeature& host, const ParsedFeature& reference) {
    EXPECT_NEAR(host.mTime, reference.mTime, 1e-9);
    EXPECT_EQ(host.mHasDuration, reference.mHasDuration);
    EXPECT_NEAR(host.mDuration, reference.mDuration, 1e-9);
    // ASSERT leaves the function on different counts, so the loop below cannot index past the
    // shorter list.
    ASSERT_EQ(host.mValues.size(), reference.mValues.size());
    // The tolerance is relative, as the printed precision is: a reference of 1.5 allows a
    // difference of 3e-5. The small fixed part lets a value flushed to 0 match a denormal, which
    // for a float lies below about 1.2e-38.
    for (size_t i = 0; i < host.mValues.size(); ++i) {
        // Both print six significant digits; denormals are flushed in OstrelVampHost only.
        EXPECT_NEAR(host.mValues[i], reference.mValues[i], 2e-5 * std::fabs(reference.mValues[i]) + 1e-30) << i;
    }
}

/// Block and step size as vamp-simple-host chooses them for a plug-in.
struct Sizes {
    int mBlock = 0;
    int mStep = 0;
};

// A plug-in that cannot be loaded gives a block size of 0, which compareWithReference takes as not
// installed.
Sizes referenceSizes(const std::string& key, float rate) {
    vampPath();
    // No adapters are asked for, because the input-domain adapter would present a frequency-domain
    // plug-in as a time-domain one and the step would be chosen wrongly.
    std::unique_ptr<Plugin> plugin(PluginLoader::getInstance()->loadPlugin(key, rate, 0));
    if (!plugin)
        return {};
    const bool frequencyDomain = plugin->getInputDomain() == Plugin::FrequencyDomain;
    Sizes sizes{static_cast<int>(plugin->getPreferredBlockSize()), static_cast<int>(plugin->getPreferredStepSize())};
    // The block is settled before the step, which may depend on it. No preferences give 1024 and
    // 1024 in the time domain, 1024 and 512 in the frequency domain. A preferred step of 2048 with
    // no block raises the block to 2048 or 4096.
    if (sizes.mBlock == 0)
        sizes.mBlock = 1024;
    if (sizes.mStep == 0)
        sizes.mStep = frequencyDomain ? sizes.mBlock / 2 : sizes.mBlock;
    else if (sizes.mStep > sizes.mBlock)
        sizes.mBlock = frequencyDomain ? sizes.mStep * 2 : sizes.mStep;
    return sizes;
}

/// Deterministic test audio: a tone, noise bursts every quarter second and silence over the last 8,192 frames.
std::vector<float> testSignal(int frames, int channels, int rate) {
    std::vector<float> samples;
    base::core::uint32 noise = 12345;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Unsigned arithmetic wraps, so the sequence is the same on each run. It advances for
            // every sample, not only inside the bursts.
            noise = noise * 1664525u + 1013904223u;
            float value = 0.25f * std::sin(6.2831853f * static_cast<float>((440 + 110 * c) * i) / rate);
            // At 44100 the first 441 of every 11025 frames carry noise. It lies between -0.5 and
            // 0.5, so with the tone added the sample stays within 0.75 and does not clip.
            if (i % (rate / 4) < rate / 100)
                value += (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
            // Samples are interleaved, frame by frame. A signal of 12000 frames sounds for its
            // first 3808.
            samples.push_back(i < frames - 8192 ? value : 0.0f);
        }
    }
    return samples;
}

/// One comparison: plug-in, output, audio.
struct Comparison {
    std::string library;
    std::string plugin;
    // May differ in case from the plug-in's own identifier.
    std::string output;
    int channels;
    engine::SampleFormat format;
    int frames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Comparison. It names the parameter in test output, where a type without a printer would appear
// as raw bytes.
void PrintTo(const Comparison& c, std::ostream* out) {
    *out << c.plugin << ":" << c.output << " " << c.channels << "ch " << c.frames;
}

/// Runs both hosts on `comparison` and checks that they agree.
void compareWithReference(const Comparison& comparison) {
    // The skip and ASSERT macros return from this function only, so a test should do nothing after
    // calling it.
    const std::string referenceProgram = VAMP_SIMPLE_HOST_PROGRAM;
    if (referenceProgram.empty())
        GTEST_SKIP() << "vamp-simple-host is not installed";
    constexpr int rate = 44100;
    const std::string key = comparison.library + ":" + comparison.plugin;
    // This call also sets VAMP_PATH, through vampPath, before either program is started.
    const Sizes sizes = referenceSizes(key, rate);
    if (sizes.mBlock == 0)
        GTEST_SKIP() << key << " is not installed on " << vampPath();

    test::ScratchFolder folder;
    const std::string audio = folder.file("in.wav");
    test::writeWave(audio, rate, static_cast<base::core::uint32>(comparison.channels),
                    testSignal(comparison.frames, comparison.channels, rate), comparison.format);
    // The configuration carries the sizes computed above, so that both hosts cut the audio into
    // the same blocks.
    test::writeText(folder.file("host.cfg"), "library=" + comparison.library + "\nplugin=" + comparison.plugin +
                                                 "\nblock_size=" + std::to_string(sizes.mBlock) + "\nstep_size=" +
                                                 std::to_string(sizes.mStep) + "\noutput=" + comparison.output + "\n");
    ASSERT_EQ(test::runProgram({VAMP_HOST_PROGRAM, folder.file("host.cfg"), audio, folder.file("host.txt")},
                               folder.file("host.log")),
              0)
        << test::readText(folder.file("host.log"));
    // The reference host wants the identifier exactly; the example plug-ins' identifiers are all lower case.
    std::string referenceOutput = comparison.output;
    for (char& c : referenceOutput)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Key and output go to the reference host as one argument, library:plugin:output.
    ASSERT_EQ(test::runProgram({referenceProgram, key + ":" + referenceOutput, audio, "-o", folder.file("ref.txt")},
                               folder.file("ref.log")),
              0)
        << test::readText(folder.file("ref.log"));

    const std::vector<ParsedFeature> host = parseLines(test::readText(folder.file("host.txt")), parseHostLine);
    const std::vector<ParsedFeature> reference = parseLines(test::readText(folder.file("ref.txt")), parseReferenceLine);
    // An empty reference would let the loop below pass without comparing anything.
    ASSERT_FALSE(reference.empty()) << "the comparison needs features";
    // Only OstrelVampHost may report more; this also keeps host[i] in range below.
    ASSERT_GE(host.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameFeature(host[i], reference[i]);
    }
    // The first block start the reference host did not reach: the one after the first block past the end.
    int lastReferenceBlock = 0;
    // Stops at the first block that ends beyond the file. With 44100 frames, block 1024 and step
    // 512 that is block 85, from 43520 to 44544, so extra features may start at 86 * 512 = 44032
    // frames, about 0.998 seconds.
    while (lastReferenceBlock * sizes.mStep + sizes.mBlock <= comparison.frames)
        ++lastReferenceBlock;
    const double firstExtraStart = static_cast<double>((lastReferenceBlock + 1) * sizes.mStep) / rate;
    // Without overlap the one partial block is the last for both hosts, so the counts must be
    // equal. When the frames are an exact multiple of the block, the loop above ends on a block
    // starting right at the end of the file, and equality is not demanded.
    if (sizes.mStep == sizes.mBlock && comparison.frames % sizes.mBlock != 0) {
        EXPECT_EQ(host.size(), reference.size());
    }
    // The slack of 1e-9 covers times printed with nine decimals, which can fall just below the
    // exact quotient.
    for (size_t i = reference.size(); i < host.size(); ++i)
        EXPECT_GE(host[i].mTime + 1e-9, firstExtraStart) << "feature " << i << " is not from a block after the end";
}

class ExamplePluginTest : public ::testing::TestWithParam<Comparison> {};

TEST_P(ExamplePluginTest, FeaturesMatchTheReferenceHost) {
    compareWithReference(GetParam());
}

constexpr const char* kExamples = "vamp-example-plugins";
using engine::SampleFormat;

// The table mixes outputs, mono and stereo, sample formats and lengths. "LogCentroid" is written
// in mixed case to go through the case-insensitive output search of OstrelVampHost.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ExamplePluginTest,
    ::testing::Values(Comparison{kExamples, "zerocrossing", "counts", 1, SampleFormat::Signed16, 44100},
                      Comparison{kExamples, "zerocrossing", "zerocrossings", 1, SampleFormat::Signed16, 20000},
                      Comparison{kExamples, "zerocrossing", "counts", 2, SampleFormat::Float32, 30000},
                      Comparison{kExamples, "spectralcentroid", "linearcentroid", 1, SampleFormat::Float32, 44100},
                      Comparison{kExamples, "spectralcentroid", "LogCentroid", 2, SampleFormat::Signed16, 33333},
                      Comparison{kExamples, "percussiononsets", "onsets", 1, SampleFormat::Signed16, 66150},
                      Comparison{kExamples, "percussiononsets", "detectionfunction", 2, SampleFormat::Float32, 44100},
                      Comparison{kExamples, "powerspectrum", "powerspectrum", 1, SampleFormat::Float32, 12000},
                      Comparison{kExamples, "amplitudefollower", "amplitude", 1, SampleFormat::Signed24, 44100}));

// Finds the library name in the build folder instead of assuming it, then runs the same comparison
// on two seconds of audio.
TEST(HostOnsetMarkerTest, FeaturesMatchTheReferenceHost) {
#ifdef ONSET_MARKER_SANITIZED
    GTEST_SKIP() << "a sanitized plug-in cannot load into the uninstrumented reference host";
#endif
    std::string library;
    std::error_code ignored;
    // With the error code given, a missing folder yields an empty range instead of an exception;
    // the name then stays empty and the test is skipped. The stem is the file name without ".so",
    // the form a plug-in key needs.
    for (const auto& entry : std::filesystem::directory_iterator(ONSET_MARKER_BUILD_DIR, ignored)) {
        if (entry.path().extension() == ".so")
            library = entry.path().stem().string();
    }
    if (library.empty())
        GTEST_SKIP() << "the onset marker plug-in is not built in " << ONSET_MARKER_BUILD_DIR;
    compareWithReference({library, "OnsetMarker", "transients", 1, SampleFormat::Signed16, 88200});
}

TEST(HostProgramTest, AWrongArgumentCountPrintsTheUsage) {
    test::ScratchFolder folder;
    // One argument makes argc 2, so the program prints the usage and ends with 1 before it opens
    // anything.
    EXPECT_EQ(test::runProgram({VAMP_HOST_PROGRAM, "only-one"}, folder.file("log")), 1);
    EXPECT_EQ(test::readText(folder.file("log")),
              "Ostrel VAMP plug-in host\n------------------------\n\n  ****  \n ****** \n **  ** \n\nusage:\n"
              "OstrelVampHost <config-file> <audio-file> <output-file>\n");
}

// The cases fail at successive steps of the run: the sizes, the audio header, the loading of the
// plug-in. Each one needs valid input for the steps before its own, or another message would come
// first.
TEST(HostProgramTest, BadInputEndsWithOneAndAMessage) {
    // Needed here because this test does not go through referenceSizes, which sets the path for
    // the comparisons.
    vampPath();
    struct Case {
        std::string configuration;
        std::string audio;
        std::string message;
    };
    // Holds no sizes, so that each case can append its own.
    const std::string good = "library=vamp-example-plugins\nplugin=zerocrossing\noutput=counts\n";
    const Case cases[] = {
        {good + "block_size=0\nstep_size=1024\n", "", "Setting 'block_size' must be a positive integer, not '0'."},
        {good + "block_size=1024\nstep_size=-512\n", "", "Setting 'step_size' must be a positive integer, not '-512'."},
        {good + "block_size=1024\nstep_size=1024\n", "RIFF\x24\0\0\0WAVEfmt ", "Could not read wav File header."},
        {good + "block_size=1024\nstep_size=1024\n", std::string("RIFF\x24\0\0\0WAVEdata\xff\xff\xff\xff", 16),
         "Could not read wav File header."},
        {good + "block_size=1024\nstep_size=1024\n",
         std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 36),
         "Could not read wav File header."},
        {"library=vamp-example-plugins\nplugin=nosuchplugin\noutput=x\nblock_size=64\nstep_size=64\n", "",
         "Failed to load plug-in vamp-example-plugins:nosuchplugin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh folder for each case keeps files of an earlier one from being read.
        test::ScratchFolder folder;
        test::writeText(folder.file("host.cfg"), c.configuration);
        // An empty audio entry stands for a valid mono file of 100 silent frames, for cases meant
        // to fail elsewhere.
        if (c.audio.empty())
            test::writeWave(folder.file("in.wav"), 44100, 1, std::vector<float>(100, 0.0f));
        else
            test::writeText(folder.file("in.wav"), c.audio);
        EXPECT_EQ(test::runProgram(
                      {VAMP_HOST_PROGRAM, folder.file("host.cfg"), folder.file("in.wav"), folder.file("out.txt")},
                      folder.file("log")),
                  1);
        const std::vector<std::string> lines = test::splitLines(test::readText(folder.file("log")));
        ASSERT_FALSE(lines.empty());
        // The failure is the last line logged, after the progress lines. Only its start is
        // compared, since the header message goes on with the path of the file.
        EXPECT_THAT(lines.back(), ::testing::StartsWith(c.message));
    }
}

} // namespace
} // namespace vamphost
