#include "base/core/BlockPool.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/stretch/AudioPlayerProcessor.h"
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace engine::test {
namespace {

constexpr int32 kBlock = 256;

/// A transport at 120 bpm and 48 kHz: with a speed of 0.5 s of file per beat the ratio is exactly 1.
class Transport {
public:
    Transport() {
        mContext.setSampleRate(48000.0);
        mContext.setFrames(kBlock);
        mContext.setTempo(&mTempo);
        mContext.mAdvancing = true;
        mContext.mBlockSpan = kBlock * mContext.mBeatsPerFrame;
    }
    /// Moves to the next block.
    void next() {
        mContext.incrementBlockCounter();
        mContext.mPosition += mContext.mBlockSpan;
    }
    ProcessContext& context() { return mContext; }

private:
    double mTempo = 120.0;
    ProcessContext mContext;
};

/// Plays `blocks` blocks of `player` and returns the interleaved output.
std::vector<float> play(AudioPlayerProcessor& player, Transport& transport, int32 blocks, bool realtime = false) {
    std::vector<float> out(static_cast<size_t>(2 * kBlock * blocks));
    for (int32 b = 0; b < blocks; ++b) {
        if (realtime) {
            base::core::RealtimeScope scope;
            player.process(transport.context(), 0, kBlock, out.data() + 2 * kBlock * b);
        } else {
            player.process(transport.context(), 0, kBlock, out.data() + 2 * kBlock * b);
        }
        transport.next();
    }
    return out;
}

class BackgroundEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }

    /// A stereo ramp: frame f holds f / 1e5 left and −f / 1e5 right.
    std::unique_ptr<InMemorySampleSource> mSource = std::make_unique<InMemorySampleSource>(
        [] {
            std::vector<std::vector<float>> channels(2, std::vector<float>(100000));
            for (size_t f = 0; f < 100000; ++f) {
                channels[0][f] = static_cast<float>(f) * 1e-5f;
                channels[1][f] = -static_cast<float>(f) * 1e-5f;
            }
            return channels;
        }(),
        48000.0f);
    /// Both channels' frame f hold f / 1e5, at 48 and 44.1 kHz.
    std::unique_ptr<InMemorySampleSource> mRamp = rampSource(48000.0f);
    std::unique_ptr<InMemorySampleSource> mSlowerRamp = rampSource(44100.0f);
    Transport mTransport;

private:
    static std::unique_ptr<InMemorySampleSource> rampSource(float rate) {
        return makeSource(100000, 2, rate, [](int64 f) { return 1e-5 * static_cast<double>(f); });
    }
};

TEST_F(BackgroundEngineTest, RawPlaysTheSourceUnchangedALatencyLater) {
    for (int32 latency : {0, 300}) {
        AudioPlayerProcessor player(48000.0f);
        player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, false, false, 2.0f, 0.0f);
        player.setLatency(latency);
        player.setPosition(0.0, 0.5);
        const std::vector<float> out = play(player, mTransport, 8);
        for (int32 i = 0; i < 8 * kBlock; ++i) {
            const float expected = i < latency ? 0.0f : static_cast<float>(i - latency) * 1e-5f;
            ASSERT_EQ(out[static_cast<size_t>(2 * i)], expected) << latency << " " << i;
            ASSERT_EQ(out[static_cast<size_t>(2 * i + 1)], -expected);
        }
        EXPECT_NEAR(player.position(), 8.0 * kBlock / 48000.0, 1e-6);
    }
}

TEST_F(BackgroundEngineTest, ReverseSeekAndAStopThatPlaysOutTheLatency) {
    AudioPlayerProcessor player(48000.0f);
    player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, true, false, 0.0f, 0.0f);
    player.setLatency(100);
    player.setPosition(1.0, 0.5); // reverse: reading position 100000 − 48000 − 1, that is sample frame 48000
    EXPECT_EQ(player.engine().seekFrame(), 100000 - 48000 - 1);
    std::vector<float> out = play(player, mTransport, 2);
    player.setPosition(0.0, 0.5); // after the first block only the speed is taken
    EXPECT_EQ(player.engine().seekFrame(), 100000 - 48000 - 1);
    EXPECT_FLOAT_EQ(out[2 * 100], 48000 * 1e-5f);
    EXPECT_FLOAT_EQ(out[2 * 101], 47999 * 1e-5f);

    player.stop(mTransport.context());
    EXPECT_EQ(player.sample(), nullptr);
    EXPECT_TRUE(player.isActive());
    out = play(player, mTransport, 2);
    EXPECT_NE(out[2 * 99], 0.0f);
    EXPECT_EQ(out[2 * 100], 0.0f);
    EXPECT_EQ(out[2 * 300], 0.0f);
    EXPECT_FALSE(player.isActive());
    EXPECT_FALSE(player.engine().hasWorker());
}

