/*
 * Drives a ClipSequencerProcessor block by block with launch, stop and arrangement commands and
 * checks which voice commands come out, in what order, at which global frame and for which slot.
 * Commands enter through a VoicePort connected to the sequencer's input. After each processed
 * block the output is gathered with the block's start frame, so results from many blocks can be
 * compared on one time axis. Expected frames come from a table of beat positions at a constant
 * tempo instead of from the sequencer itself. Later tests build their own transport, sequencer and
 * port for each case, so that every case begins at frame 0.
 */
#include "base/core/BlockPool.h"
#include "engine/slave/test/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

using engine::ClipEvent;

constexpr int32 kBlock = 256;

// Beat position of each frame at a constant 120 bpm, where a beat is 24000 frames, so the table
// reaches about 16.7 beats. Expected frames are looked up here, so its tempo has to match the one
// TestTransport runs at. It is built on the first call and shared by the tests after that.
const std::vector<BeatTime>& positions() {
    static const std::vector<BeatTime> table = framePositions(400000, [](int64) { return 120.0; });
    return table;
}

/// A clip sequencer fed with playback commands, its voice commands collected with their global frames.
class ClipSequencerTest : public ::testing::Test {
protected:
    // Runs once per suite, before its first test. The death test alias at the end counts as a
    // suite of its own, so a full run in one process comes through here twice.
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }

    ClipSequencerTest() { mSequencer.input().connect(mCommands.port()); }

    // `time` counts from the start of the block the command is pushed in and carries 8 fraction
    // bits, so frame 40 is 40 << 8. `position` is the beat position of that same instant, and a
    // test must keep the two in step. `leadIn` and `preRoll` are beat lengths that add up.
    static engine::ClipEvent launch(EventTime time, BeatTime position, ClipEventNode* clip, BeatTime leadIn = 0,
                                    BeatTime preRoll = 0) {
        engine::ClipEvent e;
        e.mKind = engine::ClipEvent::kStart;
        e.mTime = time;
        e.mPosition = position;
        e.mNode = clip;
        e.mLeadIn = leadIn;
        e.mPreRoll = preRoll;
        return e;
    }
    // Names no clip: which slot ends is the sequencer's own choice.
    static engine::ClipEvent stop(EventTime time, BeatTime position, BeatTime leadIn = 0, BeatTime preRoll = 0) {
        engine::ClipEvent e;
        e.mKind = engine::ClipEvent::kStop;
        e.mTime = time;
        e.mPosition = position;
        e.mLeadIn = leadIn;
        e.mPreRoll = preRoll;
        return e;
    }

    // Processes `blocks` blocks, calling `commands` before each one. The context is fetched first
    // so that the callback can read beat positions from it, and `b` restarts at 0 on every call
    // while the transport runs on.
    template <typename F> void run(int32 blocks, F&& commands) {
        for (int32 b = 0; b < blocks; ++b) {
            engine::ProcessContext& context = mTransport.block(kBlock);
            // Without this the commands of the previous block would still be in the port and be
            // processed a second time.
            mCommands.clear();
            commands(b, context);
            // Only the processing itself runs inside runRealtime; pushing commands and collecting
            // results, which may allocate, stay outside.
            engine::test::runRealtime([&] { mSequencer.process(context); });
            collectCommands(mSequencer.output(), mTransport.blockStart(), mVoices);
            collectCommands(mSequencer.loopOutport(), mTransport.blockStart(), mRestarts);
        }
    }
    void run(int32 blocks) {
        run(blocks, [](int32, engine::ProcessContext&) {});
    }
    // The kinds of the collected voice commands in order of output, so one comparison checks both
    // the sequence and that nothing extra was sent.
    std::vector<int32> kinds() const {
        std::vector<int32> out;
        for (const auto& v : mVoices)
            out.push_back(v.mRecord.mKind);
        return out;
    }

    TestTransport mTransport;
    VoicePort mCommands{engine::kClipEventOutputCode};
    // Declared after mCommands, so it is destroyed first, while the port it is connected to still
    // exists.
    ClipSequencerProcessor mSequencer;
    std::vector<Played<engine::ClipEvent>> mVoices;
    std::vector<Played<engine::ClipEvent>> mRestarts;
};

