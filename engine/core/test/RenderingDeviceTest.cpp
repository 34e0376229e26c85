#include "engine/core/io/RenderingAudioIoDevice.h"

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/SmartPtr.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/core/EngineNode.h"
#include "engine/core/io/OfflineRendering.h"
#include "engine/core/port/Outport.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/test/EngineFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace engine {
namespace {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using test::FakeProjectEngine;

/// Position advance per frame: one beat every 1024 frames.
constexpr int64 kPositionPerFrame = (int64{1} << 32) / 1024;

/// The known signal: a multiple of 2^-15 in [-1000, 1000] × 2^-15, different per channel, exact in 16-bit files.
float signalAt(int64 frame, int32 channel) {
    return static_cast<float>((frame * 37 + channel * 1001) % 2001 - 1000) / 32768.0f;
}

/// A test graph in one node: writes the known signal (times a gain) for the frames processed so far into its
/// stereo outport, hands it to the device's outputs through a channel map and moves the engine's position on.
class SignalRoot : public EngineNode {
public:
    SignalRoot(FakeProjectEngine& engine, IoDevice& device) : mEngine(engine), mDevice(device), mOutport(2, 1024) {}

    Outport* getOutport(uint32 index) override { return index == 0 ? &mOutport : nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    void setArguments(int32, Arguments*) override {}
    ProcessCallback getProcessCallback() override { return ProcessCallback::bind<&SignalRoot::process>(this); }

    void process(ProcessContext& context) {
        AudioBuffer& buffer = *mOutport.buffer();
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                buffer.samples()[2 * f + c] = mGain * signalAt(context.mFramesProcessed + f, c);
            }
        }
        buffer.setConstant(false);
        mDevice.writeOutputs(buffer, mMap, 2, context.mFrames, context.mBlockOffset);
        mEngine.mPosition += kPositionPerFrame * context.mFrames;
        mLastFrames = context.mFrames;
        ++mRuns;
        if (!base::core::isRealtimeThread()) {
            ++mUnmarkedRuns;
        }
    }

    AudioOutport& outport() { return mOutport; }

    FakeProjectEngine& mEngine;
    IoDevice& mDevice;
    AudioOutport mOutport;
    int32 mMap[2] = {0, 1};
    float mGain = 1.0f;
    int32 mRuns = 0;
    int32 mLastFrames = 0;
    /// Blocks run on a thread not marked real-time.
    int32 mUnmarkedRuns = 0;
};

/// An engine driving a signal root on a rendering device.
struct RenderRig {
    RenderRig(int32 channels, int32 internalBlock)
        : device(new RenderingAudioIoDevice(channels, 48000.0)), engine(device.get()) {
        engine.mInternalBlockOverride = internalBlock;
        engine.start();
        auto node = std::make_unique<SignalRoot>(engine, *device);
        root = node.get();
        engine.setRoot(std::move(node));
        engine.attach();
    }

    SmartPtr<RenderingAudioIoDevice> device;
    FakeProjectEngine engine;
    SignalRoot* root = nullptr;
};

class RenderingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rendering-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDirectory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    String path(const std::string& name) const { return String((mDirectory / name).string()); }

    /// The frames of a rendered file, read back, with its format checked.
    SmartPtr<SampleData> readBack(const std::string& name, uint32 channels) {
        WaveSampleFile file;
        file.open(path(name), 0, SampleFileRead);
        EXPECT_EQ(file.getSampleFormat(), SampleFormat::Signed16);
        EXPECT_EQ(file.getChannelCount(), channels);
        EXPECT_EQ(file.getSampleRate(), 48000u);
        SmartPtr<SampleData> data(new SampleData(file.getFrameCount(), channels));
        file.readFrames(0, file.getFrameCount(), *data);
        file.close();
        return data;
    }

    std::filesystem::path mDirectory;
};

