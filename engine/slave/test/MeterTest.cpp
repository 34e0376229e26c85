// Level meters and LEDs against hand-computed levels: the VU meter's first-block peak and RMS of sine, square and
// silence, its per-block smoothing, level floor and peak-hold reset; the value LED's tick-only publication and
// rest value; the note LED's held-key set across channels. Every block runs with the allocation trap armed.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/GainChangeMeterAtom.h"
#include "engine/slave/model/analysis/LedNodes.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/ValueLedAtom.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace vnl::core::test {
namespace {

// The test signals repeat after 32 frames, so 128 frames hold exactly four periods and no partial
// period skews the RMS of a block.
constexpr int32 kFrames = 128;

/// Fills `port` (full form) with `signal`(frame, channel).
void fill(engine::AudioOutport& port, const std::function<float(int32, int32)>& signal) {
    engine::AudioBuffer* buffer = port.buffer();
    // Leaves the constant form, in which a single written sample stands for the whole block (the
    // mono cases below use it). Here the frames differ, so all of them must count.
    buffer->setConstant(false);
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < buffer->channels(); ++c) {
            // Samples are interleaved by frame: in stereo, frame 3 of channel 1 lands at index 3 *
            // 2 + 1 = 7.
            buffer->samples()[f * buffer->channels() + c] = signal(f, c);
        }
    }
}

// Frame 8 falls on the crest, sin(pi/2), so the sampled peak is the full 0.5 and the RMS is 0.5 /
// sqrt(2), about 0.354.
float sine(int32 frame) {
    return static_cast<float>(0.5 * std::sin(2.0 * M_PI * frame / 32.0)); // four whole periods per block
}

// Sixteen frames at +0.8, then sixteen at -0.8: the magnitude stays the same, so peak and RMS are
// both 0.8 and the mean square is 0.64.
float square(int32 frame) {
    return (frame / 16) % 2 == 0 ? 0.8f : -0.8f;
}

// The node is reached through the world's root, so setRoot has to come before connectInput.
// mMemory is declared first and therefore destroyed last, after the atom that was given a slot in
// it.
struct MeterFixture {
    explicit MeterFixture(int32 channels) : mSource(channels, kFrames) {
        mAtom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", mMemory.slot(0, 0, VuMeterNode::kRecordBytes));
        mWorld.setRoot(mAtom.get());
        node()->connectInput(0, &mSource);
    }
    VuMeterNode* node() { return static_cast<VuMeterNode*>(mWorld.mRootNode); }
    // Byte offsets into the meter's record: 0 and 4 are the left and right peaks, 8 and 12 the
    // left and right RMS, 16 the clip flag (an integer, see clip()) and 20 the held maximum.
    float at(uint32 offset) { return mMemory.field<float>(0, 0, offset); }
    int32 clip() { return mMemory.field<int32>(0, 0, 16); }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::AudioOutport mSource;
    SmartPtr<VuMeterAtom> mAtom;
};

TEST(MeterTest, FirstBlockPublishesPeakAndRmsOfSineSquareAndConstant) {
    struct Case {
        const char* what;
        std::function<float(int32, int32)> left;
        std::function<float(int32, int32)> right;
        float peakLeft, peakRight, rmsLeft, rmsRight;
    };
    const Case cases[] = {
        {"sine | square", [](int32 f, int32) { return sine(f); }, [](int32 f, int32) { return square(f); }, 0.5f,
         0.8f, 0.5f / std::sqrt(2.0f), 0.8f},
        {"square | silence", [](int32 f, int32) { return square(f); }, [](int32, int32) { return 0.0f; }, 0.8f, 0.0f,
         0.8f, 0.0f},
    };
    for (const Case& c : cases) {
        // A new meter per case keeps the levels of the previous case from decaying into this one.
        MeterFixture meter(2);
        fill(meter.mSource, [&](int32 f, int32 ch) { return ch == 0 ? c.left(f, ch) : c.right(f, ch); });
        meter.mWorld.runBlocks(1);
        EXPECT_NEAR(meter.at(0), c.peakLeft, 1e-6) << c.what;
        EXPECT_NEAR(meter.at(4), c.peakRight, 1e-6) << c.what;
        EXPECT_NEAR(meter.at(8), c.rmsLeft, 1e-6) << c.what;
        EXPECT_NEAR(meter.at(12), c.rmsRight, 1e-6) << c.what;
        EXPECT_EQ(meter.clip(), 0) << c.what;
        EXPECT_NEAR(meter.at(20), std::max(c.peakLeft, c.peakRight), 1e-6) << c.what;
    }
    // Mono, constant 0.5: peak and RMS 0.5.
    MeterFixture mono(1);
    mono.mSource.buffer()->samples()[0] = 0.5f;
    mono.mWorld.runBlocks(1);
    EXPECT_FLOAT_EQ(mono.at(0), 0.5f);
    EXPECT_FLOAT_EQ(mono.at(8), 0.5f);
}

