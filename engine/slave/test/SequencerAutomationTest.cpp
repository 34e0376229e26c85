// Automation event sequencers: points play at the frames the per-frame positions give, across block sizes, tempo
// changes and loop wraps inside a block; float points become ramps along the curve.

#include "engine/slave/model/sequencer/AutomationCurve.h"
#include "engine/slave/model/sequencer/FloatAutomationInterpolator.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vnl::core::test {
namespace {

using engine::AutomationEvent;
using engine::InterpolatedAutomationEvent;
using engine::test::invokeRealtime;
using FloatRecord = InterpolatedAutomationEvent<float>;
using IntRecord = AutomationEvent<int32>;
using BoolRecord = AutomationEvent<bool>;

// The sizes put one and the same frame at different offsets: frame 30000, where changingTempo()
// begins its ramp, opens a block of 48 or 500 but lies 16 frames into a block of 32.
constexpr int32 kBlockSizes[] = {32, 48, 128, 256, 500, 1024};

/// 120 bpm, then a ramp to 180 bpm over 40,000 frames, then 90 bpm: tempo changes inside blocks.
double changingTempo(int64 frame) {
    if (frame < 30000)
        return 120.0;
    // Frame 50000 gives 120 + 60 * 20000 / 40000 = 150 bpm. At frame 70000 the tempo drops from
    // almost 180 to 90, so a length in frames worked out just before covers only half the beats
    // after it.
    if (frame < 70000)
        return 120.0 + 60.0 * static_cast<double>(frame - 30000) / 40000.0;
    return 90.0;
}

/// Runs `sequencer` block by block over `frames` frames; `commands` fills the inport before each block.
template <typename Record, typename Sequencer>
std::vector<Played<Record>> run(Sequencer& sequencer, CommandPort& commands, int64 frames, int32 blockSize,
                                const std::function<double(int64)>& tempo,
                                const std::function<void(int64 blockStart, int32 frames)>& before = {}) {
    // One clock serves the whole run, so the blocks follow one another in time. The sequencer
    // stays connected to the port on return, which is why many tests disconnect it before the port
    // goes out of scope.
    TestClock clock;
    sequencer.connectInput(0, commands.port());
    std::vector<Played<Record>> played;
    for (int64 done = 0; done < frames;) {
        // The last block takes what is left: 240000 frames in blocks of 1024 end with a block of
        // 384.
        const auto n = static_cast<int32>(std::min<int64>(blockSize, frames - done));
        engine::ProcessContext& context = clock.block(n, tempo);
        // The port has to be filled before the callback reads it. `before` gets the block's first
        // frame within the run, so it can act in one block and stay quiet in the others.
        if (before)
            before(done, n);
        invokeRealtime(sequencer.getProcessCallback(), context);
        // `done` places the block's records within the whole run. They are read here because the
        // sequencer's buffer holds one block's output and the next callback starts it afresh.
        collect<Record>(sequencer, done, played);
        // Without this a start sent in the first block would still be in the port for the next one
        // and would restart the sequencer there.
        commands.clear();
        done += n;
    }
    return played;
}

/// Starts at time 0 of the first block.
std::function<void(int64, int32)> startAtZero(CommandPort& commands, EngineObjectNode* node) {
    // The port is captured by reference and the node by pointer, so both must outlive the returned
    // function.
    return [&commands, node](int64 blockStart, int32) {
        if (blockStart == 0)
            commands.start(0, node);
    };
}

// The expected frames come from one table of per-frame positions, worked out once without any
// blocks. A result that depends on where a block begins therefore fails for at least one size.
TEST(SequencerAutomation, PointsPlayAtTheFirstFrameWhosePositionReachesThemAcrossBlockSizesAndTempoChanges) {
    // Two points sit at the tempo's corners: 5/4 beats is what 30000 frames at 120 bpm cover, and
    // the ramp's 40000 frames at a mean of 150 bpm add 25/12 beats, which makes 10/3.
    const BeatTime points[] = {beats(1, 2), beats(5, 4), beats(2), beats(10, 3), beats(5), beats(31, 4)};
    const int64 frames = 240000;
    const std::vector<BeatTime> positions = framePositions(frames, changingTempo);
    // Makes sure the run is long enough to reach the last point at 7.75 beats; otherwise the
    // record count below would fail for the wrong reason.
    ASSERT_GT(positions.back(), points[5]);
    for (const int32 blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
        for (int32 i = 0; i < 6; ++i)
            append(*timeline, new IntegerValueEventNode(nullptr, points[i], i + 1));
        EnumAutomationEventSequencerProcessor sequencer;
        CommandPort commands;
        const auto played = run<IntRecord>(sequencer, commands, frames, blockSize, changingTempo,
                                           startAtZero(commands, timeline.get()));

        // The value that holds before the first point at the start, then every point at its frame.
        ASSERT_EQ(played.size(), 7u);
        EXPECT_EQ(played[0].mFrame, 0);
        // The first point lies half a beat after the start, yet its value is sent at frame 0, so
        // the parameter has a value from the beginning.
        EXPECT_EQ(played[0].mRecord.mValue, 1);
        for (int32 i = 0; i < 6; ++i) {
            // Index 0 is the value sent at the start, so point i is found at i + 1. Its value is
            // also i + 1, which shows a swapped or repeated point at once.
            EXPECT_EQ(played[i + 1].mFrame, firstFrameReaching(positions, points[i])) << "point " << i;
            EXPECT_EQ(played[i + 1].mRecord.mValue, i + 1);
            EXPECT_TRUE(played[i + 1].mRecord.mAutomated);
            // Record times count 1/256 frames: the low eight bits are the fraction and must be
            // zero here.
            EXPECT_EQ(played[i + 1].mRecord.mTime & 0xFF, 0) << "whole frames";
        }
    }
}

// Here the expected frames come from the position tables the transport itself writes, so the test
// checks that the sequencer agrees with the transport and not with a second calculation.
TEST(SequencerAutomation, PointsPlayWhereTheTransportsOwnPositionsReachThem) {
    // The real transport drives the block tables, with a tempo that changes on every frame.
    const BeatTime points[] = {beats(1, 3), beats(3, 2), beats(11, 4), beats(4), beats(6)};
    for (const int32 blockSize : {32, 200, 1024}) {
        SCOPED_TRACE(blockSize);
        Lifetimes lifetimes;
        TestWorld world;
        SmartPtr<TestComponent> owner(new TestComponent(&lifetimes));
        TransportNode transport(owner.get(), 48000.0, TransportInitialValues{});
        transport.onDeviceStart();
        auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
        for (int32 i = 0; i < 5; ++i)
            append(*timeline, new IntegerValueEventNode(nullptr, points[i], i + 1));
        EnumAutomationEventSequencerProcessor sequencer;
        CommandPort commands;
        sequencer.connectInput(0, commands.port());
        std::vector<BeatTime> positions;
        std::vector<Played<IntRecord>> played;
        std::vector<float> tempo(static_cast<std::size_t>(blockSize));
        engine::ProcessContext document;
        // Blocks are full sized here, so the run may pass 200000 frames: with blocks of 1024 it
        // ends at 200704.
        for (int64 frame = 0; frame < 200000; frame += blockSize) {
            // A sawtooth that climbs from 100 bpm to just under 160 over 48000 frames and then
            // falls back: frame 24000 has 130 bpm, frame 48000 has 100 again.
            for (int32 i = 0; i < blockSize; ++i)
                tempo[static_cast<std::size_t>(i)] = 100.0f + static_cast<float>((frame + i) % 48000) / 800.0f;
            // The order matters: the tempo goes in first, the transport then works out the block's
            // positions, and only after that can the sequencer read them from `document`.
            transport.setHostTempo(tempo[0], tempo.data());
            world.mContext.setFrames(blockSize);
            transport.prepareBlock(world.mContext, 0);
            transport.processBlock(world.mContext, document, 0);
            transport.refreshTimeSignatureAndGrid(document);
            // The start is sent after the transport has run, because it carries the position the
            // transport gave this block.
            if (frame == 0)
                commands.start(0, timeline.get(), document.mPosition);
            invokeRealtime(sequencer.getProcessCallback(), document);
            commands.clear();
            transport.finishBlock(document);
            collect<IntRecord>(sequencer, frame, played);
            // `document` is used again for the next block, so its position table is copied now,
            // one entry per frame.
            for (int32 i = 0; i < blockSize; ++i)
                positions.push_back(document.mPositionTable[i]);
        }
        ASSERT_GT(positions.back(), points[4]);
        ASSERT_EQ(played.size(), 6u);
        for (int32 i = 0; i < 5; ++i) {
            // The points are counted from the transport's position on the first frame, so that
            // position is added before looking for the frame.
            EXPECT_EQ(played[i + 1].mFrame, firstFrameReaching(positions, points[i] + positions[0])) << "point " << i;
            EXPECT_EQ(played[i + 1].mRecord.mValue, i + 1);
        }
        sequencer.connectInput(0, nullptr);
        world.tick();
    }
}

// The loop is four beats long and holds points at 0, 1.5 and 3 beats. The expected records are
// built frame by frame from the positions, without blocks, and then compared for several block
// sizes.
TEST(SequencerAutomation, ALoopEndInsideABlockWrapsAtItsFrameWithTheLoopStartValueAndKeepsTheOvershoot) {
    const BeatTime loopEnd = beats(4);
    const BeatTime points[] = {0, beats(3, 2), beats(3)};
    const int64 frames = 400000; // about three passes through the changing tempo
    const std::vector<BeatTime> positions = framePositions(frames, changingTempo);

    // By hand: the timeline position is the transport position less the loop passes completed.
    std::vector<std::pair<int64, int32>> expected{{0, 1}};
    for (int64 i = 1; i < frames; ++i) {
        const BeatTime before = positions[i - 1], now = positions[i];
        // Whole-number division counts completed passes, so a higher count than on the frame
        // before means the loop end was crossed: from 3.9999 to 4.0001 beats the count goes from 0
        // to 1.
        if (now / loopEnd > before / loopEnd) {
            // A wrap sends the value at the loop start. The other points need no check on this
            // frame, since the overshoot is less than one frame's step and the next point is 1.5
            // beats away.
            expected.push_back({i, 1});
            continue;
        }
        const BeatTime tlBefore = before % loopEnd, tlNow = now % loopEnd;
        // Starts at 1 because point 0 lies on the loop start and is covered by the wraps.
        for (int32 p = 1; p < 3; ++p) {
            // Open at the earlier position and closed at the later one, so a point that falls
            // exactly on a frame's position counts for that frame and not again for the next.
            if (tlBefore < points[p] && points[p] <= tlNow)
                expected.push_back({i, p + 1});
        }
    }
    // The run covers about 13.6 beats, so it wraps at 4, 8 and 12 and gives eleven records. Nine
    // is the least that three full passes would give.
    ASSERT_GE(expected.size(), 9u);

    for (const int32 blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        TestLoop loop(0, loopEnd);
        ClipAutomationTimelineNode clip(nullptr, false);
        auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
        for (int32 i = 0; i < 3; ++i)
            append(*timeline, new IntegerValueEventNode(nullptr, points[i], i + 1));
        // release() hands the timeline over to the clip, so `timeline` must not be used after this
        // line.
        clip.setEventTimelineNode(timeline.release());
        clip.setContentCueMarkers(&loop.mMarkers);
        EnumAutomationEventSequencerProcessor sequencer;
        CommandPort commands;
        const auto played =
            run<IntRecord>(sequencer, commands, frames, blockSize, changingTempo, startAtZero(commands, &clip));

        ASSERT_EQ(played.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(played[i].mFrame, expected[i].first) << "record " << i;
            EXPECT_EQ(played[i].mRecord.mValue, expected[i].second) << "record " << i;
        }
        EXPECT_TRUE(sequencer.isClipAutomation());
        // The sequencer stands one frame past the last one processed, so the last step between two
        // frames is added once more. The tempo is steady at 90 bpm there, which lets that step
        // serve for the next frame.
        EXPECT_EQ(sequencer.position(), positions.back() % loopEnd + (positions.back() - positions[frames - 2]))
            << "the overshoot past each wrap is carried";
        sequencer.connectInput(0, nullptr);
    }
}

TEST(SequencerAutomation, AStartBeyondTheLoopEndIsFoldedBackByWholeLoopsAndOneAtTheEndIsNot) {
    struct Case {
        BeatTime start;
        int32 expectedValue;
    };
    // With a loop from 0 to 4, beat 9 folds to 1 and finds the point at 0, 11 folds to 3 and 6.5
    // to 2.5, which both find the point at 2. Beat 4 stays and finds the point at 4; folded to 0
    // it would give 1 instead of 3.
    const Case cases[] = {{beats(9), 1}, {beats(11), 2}, {beats(4), 3}, {beats(13, 2), 2}};
    for (const Case& c : cases) {
        TestLoop loop(0, beats(4));
        ClipAutomationTimelineNode clip(nullptr, false);
        auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
        append(*timeline, new IntegerValueEventNode(nullptr, 0, 1));
        append(*timeline, new IntegerValueEventNode(nullptr, beats(2), 2));
        append(*timeline, new IntegerValueEventNode(nullptr, beats(4), 3));
        clip.setEventTimelineNode(timeline.release());
        clip.setContentCueMarkers(&loop.mMarkers);
        EnumAutomationEventSequencerProcessor sequencer;
        CommandPort commands;
        // One frame is enough, because only the value sent at the start is checked. It also keeps
        // the loop from wrapping before the check.
        const auto played = run<IntRecord>(sequencer, commands, 1, 32, [](int64) { return 120.0; },
                                           [&](int64, int32) { commands.start(0, &clip, c.start); });
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.front().mRecord.mValue, c.expectedValue) << engine::beatsToDouble(c.start);
        sequencer.connectInput(0, nullptr);
    }
}