TEST_F(ClipSequencerTest, FoldIntoLoop) {
    // A loop from beat 1 to beat 3, so folding moves a position by 2 beats: 7/2 becomes 3/2, and
    // 1/2 becomes 5/2 when the play start lies inside the loop.
    ClipSequencerProcessor::LoopRecord loop{true, beats(1), beats(3), beats(1), 0};
    const struct {
        BeatTime mIn;
        BeatTime mPlayStart;
        std::optional<BeatTime> mOut;
    } cases[] = {
        {beats(1), beats(1), beats(1)},
        {beats(5, 2), beats(1), beats(5, 2)},
        {beats(7, 2), beats(1), beats(3, 2)},
        // Within an eighth of a beat before the loop end: just before the loop start instead.
        {beats(3) - beats(1, 16), beats(1), beats(1) - beats(1, 16)},
        // Before the loop, with the play start before it too: plays once up to the loop.
        {beats(1, 2), 0, beats(1, 2)},
        // Before the loop with the play start inside it: folded.
        {beats(1, 2), beats(1), beats(5, 2)},
    };
    for (const auto& c : cases) {
        // The same input can give different results depending on the play start, as beat 1/2 does
        // in the last two cases, so each case sets its own.
        loop.mPlayStart = c.mPlayStart;
        EXPECT_EQ(ClipSequencerProcessor::foldIntoLoop(c.mIn, loop), c.mOut) << c.mIn;
    }
    // With the loop off, a position passes through unchanged even when it lies beyond the loop
    // end: 7 stays 7.
    ClipSequencerProcessor::LoopRecord off{false, beats(1), beats(3), 0, 0};
    EXPECT_EQ(ClipSequencerProcessor::foldIntoLoop(beats(7), off), beats(7));
    // A loop of length 0 has nothing to play rather than a division by zero.
    ClipSequencerProcessor::LoopRecord empty{true, beats(1), beats(1), 0, 0};
    EXPECT_EQ(ClipSequencerProcessor::foldIntoLoop(beats(2), empty), std::nullopt);
}

TEST_F(ClipSequencerTest, AClipWithAnEmptyLoopPlaysNothing) {
    ClipShape shape;
    // The loop stays enabled with no length, and the clip does hold a note, so the silence comes
    // from the loop and not from missing content.
    shape.mLoopLength = 0;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60)});
    run(4, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(launch(0, 0, clip.node()));
    });
    EXPECT_TRUE(mVoices.empty());
    // The launch must not leave the clip behind in a slot either.
    EXPECT_EQ(mSequencer.slotClip(0), nullptr);
}

TEST_F(ClipSequencerTest, ALaunchWithoutLeadInStartsAndSoundsAtOnce) {
    ClipShape shape;
    TestClip clip(true, 0, shape, {});
    // Frame 40 is given both as event time and as beat position. The clip has no records, so the
    // two commands come from the launch alone and not from notes.
    run(1, [&](int32, engine::ProcessContext& c) { mCommands.push(launch(40 << 8, c.positionAtFrame(40), clip.node())); });
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding}));
    EXPECT_EQ(mVoices[0].mFrame, 40);
    EXPECT_EQ(mVoices[1].mFrame, 40);
    EXPECT_EQ(mVoices[0].mRecord.mSlot, 0);
    EXPECT_EQ(mVoices[0].mRecord.mNode, clip.node());
}

