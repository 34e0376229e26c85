/*
 * Runs runVampAnalysis on real configuration and WAV files in a scratch folder, with an in-memory
 * plug-in supplied through the factory argument. The plug-in copies what the host hands it into a
 * record owned by the fixture, so tests can inspect rate, sizes, times and samples after the
 * plug-in is gone. Its features carry predictable numbers, which lets the output file be checked
 * line by line. Fixture switches have to be set before a run because the factory reads them when
 * called. Record and log belong to the fixture, so a test with several runs resets them where
 * older content would disturb its checks.
 */
#include "vamp-host/VampAnalysis.h"

#include "base/core/MemoryStreams.h"
#include "vamp-host/test/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace vamphost {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Vamp::Plugin;
using Vamp::RealTime;

/// What a FakePlugin saw.
struct FakeRecord {
    float mRate = 0;                                      ///< Rate given at construction.
    std::string mKey;                                     ///< Key given to the factory.
    // process also reads the channel count and block size from here to know how much input to
    // copy.
    size_t mChannels = 0, mStep = 0, mBlock = 0;          ///< initialise arguments.
    std::map<std::string, float> mParameters;             ///< setParameter calls.
    std::vector<RealTime> mTimestamps;                    ///< process timestamps.
    std::vector<std::vector<std::vector<float>>> mBlocks; ///< process input: block, channel, sample.
};

/// A plug-in with two outputs, "first" and "Second", that records its input and gives, per block, one feature
/// without timestamp on each output (value: the block's number), and one more from getRemainingFeatures.
class FakePlugin : public Plugin {
public:
    // The record is held by reference and must outlive the plug-in. `initialises` is the answer
    // that initialise will give, so a refusal can be staged.
    FakePlugin(float rate, FakeRecord& record, size_t minChannels, size_t maxChannels, bool initialises)
        : Plugin(rate), mRecord(record), mMinChannels(minChannels), mMaxChannels(maxChannels),
          mInitialises(initialises) {
        record.mRate = rate;
    }

    // The arguments are stored before answering, so they can be inspected even when the answer is
    // false.
    bool initialise(size_t channels, size_t step, size_t block) override {
        mRecord.mChannels = channels;
        mRecord.mStep = step;
        mRecord.mBlock = block;
        return mInitialises;
    }
    void reset() override {}
    // With TimeDomain the host passes plain samples, which is what lets the tests compare blocks
    // with the WAV content.
    InputDomain getInputDomain() const override { return TimeDomain; }
    std::string getIdentifier() const override { return "fake"; }
    std::string getName() const override { return "Fake"; }
    std::string getDescription() const override { return ""; }
    std::string getMaker() const override { return ""; }
    std::string getCopyright() const override { return ""; }
    int getPluginVersion() const override { return 1; }
    size_t getMinChannelCount() const override { return mMinChannels; }
    size_t getMaxChannelCount() const override { return mMaxChannels; }

    // Three cases for the host: a parameter the tests give a value, one they configure with an
    // empty value, and one they leave out. The log reports them in this order.
    ParameterList getParameterDescriptors() const override {
        ParameterList list(3);
        list[0].identifier = "gain";
        list[1].identifier = "empty";
        list[2].identifier = "unset";
        return list;
    }
    float getParameter(std::string) const override { return 0; }
    void setParameter(std::string identifier, float value) override { mRecord.mParameters[identifier] = value; }

    // The position in this list is the output number used as key in the feature sets: 0 for
    // "first", 1 for "Second". The capital letter serves the test of case-insensitive matching.
    OutputList getOutputDescriptors() const override {
        OutputList list(2);
        list[0].identifier = "first";
        list[0].name = "First output";
        list[1].identifier = "Second";
        list[1].name = "Second output";
        return list;
    }