TEST(SequencerAutomation, AStopSendsTheHeldValueAutomatedOnlyWhileALaterPointExists) {
    struct Case {
        // Passed as the start position. The stop follows five frames later, which is only 5/24000
        // of a beat at 120 bpm, so the sequencer stops practically where it started.
        BeatTime stopAt;
        bool value;
        bool automated;
    };
    // At beat 1 the point at 2 is still to come, so the value false stays automated. At beat 3 no
    // point is left, so the value true is sent with the automation flag off.
    for (const Case& c : {Case{beats(1), false, true}, Case{beats(3), true, false}}) {
        auto timeline = makeTimeline<BoolAutomationEventTimelineNode>();
        append(*timeline, new BoolValueEventNode(nullptr, 0, false));
        append(*timeline, new BoolValueEventNode(nullptr, beats(2), true));
        BoolAutomationEventSequencerProcessor sequencer;
        CommandPort commands;
        const auto played =
            run<BoolRecord>(sequencer, commands, 128, 128, [](int64) { return 120.0; }, [&](int64, int32) {
                commands.start(0, timeline.get(), c.stopAt);
                // Command times count 1/256 frames as well, so this is frame 5.
                commands.stop(5 * 256);
            });
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.back().mFrame, 5);
        EXPECT_EQ(played.back().mRecord.mValue, c.value);
        EXPECT_EQ(played.back().mRecord.mAutomated, c.automated);
        EXPECT_FALSE(sequencer.isPlaying());
        EXPECT_EQ(sequencer.timeline(), nullptr);
        EXPECT_EQ(timeline->listenerCount(), 0) << "a stop unregisters";
    }
}