TEST_F(ClipSequencerTest, ALaunchWithLeadInAndPreRollSoundsWhenTheirSumHasElapsed) {
    ClipShape shape;
    TestClip clip(false, 0, shape, {});
    // Chosen so that lead-in and pre-roll add up to exactly a quarter beat, or 6000 frames. The
    // launch is at frame 10, so the sound is due near frame 6010, well inside the 10240 frames of
    // the run.
    const BeatTime leadIn = beats(1, 4) - kLaunchPreRoll;
    run(40, [&](int32 b, engine::ProcessContext& c) {
        if (b == 0)
            mCommands.push(launch(10 << 8, c.positionAtFrame(10), clip.node(), leadIn, kLaunchPreRoll));
    });
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding}));
    EXPECT_EQ(mVoices[0].mFrame, 10);
    EXPECT_EQ(mVoices[1].mFrame, firstFrameReaching(positions(), positions()[10] + beats(1, 4)));
}

// Each command has time 0 in its own block, so the launches fall on frames 0 and 256 and the stop
// on frame 512.
TEST_F(ClipSequencerTest, AnAudioClipOverAPlayingAudioClipTakesTheOtherSlotAndAStopEndsTheOlderFirst) {
    ClipShape shape;
    TestClip first(false, 0, shape, {});
    TestClip second(false, 0, shape, {});
    run(3, [&](int32 b, engine::ProcessContext& c) {
        if (b == 0)
            mCommands.push(launch(0, c.positionAtFrame(0), first.node()));
        if (b == 1)
            mCommands.push(launch(0, c.positionAtFrame(0), second.node()));
        if (b == 2)
            mCommands.push(stop(0, c.positionAtFrame(0)));
    });
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding,
                                           engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding,
                                           engine::ClipEvent::kStop}));
    EXPECT_EQ(mVoices[0].mRecord.mSlot, 0);
    EXPECT_EQ(mVoices[2].mRecord.mSlot, 1);
    // The stop goes to slot 0, the clip launched first. The second clip keeps sounding in slot 1,
    // which is why audio still counts as playing.
    EXPECT_EQ(mVoices[4].mRecord.mSlot, 0);
    EXPECT_TRUE(mSequencer.isAudioPlaying());
}

TEST_F(ClipSequencerTest, AnInstrumentClipLoopsWithAStopAndAStartOfItsLoopVoiceAtTheLoopEnd) {
    ClipShape shape;
    shape.mLoopLength = beats(1, 4);
    TestClip clip(true, 0, shape, {});
    run(40, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(launch(0, 0, clip.node()));
    });
    // 40 blocks of 256 frames at 120 bpm: 10240 frames, 0.4267 beats: one loop end at a quarter beat.
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding,
                                           engine::ClipEvent::kStopLoopVoice, engine::ClipEvent::kStartLoopVoice}));
    const int64 end = firstFrameReaching(positions(), beats(1, 4));
    // Both commands share a frame, so their order matters: the old pass stops before the new one
    // starts. The crossfade test below expects the reverse.
    EXPECT_EQ(mVoices[2].mFrame, end);
    EXPECT_EQ(mVoices[3].mFrame, end);
    EXPECT_EQ(mVoices[3].mRecord.mTimelinePosition, 0);
    EXPECT_FALSE(mVoices[2].mRecord.mCrossfade);
    // The loop end is also reported once on the separate loop output, at the same frame as the
    // voice change.
    ASSERT_EQ(mRestarts.size(), 1u);
    EXPECT_EQ(mRestarts[0].mFrame, end);
    EXPECT_EQ(mRestarts[0].mRecord.mKind, engine::ClipEvent::kLoopRestart);
    EXPECT_EQ(mSequencer.loopPasses(), 1);
}

