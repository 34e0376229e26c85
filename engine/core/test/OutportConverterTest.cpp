/*
 * Checks which conversion stages a converter builds between a source outport and a target order
 * and code, and what those stages put out. Each test creates a converter from a source, two orders
 * and two codes; the fixture then runs its callback once on a 4-frame root context and reads
 * output 0. Audio cases compare the stage list and the samples, event cases the shifted event
 * times. The remaining cases cover identical forms, the code that yields no converter and the
 * audio/event mix that ends the process.
 */
#include "engine/core/port/AudioOutportConverter.h"
#include "engine/core/processor/DownsamplingProcessor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/EventOutportConverter.h"
#include "engine/core/processor/PolyphaseDownsamplingProcessor.h"
#include "engine/core/processor/PolyphaseUpsamplingProcessor.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/UpsamplingProcessor.h"
#include "engine/core/processor/ChannelConverterProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

namespace engine {
namespace {

/// A block of 4 frames at order 0 and its contexts derived for orders 1 and 2.
class OutportConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.setFrames(4);
        // Each order doubles the frames of the block: 4 at root, 8 at order 1, 16 at order 2.
        // Sources in the tests are filled to match.
        ProcessContext::oversampled(root, order1, 1);
        ProcessContext::oversampled(root, order2, 2);
    }
    /// Runs `converter`'s callback once without allocating.
    void run(OutportConverter& converter) {
        const ProcessCallback callback = converter.processCallback();
        // An ASSERT here leaves only run(), not the calling test, so the expectations after a
        // failed run are still evaluated.
        ASSERT_FALSE(callback.isEmpty());
        test::invokeRealtime(callback, root);
    }
    /// The samples of `converter`'s output 0.
    static std::vector<float> outputOf(OutportConverter& converter, int32 count) {
        // The cast is unchecked, so this may be called only on a converter whose output is audio.
        // Samples are read frame by frame, channel after channel.
        const AudioBuffer& out = *static_cast<AudioOutport*>(converter.getOutport(0))->chainEndAudioBuffer();
        std::vector<float> values;
        for (int32 i = 0; i < count; ++i) {
            values.push_back(out.sample(i / out.channels(), i % out.channels()));
        }
        return values;
    }

    ProcessContext root;
    ProcessContext order1;
    ProcessContext order2;
};

/// A mono source of `frames` frames holding 0, 1, 2, ...
std::unique_ptr<AudioOutport> rampSource(int32 channels, int32 frames) {
    auto source = std::make_unique<AudioOutport>(channels, 64);
    for (int32 i = 0; i < frames * channels; ++i) {
        // i / channels is the frame index, so all channels of a frame hold the same value: two
        // channels give 1, 1, 2, 2, 3, 3.
        source->buffer()->samples()[i] = static_cast<float>(i / channels + 1);
    }
    source->buffer()->setConstant(false);
    return source;
}

TEST_F(OutportConverterTest, StagesFollowTheOrdersAndCodes) {
    struct Case {
        int32 sourceOrder;
        int32 targetOrder;
        int32 sourceCode;
        int32 targetCode;
        bool polyphase;
        std::vector<const std::type_info*> stages;
        std::vector<int32> orders;
    };
    // The expected orders show two rules. A resampling stage runs at the higher of the two orders
    // it joins, so 2 to 0 gives 2, 1 and 0 to 2 gives 1, 2. A channel conversion runs at the lower
    // order, hence before upsampling but after downsampling.
    const Case cases[] = {
        {2, 0, 0, 0, false, {&typeid(DownsamplingProcessor), &typeid(DownsamplingProcessor)}, {2, 1}},
        {0, 1, 0, 1, false, {&typeid(ChannelConverterProcessor), &typeid(UpsamplingProcessor)}, {0, 1}},
        {0, 0, 1, 0, false, {&typeid(ChannelConverterProcessor)}, {0}},
        {1, 0, 1, 0, true, {&typeid(PolyphaseDownsamplingProcessor), &typeid(ChannelConverterProcessor)}, {1, 0}},
        {0, 2, 1, 1, true, {&typeid(PolyphaseUpsamplingProcessor), &typeid(PolyphaseUpsamplingProcessor)}, {1, 2}},
        {1, 1, 0, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        AudioOutport source(channelCountOfCode(c.sourceCode), 64);
        auto converter =
            OutportConverter::create(&source, c.sourceOrder, c.targetOrder, c.sourceCode, c.targetCode, c.polyphase);
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->kind(), OutportConverter::kAudio);
        auto& audio = static_cast<AudioOutportConverter&>(*converter);
        // Must stop the test on a mismatch, because the loop indexes the expected lists by the
        // actual stage count.
        ASSERT_EQ(audio.stageCount(), c.stages.size());
        for (uint32 i = 0; i < audio.stageCount(); ++i) {
            const Processor& stage = audio.stage(i);
            EXPECT_EQ(typeid(stage), *c.stages[i]) << i;
            EXPECT_EQ(audio.stageOrder(i), c.orders[i]) << i;
        }
        EXPECT_EQ(converter->getOutport(1), nullptr);
    }
}

