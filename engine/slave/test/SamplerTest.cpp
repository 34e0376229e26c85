// The sampler: zone choice of multisamples, and the render kernels over an in-memory source: direct playback's
// THD+N when resampling a sine (reported beside libsamplerate's medium-quality sinc), grain and pitch-synchronous
// grain positions. Over real files: a sample keeps its sox-made file loaded through a prime location, the direct
// kernel renders the stream exactly as the same frames from memory, a missing file plays silence, and a data
// object a voice still holds outlives its owner and dies on the model thread.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/test/MediaTestSupport.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/sampling/SampleResourceMedia.h"
#include "engine/slave/model/sampling/SamplerRenderKernels.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"
#include "engine/slave/test/AnalysisTestSupport.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace vnl::common_atoms {
namespace {

// The tests work at three levels. Zone tests build multisample data by hand, trigger it and read
// from a callback which samples were started and how loud. Kernel tests call the render functions
// directly with a hand-set voice, constant input signals and a small source class, so no player or
// node is involved. File tests put a real stream in place of that source and follow the media
// item's state as data is released. Voice positions are 64-bit integers with 32 fractional bits,
// so this constant is one source frame.
constexpr double kTwoTo32 = 4294967296.0;

/// The data objects a test let go of wait in the retire queue for the model thread, which the test is.
class SamplerTest : public ::testing::Test {
protected:
    // Emptying the queue here keeps one test's leftovers out of the next one's release counts,
    // some of which are compared exactly.
    void TearDown() override { releaseRetiredSamplerData(); }
};

// ---- zones

struct Recorder final : TriggerCallback {
    // Keeps the weight, the first of the three parameters and the zone index. The entries stay in
    // the order of the calls, which the crossfade test relies on.
    void start(SingleSampleResourceData* data, float weight, double p1, double, double, int32 zone) noexcept override {
        mStarts.push_back({data, weight, p1, zone});
    }
    struct Start {
        SingleSampleResourceData* data;
        float weight;
        double parameter;
        int32 zone;
    };
    std::vector<Start> mStarts;
};

// Default settings and no media are enough for zone choice, as the tests compare the objects by
// address and never render them.
base::core::SmartPtr<SingleSampleResourceData> sample() {
    return base::core::SmartPtr<SingleSampleResourceData>(new SingleSampleResourceData(SampleSettings{}, nullptr));
}

// Velocity, select and fades keep the struct's defaults, which let the velocity 100 and select 0
// used below through. A null sample is allowed and gives a silent zone.
MultisampleZoneData zone(int32 lowKey, int32 highKey, ZoneLogic logic,
                         base::core::SmartPtr<SingleSampleResourceData> data) {
    MultisampleZoneData z;
    z.mLowKey = lowKey;
    z.mHighKey = highKey;
    z.mLogic = logic;
    z.mSample = std::move(data);
    return z;
}

TEST_F(SamplerTest, FadeGainsRiseAndFallLinearlyAcrossTheirWidths) {
    struct Case {
        int32 v;
        float gain;
    };
    // The range is 10 to 20 with a fade of 3 at the low end. The gain is (v - 10 + 1) / (3 + 1),
    // so 10 gives 1/4 and 12 gives 3/4, and full gain is reached at 13. The high end has no fade:
    // 20 still has gain 1 and 21 has none.
    for (const Case c : {Case{9, 0.0f}, Case{10, 0.25f}, Case{11, 0.5f}, Case{12, 0.75f}, Case{13, 1.0f},
                         Case{20, 1.0f}, Case{21, 0.0f}}) {
        EXPECT_FLOAT_EQ(fadeGain(c.v, 10, 3, 20, 0), c.gain) << c.v;
    }
    MultisampleZoneData z = zone(10, 20, ZoneLogic::AlwaysPlay, sample());
    // With a fade of 4 from key 10, key 12 weighs (12 - 10 + 1) / 5 = 0.6, and key 14 is the first
    // at full weight.
    z.mLowKeyFade = 4;
    EXPECT_FLOAT_EQ(z.weight(12, 100, 0), 0.6f);
    EXPECT_FLOAT_EQ(z.weight(14, 100, 0), 1.0f);
    EXPECT_EQ(z.cornerMask(50, 100, 0), 0);
    // Key 15 is inside the range and past the fade, so all eight corner bits are set, while key 50
    // above is outside and sets none.
    EXPECT_EQ(z.cornerMask(15, 100, 0), 0xFF);
    // 0x55 is binary 01010101, that is bits 0, 2, 4 and 6: the corner numbers whose lowest bit is
    // clear. Key 11 is still inside the fade.
    EXPECT_EQ(z.cornerMask(11, 100, 0), 0x55); // only the corners with key bit 0
}

TEST_F(SamplerTest, RoundRobinZonesAlternateAndTheHoldFlagRepeats) {
    auto a = sample();
    auto b = sample();
    MultisampleResourceData data({zone(0, 127, ZoneLogic::RoundRobin, a), zone(0, 127, ZoneLogic::RoundRobin, b)});
    std::vector<SingleSampleResourceData*> played;
    // The first three triggers play a, b, a. The held fourth repeats a without using up a turn, so
    // the fifth goes on to b.
    for (bool hold : {false, false, false, true, false}) {
        Recorder recorder;
        data.trigger(60, 100, 0, hold, recorder);
        ASSERT_EQ(recorder.mStarts.size(), 1u);
        played.push_back(recorder.mStarts[0].data);
    }
    EXPECT_EQ(played, (std::vector<SingleSampleResourceData*>{a.get(), b.get(), a.get(), a.get(), b.get()}));
}

/// Counts starts; voices on other threads call it.
struct CountingCallback final : TriggerCallback {
    void start(SingleSampleResourceData*, float, double, double, double, int32) noexcept override { ++mStarts; }
    // A plain integer is enough, because each voice in the test below has a callback of its own.
    int64 mStarts = 0;
};

/// Voices of one player triggering the same multisample at once, on parallel threads (run under ThreadSanitizer
/// too): no trigger is lost from the round robin and the pending stamps stay within their array.
TEST_F(SamplerTest, ParallelVoicesTriggerOneMultisampleAtOnce) {
    std::vector<MultisampleZoneData> zones;
    for (int z = 0; z < 80; ++z) {
        // One zone per velocity: each trigger picks the zone of its velocity and leaves a pending stamp for it.
        zones.push_back(zone(0, 127, ZoneLogic::RoundRobin, sample()));
        zones.back().mLowVelocity = z;
        zones.back().mHighVelocity = z;
    }
    MultisampleResourceData data(std::move(zones));
    constexpr int kTriggers = 100000;
    // Both voices wait until the other has arrived, so that their trigger loops really overlap and
    // one does not finish before the other has started.
    std::atomic<int> ready{0};
    auto voice = [&](bool hold) {
        CountingCallback callback;
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kTriggers; ++i) {
            // Held triggers fill the pending stamps faster than the rare moving ones drain them.
            data.trigger(60, i % 80, 0, hold && i % 100 != 0, callback);
        }
        return callback.mStarts;
    };
    std::thread other([&] { voice(true); });
    voice(false);
    other.join();
    // The voice that never holds moves the counter 100,000 times. The holding one moves it when i
    // is a multiple of 100, which is 1,000 times, for 101,000 in all. A lost update would leave
    // the sum short. The read needs no lock, since the other thread has been joined.
    EXPECT_EQ(data.roundRobinCounter(), kTriggers + kTriggers / 100);
    EXPECT_LE(data.pendingCount(), MultisampleResourceData::kMaxPending);
}