TEST_F(ClipSequencerTest, AnAudioClipWithALoopFadeStartsItsCrossfadeVoiceBeforeTheLoopEnd) {
    ClipShape shape;
    shape.mLoopLength = beats(1);
    shape.mLoopFade = beats(1, 4);
    TestClip clip(false, 0, shape, {});
    // 100 blocks are 25600 frames, or about 1.07 beats: past the loop end at beat 1 but well short
    // of the next fade, which would begin at 7/4.
    run(100, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(launch(0, 0, clip.node()));
    });
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding,
                                           engine::ClipEvent::kStartLoopVoice, engine::ClipEvent::kStopLoopVoice}));
    EXPECT_EQ(mVoices[2].mFrame, firstFrameReaching(positions(), beats(3, 4)));
    // A quarter beat in 32.32 fixed point: 2^32 / 4 = 2^30 = 0x40000000.
    EXPECT_EQ(mVoices[2].mRecord.mCrossfadeLength, 0x40000000);
    EXPECT_TRUE(mVoices[2].mRecord.mCrossfade);
    // The new voice begins a fade length before the loop start, at -1/4, when the old one is at
    // 3/4. It therefore reaches position 0 exactly when the old voice reaches the loop end at beat
    // 1 and is stopped.
    EXPECT_EQ(mVoices[2].mRecord.mTimelinePosition, -beats(1, 4));
    EXPECT_EQ(mVoices[3].mFrame, firstFrameReaching(positions(), beats(1)));
    EXPECT_TRUE(mVoices[3].mRecord.mCrossfade);
}

TEST_F(ClipSequencerTest, AStopWithPreRollWarnsAfterTheLeadInAndStopsAfterBoth) {
    ClipShape shape;
    TestClip clip(true, 0, shape, {});
    run(60, [&](int32 b, engine::ProcessContext& c) {
        if (b == 0)
            mCommands.push(launch(0, 0, clip.node()));
        if (b == 1)
            mCommands.push(stop(0, c.positionAtFrame(0), beats(1, 4), beats(1, 8)));
    });
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStartSounding,
                                           engine::ClipEvent::kStopWarning, engine::ClipEvent::kStop}));
    // The stop is pushed in the second block, so its delays count from frame 256: the warning
    // comes 6000 frames later and the stop 9000 frames later. The default loop of 4 beats keeps
    // loop commands out of the run.
    const BeatTime from = positions()[kBlock];
    EXPECT_EQ(mVoices[2].mFrame, firstFrameReaching(positions(), from + beats(1, 4)));
    EXPECT_EQ(mVoices[2].mRecord.mPreRoll, beats(1, 8));
    EXPECT_EQ(mVoices[3].mFrame, firstFrameReaching(positions(), from + beats(3, 8)));
}

TEST_F(ClipSequencerTest, ArrangementClipsStartAndStopAtTheirPositions) {
    auto lane = makeTimeline<ClipEventTimelineNode>();
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = beats(1, 8);
    TestClip clip(true, beats(1, 8), shape, {});
    // The lane takes over the clip node here; `clip` keeps only plain pointers to it and its
    // content.
    append(*lane, clip.release());
    mSequencer.setArrangementLane(lane.get());
    run(40, [&](int32 b, engine::ProcessContext&) {
        if (b == 0) {
            engine::ClipEvent e;
            e.mKind = engine::ClipEvent::kStartArrangement;
            e.mNode = lane.get();
            e.mArrangement = true;
            mCommands.push(e);
        }
    });
    // Unlike a launch, an arrangement start is not followed by kStartSounding. The clip starts at
    // 1/8 and is 1/8 long, so it stops at 1/4.
    ASSERT_EQ(kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop}));
    EXPECT_EQ(mVoices[0].mFrame, firstFrameReaching(positions(), beats(1, 8)));
    EXPECT_TRUE(mVoices[0].mRecord.mArrangement);
    EXPECT_EQ(mVoices[1].mFrame, firstFrameReaching(positions(), beats(1, 4)));
}

