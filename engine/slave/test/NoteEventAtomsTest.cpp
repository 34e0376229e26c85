// The event atom processors: clock ticks free-running and on the beat grid, the decimal event filter's comparisons
// and argument keys, repeats, gate detection, held impulses, the wrapping counter, int events, velocity gains and
// the step sequencer, each driven block by block on the audio path.

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/EventAtoms.h"
#include "engine/slave/model/notes/EventProcessors.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "engine/slave/model/notes/SequencerProcessors.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "engine/slave/test/DynamicsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using namespace vnl::common_atoms::test;

// Runs event processors block by block and compares the events or samples they write. A test or
// rig connects sources and signals, sets them, calls run and copies the output before the next
// block replaces it. Event times count 256ths of a frame, so a shift by 8 gives the frame within a
// block, and loops over several blocks add the frames already passed. Phase, count and current
// step live on in the processors, so the order of the blocks matters. A source keeps its events
// until it is set again, and so an input can act once more in the next block.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The events of `processor`'s output `index` as `T` records.
template <typename T> std::vector<T> events(engine::Processor& processor, uint32 index = 0) {
    const auto* port = static_cast<engine::EventOutport*>(processor.getOutport(index));
    const engine::EventBufferBase* buffer = port->buffer();
    std::vector<T> result(buffer->count());
    for (uint32 i = 0; i < buffer->count(); ++i) {
        // T has to be the record type this output writes, or at least its leading part, as nothing
        // here checks it. The copies stay valid when the next block overwrites the buffer.
        std::memcpy(&result[i], buffer->slot(i), sizeof(T));
    }
    return result;
}

/// The frames of the events of `processor`'s output `index`.
std::vector<int32> eventFrames(engine::Processor& processor, uint32 index = 0) {
    std::vector<int32> frames;
    // Reads just the leading part with the time, which lets one helper serve outputs of different
    // record types.
    for (const engine::Event& event : events<engine::Event>(processor, index)) {
        frames.push_back(event.mTime >> 8);
    }
    return frames;
}

void setArgument(engine::Processable& processor, int32 key, engine::Arguments* arguments) {
    // Takes over the record and frees it when the call is done, so callers can pass a newly made
    // one straight in.
    std::unique_ptr<engine::Arguments> owned(arguments);
    processor.setArguments(key, owned.get());
}

// ---- Clock

struct ClockRig {
    ClockRig() : mClock(record({engine::kMonoAudioCode, engine::kBoolParameterCode, 0, 0}, {engine::kEventCode})) {
        mClock.connectInput(0, mRate.port());
    }
    // Until this is called the sync input stays unconnected and the clock runs freely.
    void sync(bool on) {
        mSync.set({engine::BoolEvent{0, on}});
        mClock.connectInput(1, &mSync.mPort);
    }
    ClockAtomProcessor mClock;
    Signal mRate{1};
    EventSource<engine::BoolEvent> mSync{engine::kBoolParameterCode};
};

TEST(NoteEventAtomsTest, FreeRunningClockTicksOncePerPeriod) {
    ClockRig rig;
    rig.mRate.setConstant(1.0f);
    auto block = context();
    std::vector<int64> ticks;
    // With 128 frames to a block this makes 752 blocks, or 96256 frames: room for ticks near 48000
    // and 96000, with a small margin and no third tick.
    for (int32 b = 0; b < 2 * 48000 / kFrames + 2; ++b) {
        ASSERT_TRUE(run(rig.mClock, block));
        for (int32 frame : eventFrames(rig.mClock)) {
            ticks.push_back(int64{b} * kFrames + frame);
        }
    }
    ASSERT_EQ(ticks.size(), 2u);
    // A rate of 1 means one second here. The first tick comes after a full period, not at frame 0.
    EXPECT_NEAR(static_cast<double>(ticks[0]), 48000.0, 2.0);
    EXPECT_NEAR(static_cast<double>(ticks[1] - ticks[0]), 48000.0, 1.0);
}