TEST_F(RenderingDeviceTest, DescribesItselfAsTheRenderingDevice) {
    SmartPtr<RenderingAudioIoDevice> device(new RenderingAudioIoDevice(6, 44100.0));
    EXPECT_EQ(device->outputDeviceName().toStdString(), "rendering");
    EXPECT_EQ(device->inputDeviceName().toStdString(), "rendering");
    EXPECT_EQ(device->driverCode(), 1);
    EXPECT_EQ(device->blockSize(), 256);
    EXPECT_EQ(device->sampleRate(), 44100.0);
    EXPECT_EQ(device->outputChannelCount(), 6);
    EXPECT_EQ(device->inputChannelCount(), 0);
    EXPECT_TRUE(device->isOpen());
    EXPECT_FALSE(device->isRealTime());
    EXPECT_TRUE(device->isProcessing()); // what the audio watchdog asks between renders
    EXPECT_EQ(device->outputLatency(), 0);
    EXPECT_THROW(RenderingAudioIoDevice(0, 48000.0), std::invalid_argument);
    EXPECT_THROW(RenderingAudioIoDevice(25, 48000.0), std::invalid_argument);
}

TEST_F(RenderingDeviceTest, RendersTheGraphToAFileUntilTheEndPosition) {
    // Internal blocks equal to, and shorter than, the device block: the shorter ones arrive at offsets.
    for (int32 internalBlock : {256, 128, 64}) {
        RenderRig rig(2, internalBlock);
        const std::string name = "render-" + std::to_string(internalBlock) + ".wav";
        // One beat is 1024 frames; the loop runs until the position is past 2.5 beats: 11 blocks of 256.
        rig.device->renderToFile(path(name), 0.0, 2.5);
        EXPECT_EQ(rig.root->mRuns, 11 * 256 / internalBlock);
        EXPECT_FALSE(rig.device->file().isOpen());

        SmartPtr<SampleData> data = readBack(name, 2);
        ASSERT_EQ(static_cast<int64>(data->getFrames()), 11 * 256);
        int32 mismatches = 0;
        for (int64 f = 0; f < static_cast<int64>(data->getFrames()); ++f) {
            for (uint32 c = 0; c < 2; ++c) {
                mismatches += *data->getSamples(c, f) != signalAt(f, static_cast<int32>(c)) ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0) << "internal block " << internalBlock;
    }
}

TEST_F(RenderingDeviceTest, OutputChannelsFollowTheMapAndUnwrittenChannelsAreSilent) {
    RenderRig rig(4, 256);
    rig.root->mMap[0] = 3;
    rig.root->mMap[1] = 1;
    rig.device->renderToFile(path("mapped.wav"), 0.0, 0.0);
    SmartPtr<SampleData> data = readBack("mapped.wav", 4);
    ASSERT_EQ(static_cast<int64>(data->getFrames()), 256);
    for (int64 f = 0; f < 256; f += 17) {
        EXPECT_EQ(*data->getSamples(3, f), signalAt(f, 0));
        EXPECT_EQ(*data->getSamples(1, f), signalAt(f, 1));
        EXPECT_EQ(*data->getSamples(0, f), 0.0f);
        EXPECT_EQ(*data->getSamples(2, f), 0.0f);
    }
}

TEST_F(RenderingDeviceTest, AnEndAlreadyPassedRendersExactlyOneBlock) {
    RenderRig rig(2, 256);
    rig.engine.mPosition = int64{10} << 32;
    rig.device->renderToFile(path("one.wav"), 0.0, 2.0);
    EXPECT_EQ(rig.root->mRuns, 1);
    EXPECT_EQ(static_cast<int64>(readBack("one.wav", 2)->getFrames()), 256);
}

TEST_F(RenderingDeviceTest, WithoutAPathNothingIsRendered) {
    RenderRig rig(2, 256);
    rig.device->renderToFile(String(""), 0.0, 2.0);
    rig.device->renderToFile(String(), 0.0, 2.0);
    EXPECT_EQ(rig.root->mRuns, 0);
}

TEST_F(RenderingDeviceTest, AnUnwritableFileIsAnIOException) {
    RenderRig rig(2, 256);
    EXPECT_THROW(rig.device->renderToFile(path("missing-folder/out.wav"), 0.0, 1.0), IOException);
    EXPECT_EQ(rig.root->mRuns, 0);
}

// Dither

TEST(DitherTest, StepsAndAmplitudes) {
    struct Case {
        int32 bitDepth;
        float step;
    };
    const Case cases[] = {{0, 0x1p-7f}, {1, 0x1p-15f}, {2, 0x1p-23f}, {3, 0x1p-31f}, {4, 0.0f}, {-1, 0.0f}, {5, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(ditherStep(c.bitDepth), c.step) << c.bitDepth;
        EXPECT_EQ(ditherAmplitude(c.bitDepth), c.step / 2) << c.bitDepth;
    }
}

TEST(DitherTest, IsTriangularWithinOneStepAndStateCarriesOn) {
    for (int32 bitDepth : {0, 1, 2, 3}) {
        const double a = ditherAmplitude(bitDepth);
        uint32 state = 12345;
        // Three calls of odd sizes through one state: the statistics hold across the seams.
        std::vector<float> samples(3 * 40001, 0.0f);
        for (int32 call = 0; call < 3; ++call) {
            const uint32 before = state;
            addDither(samples.data() + call * 40001, bitDepth, 40001, state);
            EXPECT_NE(state, before);
        }
        double sum = 0.0;
        double squares = 0.0;
        double lowest = 0.0;
        double highest = 0.0;
        for (float s : samples) {
            sum += s;
            squares += static_cast<double>(s) * s;
            lowest = std::min<double>(lowest, s);
            highest = std::max<double>(highest, s);
        }
        const double n = static_cast<double>(samples.size());
        const double mean = sum / n;
        const double variance = squares / n - mean * mean;
        EXPECT_GE(lowest, -2.0 * a) << bitDepth;
        EXPECT_LE(highest, 2.0 * a) << bitDepth;
        // It spreads over most of the range, not only near zero.
        EXPECT_LT(lowest, -1.8 * a) << bitDepth;
        EXPECT_GT(highest, 1.8 * a) << bitDepth;
        // Two uniform terms of half-width a: mean 0, variance 2 a^2 / 3 (standard error of the mean about 0.002 a).
        EXPECT_NEAR(mean / a, 0.0, 0.01) << bitDepth;
        EXPECT_NEAR(variance / (2.0 * a * a / 3.0), 1.0, 0.02) << bitDepth;
        // Triangular, not uniform: the middle half of the range holds three quarters of the values (uniform: half).
        const double middle =
            static_cast<double>(std::count_if(samples.begin(), samples.end(),
                                              [&](float s) { return std::fabs(static_cast<double>(s)) < a; })) /
            n;
        EXPECT_NEAR(middle, 0.75, 0.01) << bitDepth;
    }
}

TEST(DitherTest, ConsecutiveCallsContinueTheSequence) {
    uint32 state = 99;
    std::vector<float> first(512, 0.0f);
    std::vector<float> second(512, 0.0f);
    addDither(first.data(), 1, 512, state);
    addDither(second.data(), 1, 512, state);
    EXPECT_NE(first, second);
    uint32 replay = 99;
    std::vector<float> again(512, 0.0f);
    addDither(again.data(), 1, 512, replay);
    EXPECT_EQ(again, first);
    EXPECT_NE(replay, 99u);
}

TEST(DitherTest, OtherBitDepthsAddNothing) {
    for (int32 bitDepth : {4, -1, 7}) {
        uint32 state = 5;
        std::vector<float> samples(64, 0.25f);
        addDither(samples.data(), bitDepth, 64, state);
        EXPECT_EQ(samples, std::vector<float>(64, 0.25f));
        EXPECT_EQ(state, 5u);
    }
}

// Offline rendering

/// A callback that hands out full blocks a given number of times, then none; -1 when told.
class FakeRenderCallback : public Engine::RenderFinishedCallback {
public:
    explicit FakeRenderCallback(Engine& engine) : mEngine(engine) {}

    int32 framesInBlock() override {
        ++mBlocks;
        if (mCancelAt >= 0 && mBlocks > mCancelAt) {
            return -1;
        }
        return mBlocks <= mFullBlocks ? mFrames : 0;
    }
    void begin() override {
        mStateAtBegin = mEngine.state();
        mCalls += "begin ";
    }
    void started() override { mCalls += "started "; }
    void finished() override { mCalls += "finished "; }

    Engine& mEngine;
    int32 mFrames = 256;
    int32 mFullBlocks = 4;
    int32 mCancelAt = -1;
    int32 mBlocks = 0;
    int32 mStateAtBegin = -1;
    std::string mCalls;
};

/// A sub-task that records what it is given.
class FakeSubTask : public OfflineRenderingTask {
public:
    FakeSubTask(AudioOutport* outport, int32 latency) : mOutport(outport), mLatency(latency) {}

    AudioOutport* outport() override { return mOutport; }
    int32 latency() override { return mLatency; }
    void prepare(void* sharedState, bool first) override {
        mSharedState = sharedState;
        mPreparedFirst = first;
        ++mPrepared;
    }
    void write(const float* interleaved, int32 frames) override {
        if (mFailAtWrite >= 0 && static_cast<int32>(mWrites.size()) == mFailAtWrite) {
            throw IOException("disk full");
        }
        mWrites.push_back(frames);
        mSamples.insert(mSamples.end(), interleaved, interleaved + 2 * frames);
    }
    void finish(bool last) override {
        mFinishedLast = last;
        ++mFinished;
    }

    AudioOutport* mOutport;
    int32 mLatency;
    int32 mFailAtWrite = -1;
    void* mSharedState = nullptr;
    bool mPreparedFirst = false;
    int32 mPrepared = 0;
    std::vector<int32> mWrites;
    std::vector<float> mSamples;
    bool mFinishedLast = false;
    int32 mFinished = 0;
};

/// Graph frames run by one pre-roll or post-roll of 256-frame blocks.
constexpr int32 kRollBlocks = kOfflineRollFrames / 256;

TEST(OfflineRenderTest, LatencyShiftsTheWrittenFramesAndEveryFrameArrivesOnce) {
    RenderRig rig(2, 256);
    FakeRenderCallback callback(rig.engine);
    FakeSubTask direct(&rig.root->outport(), 0);
    FakeSubTask late(&rig.root->outport(), 300);
    int shared = 0;
    renderOffline(rig.engine, {&direct, &late}, callback, 4, false, &shared);

    EXPECT_EQ(callback.mStateAtBegin, Engine::kOffline);
    EXPECT_EQ(rig.engine.state(), Engine::kStopped);
    EXPECT_EQ(callback.mCalls, "begin started finished ");
    EXPECT_EQ(direct.mWrites, (std::vector<int32>{256, 256, 256, 256}));
    // 300 frames of latency: nothing in the first block, frames 44 to 255 of the second, then whole blocks, and
    // the last 300 frames after the callback's range has ended.
    EXPECT_EQ(late.mWrites, (std::vector<int32>{212, 256, 256, 256, 44}));
    // Sample j of a sub-task with latency t is graph frame t + j after the pre-roll.
    const int64 preRoll = int64{kRollBlocks} * 256;
    for (const FakeSubTask* task : {&direct, &late}) {
        ASSERT_EQ(task->mSamples.size(), 2u * 1024u);
        int32 mismatches = 0;
        for (int32 j = 0; j < 1024; ++j) {
            for (int32 c = 0; c < 2; ++c) {
                const float expected = signalAt(preRoll + task->mLatency + j, c);
                mismatches += task->mSamples[2 * static_cast<std::size_t>(j) + c] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0) << "latency " << task->mLatency;
    }
    EXPECT_EQ(direct.mSharedState, &shared);
    EXPECT_TRUE(direct.mPreparedFirst);
    EXPECT_FALSE(late.mPreparedFirst);
    EXPECT_FALSE(direct.mFinishedLast);
    EXPECT_TRUE(late.mFinishedLast);
    // Pre-roll, seven rendered blocks (both sub-tasks count as finished first in the seventh), post-roll.
    EXPECT_EQ(callback.mBlocks, 7);
    EXPECT_EQ(rig.root->mRuns, 2 * kRollBlocks + callback.mBlocks);
}

TEST(OfflineRenderTest, CancelledOnTheFirstBlockWritesNothingButFinishes) {
    RenderRig rig(2, 256);
    FakeRenderCallback callback(rig.engine);
    callback.mCancelAt = 0;
    FakeSubTask task(&rig.root->outport(), 0);
    renderOffline(rig.engine, {&task}, callback, 1, true);
    EXPECT_TRUE(task.mWrites.empty());
    EXPECT_EQ(task.mFinished, 1);
    EXPECT_TRUE(task.mFinishedLast);
    EXPECT_EQ(callback.mCalls, "begin started finished ");
    EXPECT_EQ(rig.root->mRuns, 2 * kRollBlocks + 1);
    EXPECT_EQ(rig.engine.state(), Engine::kStopped);
}

TEST(OfflineRenderTest, BitDepthChoosesClippingAndDither) {
    struct Case {
        int32 bitDepth;
        bool dither;
        bool clipped;
        float tolerance; // how far a sample may be from the clipped or raw signal
    };
    const Case cases[] = {
        {4, true, false, 0.0f},                 // float: neither clipping nor dither, even when asked
        {1, false, true, 0.0f},                 // 16-bit without dither: clipped only
        {1, true, true, 1.01f * ditherStep(1)}, // 16-bit with dither: clipped, then within one step
        {0, true, true, 1.01f * ditherStep(0)}, // 8-bit with dither
    };
    for (const Case& c : cases) {
        RenderRig rig(2, 256);
        rig.root->mGain = 64.0f; // peaks of about 1.95
        FakeRenderCallback callback(rig.engine);
        callback.mFullBlocks = 2;
        FakeSubTask task(&rig.root->outport(), 0);
        renderOffline(rig.engine, {&task}, callback, c.bitDepth, c.dither);
        ASSERT_EQ(task.mSamples.size(), 2u * 512u);
        const int64 preRoll = int64{kRollBlocks} * 256;
        float largestError = 0.0f;
        int32 exact = 0;
        for (int32 j = 0; j < 512; ++j) {
            for (int32 ch = 0; ch < 2; ++ch) {
                float expected = 64.0f * signalAt(preRoll + j, ch);
                if (c.clipped) {
                    expected = std::clamp(expected, -1.0f, 1.0f);
                }
                const float error = std::fabs(task.mSamples[2 * static_cast<std::size_t>(j) + ch] - expected);
                largestError = std::max(largestError, error);
                exact += error == 0.0f ? 1 : 0;
            }
        }
        EXPECT_LE(largestError, c.tolerance) << "bit depth " << c.bitDepth << " dither " << c.dither;
        if (c.tolerance > 0.0f) {
            EXPECT_LT(exact, 10) << "dither was added to every sample";
        }
    }
}

TEST(OfflineRenderTest, AWriteFailureStopsTheLoopAndIsRethrownAfterFinishing) {
    RenderRig rig(2, 256);
    FakeRenderCallback callback(rig.engine);
    callback.mFullBlocks = 10;
    FakeSubTask failing(&rig.root->outport(), 0);
    failing.mFailAtWrite = 1;
    FakeSubTask other(&rig.root->outport(), 0);
    try {
        renderOffline(rig.engine, {&failing, &other}, callback, 1, false);
        FAIL() << "no exception";
    } catch (const IOException& error) {
        EXPECT_EQ(error.getMessage().toStdString(), "disk full");
    }
    EXPECT_EQ(failing.mWrites.size(), 1u);
    // The loop stopped in the block of the failure: the sub-task after the failing one got no write there.
    EXPECT_EQ(other.mWrites.size(), 1u);
    EXPECT_EQ(failing.mFinished, 1);
    EXPECT_EQ(other.mFinished, 1);
    EXPECT_EQ(callback.mCalls, "begin started finished ");
    EXPECT_EQ(rig.root->mRuns, 2 * kRollBlocks + 2);
    EXPECT_EQ(rig.engine.state(), Engine::kStopped);
}

TEST(OfflineRenderTest, BlocksAreTheInternalBlockUpTo1024Frames) {
    for (int32 internalBlock : {512, 1024}) {
        RenderRig rig(2, internalBlock);
        renderOneOfflineBlock(rig.engine);
        EXPECT_EQ(rig.root->mRuns, 1);
        EXPECT_EQ(rig.root->mLastFrames, internalBlock);
        EXPECT_EQ(rig.engine.state(), Engine::kStopped);

        FakeRenderCallback callback(rig.engine);
        callback.mFrames = internalBlock;
        callback.mFullBlocks = 1;
        FakeSubTask task(&rig.root->outport(), 0);
        renderOffline(rig.engine, {&task}, callback, 4, false);
        EXPECT_EQ(task.mWrites, std::vector<int32>{internalBlock});
        EXPECT_EQ(rig.root->mLastFrames, internalBlock);
    }
}

TEST(OfflineRenderTest, TheGraphRunsMarkedRealTimeAndTheWritesDoNot) {
    RenderRig rig(2, 512);
    renderOneOfflineBlock(rig.engine);
    FakeRenderCallback callback(rig.engine);
    callback.mFrames = 512;
    callback.mFullBlocks = 2;
    FakeSubTask task(&rig.root->outport(), 0); // records its writes on the heap
    renderOffline(rig.engine, {&task}, callback, 1, true);
    EXPECT_EQ(task.mWrites.size(), 2u);
    EXPECT_EQ(rig.root->mUnmarkedRuns, 0) << "the real-time trap watches the graph offline as on the audio thread";
}

} // namespace
} // namespace engine