    // Relies on initialise having stored the channel count and block size. The samples are copied
    // because the input buffers belong to the caller.
    FeatureSet process(const float* const* input, RealTime timestamp) override {
        mRecord.mTimestamps.push_back(timestamp);
        std::vector<std::vector<float>> block;
        for (size_t c = 0; c < mRecord.mChannels; ++c)
            block.emplace_back(input[c], input[c] + mRecord.mBlock);
        mRecord.mBlocks.push_back(std::move(block));
        // The block was appended just before, so the size less one is its number counted from 0.
        return blockFeatures(static_cast<float>(mRecord.mBlocks.size() - 1));
    }
    // -1 can't be mistaken for a block number, since those start at 0.
    FeatureSet getRemainingFeatures() override { return blockFeatures(-1.0f); }

private:
    // Adds 100 per output so that a line shows which output it came from: block 2 gives 2 on the
    // first output and 102 on the second, and the remaining features give -1 and 99.
    static FeatureSet blockFeatures(float value) {
        FeatureSet set;
        for (int output = 0; output < 2; ++output) {
            // The feature keeps its default state without a timestamp, so the time in the output
            // file has to come from the host.
            Feature feature;
            feature.values.push_back(value + 100.0f * static_cast<float>(output));
            set[output].push_back(feature);
        }
        return set;
    }

    FakeRecord& mRecord;
    size_t mMinChannels, mMaxChannels;
    bool mInitialises;
};

/// One run of the host with a FakePlugin in a scratch folder.
class VampAnalysisTest : public ::testing::Test {
protected:
    /// Writes the configuration and a float WAV of the frames, runs, and answers the exit code.
    int32 run(const std::string& configuration, base::core::uint32 rate, base::core::uint32 channels,
              const std::vector<float>& interleaved) {
        // Both files are replaced on each call. The WAV uses the 32-bit float default of
        // writeWave, so samples can be compared exactly instead of within a rounding tolerance.
        test::writeText(mFolder.file("host.cfg"), configuration);
        test::writeWave(mFolder.file("in.wav"), rate, channels, interleaved);
        return runAgain();
    }
    /// Runs on the files as they are.
    int32 runAgain() {
        base::core::StdStringOutputStream logStream(&mLog);
        // The key is recorded before the load switch is looked at, so it is known for a failed
        // load too. A null pointer is how the factory reports that failure.
        const PluginFactory factory = [this](const std::string& key, float rate) -> std::unique_ptr<Plugin> {
            mRecord.mKey = key;
            if (!mLoads)
                return nullptr;
            return std::make_unique<FakePlugin>(rate, mRecord, mMinChannels, mMaxChannels, mInitialises);
        };
        // An empty mOutputPath selects out.txt in the scratch folder, the file outputLines reads
        // whatever path was set.
        return runVampAnalysis(String(mFolder.file("host.cfg")), String(mFolder.file("in.wav")),
                               String(mOutputPath.empty() ? mFolder.file("out.txt") : mOutputPath), logStream, factory);
    }
    /// The lines of the output file.
    std::vector<std::string> outputLines() const { return test::splitLines(test::readText(mFolder.file("out.txt"))); }
    /// The last line of the log.
    std::string lastLogLine() const {
        // splitLines adds no empty entry after a final line feed, so the last entry is the last
        // line of text.
        const std::vector<std::string> lines = test::splitLines(mLog);
        return lines.empty() ? std::string() : lines.back();
    }
    /// A configuration for the fake plug-in with the given sizes.
    static std::string config(const std::string& block, const std::string& step, const std::string& more = "") {
        // Sizes are passed as text so that tests can also write unusable ones such as "1k" or
        // nothing. Further settings go after the output line and must bring their own line feeds.
        return "library=fakes\nplugin=fake\nblock_size=" + block + "\nstep_size=" + step + "\noutput=first\n" + more;
    }
    /// Sample `i` (from 1) of ramp().
    static float rampValue(int i) { return static_cast<float>(i) * 0.01f; }
    /// One channel of `count` frames: rampValue(1), rampValue(2), ...
    static std::vector<float> ramp(int count) {
        std::vector<float> frames;
        // Counting from 1 keeps every sample different from 0, so zeros found in a block can only
        // be padding.
        for (int i = 1; i <= count; ++i)
            frames.push_back(rampValue(i));
        return frames;
    }

    test::ScratchFolder mFolder;
    std::string mLog;
    std::string mOutputPath;
    FakeRecord mRecord;
    // The channel limits and the two switches below are handed to the plug-in or read by the
    // factory during a run; changing them afterwards affects only the next run.
    size_t mMinChannels = 1, mMaxChannels = 1;
    bool mLoads = true;
    bool mInitialises = true;
};