TEST(NoteEventAtomsTest, SynchronisedClockTicksOnTheBeatGridAndAfterAJumpBack) {
    ClockRig rig;
    rig.sync(true);
    rig.mRate.setConstant(0.25f); // one tick per quarter note
    auto block = context();
    double tempo = 120.0;
    block.mTempo = &tempo;
    block.mAdvancing = true;
    std::vector<engine::BeatTime> positions(kFrames);
    for (int32 f = 0; f < kFrames; ++f) {
        // The block starts on beat 3 and moves one beat per 32 frames, so beats 3, 4, 5 and 6 fall
        // on frames 0, 32, 64 and 96.
        positions[static_cast<size_t>(f)] = 3 * engine::kOneBeat + f * (engine::kOneBeat / 32); // a beat per 32
    }
    block.mPositionTable = positions.data();
    run(rig.mClock, block);
    EXPECT_EQ(eventFrames(rig.mClock), (std::vector<int32>{0, 32, 64, 96}));
    // The sync input holds its value (carried over): no phase reset, no change. A jump back ticks at once.
    rig.mSync.mPort.keepLastEvent();
    for (int32 f = 0; f < kFrames; ++f) {
        // Back at beat 0 and slower: 128 frames cover half a beat, so no other grid point is
        // reached and the one tick at frame 0 comes from the jump.
        positions[static_cast<size_t>(f)] = f * (engine::kOneBeat / 256);
    }
    run(rig.mClock, block);
    EXPECT_EQ(eventFrames(rig.mClock), (std::vector<int32>{0}));
}

TEST(NoteEventAtomsTest, SynchronisedClockEmitsAtMostOneTickPerFrame) {
    ClockRig rig;
    rig.sync(true);
    auto block = context(48); // fewer frames than the tick buffer holds
    double tempo = 120.0;
    block.mTempo = &tempo;
    rig.mRate.setConstant(1e-9f); // a billion ticks per whole note: more than any buffer holds
    run(rig.mClock, block);
    std::vector<int32> every(48);
    for (int32 f = 0; f < 48; ++f) {
        every[static_cast<size_t>(f)] = f;
    }
    // One tick in each of the 48 frames, however many more the rate asks for.
    EXPECT_EQ(eventFrames(rig.mClock), every);
    // Ticks that found no room must not pile up in the phase, or they would spill into later
    // blocks.
    EXPECT_LE(rig.mClock.phase(), 1.0);
    // No positive interval: no ticks, stopped or playing.
    for (float interval : {0.0f, -1.0f}) {
        rig.mRate.setConstant(interval);
        block.mAdvancing = false;
        run(rig.mClock, block);
        EXPECT_TRUE(eventFrames(rig.mClock).empty());
        block.mAdvancing = true;
        run(rig.mClock, block);
        EXPECT_TRUE(eventFrames(rig.mClock).empty());
    }
}

// ---- Decimal event filter

TEST(NoteEventAtomsTest, ComparisonTableIncludingNotANumber) {
    struct Row {
        double v;
        double r;
        bool passes[10];
    };
    // The columns are equal, greater, less, at least, at most and not equal; columns 6 to 9 give
    // the same results as 4, 3, 2 and 1. Not-a-number passes the even ordinals and fails the odd
    // ones, so it counts as equal and as less, but never as greater or not equal.
    const Row rows[] = {
        {2.0, 1.0, {false, true, false, true, false, true, false, true, false, true}},
        {1.0, 2.0, {false, false, true, false, true, true, true, false, true, false}},
        {1.0, 1.0, {true, false, false, true, true, false, true, true, false, false}},
        {kNaN, 1.0, {true, false, true, false, true, false, true, false, true, false}},
    };
    for (const Row& row : rows) {
        for (int32 ordinal = 0; ordinal < 10; ++ordinal) {
            EXPECT_EQ(comparisonPasses(ordinal, row.v, row.r), row.passes[ordinal])
                << row.v << " vs " << row.r << " ordinal " << ordinal;
        }
    }
    // Ordinals outside 0 to 9 fail even for equal values.
    EXPECT_FALSE(comparisonPasses(10, 1.0, 1.0));
    EXPECT_FALSE(comparisonPasses(-1, 1.0, 1.0));
}

