#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/model/transport/MetronomeProcessor.h"
#include "engine/slave/model/transport/TransportNode.h"

#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::kOneBeat;

/// Runs `body` on a real-time thread with the allocation trap armed.
void onAudioThread(const std::function<void()>& body) {
    std::thread audio([&] {
        base::core::RealtimeScope realtime;
        body();
    });
    audio.join();
}

TEST(TransportMetronomeTest, ClickBuffersAndLevel) {
    MetronomeProcessor processor(44100.0, 2, 128);
    ASSERT_EQ(processor.click(MetronomeProcessor::kBar).mSamples.size(), 256u);
    EXPECT_FLOAT_EQ(processor.click(MetronomeProcessor::kBar).mSamples[0], -1.0f);
    EXPECT_FLOAT_EQ(processor.click(MetronomeProcessor::kBeat).mSamples[0], -1.0f);
    EXPECT_NEAR(processor.click(MetronomeProcessor::kTick).mSamples[0], -0.1f, 1e-6);
    // 1,200 Hz at 44.1 kHz turns positive after about 18 samples, 600 Hz after about 37.
    EXPECT_GT(processor.click(MetronomeProcessor::kBar).mSamples[25], 0.0f);
    EXPECT_LT(processor.click(MetronomeProcessor::kBeat).mSamples[25], 0.0f);
    processor.setLevel(-6.0);
    EXPECT_FLOAT_EQ(processor.gain(), static_cast<float>(std::pow(10.0, -0.3)));
}

/// A hand-filled block: one tick at 10.25 frames with an accent starts sounding at frame 12, at 1 + accent / 2.
TEST(TransportMetronomeTest, HandFilledTickStartsOnTheFrameAfterItsRoundedOffset) {
    struct Case {
        float accent;
        float expectedGain;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{1.0f, 1.5f}, Case{-1.0f, 0.5f}}) {
        MetronomeProcessor processor(48000.0, 2, 128);
        TransportBlockState state;
        GridTick tick;
        tick.mFrameOffset = (int64{10} << 32) + (int64{1} << 30);
        tick.mAccent = c.accent;
        state.mPlaying = true;
        state.mGridTicks = &tick;
        state.mGridTickCount = 1;
        processor.setTransport(&state);
        processor.setEnabled(true);
        engine::ProcessContext context;
        context.setFrames(128);
        context.setSampleRate(48000.0);
        onAudioThread([&] { processor.process(context); });
        const engine::AudioBuffer& out = *processor.output().buffer();
        ASSERT_FALSE(out.isConstant());
        EXPECT_EQ(out.sample(11, 0), 0.0f);
        EXPECT_FLOAT_EQ(out.sample(12, 0), -c.expectedGain);
        EXPECT_FLOAT_EQ(out.sample(12, 1), -c.expectedGain);
        // Stopping drops the output to constant zero.
        state.mPlaying = false;
        onAudioThread([&] { processor.process(context); });
        EXPECT_TRUE(processor.output().buffer()->isConstantZero());
    }
}

/// The transport and the metronome block by block; every click onset lands on the frame after its grid tick.
/// The transport starts at frame 128 (the second block) on beat 0: at 120 beats per minute and 48 kHz a beat is
/// 24,000 frames and a sixteenth 6,000.
class MetronomeOnTransport : public ::testing::Test {
protected:
    struct Onset {
        int64 frame;
        float first;
        float later;
    };

    void SetUp() override {
        mNode = std::make_unique<TransportNode>(mOwner.get(), 48000.0, TransportInitialValues{});
        mNode->setHostTempo(120.0);
        mProcessor.setTransport(&mNode->blockState());
        mWorld.mContext.setFrames(128);
        mWorld.mContext.setSampleRate(48000.0);
        mOnsets.reserve(256);
    }

    /// The onset frames of `count` clicks `spacing` frames apart from the transport's start.
    static std::vector<int64> expectedOnsets(int count, int64 spacing) {
        std::vector<int64> frames;
        for (int k = 0; k < count; ++k)
            frames.push_back(128 + k * spacing + 1);
        return frames;
    }

    std::vector<int64> onsetFrames() const {
        std::vector<int64> frames;
        for (const Onset& onset : mOnsets)
            frames.push_back(onset.frame);
        return frames;
    }