TEST(HostDecimationTest, RatesStayBelow80000Hz) {
    struct Case {
        uint32 fileRate;
        int32 factor;
        uint32 rate;
    };
    // From 80,000 Hz on, the factor isn't simply the smallest that gets below the limit: 192,000 /
    // 3 would be 64,000, yet 4 is expected. The reduced rate is cut to a whole number, as 384,000
    // / 9 = 42,666.67 gives 42,666.
    const Case cases[] = {{44100, 1, 44100}, {48000, 1, 48000},  {79999, 1, 79999},  {80000, 2, 40000},
                          {96000, 2, 48000}, {192000, 4, 48000}, {384000, 9, 42666}, {1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileRate);
        EXPECT_EQ(decimationFactor(c.fileRate), c.factor);
        EXPECT_EQ(decimatedRate(c.fileRate), c.rate);
    }
}

TEST_F(VampAnalysisTest, BlocksCoverTheFileAndTheLastIsPaddedWithZeros) {
    // Ten frames with block and step 4 give blocks starting at frames 0, 4 and 8; the third holds
    // only frames 8 and 9 and is filled up with two zeros.
    ASSERT_EQ(run(config("4", "4"), 44100, 1, ramp(10)), 0) << mLog;
    EXPECT_EQ(mRecord.mKey, "fakes:fake");
    EXPECT_EQ(mRecord.mRate, 44100.0f);
    EXPECT_EQ(mRecord.mChannels, 1u);
    EXPECT_EQ(mRecord.mStep, 4u);
    EXPECT_EQ(mRecord.mBlock, 4u);
    EXPECT_THAT(mRecord.mTimestamps, ElementsAre(RealTime::frame2RealTime(0, 44100), RealTime::frame2RealTime(4, 44100),
                                                 RealTime::frame2RealTime(8, 44100)));
    ASSERT_EQ(mRecord.mBlocks.size(), 3u);
    EXPECT_THAT(mRecord.mBlocks[0][0], ElementsAre(rampValue(1), rampValue(2), rampValue(3), rampValue(4)));
    EXPECT_THAT(mRecord.mBlocks[2][0], ElementsAre(rampValue(9), rampValue(10), 0.0f, 0.0f));
    // One line per block at the block's time, then the remaining feature at the end of the audio.
    const std::string end = RealTime::frame2RealTime(10, 44100).toString();
    // Each line is the time, a colon, and the value followed by a space. The final time counts the
    // 10 real frames, not the 12 including padding.
    EXPECT_THAT(outputLines(), ElementsAre(RealTime::frame2RealTime(0, 44100).toString() + ":0.0 ",
                                           RealTime::frame2RealTime(4, 44100).toString() + ":1.0 ",
                                           RealTime::frame2RealTime(8, 44100).toString() + ":2.0 ", end + ":-1.0 "));
}

TEST_F(VampAnalysisTest, BlocksStartStepSizeFramesApart) {
    ASSERT_EQ(run(config("4", "2"), 44100, 1, ramp(9)), 0) << mLog;
    EXPECT_EQ(mRecord.mStep, 2u);
    EXPECT_EQ(mRecord.mBlock, 4u);
    // Nine frames with step 2 give starts 0, 2, 4, 6 and 8. A block is made as long as its start
    // lies inside the audio, even when the previous one already reached the last frame.
    ASSERT_EQ(mRecord.mBlocks.size(), 5u);
    for (size_t b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(mRecord.mTimestamps[b], RealTime::frame2RealTime(static_cast<long>(2 * b), 44100));
        std::vector<float> expected;
        for (size_t i = 0; i < 4; ++i) {
            const size_t frame = 2 * b + i;
            // Frame numbers start at 0 and rampValue at 1, hence the shift. Block 4 covers frames
            // 8 to 11, of which only frame 8 exists.
            expected.push_back(frame < 9 ? rampValue(static_cast<int>(frame) + 1) : 0.0f);
        }
        EXPECT_THAT(mRecord.mBlocks[b][0], ElementsAreArray(expected));
    }
    // Five blocks and one line for the remaining feature.
    EXPECT_EQ(outputLines().size(), 6u);
}

TEST_F(VampAnalysisTest, HighRatesAreDecimatedByTakingEveryFactorthFrame) {
    // 96,000 Hz: factor 2; 7 frames give 3 decimated frames, the seventh is not analysed.
    ASSERT_EQ(run(config("4", "4"), 96000, 1, ramp(7)), 0) << mLog;
    // The plug-in is built with the reduced rate, while the log line checked below shows the rate
    // of the file.
    EXPECT_EQ(mRecord.mRate, 48000.0f);
    ASSERT_EQ(mRecord.mBlocks.size(), 1u);
    EXPECT_THAT(mRecord.mBlocks[0][0], ElementsAre(rampValue(1), rampValue(3), rampValue(5), 0.0f));
    EXPECT_THAT(mLog, HasSubstr("Sample-rate: 96000.0\n"));
    // The end time comes from the 3 decimated frames at 48,000 Hz, not from the 7 frames of the
    // file at 96,000 Hz.
    EXPECT_EQ(outputLines().back(), RealTime::frame2RealTime(3, 48000).toString() + ":-1.0 ");
}