TEST(NoteEventAtomsTest, DecimalEventFilterPassesTriggersAsOneAndFollowsItsArgumentKeys) {
    DecimalEventFilterAtomProcessor filter(record({engine::kFloatEventCode}, {engine::kFloatEventCode}));
    EXPECT_EQ(filter.comparison(), comparison::kGreaterThan);
    EXPECT_EQ(filter.comparisonValue(), 0.5);
    EventSource<NoteTriggerEvent> triggers(engine::kNoteTriggerEventCode);
    // A trigger that is on counts as 1.0 and passes "greater than 0.5"; one that is off counts as
    // 0.0 and does not. The record names float events for this input, but the filter also reads a
    // connected trigger port.
    triggers.set({NoteTriggerEvent{256, 1, 60, 100, 0, 0}, NoteTriggerEvent{512, 0, 60, 0, 0, 0}});
    filter.connectInput(0, &triggers.mPort);
    auto block = context();
    run(filter, block);
    auto passed = events<engine::FloatEvent>(filter);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].mTime, 256);
    EXPECT_EQ(passed[0].mValue, 1.0f);

    // The keys the atom posts change the test: "less_than" 0.5 now lets only the false trigger through.
    setArgument(filter, DecimalEventFilterAtomProcessor::kComparisonKey, engine::Arguments::ofEnum(2));
    setArgument(filter, DecimalEventFilterAtomProcessor::kComparisonValueKey, engine::Arguments::ofDouble(0.25));
    EXPECT_EQ(filter.comparison(), comparison::kLessThan);
    EXPECT_EQ(filter.comparisonValue(), 0.25);
    // The source still holds both triggers, so the same input meets the new test: 0.0 is below
    // 0.25, 1.0 is not.
    run(filter, block);
    passed = events<engine::FloatEvent>(filter);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].mTime, 512);
    EXPECT_EQ(passed[0].mValue, 0.0f);

    // Float events: "not_equal" drops not-a-number, "equal" passes it.
    EventSource<engine::FloatEvent> floats(engine::kFloatEventCode);
    floats.set({engine::FloatEvent{0, std::numeric_limits<float>::quiet_NaN()}, engine::FloatEvent{256, 0.75f}});
    filter.connectInput(0, &floats.mPort);
    // The value to compare with is still 0.25. Ordinal 5 passes 0.75 and drops not-a-number;
    // ordinal 0 below does the reverse, which is why one event is left both times.
    setArgument(filter, DecimalEventFilterAtomProcessor::kComparisonKey, engine::Arguments::ofEnum(5));
    run(filter, block);
    EXPECT_EQ(events<engine::FloatEvent>(filter).size(), 1u);
    setArgument(filter, DecimalEventFilterAtomProcessor::kComparisonKey, engine::Arguments::ofEnum(0));
    run(filter, block);
    passed = events<engine::FloatEvent>(filter);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_TRUE(std::isnan(passed[0].mValue));
    // An impossible ordinal lets nothing pass.
    setArgument(filter, DecimalEventFilterAtomProcessor::kComparisonKey, engine::Arguments::ofEnum(12));
    run(filter, block);
    EXPECT_TRUE(events<engine::FloatEvent>(filter).empty());
}

// ---- Event repeater

struct RepeaterRig {
    RepeaterRig() : mRepeater(record({engine::kIntEventCode, 0, 0}, {engine::kIntEventCode})) {
        mRepeater.connectInput(0, &mInput.mPort);
        mRepeater.connectInput(1, mInterval.port());
        mRepeater.connectInput(2, mDuration.port());
    }
    /// Runs `blocks` blocks at 1 kHz with the input event at frame 10 of the first; the output frames overall.
    std::vector<int64> run(int32 blocks) {
        std::vector<int64> frames;
        // At 1 kHz a frame is a millisecond, so 0.1 seconds are 100 frames.
        auto block = context(kFrames, 1000.0);
        for (int32 b = 0; b < blocks; ++b) {
            if (b == 0) {
                mInput.set({engine::IntEvent{10 * 256, 42}});
            } else {
                // Empties the source; otherwise the event at frame 10 would arrive again in each
                // block and start new repeats.
                mInput.set({});
            }
            // Needs the qualifier because the member function run hides the free function of that
            // name.
            test::run(mRepeater, block);
            for (const engine::IntEvent& event : events<engine::IntEvent>(mRepeater)) {
                EXPECT_EQ(event.mValue, 42);
                frames.push_back(int64{b} * kFrames + (event.mTime >> 8));
            }
        }
        return frames;
    }
    EventRepeaterAtomProcessor mRepeater;
    EventSource<engine::IntEvent> mInput{engine::kIntEventCode};
    Signal mInterval{1};
    Signal mDuration{1};
};