TEST_F(ClipSequencerTest, AnArrangementClipThatEndsInsideAnotherStopsItsOwnSlot) {
    // A plays [1/8, 9/8) in slot 0; B, reached inside it at 1/4, takes slot 1 until 3/4, unless it is removed from
    // the lane while both play. Either way B's slot stops and A plays on: B may go away once its slot let go of it.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "B is removed" : "B ends");
        // Fresh objects for each case, so positions count from frame 0 again and no slot is still
        // occupied by the previous case.
        TestTransport transport;
        ClipSequencerProcessor sequencer;
        VoicePort commands{engine::kClipEventOutputCode};
        sequencer.input().connect(commands.port());
        auto lane = makeTimeline<ClipEventTimelineNode>();
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = beats(1);
        TestClip a(true, beats(1, 8), shape, {});
        shape.mLength = beats(1, 2);
        TestClip b(true, beats(1, 4), shape, {});
        ClipEventNode* first = a.release();
        ClipEventNode* second = b.release();
        append(*lane, first);
        append(*lane, second);
        sequencer.setArrangementLane(lane.get());
        std::vector<Played<engine::ClipEvent>> voices;
        // `change` runs after the old commands are cleared and before processing, outside
        // runRealtime, so the block that follows is the first to see a pushed command or an edit
        // of the lane.
        const auto block = [&](auto&& change) {
            engine::ProcessContext& context = transport.block(kBlock);
            commands.clear();
            change();
            engine::test::runRealtime([&] { sequencer.process(context); });
            collectCommands(sequencer.output(), transport.blockStart(), voices);
        };
        block([&] {
            engine::ClipEvent e;
            e.mKind = engine::ClipEvent::kStartArrangement;
            e.mNode = lane.get();
            e.mArrangement = true;
            commands.push(e);
        });
        // blockStart() is the start of the block last processed, so this ends once a block
        // starting at or after beat 1/2 has run. By then A and B have both begun and neither has
        // ended.
        while (transport.blockStart() < firstFrameReaching(positions(), beats(1, 2)))
            block([] {});
        ASSERT_EQ(sequencer.slotClip(0), first);
        ASSERT_EQ(sequencer.slotClip(1), second);
        // Keeps a removed B until the end of the iteration and then deletes it. In the other case
        // it stays empty, because the lane still holds B.
        std::unique_ptr<EngineObjectNode> gone;
        if (removed) {
            block([&] { lane->removeChild(0, second, 1); });
            gone.reset(second); // let go of after the block that heard of it
        }
        // Beat 1 lies after B's end at 3/4 and before A's at 9/8, so the last command seen has to
        // be B's stop.
        while (transport.blockStart() < firstFrameReaching(positions(), beats(1)))
            block([] {});
        EXPECT_EQ(sequencer.slotClip(0), first);
        EXPECT_EQ(sequencer.slotClip(1), nullptr);
        ASSERT_FALSE(voices.empty());
        EXPECT_EQ(voices.back().mRecord.mKind, engine::ClipEvent::kStop);
        EXPECT_EQ(voices.back().mRecord.mSlot, 1);
    }
}