    /// Starts on the second block and runs `blocks` blocks in all.
    void run(int blocks) {
        onAudioThread([&] {
            float previous = 0.0f;
            for (int b = 0; b < blocks; ++b) {
                if (b == 1)
                    mNode->onDeviceStart();
                mNode->prepareBlock(mWorld.mContext, 0);
                mNode->processBlock(mWorld.mContext, mDocument, 0);
                mNode->refreshTimeSignatureAndGrid(mDocument);
                mProcessor.process(mDocument);
                mNode->finishBlock(mDocument);
                const engine::AudioBuffer& out = *mProcessor.output().buffer();
                for (int32 i = 0; i < 128; ++i) {
                    const float sample = out.isConstant() ? 0.0f : out.sample(i, 0);
                    if (sample != 0.0f && previous == 0.0f)
                        mOnsets.push_back({int64{b} * 128 + i, sample, 0.0f});
                    if (!mOnsets.empty() && int64{b} * 128 + i == mOnsets.back().frame + 25)
                        mOnsets.back().later = sample;
                    previous = sample;
                }
            }
        });
    }

    struct Processor : MetronomeProcessor {
        Processor() : MetronomeProcessor(48000.0, 2, 128) {}
    };

    // The owner outlives the world, which delivers the messages still queued for it when it goes.
    Lifetimes mLifetimes;
    SmartPtr<TestComponent> mOwner{new TestComponent(&mLifetimes)};
    TestWorld mWorld;
    std::unique_ptr<TransportNode> mNode;
    engine::ProcessContext mDocument;
    Processor mProcessor;
    std::vector<Onset> mOnsets;
};

TEST_F(MetronomeOnTransport, OneBarOfFourFourGivesBarBeatAndTickClicksOnTheirFrames) {
    struct Case {
        bool playTicks;
        size_t bar;
        size_t beats;
        size_t ticks;
    };
    for (const Case c : {Case{false, 1, 3, 0}, Case{true, 1, 3, 12}}) {
        SetUp();
        mOnsets.clear();
        mProcessor.setEnabled(true);
        mProcessor.setPlayTicks(c.playTicks);
        // One 4/4 bar at 120 is 96,000 frames = 750 blocks; stop short of the next bar's click.
        run(1 + 749);
        size_t bars = 0, beats = 0, ticks = 0;
        for (const Onset& onset : mOnsets) {
            if (std::fabs(onset.first + 0.1f) < 1e-4f)
                ++ticks;
            else if (onset.later > 0.0f)
                ++bars;
            else
                ++beats;
        }
        EXPECT_EQ(bars, c.bar);
        EXPECT_EQ(beats, c.beats);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(onsetFrames(), c.playTicks ? expectedOnsets(16, 6000) : expectedOnsets(4, 24000));
    }
}

TEST_F(MetronomeOnTransport, PreRollPreferenceClicksOnlyWhileTheRecordStartIsPending) {
    engine::Arguments* preRoll = engine::Arguments::ofInt(1);
    mNode->setArguments(19, preRoll);
    delete preRoll;
    engine::Arguments* start = engine::Arguments::ofInt64(4 * kOneBeat);
    mNode->setArguments(0, start);
    delete start;
    mProcessor.setEnabled(false);
    mProcessor.setPlayDuringPreRoll(true);
    run(1 + 1500); // two bars: the pre-roll bar and the first bar after it
    // The pre-roll bar's four clicks, none in the bar recorded after it.
    EXPECT_EQ(onsetFrames(), expectedOnsets(4, 24000));
}

TEST(TransportMetronomeTest, ModelSettingsReachTheProcessorBeforeTheNextBlock) {
    TestWorld world;
    SmartPtr<Metronome> metronome(new Metronome());
    auto* node = static_cast<MetronomeNode*>(metronome->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    world.change([&] { metronome->setLevel(-6.0); });
    world.runBlocks(1);
    EXPECT_FLOAT_EQ(node->processor().gain(), static_cast<float>(std::pow(10.0, -0.3)));
    metronome = nullptr;
    delete node;
}

} // namespace
} // namespace vnl::core::test