// The only point lies two beats in. Its value goes out at frame 0 because there is no earlier one
// to hold, and once more when the position gets there.
TEST(SequencerAutomation, AFirstPointAfterTheStartIsSentAtOnceAndAgainWhenReached) {
    auto timeline = makeTimeline<BoolAutomationEventTimelineNode>();
    append(*timeline, new BoolValueEventNode(nullptr, beats(2), true));
    BoolAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    const auto played = run<BoolRecord>(sequencer, commands, 60000, 256, [](int64) { return 120.0; },
                                        startAtZero(commands, timeline.get()));
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].mFrame, 0);
    EXPECT_TRUE(played[0].mRecord.mValue && played[0].mRecord.mAutomated);
    // One beat is 24000 frames at 48 kHz. Frame 48000 lies 128 frames into a block of 256, so the
    // point is found inside a block and not at its edge.
    EXPECT_EQ(played[1].mFrame, 48000) << "2 beats at 120 bpm";
}

TEST(SequencerAutomation, CommandsAtOneTimeApplyInInportOrder) {
    auto first = makeTimeline<IntegerAutomationEventTimelineNode>();
    append(*first, new IntegerValueEventNode(nullptr, 0, 7));
    auto second = makeTimeline<IntegerAutomationEventTimelineNode>();
    append(*second, new IntegerValueEventNode(nullptr, 0, 9));
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    const auto played =
        run<IntRecord>(sequencer, commands, 64, 64, [](int64) { return 120.0; }, [&](int64, int32) {
            // The stop and the second start share frame 10, and only their order in the port
            // separates them. Applied the other way round, the stop would end the second timeline
            // and leave nothing playing.
            commands.start(0, first.get());
            commands.stop(10 * 256);
            commands.start(10 * 256, second.get());
        });
    // A start on a single point sends its value as the point that covers the position and as the held value.
    const int64 frames[] = {0, 0, 10, 10, 10};
    const int32 values[] = {7, 7, 7, 9, 9};
    const bool automated[] = {true, true, false, true, true};
    // Two records for the first start, one for the stop and two for the second start, where the
    // stop's record still carries the first timeline's value 7.
    ASSERT_EQ(played.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(played[i].mFrame, frames[i]) << i;
        EXPECT_EQ(played[i].mRecord.mValue, values[i]) << i;
        EXPECT_EQ(played[i].mRecord.mAutomated, automated[i]) << i << ": the stop after the last point lets go";
    }
    EXPECT_EQ(sequencer.timeline(), second.get());
    // The listener counts show that the switch unregistered from the old timeline and registered
    // once with the new one.
    EXPECT_EQ(first->listenerCount(), 0);
    EXPECT_EQ(second->listenerCount(), 1);
    sequencer.connectInput(0, nullptr);
}