TEST(NoteEventAtomsTest, EventRepeaterRepeatsEveryIntervalForTheDuration) {
    RepeaterRig rig;
    rig.mInterval.setConstant(0.1f);
    rig.mDuration.setConstant(0.5f);
    // The duration of 500 frames ends at frame 510, and the end is not included: five blocks cover
    // 640 frames, so a repeat at 510 would show.
    EXPECT_EQ(rig.run(5), (std::vector<int64>{10, 110, 210, 310, 410}));
    RepeaterRig zero;
    zero.mInterval.setConstant(0.0f);
    zero.mDuration.setConstant(0.5f);
    // An interval of zero gives no repeats, but the event itself still passes.
    EXPECT_EQ(zero.run(2), (std::vector<int64>{10}));
}

// ---- Gate detector and held impulse

TEST(NoteEventAtomsTest, GateDetectorOpensAboveAndClosesBelowItsThresholds) {
    GateDetectorAtomProcessor gate(record({0, 0, 0, 0}, {engine::kBoolParameterCode}));
    // The output holds one false event before the first block, so a reader connected early finds a
    // state.
    auto initial = events<engine::BoolEvent>(gate);
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_FALSE(initial[0].mValue);
    Signal signal(1);
    Signal open(1);
    Signal close(1);
    Signal hold(1);
    gate.connectInput(0, signal.port());
    gate.connectInput(1, open.port());
    gate.connectInput(2, close.port());
    gate.connectInput(3, hold.port());
    open.setConstant(0.5f);
    close.setConstant(0.1f);
    hold.setConstant(0.0f);
    // The level counts without its sign: -0.8 opens the gate at frame 10. From frame 20 the 0.3
    // lies between the two thresholds and keeps it open, and 0.05 falls below 0.1 at frame 40 and
    // closes it.
    signal.setFrames(kFrames, [](int32 f, int32) { return f < 10 ? 0.0f : f < 20 ? -0.8f : f < 40 ? 0.3f : 0.05f; });
    auto block = context();
    run(gate, block);
    auto changes = events<engine::BoolEvent>(gate);
    // The first event restates the old state under the carried-over time; the other two are the
    // real changes.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(+changes[0].mTime, engine::kCarriedOverTime); // + copies the packed member: the check binds a reference
    EXPECT_EQ(+changes[1].mTime, 10 * 256);
    EXPECT_TRUE(changes[1].mValue);
    EXPECT_EQ(+changes[2].mTime, 40 * 256);
    EXPECT_FALSE(changes[2].mValue);
}

TEST(NoteEventAtomsTest, HeldImpulseHoldsEachValueForTheHoldTime) {
    HeldImpulseAtomProcessor impulse(record({engine::kFloatEventCode, 0}, {0}));
    EventSource<engine::FloatEvent> input(engine::kFloatEventCode);
    Signal hold(1);
    impulse.connectInput(0, &input.mPort);
    impulse.connectInput(1, hold.port());
    auto block = context(kFrames, 1000.0);
    hold.setConstant(0.004f); // 4 frames
    input.set({engine::FloatEvent{5 * 256, 0.75f}});
    run(impulse, block);
    const engine::AudioBuffer& output = out(impulse);
    ASSERT_FALSE(output.isConstant());
    for (int32 f = 0; f < 12; ++f) {
        // The value starts at its event's frame and lasts 0.004 × 1000 = 4 frames, from 5 to 8.
        EXPECT_EQ(output.sample(f, 0), f >= 5 && f < 9 ? 0.75f : 0.0f) << f;
    }
    hold.setConstant(0.0f);
    // The event at frame 5 is still in the source, but with no hold time it leaves no sample
    // behind.
    run(impulse, block);
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_EQ(out(impulse).sample(f, 0), 0.0f) << f;
    }
    input.set({});
    run(impulse, block);
    // Without events the buffer is marked as constant zero, not merely filled with zeros.
    EXPECT_TRUE(out(impulse).isConstantZero());
}

// ---- Counter, int events, velocity gains