TEST_F(SamplerTest, CrossfadingRoundRobinZonesBothSoundAndAlwaysPlayZonesEveryTime) {
    // The ranges overlap on keys 60 to 64. At key 62 the low zone weighs (64 - 62 + 1) / 9 and the
    // high one (62 - 60 + 1) / 9, so both come to 3/9.
    MultisampleZoneData low = zone(0, 64, ZoneLogic::RoundRobin, sample());
    low.mHighKeyFade = 8;
    MultisampleZoneData high = zone(60, 127, ZoneLogic::RoundRobin, sample());
    high.mLowKeyFade = 8;
    MultisampleResourceData data({low, high, zone(0, 127, ZoneLogic::AlwaysPlay, sample())});
    // Repeating the trigger shows that the two zones do not take turns although both are round
    // robin. Zones fading into each other must sound together, or the crossfade would have a hole
    // on every other note.
    for (int i = 0; i < 3; ++i) {
        Recorder recorder;
        data.trigger(62, 100, 0, false, recorder);
        ASSERT_EQ(recorder.mStarts.size(), 3u);
        EXPECT_EQ(recorder.mStarts[0].zone, 2); // the always-play zone starts in the first pass
        EXPECT_FLOAT_EQ(recorder.mStarts[1].weight, 3.0f / 9.0f);
        EXPECT_FLOAT_EQ(recorder.mStarts[2].weight, 3.0f / 9.0f);
    }
}