TEST(SequencerAutomation, EvaluateSendsTheValueAtThePositionAndLeavesTheSequencerDetached) {
    auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
    append(*timeline, new IntegerValueEventNode(nullptr, 0, 1));
    append(*timeline, new IntegerValueEventNode(nullptr, beats(2), 2));
    auto empty = makeTimeline<IntegerAutomationEventTimelineNode>();
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    const auto played =
        run<IntRecord>(sequencer, commands, 32, 32, [](int64) { return 120.0; }, [&](int64, int32) {
            // Two evaluations in one block: the empty timeline at frame 0 sends nothing, and the
            // other at frame 1 sends 2, the value of the last point at or before beat 3.
            commands.evaluate(0, empty.get(), beats(1));
            commands.evaluate(256, timeline.get(), beats(3));
        });
    ASSERT_EQ(played.size(), 1u) << "an empty timeline evaluates to nothing";
    EXPECT_EQ(played[0].mFrame, 1);
    EXPECT_EQ(played[0].mRecord.mValue, 2);
    // Unlike a start, an evaluation leaves nothing behind: no playing state, no timeline and no
    // listener.
    EXPECT_FALSE(sequencer.isPlaying());
    EXPECT_EQ(sequencer.timeline(), nullptr);
    EXPECT_EQ(timeline->listenerCount(), 0);
    sequencer.connectInput(0, nullptr);
}

TEST(SequencerAutomation, AStopWhileNothingPlaysSendsNothingAndAStoppedTransportPlaysNoRange) {
    auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
    append(*timeline, new IntegerValueEventNode(nullptr, 0, 1));
    append(*timeline, new IntegerValueEventNode(nullptr, 32, 2)); // a hair after the start
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    TestClock clock;
    sequencer.connectInput(0, commands.port());
    commands.stop(0);
    engine::ProcessContext& first = clock.block(64);
    invokeRealtime(sequencer.getProcessCallback(), first);
    EXPECT_EQ(sequencer.output().buffer()->count(), 0u);

    // Takes the stop out of the port, so the next block sees the start alone.
    commands.clear();
    commands.start(0, timeline.get());
    engine::ProcessContext& stopped = clock.block(64, 0.0); // tempo 0: the positions stand
    // The flag is set by hand on top of the zero tempo, and it must be set before the callback
    // reads the context.
    stopped.mAdvancing = false;
    invokeRealtime(sequencer.getProcessCallback(), stopped);
    // The second point lies only 32 units after the start, so the smallest movement would play it
    // and raise the count to 2.
    EXPECT_EQ(sequencer.output().buffer()->count(), 1u) << "only the start's value";
    EXPECT_EQ(sequencer.position(), 0);
    sequencer.connectInput(0, nullptr);
}

// Deletes a timeline under a playing sequencer. The sequencer has to find out from the detaching
// that it is gone, since the pointer it was started with is no longer valid in the second block.
TEST(SequencerAutomation, ATimelineReleasedWhilePlayingIsLeftAtTheNextBlockWithoutTouchingIt) {
    auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
    append(*timeline, new IntegerValueEventNode(nullptr, 0, 1));
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    TestClock clock;
    sequencer.connectInput(0, commands.port());
    commands.start(0, timeline.get());
    invokeRealtime(sequencer.getProcessCallback(), clock.block(64));
    // The start carries a pointer to the timeline. Left in the port, it would be read again in the
    // next block, after the timeline is deleted.
    commands.clear();
    // Shows that the sequencer was registered, so the detaching below really has a listener to
    // deal with.
    ASSERT_EQ(timeline->listenerCount(), 1);

    // The detaching must come before the deletion: it is the last moment at which the timeline can
    // still tell its listeners.
    timeline->removedFromGraph(); // the node manager detaches it ...
    timeline.reset();             // ... and the model thread deletes it
    invokeRealtime(sequencer.getProcessCallback(), clock.block(64));
    EXPECT_EQ(sequencer.output().buffer()->count(), 0u);
    EXPECT_FALSE(sequencer.isPlaying());
    EXPECT_EQ(sequencer.timeline(), nullptr);
    sequencer.connectInput(0, nullptr);
}

// The points are packed so closely that one block reaches more of them than the buffer has slots
// for.
TEST(SequencerAutomation, AFullOutputBufferDropsAndCountsRecordsInsteadOfGrowing) {
    auto timeline = makeTimeline<IntegerAutomationEventTimelineNode>();
    for (int32 i = 0; i < 100; ++i)
        append(*timeline, new IntegerValueEventNode(nullptr, BeatTime{i} * 1000, i));
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    const auto played = run<IntRecord>(sequencer, commands, 1024, 1024, [](int64) { return 120.0; },
                                       startAtZero(commands, timeline.get()));
    // Equality shows both sides: the buffer was filled to its last slot and did not grow. The
    // records that found no slot appear only in droppedCount().
    EXPECT_EQ(played.size(), sequencer.output().buffer()->capacity());
    EXPECT_GT(sequencer.droppedCount(), 0u);
    sequencer.connectInput(0, nullptr);
}

TEST(SequencerAutomation, CreatorsBuildSequencersWithOneCommandInportAndOneOutportOfTheirRecord) {
    struct Case {
        const engine::ProcessorCreatorSingletonBase* creator;
        // Size in bytes of one output record. A field added to a record type changes it and has to
        // be followed up here.
        int32 eventSize;
    };
    const Case cases[] = {
        {&engine::ProcessorCreatorSingleton<BoolAutomationEventSequencerProcessor>::instance(), 8},
        {&engine::ProcessorCreatorSingleton<EnumAutomationEventSequencerProcessor>::instance(), 16},
        {&engine::ProcessorCreatorSingleton<FloatAutomationEventSequencerProcessor>::instance(), 16},
        {&engine::ProcessorCreatorSingleton<TimeSignatureAutomationEventSequencerProcessor>::instance(), 40},
    };
    for (const Case& c : cases) {
        // create() returns a raw pointer that the caller owns, and the unique_ptr deletes it at
        // the end of each pass.
        std::unique_ptr<engine::Processor> processor(c.creator->create(engine::ProcessorConstructionRecord{}, {}));
        EXPECT_EQ(processor->inportCount(), 1u);
        EXPECT_EQ(processor->outportCount(), 1u);
        EXPECT_NE(processor->inport(0), nullptr);
        // An index one past the last port gives null, for inports and outports alike.
        EXPECT_EQ(processor->inport(1), nullptr);
        EXPECT_EQ(processor->getOutport(1), nullptr);
        // The static_cast checks nothing at run time and relies on the creators' outports being
        // event outports.
        auto* out = static_cast<engine::EventOutport*>(processor->getOutport(0));
        ASSERT_NE(out->buffer(), nullptr);
        EXPECT_EQ(out->buffer()->eventSize(), static_cast<uint32>(c.eventSize)) << c.creator->typeName();
        EXPECT_GE(out->buffer()->capacity(), 32u);
    }
}