TEST_F(VampAnalysisTest, ChannelsAreKeptOrMixedToTheirMean) {
    // Frames (0.1, 0.3) and (0.2, 0.6).
    const std::vector<float> stereo = {0.1f, 0.3f, 0.2f, 0.6f};
    ASSERT_EQ(run(config("2", "2"), 44100, 2, stereo), 0) << mLog;
    ASSERT_EQ(mRecord.mBlocks.size(), 1u);
    EXPECT_EQ(mRecord.mChannels, 1u);
    // ElementsAre compares floats exactly, so the expected value is computed as sum times
    // reciprocal; another order of operations could differ in the last bit.
    EXPECT_THAT(mRecord.mBlocks[0][0], ElementsAre((0.1f + 0.3f) * 0.5f, (0.2f + 0.6f) * 0.5f));
    EXPECT_THAT(mLog, HasSubstr("Channels (file): 2\nChannels (plugin): 1\n"));

    // Blocks are appended to the record, so without a fresh one index 0 would still show the mixed
    // block of the first run. With the maximum raised to 2, the same file now keeps its channels
    // apart.
    mRecord = FakeRecord();
    mMaxChannels = 2;
    ASSERT_EQ(runAgain(), 0) << mLog;
    EXPECT_EQ(mRecord.mChannels, 2u);
    EXPECT_THAT(mRecord.mBlocks[0][0], ElementsAre(0.1f, 0.2f));
    EXPECT_THAT(mRecord.mBlocks[0][1], ElementsAre(0.3f, 0.6f));

    // Three channels for a plug-in of one or two: the mean.
    mRecord = FakeRecord();
    // The plug-in still accepts at most 2 channels, so 3 can't be kept and the mix to one channel
    // is used.
    ASSERT_EQ(run(config("1", "1"), 44100, 3, {0.3f, 0.6f, 0.9f}), 0) << mLog;
    EXPECT_EQ(mRecord.mChannels, 1u);
    EXPECT_THAT(mRecord.mBlocks[0][0], ElementsAre((0.3f + 0.6f + 0.9f) * (1.0f / 3.0f)));
}

TEST_F(VampAnalysisTest, AChannelCountNeitherSideAcceptsFails) {
    // With exactly 2 channels required, neither the 3 of the file nor the mix to 1 fits. The 12
    // samples below make 4 frames.
    mMinChannels = 2;
    mMaxChannels = 2;
    EXPECT_EQ(run(config("4", "4"), 44100, 3, std::vector<float>(12, 0.0f)), 1);
    EXPECT_EQ(lastLogLine(),
              "Failed to negotiate a channel-count between input data (3 channels) and plug-in (min:2, max:2)");
    EXPECT_TRUE(mRecord.mBlocks.empty());
}

TEST_F(VampAnalysisTest, ParametersWithAValueAreSetAndReported) {
    ASSERT_EQ(run(config("4", "4", "gain=0.5\nempty=\nignored=7\n"), 44100, 1, ramp(4)), 0) << mLog;
    // The match is on the whole map: "ignored" has no descriptor and "empty" has no value, so
    // neither may reach setParameter.
    EXPECT_THAT(mRecord.mParameters, ElementsAre(std::pair<const std::string, float>("gain", 0.5f)));
    EXPECT_THAT(mLog, HasSubstr("\nParameters:\ngain : 0.5\nempty not set, using default.\n"
                                "unset not set, using default.\nOutput: First output (first)\n"));
    // Text that does not begin with a number gives 0.
    mRecord = FakeRecord();
    test::writeText(mFolder.file("host.cfg"), config("4", "4", "gain=loud\n"));
    ASSERT_EQ(runAgain(), 0) << mLog;
    EXPECT_EQ(mRecord.mParameters["gain"], 0.0f);
}