TEST_F(SamplerTest, AZoneWithoutASamplePlaysSilenceAndNoZoneStartsNothing) {
    // Neither zone can start at key 60: the first matches but has no sample, and the second ends
    // at key 50.
    MultisampleResourceData data({zone(0, 127, ZoneLogic::AlwaysPlay, nullptr), zone(0, 50, ZoneLogic::AlwaysPlay, sample())});
    Recorder recorder;
    data.trigger(60, 100, 0, false, recorder);
    EXPECT_TRUE(recorder.mStarts.empty());
    MultisampleResourceData empty({});
    empty.trigger(60, 100, 0, false, recorder);
    EXPECT_TRUE(recorder.mStarts.empty());
    auto single = sample();
    // A lone sample has no zones to choose from, so it starts itself at full weight as zone 0,
    // even with arbitrary key, velocity and select values and the hold flag set. The count of 1
    // also depends on the two triggers above having recorded nothing.
    single->trigger(1, 2, 3, true, recorder);
    ASSERT_EQ(recorder.mStarts.size(), 1u);
    EXPECT_EQ(recorder.mStarts[0].weight, 1.0f);
    EXPECT_EQ(recorder.mStarts[0].zone, 0);
}

TEST_F(SamplerTest, PlayCountNeverDriftsBelowZeroAndIsPublished) {
    core::test::ApplicationMemory memory;
    base::core::SmartPtr<solvane::core::ModelObject> helper = core::test::allocate("vantel_core", "engine_shared_memory_helper");
    auto* memoryHelper = dynamic_cast<core::EngineSharedMemoryHelper*>(helper.get());
    memoryHelper->setSharedMemoryId(memory.slot(0, 0, 4));
    // No graph owns this node, so the test does.
    std::unique_ptr<core::EngineObjectNode> helperNode(memoryHelper->createNode());
    auto data = sample();
    data->setCountPublisher(static_cast<core::EngineSharedMemoryHelperNode*>(helperNode.get()));
    data->addPlayingVoice();
    data->addPlayingVoice();
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 2);
    // Three removals follow two additions: the count goes 2, 1, 0 and then stays at 0, in the data
    // as well as in the shared record.
    data->removePlayingVoice();
    data->removePlayingVoice();
    data->removePlayingVoice();
    EXPECT_EQ(data->playingCount(), 0);
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 0);
    // At the end of the scope the data is merely retired and lives on until TearDown, when the
    // helper node is already deleted. It must not keep a pointer to that node.
    data->setCountPublisher(nullptr);
}

// ---- kernels

/// A mono in-memory source: a sine of `cycles` per frame for `length` frames, zeros elsewhere.
class SineSource {
public:
    SineSource(double cyclesPerFrame, int64 length) : mCycles(cyclesPerFrame), mLength(length) {}
    std::atomic<int32>& readerCount() { return mReaders; }
    // Fills a whole window starting at frame `first`, which can be negative near the start of the
    // sound; value() answers zero there. The channel is ignored, so left and right are the same.
    void readRing(float* window, int32, int64 first) {
        for (int32 i = 0; i < engine::BandLimitedReadCache::kWindowLength; ++i) {
            window[i] = static_cast<float>(value(first + i));
        }
    }
    double value(int64 frame) const {
        return frame < 0 || frame >= mLength ? 0.0 : 0.5 * std::sin(2.0 * std::numbers::pi * mCycles * frame);
    }

private:
    double mCycles;
    int64 mLength;
    std::atomic<int32> mReaders{0};
};