TEST(SequencerAutomationDeathTest, ACommandOfAnotherKindIsAnIllegalState) {
    // In this style the child process runs the test binary anew instead of only forking, which
    // also works when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sequencer, port and clock are built inside the statement, so they exist only in the
    // process that dies. The command is a clip event but not a playback mode, and the message has
    // to match the text below.
    EXPECT_DEATH(
        {
            EnumAutomationEventSequencerProcessor sequencer;
            CommandPort commands;
            TestClock clock;
            sequencer.connectInput(0, commands.port());
            commands.push(0, engine::ClipEvent::kStartSounding, nullptr, 0, 0);
            sequencer.getProcessCallback().invoke(clock.block(32));
        },
        "should only have clip playback modes here");
}

// ---- Float automation

TEST(SequencerFloatAutomation, CurveValuesMatchTheTableByHandForEveryCurveKind) {
    struct Case {
        // The result runs from a to b. In the falling case the curve reads about 0.8175 at x =
        // 0.7, which gives 2 + (-1 - 2) * 0.8175 = -0.4526.
        float a, b;
        // x is the fraction of the segment already covered, from 0 to 1. Positive curvature covers
        // most of the distance early, negative curvature late, and the sign means the same for a
        // falling segment.
        double x, curvature;
        float expected;
    };
    // Computed by hand from the table's definition (rows of t^k and 1 - (1 - t)^k) and its linear read.
    const Case cases[] = {
        {0, 1, 0.3, 0.0, 0.3f},                 // straight
        {0, 1, 0.3, 0.5, 0.5093873739242554f},  // fast start
        {0, 1, 0.3, -0.5, 0.08983864635229111f}, // slow start
        {2, -1, 0.7, 0.25, -0.4526192843914032f}, // falling
        {0, 1, 0.5, 0.9, 0.949910044670105f},   // the last row
        {0, 1, 0.5, 5.0, 0.949910044670105f},   // clamped to it
        {0, 1, 0.5, -0.9, 0.05008992552757263f}, // the first row
        {0, 1, 0.5, -3.0, 0.05008992552757263f}, // clamped to it
        {0, 1, 1e-9, 0.5, 0.0f},                // before the first column
        {0, 1, 0.9999999, 0.5, 1.0f},           // past the last
        {-3, 5, 0.125, 0.8, -0.13602805137634277f},
        {0.25f, 0.25f, 0.5, 0.7, 0.25f}, // equal values
        {0, 1, 0.0, 0.5, 0.0f},
        {0, 1, 1.0, 0.5, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(curveValue(c.a, c.b, c.x, c.curvature), c.expected, 1e-6) << c.x << " " << c.curvature;
}

/// Feeds each block's records to an interpolator and records its value at every frame.
struct InterpolatedRun {
    std::vector<FloatRecord> records;
    // Parallel to `records`: the frame within the run, where a record itself holds only its time
    // within its block.
    std::vector<int64> recordFrames;
    // One value per frame of the run, so the index is the frame.
    std::vector<float> values;
};

// Works through a block twice: first frame by frame, as a consumer of the records would, to get
// the values, then record by record to copy the records themselves.
InterpolatedRun runFloat(FloatAutomationEventTimelineNode& timeline, int64 frames, int32 blockSize,
                         const std::function<double(int64)>& tempo) {
    FloatAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    FloatAutomationInterpolator interpolator;
    TestClock clock;
    sequencer.connectInput(0, commands.port());
    InterpolatedRun result;
    for (int64 done = 0; done < frames;) {
        const auto n = static_cast<int32>(std::min<int64>(blockSize, frames - done));
        engine::ProcessContext& context = clock.block(n, tempo);
        if (done == 0)
            commands.start(0, &timeline);
        invokeRealtime(sequencer.getProcessCallback(), context);
        commands.clear();
        const engine::EventBufferBase* buffer = sequencer.output().buffer();
        // The buffer holds new records in each block, so reading starts again from its first slot.
        interpolator.resetReadIndex();
        // The frame in this block up to which the interpolator has been advanced; values in
        // between are read by their distance from it. With a record at frame 10 of 32, it moves
        // 10, is read at distances 0 to 21 and moves 22 at the end.
        int32 segment = 0;
        for (int32 f = 0; f < n; ++f) {
            bool due = false;
            for (uint32 i = 0; i < buffer->count(); ++i)
                due = due || (buffer->timeAt(i) >> 8) == f;
            if (due) {
                // Advancing comes before the new records are read, because a ramp starts from the
                // value the interpolator has at that moment.
                interpolator.advance(f - segment);
                segment = f;
                // A jump returns true at once and may be followed by another record on the same
                // frame, typically the ramp that starts there. The loop goes on until nothing more
                // is reported.
                while (interpolator.processEvents(buffer, f)) {
                }
            }
            result.values.push_back(interpolator.valueAt(f - segment));
        }
        // Carries a ramp over the rest of the block, so the next block can begin with `segment` at
        // 0.
        interpolator.advance(n - segment);
        for (uint32 i = 0; i < buffer->count(); ++i) {
            FloatRecord record;
            // The base buffer hands out untyped slots, so the record is copied out byte by byte.
            std::memcpy(&record, buffer->slot(i), sizeof(record));
            result.records.push_back(record);
            result.recordFrames.push_back(done + (record.mTime >> 8));
        }
        done += n;
    }
    sequencer.connectInput(0, nullptr);
    return result;
}

TEST(SequencerFloatAutomation, AStraightSegmentIsAChainOfEighthBeatRampsEndingInAJumpToTheNextPoint) {
    for (const int32 blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        auto timeline = makeTimeline();
        append(*timeline, new DecimalValueEventNode(nullptr, 0, 0.0));
        append(*timeline, new DecimalValueEventNode(nullptr, beats(1), 1.0));
        const InterpolatedRun run = runFloat(*timeline, 30000, blockSize, [](int64) { return 120.0; });

        // By hand: 1/8 beat at 120 bpm and 48 kHz is trunc(0.125 * 48000 * 60 / 120) = 3000 frames.
        ASSERT_EQ(run.records.size(), 10u);
        EXPECT_EQ(run.recordFrames[0], 0);
        EXPECT_EQ(run.records[0].mRampFrames, 0);
        EXPECT_EQ(run.records[0].mValue, 0.0f);
        for (int32 i = 1; i <= 8; ++i) {
            // Ramp i starts where ramp i - 1 ends and carries its end value: ramp 3 starts at
            // frame 6000 and goes to 0.375.
            EXPECT_EQ(run.recordFrames[i], (i - 1) * 3000) << i;
            EXPECT_EQ(run.records[i].mRampFrames, 3000);
            EXPECT_NEAR(run.records[i].mValue, 0.125 * i, 1e-6);
            EXPECT_TRUE(run.records[i].mAutomated);
        }
        EXPECT_EQ(run.recordFrames[9], 24000) << "the first frame whose position reaches 1 beat";
        EXPECT_EQ(run.records[9].mRampFrames, 0);
        EXPECT_EQ(run.records[9].mValue, 1.0f);
        // The ramps join into one line. Frame 4500 is halfway through the second ramp, from 0.125
        // to 0.25, and gives 0.1875 = 4500 / 24000.
        for (int64 f = 0; f <= 24000; ++f)
            ASSERT_NEAR(run.values[static_cast<std::size_t>(f)], static_cast<double>(f) / 24000.0, 1e-6) << f;
        EXPECT_EQ(run.values.back(), 1.0f);
    }
}

TEST(SequencerFloatAutomation, CurvedSegmentsRampBetweenPointsOnTheCurveAcrossTempoChanges) {
    // Both signs are covered, and -2.0 lies beyond the table, so curveValue() clamps it.
    const double curvatures[] = {0.6, -0.4, 0.95, -2.0};
    for (const double curvature : curvatures) {
        for (const int32 blockSize : {32, 1024}) {
            SCOPED_TRACE(curvature);
            SCOPED_TRACE(blockSize);
            auto timeline = makeTimeline();
            append(*timeline, new DecimalValueEventNode(nullptr, 0, -2.0, curvature));
            append(*timeline, new DecimalValueEventNode(nullptr, beats(3), 6.0));
            const int64 frames = 90000;
            const std::vector<BeatTime> positions = framePositions(frames, changingTempo);
            const InterpolatedRun run = runFloat(*timeline, frames, blockSize, changingTempo);
            ASSERT_GE(run.records.size(), 3u);
            // Position at which the current ramp was first sent. It outlives the loop pass because
            // a resized ramp still ends where the first one was meant to.
            BeatTime from = 0;
            // Starts at 1: record 0 is the jump to the first value, and the test for resizing
            // looks one record back.
            for (std::size_t i = 1; i < run.records.size(); ++i) {
                const FloatRecord& r = run.records[i];
                const int64 frame = run.recordFrames[i];
                if (r.mRampFrames <= 0)
                    continue;
                // A ramp resized at a block start keeps its end; any other ramp ends where the position will be 1/8
                // beat (or the next point) later, on the curve.
                const FloatRecord& before = run.records[i - 1];
                // A resized ramp is known by three signs: it comes on a block's first frame,
                // follows another ramp and has the same end value. Only its length in frames is
                // new, to suit the changed tempo.
                const bool resized = frame % blockSize == 0 && before.mRampFrames > 0 && before.mValue == r.mValue;
                if (!resized)
                    from = positions[static_cast<std::size_t>(frame)];
                // The cap keeps the last ramp from passing the second point: one sent at 2.95
                // beats ends at 3, not at 3.075.
                const BeatTime to = std::min(from + beats(1, 8), beats(3));
                const double x = static_cast<double>(to) / static_cast<double>(beats(3));
                EXPECT_NEAR(r.mValue, curveValue(-2.0f, 6.0f, x, curvature), 1e-6) << "record " << i;
                // Between records the value moves linearly toward the ramp's end.
                const int64 nextFrame = i + 1 < run.records.size() ? run.recordFrames[i + 1] : frames;
                // The start value is taken from the interpolator's own output, since a ramp record
                // holds only its end value and a resized ramp starts partway.
                const float startValue = run.values[static_cast<std::size_t>(frame)];
                // The check stops at the next record, which may replace the ramp before its full
                // length is used.
                for (int64 f = frame; f < nextFrame && f < frame + r.mRampFrames; ++f) {
                    const double expected =
                        startValue + (r.mValue - startValue) * static_cast<double>(f - frame) / r.mRampFrames;
                    ASSERT_NEAR(run.values[static_cast<std::size_t>(f)], expected, 1e-6) << f;
                }
            }
            EXPECT_EQ(run.records.back().mValue, 6.0f);
            // The last record is the jump on the point itself, so whatever the last ramp left over
            // is gone at that frame.
            EXPECT_EQ(run.recordFrames.back(), firstFrameReaching(positions, beats(3)));
        }
    }
}

TEST(SequencerFloatAutomation, EveryRampEndsAtTheFrameWhosePositionReachesItsEndAcrossTempoChanges) {
    // A line from 0 to 1 over 3 beats through the tempo ramp: a ramp is sized when it starts, often in an earlier
    // block and at another tempo than where it ends. Each ramp that runs its course ends at the first frame whose
    // position reaches the beat of its end value (the line's inverse), not a frame earlier or later.
    for (const int32 blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        auto timeline = makeTimeline();
        append(*timeline, new DecimalValueEventNode(nullptr, 0, 0.0));
        append(*timeline, new DecimalValueEventNode(nullptr, beats(3), 1.0));
        const int64 frames = 90000;
        const std::vector<BeatTime> positions = framePositions(frames, changingTempo);
        // The line's value equals the covered fraction of the three beats, so a ramp's end value
        // can be compared directly with a position.
        const auto lineAt = [](BeatTime p) { return static_cast<double>(p) / static_cast<double>(beats(3)); };
        const InterpolatedRun run = runFloat(*timeline, frames, blockSize, changingTempo);
        int32 ended = 0;
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            const FloatRecord& r = run.records[i];
            const int64 end = run.recordFrames[i] + r.mRampFrames;
            // False when a later record comes before the ramp's end, as when it is resized. Such a
            // ramp never reaches its end value by its own length and is left out.
            const bool runsItsCourse = i + 1 == run.records.size() || run.recordFrames[i + 1] >= end;
            if (r.mRampFrames <= 0 || !runsItsCourse || end >= frames)
                continue;
            ++ended;
            // The two checks pin down one frame: at `end` the position has reached the ramp's
            // value, and one frame earlier it has not. The small margins only absorb float
            // rounding.
            EXPECT_GE(lineAt(positions[static_cast<std::size_t>(end)]), r.mValue - 1e-7) << "record " << i;
            EXPECT_LT(lineAt(positions[static_cast<std::size_t>(end - 1)]), r.mValue + 1e-7) << "record " << i;
        }
        // Three beats hold 24 ramps of 1/8 beat. The count makes sure that the filter above has
        // not passed over nearly all of them.
        EXPECT_GE(ended, 20);
    }
}

TEST(SequencerFloatAutomation, ARampEndingInTheBlockItStartedInGoesOnFromThereAtOnce) {
    // At 11,250 bpm a 1/8-beat ramp is 32 frames, and every block holds several: each link of the chain starts at
    // the frame where the one before ends, not at the next block's start, so the value follows the line on every
    // frame.
    const auto tempo = [](int64) { return 11250.0; };
    for (const int32 blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        auto timeline = makeTimeline();
        append(*timeline, new DecimalValueEventNode(nullptr, beats(1, 4), 0.0));
        append(*timeline, new DecimalValueEventNode(nullptr, beats(3), 1.0));
        const int64 frames = 3000;
        const std::vector<BeatTime> positions = framePositions(frames, tempo);
        const InterpolatedRun run = runFloat(*timeline, frames, blockSize, tempo);
        for (int64 f = 0; f < frames; ++f) {
            const double beat = static_cast<double>(positions[static_cast<std::size_t>(f)]) / static_cast<double>(kBeat);
            // The line rises over the 2.75 beats between the points, so beat 1.625 gives 0.5. The
            // clamp stands for the held values: 0 before the first point and 1 after the last.
            const double line = std::clamp((beat - 0.25) / 2.75, 0.0, 1.0);
            ASSERT_NEAR(run.values[static_cast<std::size_t>(f)], line, 1e-6) << "frame " << f;
        }
    }
}

TEST(SequencerFloatAutomation, EqualValuesOrPointsAtOneStartSendASingleJump) {
    for (const bool sameStart : {false, true}) {
        auto timeline = makeTimeline();
        append(*timeline, new DecimalValueEventNode(nullptr, beats(1), 0.5));
        // One case has equal values a beat apart, the other two values at the same beat. Neither
        // leaves anything to ramp over: no distance in value, or none in time.
        append(*timeline, new DecimalValueEventNode(nullptr, sameStart ? beats(1) : beats(2), sameStart ? 0.9 : 0.5));
        const InterpolatedRun run = runFloat(*timeline, 60000, 256, [](int64) { return 120.0; });
        ASSERT_GE(run.records.size(), 3u);
        for (const FloatRecord& r : run.records)
            EXPECT_EQ(r.mRampFrames, 0);
        // With both points on beat 1 the later one in the list wins, so 0.9 remains.
        EXPECT_EQ(run.records.back().mValue, sameStart ? 0.9f : 0.5f);
        EXPECT_EQ(run.values.back(), sameStart ? 0.9f : 0.5f);
    }
}

// With no points there is no value to send, so the single record carries only the automation flag,
// marked by a special ramp length.
TEST(SequencerFloatAutomation, AStartOnAnEmptyTimelineOnlyLetsGoOfTheParameter) {
    auto timeline = makeTimeline();
    const InterpolatedRun run = runFloat(*timeline, 64, 64, [](int64) { return 120.0; });
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_FALSE(run.records[0].mAutomated);
    EXPECT_EQ(run.records[0].mRampFrames, engine::kFlagOnlyRamp);

    FloatAutomationInterpolator interpolator;
    engine::EventBuffer<FloatRecord> buffer(4);
    // The fields are time, value, automated and ramp frames. This jump gives the interpolator a
    // value that the next record must leave alone.
    buffer.push(FloatRecord{0, 0.75f, true, 0});
    EXPECT_TRUE(interpolator.processEvents(&buffer, 0));
    buffer.clear();
    buffer.push(run.records[0]);
    // The buffer was emptied and filled again, so the new record sits in the first slot, which has
    // already been read.
    interpolator.resetReadIndex();
    EXPECT_FALSE(interpolator.processEvents(&buffer, 0));
    EXPECT_EQ(interpolator.value(), 0.75f) << "the value is kept";
    EXPECT_FALSE(interpolator.hasValue());
    EXPECT_FALSE(interpolator.automated());
}

TEST(SequencerFloatAutomation, AStopAfterTheLastPointLetsGoAndResetOnStopSendsTheResetValue) {
    for (const bool reset : {false, true}) {
        auto timeline = makeTimeline();
        append(*timeline, new DecimalValueEventNode(nullptr, 0, 0.4));
        FloatAutomationEventSequencerProcessor sequencer;
        // With reset on, the stop sends 0.1 and keeps it automated. With reset off it sends the
        // held 0.4 and lets go.
        sequencer.setResetOnStop(reset, 0.1f);
        CommandPort commands;
        const auto played =
            run<FloatRecord>(sequencer, commands, 64, 64, [](int64) { return 120.0; }, [&](int64, int32) {
                // Starts a beat after the only point, so no later point exists when the stop
                // arrives at frame 8.
                commands.start(0, timeline.get(), beats(1));
                commands.stop(8 * 256);
            });
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.back().mFrame, 8);
        EXPECT_EQ(played.back().mRecord.mValue, reset ? 0.1f : 0.4f);
        EXPECT_EQ(played.back().mRecord.mAutomated, reset);
        sequencer.connectInput(0, nullptr);
    }
}

