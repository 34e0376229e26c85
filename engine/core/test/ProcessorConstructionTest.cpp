/*
 * Checks the record that describes a processor to be built, the call that builds one from it in
 * memory supplied by the caller, and the helpers that derive rates and block sizes from an
 * oversampling shift. A record carries port layouts, a creator and an opaque pointer, and moving
 * it empties the source's layouts. The creator then constructs the processor from that record, and
 * RecordingProcessor keeps what it received so the tests can compare it.
 */
#include "engine/core/core/ProcessorConstruction.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/FixedPortsProcessor.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace engine {
namespace {

/// A processor that keeps what it was built from.
class RecordingProcessor : public FixedPortsProcessor<RecordingProcessor> {
public:
    // Copies the values out, so the processor does not need the record after construction.
    RecordingProcessor(const ProcessorConstructionRecord& record, ProcessorVoice voice)
        : mShift(record.mLayouts.mOversamplingShift), mOutputs(record.mLayouts.mOutputs.count()), mVoice(voice) {}

    // The port tuples are empty whatever the record says; mOutputs is the count from the record's
    // layout, not the number of real ports.
    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }

    int32 mShift;
    int64 mOutputs;
    ProcessorVoice mVoice;
};

const ProcessorCreatorSingletonBase* recordingCreator() {
    return &ProcessorCreatorSingleton<RecordingProcessor>::instance();
}

TEST(ProcessorConstructionTest, TheRecordTakesOverItsLayoutsAndMovesOn) {
    PortLayout inputs{0, 1, 9, 9, 9, 25};
    PortLayout outputs{1};
    ProcessorConstructionRecord record(2, recordingCreator(), std::move(inputs), std::move(outputs));
    // The counts are read after the move on purpose: a moved-from layout has to be empty, not
    // merely valid.
    EXPECT_EQ(inputs.count(), 0);
    EXPECT_EQ(outputs.count(), 0);
    EXPECT_EQ(record.mLayouts.mOversamplingShift, 2);
    EXPECT_EQ(record.mLayouts.mInputs, (PortLayout{0, 1, 9, 9, 9, 25}));
    EXPECT_EQ(record.mCreator, recordingCreator());
    EXPECT_EQ(record.mAtom, nullptr);

    int atom = 0;
    // Points to a local variable, so records may only pass the address along.
    record.mAtom = &atom;
    ProcessorConstructionRecord moved(std::move(record));
    EXPECT_EQ(moved.mLayouts.mInputs.count(), 6);
    EXPECT_EQ(moved.mLayouts.mOutputs, PortLayout{1});
    EXPECT_EQ(moved.mLayouts.mOversamplingShift, 2);
    EXPECT_EQ(moved.mCreator, recordingCreator());
    EXPECT_EQ(moved.mAtom, &atom);
    EXPECT_EQ(record.mLayouts.mInputs.count(), 0) << "the layouts moved, with their heap codes";
    EXPECT_EQ(record.mLayouts.mOutputs.count(), 0);

    ProcessorConstructionRecord assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.mLayouts.mInputs.count(), 6);
    EXPECT_EQ(moved.mLayouts.mInputs.count(), 0);
}

TEST(ProcessorConstructionTest, CreateThroughCreatorBuildsInTheGivenMemory) {
    ProcessorConstructionRecord record(1, recordingCreator(), PortLayout{}, PortLayout{0, 0});
    alignas(64) unsigned char storage[sizeof(RecordingProcessor)];

    // The storage is aligned to 64 bytes and exactly as large as the processor, which has to start
    // at its first byte.
    Processor* processor = createThroughCreator(record, storage, ProcessorVoice{4, 3});
    ASSERT_EQ(static_cast<void*>(processor), static_cast<void*>(storage));
    auto* built = dynamic_cast<RecordingProcessor*>(processor);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->mShift, 1);
    EXPECT_EQ(built->mOutputs, 2);
    EXPECT_EQ(built->mVoice.mVoiceCount, 4);
    EXPECT_EQ(built->mVoice.mVoiceIndex, 3);
    // The memory is on the stack, so the object is ended by a direct destructor call; delete would
    // try to free the array.
    built->~RecordingProcessor();

    EXPECT_EQ(createThroughCreator(record, nullptr), nullptr);
    // Without a creator there is nothing to build with, so the result is null even though memory
    // is given.
    const ProcessorConstructionRecord noCreator;
    EXPECT_EQ(createThroughCreator(noCreator, storage), nullptr);
}

TEST(ProcessorConstructionTest, RatesAndSizesFollowTheShift) {
    struct Case {
        double mRate;
        int32 mShift;
        float mEffective;
        int32 mClass;
    };
    // The class follows the rate after the shift: 1 below 64000, 2 from 64000 and 4 from 128000.
    // So 32000 shifted by 1 is class 2, and a shift of -1 halves 96000 to 48000, class 1.
    const Case cases[] = {
        {48000.0, 0, 48000.0f, 1},   {48000.0, 1, 96000.0f, 2},  {48000.0, 2, 192000.0f, 4},
        {44100.0, 1, 88200.0f, 2},   {63999.0, 0, 63999.0f, 1},  {32000.0, 1, 64000.0f, 2},
        {127999.0, 0, 127999.0f, 2}, {64000.0, 1, 128000.0f, 4}, {96000.0, -1, 48000.0f, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effectiveSampleRate(c.mShift, c.mRate), c.mEffective) << c.mRate << " << " << c.mShift;
        EXPECT_EQ(sampleRateClass(c.mShift, c.mRate), c.mClass) << c.mRate << " << " << c.mShift;
    }
    EXPECT_EQ(effectiveBlockSize(0, 64), 64);
    EXPECT_EQ(effectiveBlockSize(2, 64), 256);
    EXPECT_EQ(effectiveBlockSize(-1, 64), 32);
}

TEST(ProcessorConstructionTest, WithoutAnEngineTheRunningFormsAnswerZero) {
    // These overloads read the current engine, so the zero answers hold only while none exists.
    if (currentEngine() != nullptr) {
        GTEST_SKIP() << "an engine of another test is alive";
    }
    EXPECT_EQ(effectiveSampleRate(1), 0.0f);
    EXPECT_EQ(effectiveBlockSize(1), 0);
    // The class does not become zero: a rate of 0 falls into the lowest class, 1, whatever the
    // shift.
    EXPECT_EQ(sampleRateClass(2), 1);
}

} // namespace
} // namespace engine