// Builds a voice in the state a started note would have, without going through a trigger. Modes 0,
// 1 and 2 are used with the direct, granular and pitch-synchronous kernels in turn. Rendering
// changes the voice, so a test takes a new one for each run.
SamplePlayerVoice playingVoice(double rateRatio, int32 mode) {
    SamplePlayerVoice v(1);
    v.mRateRatio = rateRatio;
    v.mSourceRate = 48000.0f;
    v.mOutputRate = 48000.0f;
    v.mGain = 1.0f;
    v.mActive = true;
    v.mVoiceMode = mode;
    v.mStartPosition = 0;
    // Ten million frames is far beyond what the kernel tests render, so the end fade stays out of
    // their results. Scaled by 2^32 it is about 4.3e16, well within an int64.
    v.mEndPosition = static_cast<int64>(1e7 * kTwoTo32);
    v.mFadePoint = v.mEndPosition;
    v.mFadeOutSlope = -1.0f;
    v.mHeads[0].mSignFactor = 1.0f;
    if (mode != 0) {
        // A phase of 1 is a finished crossfade, so the first rendered frame starts a grain at
        // once. Head 0 is muted to keep it from sounding before it has been placed.
        v.mCrossfadePhase = 1.0f;
        v.mHeads[0].mSignFactor = 0.0f;
    }
    return v;
}

/// THD+N in dB of `x` against the best-fitting sine of `cyclesPerSample`.
double thdPlusNoise(const std::vector<float>& x, size_t first, size_t count, double cyclesPerSample) {
    // Collects the sums for a least-squares fit of a sine plus a cosine at the known frequency.
    // Fitting both leaves amplitude and phase free, so a constant gain or delay of the resampler
    // does not count as distortion.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t n = first; n < first + count; ++n) {
        const double s = std::sin(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n));
        const double c = std::cos(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[n] * s;
        xc += x[n] * c;
    }
    // The determinant of the two normal equations, solved below by Cramer's rule. It is zero at 0
    // or 0.5 cycles per sample, where the sine vanishes at all integer n, so such frequencies
    // cannot be measured.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double signal = 0, residual = 0;
    for (size_t n = first; n < first + count; ++n) {
        const double fit = a * std::sin(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n)) +
                           b * std::cos(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(n));
        signal += fit * fit;
        residual += (x[n] - fit) * (x[n] - fit);
    }
    // Signal and residual are sums of squares, hence the factor 10 and not 20. A residual of one
    // ten-thousandth of the signal's power gives -40 dB, and lower is better.
    return 10.0 * std::log10(residual / signal);
}

TEST_F(SamplerTest, DirectPlaybackThdPlusNoiseBesideLibsamplerate) {
    constexpr double kCycles = 1000.0 / 48000.0;
    constexpr int32 kOut = 16384;
    // The highest ratio, 2.0, reads about 32,768 source frames for the 16,384 output frames, so
    // the sine does not run out in any case.
    constexpr int64 kLength = 3 * 48000;
    engine::test::Signal speed(1);
    speed.setConstant(1.0f);
    SamplerKernelInputs inputs;
    // Just a pointer is stored, so the signal must outlive the render calls that use these inputs.
    inputs.mSpeedOrPosition = &speed.buffer();
    std::vector<float> source(static_cast<size_t>(kLength));
    SineSource sine(kCycles, kLength);
    for (int64 n = 0; n < kLength; ++n) {
        source[static_cast<size_t>(n)] = static_cast<float>(sine.value(n));
    }
    for (const double ratio : {0.5, 1.5, 2.0}) {
        SamplePlayerVoice v = playingVoice(ratio, 0);
        std::vector<float> stereo(2 * kOut);
        float position = 0.0f;
        engine::test::runRealtime([&] {
            renderDirect<false, false, false, false>(v, sine, 0, kOut, stereo.data(), position, inputs);
        });
        std::vector<float> ours(kOut);
        for (int32 i = 0; i < kOut; ++i) {
            ours[static_cast<size_t>(i)] = stereo[static_cast<size_t>(2 * i)];
        }
        std::vector<float> reference(kOut + 16);
        SRC_DATA data{};
        data.data_in = source.data();
        data.input_frames = static_cast<long>(kLength);
        data.data_out = reference.data();
        data.output_frames = static_cast<long>(reference.size());
        // libsamplerate counts output frames per input frame, the voice source frames per output
        // frame, so one is the reciprocal of the other.
        data.src_ratio = 1.0 / ratio;
        ASSERT_EQ(src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1), 0);
        // The first 1,024 frames are left out, because the filter there still reads the silence
        // before the sound. Reading faster raises the pitch, so the sine to fit has kCycles *
        // ratio cycles per output frame.
        const double mine = thdPlusNoise(ours, 1024, 8192, kCycles * ratio);
        const double theirs = thdPlusNoise(reference, 1024, 8192, kCycles * ratio);
        std::printf("THD+N of a 1 kHz sine resampled by %.1f: sampler %.1f dB, libsamplerate medium %.1f dB\n", ratio,
                    mine, theirs);
        EXPECT_LT(mine, -40.0); // a sanity floor: the ratio and the reads are right
        // The reported position is in seconds of source: at ratio 2.0 it is 2 * 16384 / 48000,
        // about 0.683.
        EXPECT_NEAR(position, static_cast<float>(ratio * kOut / 48000.0), 1e-3f);
    }
}