TEST(MeterTest, LevelsDecayPerBlockAndSilentConstantBlocksAreSkipped) {
    MeterFixture meter(1);
    fill(meter.mSource, [](int32 f, int32) { return square(f); });
    meter.mWorld.runBlocks(1);
    fill(meter.mSource, [](int32, int32) { return 0.0f; }); // zeros in full form still count as a measured block
    // The first block was published without a tick; the second one needs it, or the record would
    // still show the undecayed 0.8.
    meter.mWorld.mContext.setTick(true);
    meter.mWorld.runBlocks(1);
    // The peak falls by 10^-2.5 per second, which is 50 dB. For one block of 128 frames, d =
    // 0.1^0.006667, about 0.9848, so 0.8 becomes about 0.7878.
    const float d = std::pow(0.1f, 2.5f * kFrames / 48000.0f);
    // The RMS is smoothed as a mean square, hence the squared factor: sqrt(d * d * 0.64) is again
    // 0.8 * d, so both levels fall in step.
    const float c = d * d;
    EXPECT_NEAR(meter.at(0), 0.8f * d, 1e-6);
    EXPECT_NEAR(meter.at(8), std::sqrt(c * 0.64f), 1e-6);
    // The reset clears the held maximum; the next publication raises it to the block maximum (0 here).
    meter.mWorld.change([&] { meter.mAtom->tellEngineToResetPeakHoldValue(); });
    meter.mWorld.runBlocks(1);
    EXPECT_EQ(meter.at(20), 0.0f);
}

TEST(MeterTest, SilentConstantBlocksWithoutLevelsAreSkipped) {
    MeterFixture quiet(1);
    quiet.mWorld.mContext.setTick(true);
    // Fills the record with a pattern that the meter would overwrite if it published. With the
    // tick set, a publication is due in each of the three blocks, so an untouched pattern shows
    // that they were skipped.
    std::memset(quiet.mMemory.chunk(0) + 8, 0x7F, 24);
    quiet.mWorld.runBlocks(3);
    EXPECT_EQ(quiet.mMemory.field<uint32>(0, 0, 0), 0x7F7F7F7Fu);
}

TEST(MeterTest, LevelAtTheFloorIsWrittenAsZeroAndTheMeterGoesIdle) {
    MeterFixture meter(1);
    // Device activity alone keeps the callback alive, as the last check shows, so it is switched
    // off before the meter is expected to go idle.
    meter.node()->setActivity(0, false);
    meter.mSource.buffer()->samples()[0] = 1.1920929e-7f;
    meter.mWorld.runBlocks(1);
    EXPECT_EQ(meter.at(0), 0.0f);
    EXPECT_EQ(meter.at(8), 0.0f);
    EXPECT_TRUE(meter.node()->processCallback().isEmpty()); // idle without device activity
    meter.node()->setActivity(0, true);
    EXPECT_FALSE(meter.node()->processCallback().isEmpty());
}