TEST_F(BackgroundEngineTest, APositionBetweenFramesSeeksTheNearestFrameInEitherDirection) {
    // A clip's position from the transport's beats lies a hair below its frame; it must still name that frame.
    struct Case {
        double mFrames; // the position, in frames of the 48 kHz source
        int64 mFrame;
    };
    for (const Case c : {Case{48000.0 - 1e-6, 48000}, Case{48000.4, 48000}, Case{48000.6, 48001}}) {
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mFrames) + (reverse ? " reversed" : ""));
            AudioPlayerProcessor player(48000.0f);
            player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, reverse, false, 0.0f, 0.0f);
            player.setPosition(c.mFrames / 48000.0, 0.5);
            EXPECT_EQ(player.engine().seekFrame(), reverse ? 100000 - 1 - c.mFrame : c.mFrame);
        }
    }
}

TEST_F(BackgroundEngineTest, AModeWithoutWorkerPlaysSilenceAndLatencyStaysInsideTheRing) {
    for (int32 mode : {9, 14, 15, -1}) {
        AudioPlayerProcessor player(48000.0f);
        player.configure(mSource.get(), nullptr, mode, 0, 0, 1, false, false, false, 2.0f, 0.0f);
        player.setPosition(0.0, 0.5);
        const std::vector<float> out = play(player, mTransport, 3);
        for (float v : out) {
            ASSERT_EQ(v, 0.0f) << mode;
        }
        EXPECT_FALSE(player.engine().hasWorker());
    }
    AudioPlayerProcessor player(48000.0f);
    player.setLatency(9000);
    EXPECT_EQ(player.engine().latency(), BackgroundProcessingTimeStretchEngine::kMaxLatency);
    player.setLatency(-5);
    EXPECT_EQ(player.engine().latency(), 0);
}

/// Records what a stretch kit is asked, to see the engine's pitch and formant values.
std::vector<float> gFormants;
std::vector<float> gPitches;
class RecordingKit final : public stretchkit::StretchKitInstance {
public:
    int32 setUp(int32) override { return 0; }
    void reset() override {}
    void setSetting(int32) override {}
    int64 consumedFrames() const override { return 0; }
    int32 setStretchAndPitch(float, float* pitch, int32) override {
        gPitches.push_back(*pitch);
        return 0;
    }
    int32 setLargeStretch(bool, int32) override { return 0; }
    int32 setFormant(float factor) override {
        gFormants.push_back(factor);
        return 0;
    }
    int32 inputFramesNeeded(int32 outputFrames) override { return outputFrames; }
    int32 process(const float* const*, int32, float* const*, int32) override { return 0; }
};
int32 createRecordingKit(std::unique_ptr<stretchkit::StretchKitInstance>& kit, int32, int32, float, int32, float) {
    kit = std::make_unique<RecordingKit>();
    return 0;
}

TEST_F(BackgroundEngineTest, FormantCompensationHandsTheWorkerFormantLessTranspose) {
    ElastiqueInstanceCache cache(kBlock, 48000, &createRecordingKit);
    AudioPlayerProcessor player(48000.0f);
    player.configure(mSource.get(), nullptr, 11, 0, 0, 1, false, false, true, 2.0f, 0.0f);
    player.setPosition(0.0, 0.5);
    player.setParameter(AudioPlayerProcessor::kTranspose, 12.0, 0.0);
    player.setParameter(5, 99.0, 0.0); // no such kind
    play(player, mTransport, 1);
    ASSERT_FALSE(gFormants.empty());
    EXPECT_FLOAT_EQ(gFormants.back(), 2.0f); // formant −12 semitones: factor 2^(12/12)
    EXPECT_FLOAT_EQ(gPitches.back(), 2.0f);
    player.stop(mTransport.context());
    play(player, mTransport, 1);
}