TEST(NoteEventAtomsTest, CounterWrapsIntoItsRangeFromBothSides) {
    IntCounterProcessor counter(record({engine::kIntEventCode, engine::kIntEventCode}, {engine::kIntEventCode}));
    EventSource<engine::IntEvent> setter(engine::kIntEventCode);
    EventSource<engine::IntEvent> adder(engine::kIntEventCode);
    auto block = context();
    run(counter, block);
    EXPECT_TRUE(events<engine::IntEvent>(counter).empty()); // both unconnected
    counter.connectInput(0, &setter.mPort);
    counter.connectInput(1, &adder.mPort);

    std::vector<engine::IntEvent> ups;
    // Seventeen steps of one go past the top: 16 wraps to 0, and the last add gives 1.
    for (int32 i = 0; i < 17; ++i) {
        ups.push_back(engine::IntEvent{i * 256, 1});
    }
    adder.mPort.clear();
    for (const engine::IntEvent& event : ups) {
        adder.mPort.pushEvent(event);
    }
    run(counter, block);
    std::vector<int32> values;
    for (const engine::IntEvent& event : events<engine::IntEvent>(counter)) {
        values.push_back(event.mValue);
    }
    EXPECT_EQ(values, (std::vector<int32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}));

    struct Case {
        int32 start;
        int32 add;
        int32 expected;
    };
    // The range is 0 to 15. 3 - 20 is -17, which wraps twice to 15; a set value wraps as well, 20
    // to 4 and -1 to 15.
    for (const Case& c : {Case{0, -1, 15}, Case{3, -20, 15}, Case{20, 0, 4}, Case{-1, 0, 15}, Case{5, 2, 7}}) {
        setter.set({engine::IntEvent{0, c.start}});
        // Comes one frame after the set, so the second event holds the sum, whatever the counter
        // held before this case.
        adder.set({engine::IntEvent{256, c.add}});
        run(counter, block);
        auto result = events<engine::IntEvent>(counter);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[1].mValue, c.expected) << c.start << " + " << c.add;
        EXPECT_GE(counter.value(), IntCounterProcessor::kMinimum);
        EXPECT_LE(counter.value(), IntCounterProcessor::kMaximum);
    }
    // An add and a set at the same time: the add first, then the set.
    setter.set({engine::IntEvent{512, 9}});
    adder.set({engine::IntEvent{512, 1}});
    run(counter, block);
    auto same = events<engine::IntEvent>(counter);
    ASSERT_EQ(same.size(), 2u);
    // The counter stood at 7, so the add gives 8 and the set then 9. The other order would end at
    // 10.
    EXPECT_EQ(same[1].mValue, 9);
}

TEST(NoteEventAtomsTest, IntEventCarriesItsEventValue) {
    IntEventProcessor processor(record({engine::kIntEventCode}, {engine::kIntEventCode}));
    EventSource<engine::IntEvent> input(engine::kIntEventCode);
    processor.connectInput(0, &input.mPort);
    setArgument(processor, IntEventProcessor::kEventValueKey, engine::Arguments::ofInt(-7));
    input.set({engine::IntEvent{256, 99}, engine::IntEvent{1024, 55}});
    auto block = context();
    run(processor, block);
    auto result = events<engine::IntEvent>(processor);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].mTime, 256);
    // The incoming values 99 and 55 are replaced by the stored -7; just the times are passed on.
    EXPECT_EQ(result[0].mValue, -7);
    EXPECT_EQ(result[1].mTime, 1024);
    EXPECT_EQ(result[1].mValue, -7);
}

TEST(NoteEventAtomsTest, NoteStartsBecomeVelocityGains) {
    NoteEventToDecimalEventAtomProcessor processor(
        record({engine::kNoteTriggerEventCode, 0}, {engine::kFloatEventCode, engine::kFloatEventCode}));
    EventSource<NoteTriggerEvent> triggers(engine::kNoteTriggerEventCode);
    Signal range(1);
    processor.connectInput(0, &triggers.mPort);
    processor.connectInput(1, range.port());
    range.setConstant(24.0f);
    triggers.set({NoteTriggerEvent{0, 1, 60, 127, 0, 0}, NoteTriggerEvent{256, 0, 60, 64, 0, 0},
                  NoteTriggerEvent{512, 1, 62, 0, 0, 0}});
    auto block = context();
    run(processor, block);
    auto gains = events<engine::FloatEvent>(processor, 0);
    auto ones = events<engine::FloatEvent>(processor, 1);
    // The trigger at 256 is a note end and gives nothing on either output.
    ASSERT_EQ(gains.size(), 2u);
    ASSERT_EQ(ones.size(), 2u);
    EXPECT_FLOAT_EQ(gains[0].mValue, 1.0f);
    // The range is in decibels: velocity 127 is 0 dB and velocity 0 is -24 dB, and 10 to the power
    // of -24 / 20 is about 0.063.
    EXPECT_FLOAT_EQ(gains[1].mValue, static_cast<float>(std::pow(10.0, -1.2)));
    EXPECT_EQ(gains[1].mTime, 512);
    EXPECT_EQ(ones[1].mTime, 512);
    EXPECT_EQ(ones[1].mValue, 1.0f);
}