TEST(SequencerFloatAutomation, EvaluateSendsThePlainCurveValueUnlessResetOnStopIgnoresIt) {
    for (const bool reset : {false, true}) {
        auto timeline = makeTimeline();
        // The curvature belongs to the point that opens the segment; the second point is given
        // none.
        append(*timeline, new DecimalValueEventNode(nullptr, 0, 0.0, 0.5));
        append(*timeline, new DecimalValueEventNode(nullptr, beats(2), 1.0));
        FloatAutomationEventSequencerProcessor sequencer;
        sequencer.setResetOnStop(reset, 0.3f);
        CommandPort commands;
        const auto played = run<FloatRecord>(sequencer, commands, 32, 32, [](int64) { return 120.0; },
                                             [&](int64, int32) { commands.evaluate(0, timeline.get(), beats(1, 2)); });
        if (reset) {
            EXPECT_TRUE(played.empty()) << "ignored";
            continue;
        }
        ASSERT_EQ(played.size(), 1u) << "one plain value, no ramp";
        EXPECT_EQ(played[0].mRecord.mRampFrames, 0);
        EXPECT_TRUE(played[0].mRecord.mAutomated);
        // Half a beat into a segment of two beats is x = 0.25. The value is read straight from the
        // curve, not from a 1/8-beat ramp that only comes close to it.
        EXPECT_NEAR(played[0].mRecord.mValue, curveValue(0.0f, 1.0f, 0.25, 0.5), 1e-6);
        EXPECT_FALSE(sequencer.isPlaying());
        sequencer.connectInput(0, nullptr);
    }
}