TEST_F(VampAnalysisTest, TheOutputIsMatchedWithoutRegardToCase) {
    std::string configuration = config("4", "4");
    // 12 is the length of "output=first"; a change to that line in config must be followed here.
    configuration.replace(configuration.find("output=first"), 12, "output=sECOND");
    ASSERT_EQ(run(configuration, 44100, 1, ramp(4)), 0) << mLog;
    // The log shows the descriptor's name, but the identifier as spelled in the configuration.
    EXPECT_THAT(mLog, HasSubstr("Output: Second output (sECOND)\n"));
    // Block 0 on the second output has the value 0 + 100, which proves that the features of the
    // chosen output were written.
    EXPECT_EQ(outputLines().front(), RealTime::zeroTime.toString() + ":100.0 ");
}

TEST_F(VampAnalysisTest, TheLogFollowsTheRun) {
    ASSERT_EQ(run(config("4", "4"), 44100, 1, ramp(4)), 0);
    // The whole log is compared, so this also fixes the order of the messages and the blank lines
    // between them.
    EXPECT_EQ(mLog, "Reading configuration file...\nDone.\n\nLibrary: fakes\nPlug-in: fake\nBlock size: 4\n"
                    "Step size: 4\nSample-rate: 44100.0\nChannels (file): 1\nChannels (plugin): 1\n\nParameters:\n"
                    "gain not set, using default.\nempty not set, using default.\nunset not set, using default.\n"
                    "Output: First output (first)\n\nProcessing...\nDone.\n");
}