// ---- Step sequencer

struct SequencerRig {
    SequencerRig() : mSequencer(record({}, {})) {
        mSequencer.connectInput(0, mRate.port());
        mSequencer.connectInput(3, &mCount.mPort);
        // The block points at the rig's own tempo, so a rig must not be copied or moved while it
        // is in use.
        mBlock.mTempo = &mTempo;
        mBlock.setTempo(&mTempo);
    }
    void setCount(int32 count) { mCount.set({engine::IntEvent{0, count}}); }
    /// Runs `blocks` blocks; the (overall frame, step) of every step written.
    std::vector<std::pair<int64, int32>> run(int32 blocks) {
        std::vector<std::pair<int64, int32>> steps;
        for (int32 b = 0; b < blocks; ++b) {
            test::run(mSequencer, mBlock);
            for (const engine::IntEvent& event : events<engine::IntEvent>(mSequencer)) {
                // Carried-over events repeat the current step at the start of a block and are not
                // steps taken now.
                if (event.mTime != engine::kCarriedOverTime) {
                    steps.emplace_back(mFrame + (event.mTime >> 8), event.mValue);
                }
            }
            // Counts on across calls, so the frames of a second run follow those of the first.
            mFrame += kFrames;
        }
        return steps;
    }
    StepSequencerAtomProcessor mSequencer;
    Signal mRate{1};
    EventSource<engine::IntEvent> mCount{engine::kIntParameterCode};
    double mTempo = 120.0;
    engine::ProcessContext mBlock = context(kFrames, 1000.0);
    int64 mFrame = 0;
};

TEST(NoteEventAtomsTest, StoppedStepSequencerStepsOneBeatApartAtTheTempo) {
    SequencerRig rig;
    rig.setCount(4);
    rig.mRate.setConstant(1.0f);
    // Step 0 is readable before the first block. The first step taken, at frame 0, therefore
    // already leads to step 1.
    EXPECT_EQ(events<engine::IntEvent>(rig.mSequencer).at(0).mValue, 0);
    // 120 bpm at 1 kHz: a beat is 500 frames.
    const auto steps = rig.run(20);
    ASSERT_GE(steps.size(), 5u);
    // With four steps the sequence returns to 0 after 3.
    const int32 expected[] = {1, 2, 3, 0, 1};
    EXPECT_EQ(steps[0].first, 0);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(steps[i].second, expected[i]) << i;
        if (i > 0) {
            // Free-running: each step is measured from the frame the last one fired (the beat increment is
            // truncated to 2^-32 beat, so a step may take one frame more).
            EXPECT_NEAR(static_cast<double>(steps[i].first - steps[i - 1].first), 500.0, 1.0) << i;
        }
    }
}

TEST(NoteEventAtomsTest, StepSequencerResetSetsStepZeroAtItsTime) {
    SequencerRig rig;
    EventSource<engine::Event> reset(engine::kEventCode);
    rig.mSequencer.connectInput(4, &reset.mPort);
    rig.setCount(4);
    rig.mRate.setConstant(1.0f);
    rig.run(1); // step 1 at frame 0
    // The odd 17 lies between two frames. The output has to keep the exact time, which a time
    // rounded to the frame would not.
    reset.set({engine::Event{40 * 256 + 17}});
    auto steps = rig.run(1);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].second, 0);
    EXPECT_EQ(events<engine::IntEvent>(rig.mSequencer).back().mTime, 40 * 256 + 17);
    // Takes the reset away; left in place, it would act again in each following block.
    reset.set({});
    steps = rig.run(5);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].second, 1);
    // The reset starts the count anew: it came at frame 128 + 40, and one beat of 500 frames later
    // is 668. Without the reset the step would come at 500.
    EXPECT_NEAR(static_cast<double>(steps[0].first), 128.0 + 40.0 + 500.0, 1.0);
}