TEST_F(SamplerTest, GrainsStartBehindThePlayPositionEveryGrainLength) {
    SineSource sine(0.01, 1 << 20);
    engine::test::Signal speed(1), pitch(1), length(1), jitter(1);
    speed.setConstant(1.0f);
    pitch.setConstant(12.0f); // heads run twice as fast as the play position
    length.setConstant(0.01f); // 480 output frames
    jitter.setConstant(0.0f);
    SamplerKernelInputs inputs;
    inputs.mSpeedOrPosition = &speed.buffer();
    inputs.mPitch = &pitch.buffer();
    inputs.mGrainLength = &length.buffer();
    inputs.mJitter = &jitter.buffer();
    SamplePlayerVoice v = playingVoice(1.0, 1);
    // Starting at frame 1000 leaves room for the first grain, which begins 480 frames earlier, at
    // about frame 520 and not before the file.
    v.mPlayPosition = static_cast<int64>(1000.0 * kTwoTo32);
    v.mKeytrack = 0.0f;
    std::vector<int32> grainFrames;
    float out[2];
    float position = 0.0f;
    for (int32 frame = 0; frame < 2000; ++frame) {
        const uint32_t before = v.mCurrentHead;
        // Rendering a single frame per call lets the test see the exact frame at which the current
        // head changes.
        engine::test::runRealtime([&] { renderGranular<false, false, false, false>(v, sine, 0, 1, out, position, inputs); });
        if (v.mCurrentHead != before || frame == 0) {
            grainFrames.push_back(frame);
            const SamplerReadHead& head = v.mHeads[v.mCurrentHead];
            // A grain starts 480 frames behind the play position. In the next 480 output frames
            // the head moves 960 source frames and the play position 480, so the head has just
            // caught up.
            const int64 expected = v.mPlayPosition - static_cast<int64>(kTwoTo32) * 480;
            EXPECT_NEAR(static_cast<double>(head.mPosition - expected) / kTwoTo32, 0.0, 1e-3) << "frame " << frame;
            EXPECT_EQ(head.mSignFactor, 1.0f);
        }
    }
    // Starts fall near frames 0, 480, 960, 1440 and 1920, so 2,000 frames hold more than the four
    // required.
    ASSERT_GE(grainFrames.size(), 4u);
    for (size_t i = 1; i < grainFrames.size(); ++i) {
        EXPECT_NEAR(grainFrames[i] - grainFrames[i - 1], 480, 1) << "grain " << i;
    }
}

TEST_F(SamplerTest, PitchSynchronousPairsStartEveryPeriodOnATwoPeriodGrid) {
    SineSource sine(0.01, 1 << 20);
    engine::test::Signal speed(1), rate(1);
    speed.setConstant(1.0f);
    rate.setConstant(1.0f);
    SamplerKernelInputs inputs;
    inputs.mSpeedOrPosition = &speed.buffer();
    inputs.mGrainRate = &rate.buffer();
    SamplePlayerVoice v = playingVoice(44100.0 / 48000.0, 2);
    v.mSourceRate = 44100.0f;
    // Key 69 is the A at 440 Hz, so one period is 44100 / 440, about 100.2 source frames.
    v.mKey = 69;
    v.mPlayPosition = static_cast<int64>(5000.0 * kTwoTo32);
    const double period = 44100.0 / 440.0;
    std::vector<int32> starts;
    float out[2];
    float position = 0.0f;
    for (int32 frame = 0; frame < 1200; ++frame) {
        const float before = v.mCrossfadePhase;
        engine::test::runRealtime(
            [&] { renderPitchSynchronous<false, false, false, false>(v, sine, 0, 1, out, position, inputs); });
        // The phase climbs through a crossfade, so a drop means that it wrapped and a new pair of
        // heads has just been placed.
        if (v.mCrossfadePhase < before) {
            starts.push_back(frame);
            const double near = static_cast<double>(v.mHeads[1].mPosition) / kTwoTo32;
            const double far = static_cast<double>(v.mHeads[3].mPosition) / kTwoTo32;
            EXPECT_NEAR(far - near, 2.0 * period, 0.05) << "frame " << frame;
            // The two heads share one unit of gain between them, so the level does not depend on
            // where the pair falls on the grid.
            EXPECT_NEAR(v.mHeads[1].mSignFactor + v.mHeads[3].mSignFactor, 1.0f, 1e-6f);
        }
    }
    ASSERT_GE(starts.size(), 9u);
    // The loop begins at 2 because the first interval still depends on the phase set by hand. One
    // period is about 109.1 output frames, and starts fall on whole frames, so intervals of 109
    // and 110 both pass.
    for (size_t i = 2; i < starts.size(); ++i) {
        EXPECT_NEAR(starts[i] - starts[i - 1], period * 48000.0 / 44100.0, 1.01) << "pair " << i;
    }
}