struct MatchCase {
    int32 mode;
    int32 preserveTransients;
    int32 grainSize;
    bool reverse;
    double position;
    double speed;
    bool expected;
};

TEST_F(BackgroundEngineTest, PlayerMatchesOnlyTheSameConfigurationAndPosition) {
    const MatchCase cases[] = {
        {1, 1, 1, false, 2.0, 0.5, true},     {1, 1, 1, false, 2.0005, 0.5, true}, {1, 1, 1, false, 2.002, 0.5, false},
        {1, 2, 1, false, 2.0, 0.5, false},    {1, 1, 2, false, 2.0, 0.5, false},   {1, 1, 1, false, 2.0, 0.25, false},
        {1, 1, 1, true, 2.0, 0.5, false},     {5, 1, 1, false, 2.0, 0.5, false},
    };
    for (const MatchCase& c : cases) {
        AudioPlayerProcessor player(48000.0f);
        player.configure(mSource.get(), nullptr, 1, 1, 0, 1, false, false, false, 2.0f, 0.0f);
        player.setPosition(2.0, 0.5);
        EXPECT_EQ(player.matches(c.mode, c.preserveTransients, 0, c.grainSize, c.reverse, false, false, c.position,
                                 c.speed),
                  c.expected)
            << c.mode << " " << c.preserveTransients << " " << c.grainSize << " " << c.position << " " << c.speed;
    }
    // Repitch ignores the stretch options and the speed.
    AudioPlayerProcessor repitch(48000.0f);
    repitch.configure(mSource.get(), nullptr, 2, 0, 0, 0, false, false, false, 2.0f, 0.0f);
    repitch.setPosition(1.0, 0.5);
    EXPECT_TRUE(repitch.matches(2, 2, 3, 2, false, true, false, 1.0, 0.9));
    EXPECT_FALSE(repitch.matches(2, 0, 0, 0, false, false, true, 1.0, 0.5));
}

TEST_F(BackgroundEngineTest, WithoutTempoOrBeatTableThePositionStands) {
    ProcessContext context;
    context.setSampleRate(48000.0);
    context.setFrames(kBlock);
    AudioPlayerProcessor player(48000.0f);
    player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, false, false, 2.0f, 0.0f);
    player.setPosition(1.0, 0.5);
    std::vector<float> out(2 * kBlock);
    player.process(context, 0, kBlock, out.data());
    EXPECT_EQ(player.position(), 1.0);
}