TEST_F(VampAnalysisTest, ConfigurationFailuresEndTheRunWithOne) {
    struct Case {
        std::string configuration;
        std::string message;
    };
    // The first case has a blank before "library", which makes it a different key and leaves the
    // mandatory one missing. In the last case, 0xC3 opens a two-byte UTF-8 sequence but "(" can't
    // continue it.
    const Case cases[] = {
        {" library=fakes\nplugin=fake\nblock_size=4\nstep_size=4\noutput=first\n",
         "Mandatory setting 'library' missing."},
        {"library=fakes\nblock_size=4\nstep_size=4\noutput=first\n", "Mandatory setting 'plugin' missing."},
        {"library=fakes\nplugin=fake\nblock_size=4\nstep_size=4\n", "Mandatory setting 'output' missing."},
        {config("0", "4"), "Setting 'block_size' must be a positive integer, not '0'."},
        {config("-1024", "4"), "Setting 'block_size' must be a positive integer, not '-1024'."},
        {config("1k", "4"), "Setting 'block_size' must be a positive integer, not '1k'."},
        {config("4", "0"), "Setting 'step_size' must be a positive integer, not '0'."},
        {config("4", ""), "Setting 'step_size' must be a positive integer, not ''."},
        {"library=fakes\nplugin=fake\nblock_size=4\nstep_size=4\noutput=third\n", "Output 'third' not found."},
        {"library=\xc3(\n", "Invalid UTF8 encoding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        // Clearing the log and the record ties the checks below to this case alone.
        mLog.clear();
        mRecord = FakeRecord();
        EXPECT_EQ(run(c.configuration, 44100, 1, ramp(8)), 1);
        EXPECT_EQ(lastLogLine(), c.message);
        EXPECT_TRUE(mRecord.mBlocks.empty());
    }
}

TEST_F(VampAnalysisTest, AMissingConfigurationFileFails) {
    // Only the audio file is written, so opening host.cfg is what fails and "Done." doesn't appear
    // in the log.
    test::writeWave(mFolder.file("in.wav"), 44100, 1, ramp(4));
    EXPECT_EQ(runAgain(), 1);
    EXPECT_EQ(mLog, "Reading configuration file...\nError parsing configuration file.\n");
}

TEST_F(VampAnalysisTest, PluginFailuresEndTheRunWithOne) {
    // The factory now answers null. The failed run still leaves its two input files behind, which
    // runAgain uses for the second failure.
    mLoads = false;
    EXPECT_EQ(run(config("4", "4"), 44100, 1, ramp(4)), 1);
    EXPECT_EQ(lastLogLine(), "Failed to load plug-in fakes:fake");

    mLoads = true;
    mInitialises = false;
    EXPECT_EQ(runAgain(), 1);
    EXPECT_EQ(lastLogLine(), "Failed to initialize plug-in.");
    EXPECT_TRUE(mRecord.mBlocks.empty());
}

TEST_F(VampAnalysisTest, UnusableAudioFilesAreReported) {
    // The header the reader refuses, a file too short for any header, a missing file, a sample rate of 0, and
    // headers whose "data" chunk is absent or out of reach, which the reader accepts as files without frames.
    std::string zeroRate = std::string("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) + std::string(4, '\0') +
                           std::string("\0\0\0\0\x02\0\x10\0data\x08\0\0\0", 16) + std::string(8, '\0');
    // 44,100 Hz mono 16-bit.
    const std::string format("fmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 24);
    // The chunk announces 8 bytes and holds 8 zero bytes, four 16-bit samples. The explicit
    // lengths of these strings are needed because the text contains zero bytes, where a plain
    // conversion would stop.
    const std::string data("data\x08\0\0\0\0\0\0\0\0\0\0\0", 16);
    const auto riff = [](const std::string& chunks) {
        // The RIFF size counts "WAVE" and the chunks: 4 + 24 = 28 for the format chunk alone. It
        // is stored low byte first, and one byte suffices because the largest case here is 56.
        const auto size = static_cast<char>(4 + chunks.size());
        return std::string("RIFF") + size + std::string(3, '\0') + "WAVE" + chunks;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // The LIST chunk announces 0x10000 = 65,536 bytes but only 4 follow before "data", so skipping
    // it by its size leads past the end of the file. The last case ends after 3 bytes of an 8-byte
    // chunk header.
    const Case cases[] = {
        {"garbage.wav", "this is not a wave file at all, just text", "Could not read wav File header."},
        {"short.wav", "RIFF", "Could not"},
        {"absent.wav", "", "Could not"},
        {"zero-rate.wav", zeroRate, "Could not read wav File header."},
        {"no-data.wav", riff(format), "Could not read wav File header."},
        {"list-past-end.wav", riff(format + std::string("LIST\0\0\x01\0abcd", 12) + data),
         "Could not read wav File header."},
        {"cut-chunk-header.wav", riff(format + "dat"), "Could not read wav File header."},
    };
    test::writeText(mFolder.file("host.cfg"), config("4", "4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without bytes writes no file and so stands for the missing one.
        if (!c.bytes.empty())
            test::writeText(mFolder.file(c.name), c.bytes);
        mLog.clear();
        base::core::StdStringOutputStream logStream(&mLog);
        // The host is called directly since run and runAgain are tied to in.wav. This factory
        // would load and initialise without trouble, so the failure has to come from the audio
        // file.
        const PluginFactory factory = [this](const std::string&, float rate) {
            return std::make_unique<FakePlugin>(rate, mRecord, 1, 1, true);
        };
        EXPECT_EQ(runVampAnalysis(String(mFolder.file("host.cfg")), String(mFolder.file(c.name)),
                                  String(mFolder.file("out.txt")), logStream, factory),
                  1);
        // Only the start of the message is fixed, and for the short and the missing file just
        // "Could not"; the file name must still appear in it.
        EXPECT_THAT(lastLogLine(), ::testing::StartsWith(c.message));
        EXPECT_THAT(lastLogLine(), HasSubstr(c.name));
        // An unusable input must be found before the output file is created.
        EXPECT_FALSE(std::filesystem::exists(mFolder.file("out.txt")));
    }
    EXPECT_TRUE(mRecord.mBlocks.empty());
}

TEST_F(VampAnalysisTest, AnOutputFileThatCannotBeOpenedIsReported) {
    // The folder in this path isn't created, so the output can't be opened. That no block was
    // recorded shows the opening is tried before processing starts.
    mOutputPath = mFolder.file("no-such-folder/out.txt");
    EXPECT_EQ(run(config("4", "4"), 44100, 1, ramp(4)), 1);
    EXPECT_THAT(lastLogLine(), ::testing::StartsWith("Could not open file \""));
    EXPECT_TRUE(mRecord.mBlocks.empty());
}

TEST_F(VampAnalysisTest, AnEmptyFileGivesOnlyTheRemainingFeatures) {
    // No samples are written, yet the run succeeds: a WAV file without frames is valid input,
    // unlike the refused files above. The remaining feature is then written at time zero.
    ASSERT_EQ(run(config("4", "4"), 44100, 1, {}), 0) << mLog;
    EXPECT_TRUE(mRecord.mBlocks.empty());
    EXPECT_THAT(outputLines(), ElementsAre(RealTime::zeroTime.toString() + ":-1.0 "));
}

} // namespace
} // namespace vamphost