TEST_F(ClipSequencerTest, AnArrangementClipWhoseLoopChangesResyncsAtTheNextGridTick) {
    const struct {
        const char* mName;
        BeatTime mNewLoopLength;                            // the loop starts at 0; 0: unchanged (4 beats)
        std::vector<std::pair<BeatTime, BeatTime>> mPasses; // loop voice restarts after the change: beat, position
    } cases[] = {
        {"unchanged: the pass ends at the loop end", 0, {{beats(4), 0}}},
        {"shorter, still past the tick: goes on in place",
         beats(2),
         {{beats(5, 4), beats(5, 4)}, {beats(2), 0}, {beats(4), 0}}},
        {"shorter than the tick's place: folds into the new loop",
         beats(1),
         {{beats(5, 4), beats(1, 4)}, {beats(2), 0}, {beats(3), 0}, {beats(4), 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mName);
        TestTransport transport;
        ClipSequencerProcessor sequencer;
        VoicePort commands{engine::kClipEventOutputCode};
        sequencer.input().connect(commands.port());
        sequencer.setTransport(&transport.state());
        auto lane = makeTimeline<ClipEventTimelineNode>();
        ClipShape shape;
        // Clip length and play stop are far beyond the run of about 4.6 beats, so only the loop, 4
        // beats long by default, can end a pass.
        shape.mLength = beats(16);
        shape.mPlayStop = beats(16);
        TestClip clip(true, 0, shape, {});
        append(*lane, clip.release());
        sequencer.setArrangementLane(lane.get());
        std::vector<Played<engine::ClipEvent>> voices;
        for (int32 b = 0; b < 430; ++b) { // to 4.58 beats
            engine::ProcessContext& context = transport.block(kBlock);
            context.mSecondaryPositionTable = context.mPositionTable; // the beat time runs with the position here
            commands.clear();
            if (b == 0) {
                engine::ClipEvent e;
                e.mKind = engine::ClipEvent::kStartArrangement;
                e.mNode = lane.get();
                e.mArrangement = true;
                commands.push(e);
            }
            // The edit comes at frame 26624, between beat 1 and the tick at 5/4. With the loop cut
            // to 1 beat, the tick's position 5/4 folds to 1/4, and the remaining 3/4 beat puts the
            // next loop end at beat 2, then at 3 and 4.
            if (b == 104 && c.mNewLoopLength > 0) { // at 1.1 beats
                TransportLoopRegion region;
                region.mStart = 0;
                region.mLength = c.mNewLoopLength;
                region.mEnabled = true;
                // The content is still reachable through `clip` after release(), because the lane
                // keeps the node alive.
                auto* markers = static_cast<ClipCueMarkerTimelineNode*>(clip.content()->cueMarkerTimelineNode());
                markers->setLoopRegionNode(new LoopRegionNode(nullptr, region), true);
            }
            engine::test::runRealtime([&] { sequencer.process(context); });
            collectCommands(sequencer.output(), transport.blockStart(), voices);
        }
        std::vector<std::pair<int64, BeatTime>> restarts;
        std::vector<int64> passEnds;
        for (const auto& v : voices) {
            if (v.mRecord.mKind == engine::ClipEvent::kStartLoopVoice)
                restarts.emplace_back(v.mFrame, v.mRecord.mTimelinePosition);
            if (v.mRecord.mKind == engine::ClipEvent::kStopLoopVoice)
                passEnds.push_back(v.mFrame);
        }
        ASSERT_EQ(restarts.size(), c.mPasses.size());
        // Every restart must be paired with the end of the pass before it, on the same frame,
        // including the resync at the tick, so no two loop voices overlap and no gap opens.
        ASSERT_EQ(passEnds.size(), c.mPasses.size());
        for (std::size_t i = 0; i < c.mPasses.size(); ++i) {
            EXPECT_EQ(restarts[i].first, firstFrameReaching(positions(), c.mPasses[i].first)) << i;
            EXPECT_EQ(passEnds[i], restarts[i].first) << i;
            EXPECT_EQ(restarts[i].second, c.mPasses[i].second) << i;
        }
    }
}

using ClipSequencerDeathTest = ClipSequencerTest;

// EXPECT_DEATH runs its statement in a child process, so the block and the pushed command never
// reach this process's fixture and each kind meets an untouched sequencer. The text must match
// what the dying process prints, so a crash for another reason does not pass.
TEST_F(ClipSequencerDeathTest, AKindTheTrackLaneNeverForwardsIsAnIllegalState) {
    for (int32 kind : {7, 9, 10, 11}) {
        EXPECT_DEATH(
            {
                engine::ProcessContext& c = mTransport.block(kBlock);
                engine::ClipEvent e;
                e.mKind = kind;
                mCommands.push(e);
                mSequencer.process(c);
            },
            "should only have arrangement playback modes here");
    }
}

} // namespace
} // namespace vnl::core::test