TEST(SequencerFloatAutomation, InterpolatorFollowsJumpsAndRamps) {
    FloatAutomationInterpolator interpolator;
    engine::EventBuffer<FloatRecord> buffer(8);
    buffer.push(FloatRecord{0, 1.0f, true, 0});
    buffer.push(FloatRecord{0, 3.0f, true, 4});
    // Shifting by 8 turns frame 6 into record time, which leaves a gap after the ramp ends at
    // frame 4.
    buffer.push(FloatRecord{6 << 8, 0.0f, false, 0});
    EXPECT_TRUE(interpolator.processEvents(&buffer, 0)) << "the jump, returning at once";
    EXPECT_EQ(interpolator.value(), 1.0f);
    EXPECT_FALSE(interpolator.processEvents(&buffer, 0)) << "the ramp";
    EXPECT_TRUE(interpolator.isRamping());
    // Two of four frames from 1 to 3: 1 + 2 * 2 / 4 = 2. Reading ahead does not move the
    // interpolator, as the next step still starts at frame 0.
    EXPECT_FLOAT_EQ(interpolator.valueAt(2), 2.0f);
    EXPECT_EQ(interpolator.advanceRange(0, 3), 1);
    // Three frames of the ramp are used: 1 + 2 * 3 / 4 = 2.5.
    EXPECT_FLOAT_EQ(interpolator.value(), 2.5f);
    // More frames than the ramp has left; the value stops at the end value and does not run past
    // it.
    interpolator.advance(5);
    EXPECT_FLOAT_EQ(interpolator.value(), 3.0f);
    EXPECT_FALSE(interpolator.isRamping()) << "the ramp is used up";
    EXPECT_TRUE(interpolator.processEvents(&buffer, 6));
    EXPECT_EQ(interpolator.value(), 0.0f);
    // A jump with the flag off still sets its value, unlike the record with the special ramp
    // length.
    EXPECT_FALSE(interpolator.automated());
    EXPECT_FALSE(interpolator.processEvents(nullptr, 6));
}