TEST(MeterTest, ClipHoldReportsFiveMorePublicationsAfterTheLastOverload) {
    MeterFixture meter(2);
    fill(meter.mSource, [](int32, int32 ch) { return ch == 1 ? 1.5f : 0.0f; });
    meter.mWorld.runBlocks(1);
    EXPECT_EQ(meter.clip(), 1);
    // Full-form silence: the held right peak decays below 1.0 after n blocks, n = ceil(ln(1/1.5) / ln d).
    fill(meter.mSource, [](int32, int32) { return 0.0f; });
    const double d = std::pow(0.1f, 2.5f * kFrames / 48000.0f);
    // ln(1/1.5) / ln d is about 26.4, so n is 27 and 26 blocks run here: the held peak is then
    // about 1.006, and the next block takes it to about 0.991.
    const int blocksAbove = static_cast<int>(std::ceil(std::log(1.0 / 1.5) / std::log(d))) - 1;
    meter.mWorld.runBlocks(blocksAbove); // no tick: no publication, the hold is kept at 5
    meter.mWorld.mContext.setTick(true);
    int lit = 0;
    // Eight ticked blocks outlast the hold, so the sum also shows that the flag goes out again.
    for (int i = 0; i < 8; ++i) {
        meter.mWorld.runBlocks(1);
        lit += meter.clip();
    }
    EXPECT_EQ(lit, 4);
}

TEST(MeterTest, ValueLedPublishesOnTicksOnlyForChangesAboveTheThreshold) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<ValueLedAtom> led = makeAnalysisAtom<ValueLedAtom>("value_led_atom", memory.slot(0, 0, 4));
    world.setRoot(led.get());
    engine::AudioOutport source(1, kFrames);
    world.mRootNode->asComponentNode()->connectInput(0, &source);
    source.buffer()->samples()[0] = 0.5f;
    world.runBlocks(1);
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.0f); // no tick
    world.mContext.setTick(true);
    world.runBlocks(1);
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.5f);
    // 0.0015 away from the published 0.5 stays below the threshold; the 0.51 that follows is 0.01
    // away and gets through.
    source.buffer()->samples()[0] = 0.5015f;
    world.runBlocks(1);
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.5f);
    source.buffer()->samples()[0] = 0.51f;
    world.runBlocks(1);
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.51f);

    // Rest values after deactivation: 0 for the value LED, 1.0 for the gain-change meter.
    world.mRootNode->deactivate();
    EXPECT_EQ(memory.field<float>(0, 0, 0), 0.0f);
}

TEST(MeterTest, GainChangeMeterRestsAtOne) {
    ApplicationMemory memory;
    SmartPtr<GainChangeMeterAtom> gain =
        makeAnalysisAtom<GainChangeMeterAtom>("gain_change_meter_atom", memory.slot(0, 64, 4));
    // No world or graph takes this node, so the test owns it. No block runs either: the 1.0 comes
    // from deactivate() alone.
    std::unique_ptr<EngineObjectNode> gainNode(gain->createNode());
    gainNode->deactivate();
    EXPECT_EQ(memory.field<float>(0, 64, 0), 1.0f);
}

TEST(MeterTest, NoteLedStaysLitWhileAnyChannelHoldsAKey) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<NoteLedAtom> led = makeAnalysisAtom<NoteLedAtom>("note_led_atom", memory.slot(0, 0, 4));
    world.setRoot(led.get());
    engine::EventOutport notes(12, 16);
    world.mRootNode->asComponentNode()->connectInput(0, &notes);
    // Sends one event in a block of its own and returns the LED's value after it. Clearing first
    // keeps the previous event from being played again. Type 0 presses the key, type 1 releases
    // it.
    auto send = [&](int32 channel, int32 key, int32 type) {
        notes.clear();
        const engine::NoteEvent event(0, channel, key, type, 1.0f, 0);
        std::memcpy(notes.append(), &event, sizeof(event));
        world.runBlocks(1);
        return memory.field<int32>(0, 0, 0);
    };
    EXPECT_EQ(send(0, 60, 0), 1);
    EXPECT_EQ(send(1, 60, 0), 1);
    EXPECT_EQ(send(0, 61, 1), 1); // a key not held changes nothing
    EXPECT_EQ(send(0, 60, 1), 1); // channel 1 still holds 60
    // The last held key goes, so the LED turns off. Had the keys been tracked without their
    // channel, the release on channel 0 would already have done that.
    EXPECT_EQ(send(1, 60, 1), 0);
    world.mRootNode->deactivate();
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 0);
}

} // namespace
} // namespace vnl::core::test