TEST_F(SamplerTest, EndFadeShorterThanAFrameSilencesWithoutNaN) {
    SamplePlayerVoice v = playingVoice(1.0, 0);
    v.mEnded = true;
    // Close to the largest float but still finite. An infinite slope would turn into NaN when
    // multiplied by the elapsed time of zero passed next.
    v.mFadeOutSlope = -3.4e38f;
    samplerkernels::applyFades(v, 0.0f);
    EXPECT_EQ(v.mGain, 1.0f);
    // The product is about -1.7e38, which must be clamped to a gain of 0. The call after it, with
    // no time elapsed, checks that the silent state stays a number.
    samplerkernels::applyFades(v, 0.5f);
    EXPECT_EQ(v.mGain, 0.0f);
    samplerkernels::applyFades(v, 0.0f);
    EXPECT_FALSE(std::isnan(v.mGain));
}

// ---- over files

using engine::test::MediaTestFile;
using engine::test::MediaTestFormat;
using engine::test::mediaTestSample;

// Longer than one stream block, so a render over the file has to cross a block edge.
constexpr int64 kFrames = engine::SampleStream::kBlockFrames + 5000;

/// The frames of the test file in memory, read as the kernels read a stream.
class MemorySource {
public:
    explicit MemorySource(int64 frames) : mFrames(frames) {}
    std::atomic<int32>& readerCount() { return mReaders; }
    // Frames before the start or past the end read as zero. The stream has to do the same, or the
    // exact comparison below would fail at the edges.
    void readRing(float* window, int32 channel, int64 first) {
        for (int32 i = 0; i < engine::BandLimitedReadCache::kWindowLength; ++i) {
            const int64 f = first + i;
            const auto c = static_cast<base::core::uint32>(channel);
            window[i] = f >= 0 && f < mFrames ? mediaTestSample(f, c, MediaTestFormat::Pcm16) : 0.0f;
        }
    }

private:
    int64 mFrames;
    std::atomic<int32> mReaders{0};
};

class SamplerMediaTest : public engine::test::MediaFileTest {
protected:
    // Retired data is released first so that its files are given back before the media fixture
    // goes. The underrun countdown is global state, and a value left over would make
    // hasReadUnderrun true in the next test.
    void TearDown() override {
        releaseRetiredSamplerData();
        engine::MediaManager::statistics().mReadUnderrunCountdown = 0;
        MediaFileTest::TearDown();
    }

    /// The data of a sample over a mono 16-bit sox file of kFrames frames.
    base::core::SmartPtr<SingleSampleResourceData> sampleOfFile(const std::string& path) {
        // The data object owns its media. With a missing file the object is still made, but its
        // stream is null.
        return base::core::SmartPtr<SingleSampleResourceData>(new SingleSampleResourceData(
            SampleSettings{}, std::make_unique<SampleResourceMedia>(base::core::String(path))));
    }