TEST(NoteEventAtomsTest, StepSequencerWithoutStepsOrRateHoldsItsStep) {
    for (const auto& [count, rate] : {std::pair{0, 1.0f}, std::pair{-3, 1.0f}, std::pair{4, 0.0f},
                                      std::pair{4, -2.0f}}) {
        SequencerRig rig;
        rig.setCount(count);
        rig.mRate.setConstant(rate);
        // Not even the step at frame 0 is taken when the count or the rate is zero or negative.
        EXPECT_TRUE(rig.run(4).empty()) << count << " steps at " << rate;
        EXPECT_EQ(rig.mSequencer.currentStep(), 0);
    }
}

TEST(NoteEventAtomsTest, StepSequencerResynchronisesOnTransportStart) {
    SequencerRig rig;
    rig.setCount(4);
    rig.mRate.setConstant(1.0f);
    // The transport starts at frame 0 of this block at beat 2.5 and plays a beat per 100 frames.
    std::vector<engine::uint8> flags(kFrames, kTransportPlaying);
    flags[0] = kTransportPlaying | kTransportStarted;
    engine::TransportRing<engine::uint8> ring{kFrames - 1, kFrames, flags.data()};
    std::vector<engine::BeatTime> positions(kFrames);
    for (int32 f = 0; f < kFrames; ++f) {
        // Starts at beat 2.5, so half a beat at 100 frames per beat reaches beat 3 at frame 50.
        positions[static_cast<size_t>(f)] = 5 * engine::kOneBeat / 2 + f * (engine::kOneBeat / 100);
    }
    rig.mBlock.mAdvancing = true;
    rig.mBlock.mPlayingHistory = &ring;
    rig.mBlock.mPositionTable = positions.data();
    // The increments and the block span have to agree with the position table, as they describe
    // the same movement: 128 frames of a hundredth of a beat.
    rig.mBlock.mBeatsPerFrame = engine::kOneBeat / 100;
    rig.mBlock.mBlockSpan = kFrames * (engine::kOneBeat / 100);
    std::vector<engine::BeatTime> increments(kFrames, engine::kOneBeat / 100);
    rig.mBlock.mBeatsPerFrameTable = increments.data();
    const auto steps = rig.run(1);
    // Beat 3 is 50 frames in: step 3 mod 4.
    ASSERT_EQ(steps.size(), 1u);
    // The step follows from the beat position, not from counting on from step 0, which would give
    // 1. Nothing fires at frame 0 because beat 2.5 is not on the grid.
    EXPECT_EQ(steps[0].second, 3);
    EXPECT_NEAR(static_cast<double>(steps[0].first), 50.0, 1.0);
}

TEST(NoteEventAtomsTest, EventAtomsWithoutANodeOnlyStoreTheirValues) {
    base::core::SmartPtr<solvane::core::ModelObject> filterObject =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "decimal_event_filter_atom");
    auto* filter = dynamic_cast<DecimalEventFilterAtom*>(filterObject.get());
    // The object was made by name, so the cast checks its type; a wrong one stops the test here.
    ASSERT_NE(filter, nullptr);
    filter->setComparisonValue(0.75);
    EXPECT_EQ(filter->getComparisonValue(), 0.75);
    filter->setComparisonValue(0.75); // unchanged: nothing to send
    base::core::SmartPtr<solvane::core::ModelObject> eventObject =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "int_event_atom");
    auto* intEvent = dynamic_cast<IntEventAtom*>(eventObject.get());
    ASSERT_NE(intEvent, nullptr);
    intEvent->setEventValue(-12);
    EXPECT_EQ(intEvent->getEventValue(), -12);
    // A processor built for the atom starts from the atom's values.
    engine::ProcessorConstructionRecord built = record({engine::kFloatEventCode}, {engine::kFloatEventCode});
    built.mAtom = static_cast<vnl::core::Atom*>(filter);
    DecimalEventFilterAtomProcessor processor(built);
    // Without an atom the filter starts at 0.5, as the filter test shows, so 0.75 can just have
    // come from the atom in the record.
    EXPECT_EQ(processor.comparisonValue(), 0.75);
    EXPECT_EQ(processor.comparison(), comparison::kGreaterThan);
    engine::ProcessorConstructionRecord builtInt = record({engine::kIntEventCode}, {engine::kIntEventCode});
    builtInt.mAtom = static_cast<vnl::core::Atom*>(intEvent);
    EXPECT_EQ(IntEventProcessor(builtInt).eventValue(), -12);
}

} // namespace
} // namespace vnl::common_atoms