/// A source whose reads wait while `hold` is set; freed as a clip's records free theirs, after the jobs on it.
class HeldSource final : public StretchSampleSource {
public:
    ~HeldSource() override { waitForJobs(); }
    int32 channelCount() const override { return 1; }
    float sampleRate() const override { return 48000.0f; }
    int64 frameCount() const override { return 1'000'000; }
    const float* readFrames(bool, int32, int64, int32 count, float* target, bool& notLoaded) override {
        while (hold.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        notLoaded = false;
        std::fill(target, target + count, 0.5f);
        return target;
    }
    std::atomic<bool> hold{false};
};

/// A started engine on a fake device, with its "Audio Task" pool: jobs run there, not on the posting thread.
struct RunningEngine {
    RunningEngine() : device(new FakeIoDevice(config())), engine(device.get()) {
        engine.mInternalBlockOverride = kBlock;
        engine.start();
    }
    static FakeIoDeviceConfig config() {
        FakeIoDeviceConfig c;
        c.mBlockSize = kBlock;
        return c;
    }
    base::core::SmartPtr<FakeIoDevice> device;
    FakeProjectEngine engine;
};

/// A silent source that records the window asked for and fails a test that primes it once its owner let it go.
class RetiringSource final : public StretchSampleSource {
public:
    int32 channelCount() const override { return 1; }
    float sampleRate() const override { return 48000.0f; }
    int64 frameCount() const override { return 1'000'000; }
    const float* readFrames(bool, int32, int64, int32 count, float* target, bool& notLoaded) override {
        notLoaded = false;
        std::fill(target, target + count, 0.0f);
        return target;
    }
    void primeWindow(int64 low, int64 high) override {
        EXPECT_FALSE(retired) << "primed after its owner let it go";
        primedHigh = high;
        (void)low;
    }
    bool retired = false;
    int64 primedHigh = 0;
};

TEST_F(BackgroundEngineTest, APlayerThatGoesReleasesItsWindowAndItsEngineLeavesTheSampleAlone) {
    // A pending job keeps the engine after its player went, and the sample's owner may free the sample meanwhile
    // (a project closing while a clip plays).
    RetiringSource source;
    base::core::SmartPtr<BackgroundProcessingTimeStretchEngine> pendingJob;
    {
        AudioPlayerProcessor player(48000.0f);
        player.configure(&source, nullptr, 0, 0, 0, 1, false, false, false, 20.0f, 0.0f);
        player.setPosition(0.0, 0.5);
        play(player, mTransport, 2);
        ASSERT_GT(source.primedHigh, 0);
        pendingJob = &player.engine();
    }
    EXPECT_EQ(source.primedHigh, 0);
    source.retired = true;
    pendingJob = nullptr;
}

TEST_F(BackgroundEngineTest, JobsRunOnTheAudioTaskPoolAndALateJobStopsWithSilence) {
    RunningEngine running;
    ASSERT_NE(running.engine.taskPool(), nullptr);

    HeldSource source;
    AudioPlayerProcessor player(48000.0f);
    // Stretch at a ratio of 1 runs its worker in jobs (raw and repitch would play on the audio thread).
    player.configure(&source, nullptr, kWarpStretch, 0, 0, 1, false, false, false, 20.0f, 0.0f);
    player.setLatency(2 * kBlock);
    player.setPosition(0.0, 0.5);
    // Jobs that keep up: once each block's job has run, the ring holds the source a latency later. The wait is for
    // the job, not for a while, so that a loaded machine cannot make one late. The audio side runs with the
    // allocation trap armed.
    std::vector<float> out;
    for (int32 b = 0; b < 6; ++b) {
        const int64 deadline = mTransport.context().mBlockCounter + player.engine().latency() / kBlock;
        std::vector<float> block = play(player, mTransport, 1, true);
        out.insert(out.end(), block.begin(), block.end());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (player.engine().finishedJobDeadline() < deadline && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(player.engine().finishedJobDeadline(), deadline) << "block " << b << "'s job never ran";
    }
    ASSERT_FALSE(player.engine().playsDirectly()) << "a held read would hold the audio thread";
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[2 * (2 * kBlock + 10)], 0.5f, 1e-3f);
    EXPECT_NEAR(out[out.size() - 2], 0.5f, 1e-3f);

    // A job that cannot run before its deadline: the engine stops itself and the block's output is untouched.
    source.hold = true;
    bool late = false;
    for (int32 b = 0; b < 8 && !late; ++b) {
        std::vector<float> block(2 * kBlock, 7.0f);
        const bool played = player.engine().processBlock(mTransport.context(), block.data(), 0, kBlock, false);
        mTransport.next();
        if (!played) {
            late = true;
            EXPECT_EQ(block[0], 7.0f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(late);
    source.hold = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The ring plays out its latency (a job already inside the worker may still have written it), then silence.
    const std::vector<float> after = play(player, mTransport, 4);
    for (size_t i = 2 * 2 * kBlock; i < after.size(); ++i) {
        ASSERT_EQ(after[i], 0.0f) << i;
    }
    EXPECT_FALSE(player.isActive());
    player.stop(mTransport.context());
}

TEST_F(BackgroundEngineTest, TheSamplesOwnerWaitsForTheJobsStillPendingOnIt) {
    // A clip's records went, and the sample with them, while a block and a stop job of their player were still
    // pending on the pool: the jobs then read the freed sample.
    RunningEngine running;
    auto* source = new HeldSource();
    AudioPlayerProcessor player(48000.0f);
    // Stretch runs in jobs (repitch would play on the audio thread and leave no job to wait for).
    player.configure(source, nullptr, kWarpStretch, 0, 0, 1, false, false, false, 20.0f, 0.0f);
    player.setLatency(2 * kBlock);
    player.setPosition(0.0, 0.5);
    play(player, mTransport, 2, true);
    ASSERT_FALSE(player.engine().playsDirectly());
    source->hold = true;
    play(player, mTransport, 1, true); // its job waits inside the source
    player.stop(mTransport.context());
    std::atomic<bool> freed{false};
    std::thread owner([&] {
        delete source;
        freed = true;
    });
    // Without the wait the owner frees the source at once; with it, nothing frees it while the job holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed.load()) << "the sample was freed under a pending job";
    source->hold = false;
    owner.join();
    EXPECT_TRUE(freed.load());
}

TEST_F(BackgroundEngineTest, ARawClipAtTheEngineRatePlaysOnTheAudioThreadFromItsFirstBlock) {
    // A running engine with its pool: without latency a job could only write a block after it was played. Raw at
    // the engine's rate plays on the audio thread instead, the source's frames from the first block on, reversed
    // too, whatever the latency; a stop plays out the latency.
    RunningEngine running;
    ASSERT_NE(running.engine.taskPool(), nullptr);
    struct Case {
        bool reverse;
        int32 latency;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 300}}) {
        AudioPlayerProcessor player(48000.0f);
        // The end lies two seconds in, or at the file's start when reversed.
        player.configure(mSource.get(), nullptr, 0, 0, 0, 1, false, c.reverse, false, c.reverse ? 0.0f : 2.0f, 0.0f);
        player.setLatency(c.latency);
        player.setPosition(0.5, 0.5);
        const std::vector<float> out = play(player, mTransport, 4, true);
        EXPECT_TRUE(player.engine().playsDirectly());
        for (int32 i = 0; i < 4 * kBlock; ++i) {
            // Half a second in: sample frame 24000, counted backwards from the end when reversed.
            const int32 played = i - c.latency;
            const float expected = played < 0  ? 0.0f
                                   : c.reverse ? static_cast<float>(24000 - played) * 1e-5f
                                               : static_cast<float>(24000 + played) * 1e-5f;
            ASSERT_EQ(out[static_cast<size_t>(2 * i)], expected) << c.reverse << " " << c.latency << " " << i;
            ASSERT_EQ(out[static_cast<size_t>(2 * i + 1)], -expected);
        }
        player.stop(mTransport.context());
        const std::vector<float> after = play(player, mTransport, 2, true);
        EXPECT_EQ(after[0], c.latency > 0 ? static_cast<float>(24000 + 4 * kBlock - c.latency) * 1e-5f : 0.0f);
        EXPECT_EQ(after[2 * 300], 0.0f);
        EXPECT_FALSE(player.isActive());
    }
}

TEST_F(BackgroundEngineTest, RawClipsAtOtherRatesAndRepitchClipsPlayOnTheAudioThreadFromTheirFirstBlock) {
    // Both resample, and a job on the pool would write a block only a latency after it was played: on the audio
    // thread they play the source's ramp from the first block, exactly as an offline render (jobs at once) plays it,
    // with the trap armed.
    InMemorySampleSource* slower = mSlowerRamp.get();
    InMemorySampleSource* same = mRamp.get();
    struct Case {
        int32 mode;
        InMemorySampleSource* source;
        double speed;
        double transpose;
        bool reverse;
        int32 latency;
    };
    // Steps of 0.91875, 1.8375 (oversampled), 0.9 and 1.2 (oversampled) source frames per output frame.
    const Case cases[] = {
        {kWarpRaw, slower, 0.5, 0.0, false, 0},    {kWarpRaw, slower, 0.5, 0.0, true, 0},
        {kWarpRaw, slower, 0.5, 12.0, false, 300}, {kWarpRepitch, same, 0.45, 0.0, false, 0},
        {kWarpRepitch, same, 0.6, 0.0, false, 0},  {kWarpRepitch, slower, 0.5, 0.0, true, 300},
    };
    constexpr int32 kBlocks = 40;
    for (const Case& c : cases) {
        const double rate = c.source->sampleRate();
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << rate << " Hz, speed " << c.speed
                                          << ", transpose " << c.transpose << ", reverse " << c.reverse
                                          << ", latency " << c.latency);
        const auto played = [&](bool realtime) {
            Transport transport;
            AudioPlayerProcessor player(48000.0f);
            player.configure(c.source, nullptr, c.mode, 0, 0, 1, false, c.reverse, false, c.reverse ? 0.0f : 2.0f,
                             0.0f);
            player.setLatency(c.latency);
            player.setPosition(0.5, c.speed);
            player.setParameter(AudioPlayerProcessor::kTranspose, c.transpose, 0.0);
            std::vector<float> out = play(player, transport, kBlocks, realtime);
            EXPECT_TRUE(player.engine().playsDirectly());
            player.stop(transport.context());
            return out;
        };
        std::vector<float> live;
        {
            RunningEngine running;
            live = played(true);
        }
        // Raw follows the transpose and the rates, repitch the tempo: 1/24,000 beat per frame at 120 bpm.
        const double step =
            c.mode == kWarpRaw ? std::exp2(c.transpose / 12.0) * rate / 48000.0 : c.speed * rate / 24000.0;
        const double seek = 0.5 * rate;
        for (int32 i = 0; i < kBlocks * kBlock; ++i) {
            const float left = live[2 * static_cast<size_t>(i)];
            ASSERT_EQ(live[2 * static_cast<size_t>(i) + 1], left) << "frame " << i;
            const int32 played = i - c.latency;
            if (played < 0) {
                ASSERT_EQ(left, 0.0f) << "frame " << i;
            } else if (played >= 64) {
                // Past the interpolator's taps before the start and the oversampling filter's ringing at the step
                // the start is; its delay is a few frames.
                const double expected = 1e-5 * (c.reverse ? seek - played * step : seek + played * step);
                ASSERT_NEAR(left, expected, 5e-4) << "frame " << i;
            }
        }
        EXPECT_EQ(live, played(false)) << "an offline render plays the same";
    }
}

TEST_F(BackgroundEngineTest, AfterAnUnderrunOnTheAudioThreadAClipPlaysOnInStep) {
    // Frames that are not loaded play as silence and the clip goes on where it would have been: the resamplers skip
    // the missing chunk as the neutral worker skips the missing block, rather than wait at it and lag behind.
    InMemorySampleSource* slower = mSlowerRamp.get();
    InMemorySampleSource* same = mRamp.get();
    struct Case {
        int32 mode;
        InMemorySampleSource* source;
        double speed;
    };
    // Steps of 0.91875, 0.9 and 1 source frames per output frame.
    const Case cases[] = {{kWarpRaw, slower, 0.5}, {kWarpRepitch, same, 0.45}, {kWarpRaw, same, 0.5}};
    constexpr int32 kBlocks = 40;
    constexpr int64 kChunk = BufferingTimeStretchReader<4096>::kChunkFrames;
    RunningEngine running;
    for (const Case& c : cases) {
        const double rate = c.source->sampleRate();
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << rate << " Hz");
        const int64 seek = static_cast<int64>(0.5 * rate);
        // Ten frames in the source's second chunk stay missing for good.
        c.source->setMissing(seek + 3000, seek + 3010);
        Transport transport;
        AudioPlayerProcessor player(48000.0f);
        player.configure(c.source, nullptr, c.mode, 0, 0, 1, false, false, false, 2.0f, 0.0f);
        player.setPosition(0.5, c.speed);
        const std::vector<float> out = play(player, transport, kBlocks, true);
        c.source->setMissing(0, 0);
        EXPECT_TRUE(player.engine().playsDirectly());
        const double step = c.mode == kWarpRaw ? rate / 48000.0 : c.speed * rate / 24000.0;
        int32 checked = 0;
        for (int32 i = 64; i < kBlocks * kBlock; ++i) {
            // The interpolator's taps reach 8 frames either side of the read point.
            const double source = static_cast<double>(i) * step;
            if (source + 8 >= kChunk && source - 8 < 2 * kChunk)
                continue;
            ASSERT_NEAR(out[2 * static_cast<size_t>(i)], 1e-5 * (static_cast<double>(seek) + source), 5e-4)
                << "frame " << i;
            checked += source >= 2 * kChunk;
        }
        EXPECT_GT(checked, 4000) << "frames after the underrun";
        player.stop(transport.context());
    }
}

} // namespace
} // namespace engine::test