    /// `frames` output frames of the direct kernel over `source` (left channel).
    template <typename Source> static std::vector<float> render(Source& source, double ratio, int32 frames) {
        // A template, so that both kinds of source go through the same kernel with the same voice,
        // and a difference in the output can come only from the reads.
        engine::test::Signal speed(1);
        speed.setConstant(1.0f);
        SamplerKernelInputs inputs;
        inputs.mSpeedOrPosition = &speed.buffer();
        SamplePlayerVoice v = playingVoice(ratio, 0);
        // Replaces the far-off end from playingVoice with the real length of the file; the fade
        // point has to move along with it.
        v.mEndPosition = static_cast<int64>(static_cast<double>(kFrames) * kTwoTo32);
        v.mFadePoint = v.mEndPosition;
        std::vector<float> stereo(static_cast<size_t>(2 * frames));
        float position = 0.0f;
        engine::test::runRealtime(
            [&] { renderDirect<false, false, false, false>(v, source, 0, frames, stereo.data(), position, inputs); });
        std::vector<float> left(static_cast<size_t>(frames));
        for (int32 i = 0; i < frames; ++i)
            left[static_cast<size_t>(i)] = stereo[static_cast<size_t>(2 * i)];
        return left;
    }
};

TEST_F(SamplerMediaTest, TheKernelRendersAStreamedFileExactlyAsTheSameFramesInMemory) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    const std::string path = make(MediaTestFile{"mono", MediaTestFormat::Pcm16, 1, kFrames});
    ASSERT_FALSE(path.empty());
    base::core::SmartPtr<SingleSampleResourceData> data = sampleOfFile(path + "?0");
    engine::SampleStream* stream = data->stream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->isBlockLoaded(0) && stream->isBlockLoaded(1)); // the resource keeps every block
    for (const double ratio : {1.0, 0.75, 1.5}) {
        SampleStreamSource streamed(*stream);
        MemorySource memory(kFrames);
        // Stops 1,000 source frames before the end, which keeps the end fade out of the
        // comparison. At each ratio the voice covers about one block plus 4,000 frames: ratio 0.75
        // renders more output frames and 1.5 fewer.
        const int32 frames = static_cast<int32>(static_cast<double>(kFrames - 1000) / ratio);
        const std::vector<float> fromStream = render(streamed, ratio, frames);
        const std::vector<float> fromMemory = render(memory, ratio, frames);
        // Compared without tolerance, since the same arithmetic on the same samples must give the
        // same bits.
        ASSERT_EQ(fromStream, fromMemory) << ratio;
        // Two silent renders would also be equal, so one frame is checked to carry sound.
        EXPECT_NE(fromStream[1000], 0.0f);
    }
    EXPECT_FALSE(engine::MediaManager::hasReadUnderrun());
}

TEST_F(SamplerMediaTest, AMissingFileLeavesNoStreamAndTheItemFailed) {
    testing::internal::CaptureStdout();
    // Loading happens while the data is being built, so the capture has to be started before this
    // line. No file is made, so the test needs no sox.
    base::core::SmartPtr<SingleSampleResourceData> data = sampleOfFile(path("gone.wav"));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(data->stream(), nullptr);
    EXPECT_NE(output.find("Could not load sample file"), std::string::npos) << output;
}

TEST_F(SamplerMediaTest, DataAVoiceStillHoldsOutlivesItsOwnerAndDiesOnTheModelThread) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    const std::string path = make(MediaTestFile{"held", MediaTestFormat::Pcm16, 1, 1000});
    ASSERT_FALSE(path.empty());
    base::core::SmartPtr<SingleSampleResourceData> owner = sampleOfFile(path);
    engine::MediaItem* item = owner->stream()->getItem();
    ASSERT_NE(item, nullptr);
    SamplePlayerVoice voice(1);
    voice.mSampleData = owner;
    owner = nullptr; // the node lets go first
    // Zero, because the voice still holds a reference and nothing has been retired yet.
    EXPECT_EQ(releaseRetiredSamplerData(), 0);
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    {
        base::core::RealtimeScope realtime; // the voice's release touches neither the heap nor the media lock
        voice.mSampleData = nullptr;
    }
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    // Exactly one object, the data the voice let go of. This call, made after the realtime scope
    // has closed, is what frees it and unloads the file.
    EXPECT_EQ(releaseRetiredSamplerData(), 1);
    EXPECT_EQ(item->getState(), engine::MediaItem::NotLoaded);
    // The item itself outlives the data, and its count shows that no referrer was left behind.
    EXPECT_EQ(item->referrerCount(), 0);
}

} // namespace
} // namespace vnl::common_atoms