TEST(SequencerFloatAutomation, CombiningLayersFollowsTheRangeAndCentre) {
    AutomationLayers multiply;
    multiply.mMultiplicative = 2.0f;
    multiply.mMultiplicativeAutomated = true;
    // Here the value is scaled around the middle of the range: 60 + (50 - 60) * 2 = 40.
    EXPECT_FLOAT_EQ(combineRangedAutomation(50.0f, multiply, 20.0, 100.0, 2), 40.0f);
    // Scaled from the minimum: 20 + (50 - 20) * 2 = 80.
    EXPECT_FLOAT_EQ(combineRangedAutomation(50.0f, multiply, 20.0, 100.0, 0), 80.0f);
    // Scaled from the maximum: 100 + (50 - 100) * 2 = 0, which is below the range.
    EXPECT_FLOAT_EQ(combineRangedAutomation(50.0f, multiply, 20.0, 100.0, 1), 20.0f) << "clamped to the minimum";

    AutomationLayers add;
    add.mAdditive = 0.5f;
    add.mAdditiveAutomated = true;
    // With false the range is two wide, from -1 to 1, so the layer counts double.
    EXPECT_FLOAT_EQ(combineNormalizedAutomation(0.8f, add, false), 1.0f) << "0.8 + 2 * 0.5, clamped";
    // With true the layer is added as it is: 0.2 + 0.5 = 0.7.
    EXPECT_FLOAT_EQ(combineNormalizedAutomation(0.2f, add, true), 0.7f);
    EXPECT_FLOAT_EQ(combineNormalizedAutomation(0.8f, AutomationLayers{}, false), 0.8f) << "no layer, no clamp";
    EXPECT_FLOAT_EQ(combineNormalizedAutomation(std::nanf(""), add, false), -1.0f) << "NaN gives the low end";
}

} // namespace
} // namespace vnl::core::test