TEST_F(OutportConverterTest, TwoDownsamplingStagesRunWithTheContextsOfTheirOrders) {
    auto source = rampSource(1, 16);
    auto converter = OutportConverter::create(source.get(), 2, 0, kMonoAudioCode, kMonoAudioCode, false);
    run(*converter);
    // The first stage leaves 1, 3, 5, ... 15 of the 16 samples, the second every other one of
    // those.
    EXPECT_EQ(outputOf(*converter, 4), (std::vector<float>{1, 5, 9, 13}));
}

TEST_F(OutportConverterTest, MonoToStereoUpAnOrder) {
    auto source = rampSource(1, 4);
    auto converter = OutportConverter::create(source.get(), 0, 1, kMonoAudioCode, kStereoAudioCode, false);
    run(*converter);
    // Four mono frames become eight stereo frames: each value is held for two frames on two
    // channels, so it appears four times.
    EXPECT_EQ(outputOf(*converter, 16), (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
}

TEST_F(OutportConverterTest, ASingleStageAtTheBlockOrderHandsOutItsOwnCallback) {
    auto source = rampSource(2, 4);
    auto converter = OutportConverter::create(source.get(), 0, 0, kStereoAudioCode, kMonoAudioCode, false);
    auto& audio = static_cast<AudioOutportConverter&>(*converter);
    ASSERT_EQ(audio.stageCount(), 1u);
    EXPECT_EQ(converter->processCallback(), audio.stage(0).processCallback());
    run(*converter);
    // Both channels of a frame are equal, so the mono result keeps their value; a plain sum would
    // give 2, 4, 6, 8.
    EXPECT_EQ(outputOf(*converter, 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(OutportConverterTest, IdenticalFormsHandOutTheSourceAndRunNothing) {
    AudioOutport source(2, 64);
    auto converter = OutportConverter::create(&source, 1, 1, kStereoAudioCode, kStereoAudioCode, true);
    // Compares addresses: the output is the source itself, not a copy.
    EXPECT_EQ(converter->getOutport(0), &source);
    EXPECT_TRUE(converter->processCallback().isEmpty());
}

TEST_F(OutportConverterTest, EventsBetweenOrdersGoThroughOneResampler) {
    EventOutport source(kFloatEventCode, 16);
    source.pushEvent(FloatEvent{0x100, 1.0f});
    auto converter = OutportConverter::create(&source, 1, 3, kFloatEventCode, kFloatEventCode, false);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->kind(), OutportConverter::kEvents);
    auto& events = static_cast<EventOutportConverter&>(*converter);
    EXPECT_EQ(events.resampler().orderDifference(), 2);
    EXPECT_EQ(converter->processCallback(), events.resampler().processCallback());
    run(*converter);
    const EventBufferBase& out = *static_cast<EventOutport*>(converter->getOutport(0))->buffer();
    ASSERT_EQ(out.count(), 1u);
    // Event times scale with the order: two orders up multiplies 0x100 by 4, giving 0x400.
    EXPECT_EQ(out.timeAt(0), 0x400);
}

TEST_F(OutportConverterTest, TargetCode30GivesNoConverter) {
    AudioOutport source(1, 64);
    // The orders differ here, yet the result is null: this target code takes precedence over any
    // resampling, so callers have to expect a null converter.
    EXPECT_EQ(OutportConverter::create(&source, 0, 1, kMonoAudioCode, OutportConverter::kNoConversionCode, false),
              nullptr);
}

TEST(OutportConverterDeathTest, AudioToEventsEndsTheProcess) {
    AudioOutport source(1, 64);
    // EXPECT_DEATH runs the statement in a child process, so the test program itself survives.
    EXPECT_DEATH(OutportConverter::create(&source, 0, 0, kMonoAudioCode, kNoteEventCode, false),
                 "Illegal state: cant make a audio<->event connection");
    EXPECT_DEATH(OutportConverter::create(&source, 0, 0, kNoteEventCode, 29, false),
                 "Illegal state: cant make a audio<->event connection");
}

} // namespace
} // namespace engine
