/*
 * Drives the track sequencer block by block on a test transport and checks which commands come
 * out, at which frame and with which positions. The tests hand in launches, resyncs and transport
 * changes between blocks. process() turns them into ClipEvents, which are collected with global
 * frames and compared with a table of beat positions built for the same start. Later tests go
 * through the TrackSequencers holder, run the lane processor on its own, and chain the processors
 * down to note events. At a tempo of 120 and 48000 frames a second a beat is 24000 frames, which
 * explains the block counts used.
 */
#include "base/core/BlockPool.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/test/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace vnl::core::test {
namespace {

using engine::ClipEvent;

// A beat spans 46.875 of these blocks, so a beat line usually falls inside a block and the
// expected frames test the offset within it.
constexpr int32 kBlock = 512;

// Gives the beat position of each frame for a transport started at start. A table is built once
// per start and covers 800000 frames, about 33.3 beats, so expected times must stay within that.
// The returned reference stays valid when other starts are added, because std::map does not move
// its elements.
const std::vector<BeatTime>& positionsFrom(BeatTime start) {
    static std::map<BeatTime, std::vector<BeatTime>> tables;
    auto& table = tables[start];
    // operator[] has just inserted an empty vector for a start not asked for before, so empty
    // means "not built yet".
    if (table.empty())
        table = framePositions(800000, [](int64) { return 120.0; }, 48000.0, start);
    return table;
}

/// A host that records what the sequencer tells the track.
class TestHost : public TrackSequencerHost {
public:
    // Room up front: the sequencer calls the host on the audio thread.
    TestHost() {
        // Up to 4096 entries push_back does not allocate. Past that it would allocate inside a
        // noexcept callback, where a failed allocation ends the program.
        mMessages.reserve(4096);
        mRing.reserve(4096);
    }
    void postSequencerMessage(int32 message, ClipEventNode* clip) noexcept override { mMessages.push_back({message, clip}); }
    void pushLauncherEvent(int32 code, ClipEventNode* clip) noexcept override { mRing.push_back({code, clip}); }
    // Plays the part of a launcher with two slots for code 3: from mFirst the answer is mSecond,
    // and from mSecond it is null, which ends in a stop. A test using code 3 has to set both
    // pointers first. Other codes get the base class's answer.
    ClipEventNode* followTarget(int32 code, ClipEventNode* current, ClipEventNode* previous) noexcept override {
        if (code == 3)
            return current == mFirst ? mSecond : nullptr; // "play_next" over two slots
        return TrackSequencerHost::followTarget(code, current, previous);
    }
    // Keeps just the latest status, so a test that wants one per block has to read mStatus between
    // blocks.
    void publishLauncherStatus(const LauncherStatus& status) noexcept override { mStatus = status; }

    std::vector<std::pair<int32, ClipEventNode*>> mMessages;
    std::vector<std::pair<int32, ClipEventNode*>> mRing;
    ClipEventNode* mFirst = nullptr;
    ClipEventNode* mSecond = nullptr;
    LauncherStatus mStatus;
};

/// A track sequencer on a running test transport, its commands collected with their global frames.
struct Rig {
    // The sequencer is given the addresses of mHost and of the transport's state and uses them in
    // later process() calls, so a Rig must stay where it was built and not be copied. The members'
    // order matters too: mSequencer is declared after both and is therefore destroyed before them.
    explicit Rig(BeatTime start = 0) : mTransport(start) {
        mSequencer.setHost(&mHost);
        mSequencer.setTransport(&mTransport.state());
        mSequencer.setInitialState(TrackSequencerProcessor::kStopped, nullptr);
    }

    // Calls before(b) when block b is already prepared but not yet processed. A request to the
    // sequencer made there is seen in block b itself, while a change to the transport shows from
    // block b + 1 on.
    template <typename F> void run(int32 blocks, F&& before) {
        for (int32 b = 0; b < blocks; ++b) {
            engine::ProcessContext& context = mTransport.block(kBlock);
            context.mSecondaryPositionTable = context.mPositionTable; // the beat time runs with the position
            before(b);
            engine::test::runRealtime([&] { mSequencer.process(context); });
            // The block's start is added to each command's offset, so mFrame counts from the first
            // block of the rig. This has to happen after every block, before the next process()
            // writes the output again.
            collectCommands(mSequencer.output(), mTransport.blockStart(), mCommands);
        }
    }
    // The kinds in the order the commands were emitted. Comparing the whole list also catches a
    // command too many, not just a missing one.
    std::vector<int32> kinds() const {
        std::vector<int32> out;
        for (const auto& c : mCommands)
            out.push_back(c.mRecord.mKind);
        return out;
    }

    TestTransport mTransport;
    TestHost mHost;
    TrackSequencerProcessor mSequencer;
    std::vector<Played<engine::ClipEvent>> mCommands;
};

class TrackSequencerTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this fixture, so the pools are ready when rigs and clips
    // are built.
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }
};

// Bars, beats and steps count from 0, and a beat has four steps: step 2 is the eighth, steps 1 and
// 3 are the sixteenths around it. tick(3, 1, 2) is therefore one and a half beats into the fourth
// bar.
GridTick tick(int32 bar, int32 beat, int32 step) {
    GridTick t;
    t.mBar = bar;
    t.mBeat = static_cast<uint16>(beat);
    t.mTick = static_cast<int16>(step);
    return t;
}

TEST(TrackSequencerLaunchPointTest, LaunchPointsOfEveryQuantization) {
    // The setting is static and outlasts this test. The tests below give each clip its own
    // quantization, so they do not depend on what is left here.
    VantelDocument::setCurrentLaunchQuantization(kQuantizeQuarter);
    const struct {
        GridTick mTick;
        int32 mQuantization;
        bool mLaunch;
    } cases[] = {
        {tick(3, 1, 1), kQuantizeOff, true},
        {tick(8, 0, 0), kQuantizeBars8, true},
        {tick(4, 0, 0), kQuantizeBars8, false},
        {tick(4, 0, 0), kQuantizeBars4, true},
        {tick(2, 0, 0), kQuantizeBars4, false},
        {tick(2, 0, 0), kQuantizeBars2, true},
        {tick(3, 0, 0), kQuantizeBars2, false},
        {tick(3, 0, 0), kQuantizeBar, true},
        {tick(3, 1, 0), kQuantizeBar, false},
        {tick(3, 0, 1), kQuantizeBar, false},
        {tick(3, 2, 0), kQuantizeHalf, true},
        {tick(3, 1, 0), kQuantizeHalf, false},
        {tick(3, 1, 0), kQuantizeQuarter, true},
        {tick(3, 1, 1), kQuantizeQuarter, false},
        {tick(3, 1, 2), kQuantizeEighth, true},
        {tick(3, 1, 3), kQuantizeEighth, false},
        {tick(3, 1, 3), kQuantizeSixteenth, true},
        {tick(3, 1, 3), 42, true},
        // "default" follows the document's setting (a quarter here).
        {tick(3, 1, 0), kQuantizeDefault, true},
        {tick(3, 1, 1), kQuantizeDefault, false},
    };
    // For the bar values the bar must divide evenly and beat and step must both be 0. Bar 4
    // launches for kQuantizeBars4 but not for kQuantizeBars8, and for kQuantizeBar both 3.1.0 and
    // 3.0.1 are refused, being one beat and one step late.
    for (const auto& c : cases) {
        EXPECT_EQ(isLaunchPoint(c.mTick, c.mQuantization), c.mLaunch)
            << c.mQuantization << " " << c.mTick.mBar << "." << c.mTick.mBeat << "." << c.mTick.mTick;
    }
    // A document whose default is "default" too launches on bars rather than failing.
    VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    // The start of a bar launches and the next beat does not, which tells the bar fallback apart
    // from a quarter.
    EXPECT_TRUE(isLaunchPoint(tick(5, 0, 0), kQuantizeDefault));
    EXPECT_FALSE(isLaunchPoint(tick(5, 1, 0), kQuantizeDefault));
}

TEST_F(TrackSequencerTest, ALaunchStartsAtTheFirstLaunchPointOfItsQuantization) {
    const struct {
        int32 mQuantization;
        BeatTime mLaunchAt;
    } cases[] = {
        {kQuantizeSixteenth, beats(3, 4)}, {kQuantizeEighth, beats(1)}, {kQuantizeQuarter, beats(1)},
        {kQuantizeHalf, beats(2)},         {kQuantizeBar, beats(4)},    {kQuantizeBars2, beats(8)},
        {kQuantizeBars4, beats(16)},
    };
    // Starting at 0.625 beats puts the request between two sixteenths, so no case can launch on
    // frame 0. From there the next sixteenth is 0.75, but the next eighth is already beat 1, the
    // same as the next quarter.
    const std::vector<BeatTime>& positions = positionsFrom(beats(5, 8));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mQuantization);
        Rig fresh(beats(5, 8));
        ClipShape shape;
        shape.mSettings.mLaunchQuantization = c.mQuantization;
        TestClip clip(true, 0, shape, {});
        // 800 blocks are 409600 frames and reach about beat 17.7, just past the four-bar point at
        // 16. An eight-bar case would launch at beat 32 and need a longer run.
        fresh.run(800, [&](int32 b) {
            if (b == 0)
                fresh.mSequencer.createLaunchClipAction(clip.node());
        });
        // An ASSERT, because the lines below index mCommands[0]. The single entry also shows that
        // nothing else is emitted up to the end of the run.
        ASSERT_EQ(fresh.kinds(), std::vector<int32>{engine::ClipEvent::kStart});
        EXPECT_EQ(fresh.mCommands[0].mFrame, firstFrameReaching(positions, c.mLaunchAt));
        EXPECT_EQ(fresh.mCommands[0].mRecord.mPosition, c.mLaunchAt);
        // mPosition is the launch on the transport, mTimelinePosition the place inside the clip,
        // here its beginning whatever the launch point.
        EXPECT_EQ(fresh.mCommands[0].mRecord.mTimelinePosition, 0);
        EXPECT_EQ(fresh.mCommands[0].mRecord.mNode, clip.node());
        EXPECT_EQ(fresh.mSequencer.mode(), TrackSequencerProcessor::kLauncherClip);
        EXPECT_EQ(fresh.mSequencer.launchPosition(), c.mLaunchAt);
    }
}

TEST_F(TrackSequencerTest, QuantizationOffLaunchesAtTheStartOfTheNextBlock) {
    Rig rig(beats(5, 8));
    ClipShape shape;
    shape.mSettings.mLaunchQuantization = kQuantizeOff;
    TestClip clip(true, 0, shape, {});
    rig.run(3, [&](int32 b) {
        if (b == 1)
            rig.mSequencer.createLaunchClipAction(clip.node());
    });
    ASSERT_EQ(rig.kinds(), std::vector<int32>{engine::ClipEvent::kStart});
    // The request is made ahead of processing block 1, so the start falls on that block's first
    // frame, 512, although no beat or step lies there.
    EXPECT_EQ(rig.mCommands[0].mFrame, kBlock);
}

TEST_F(TrackSequencerTest, AFollowActionOfAClipWithoutLoopFiresAtItsPlayStop) {
    for (const int32 code : {0, 3}) {
        SCOPED_TRACE(code);
        Rig fresh;
        ClipShape shape;
        shape.mLoop = false;
        shape.mPlayStop = beats(1, 2);
        shape.mSettings.mLaunchQuantization = kQuantizeOff;
        shape.mSettings.mFollowAction = code;
        shape.mSettings.mFollowActionDelay = 4.0; // longer than the clip: its play stop wins
        TestClip first(true, 0, shape, {});
        TestClip second(true, 0, shape, {});
        fresh.mHost.mFirst = first.node();
        fresh.mHost.mSecond = second.node();
        // 60 blocks reach 1.28 beats, enough for the first clip to end at 0.5 and a following
        // second clip to end at 1.
        fresh.run(60, [&](int32 b) {
            if (b == 0)
                fresh.mSequencer.createLaunchClipAction(first.node());
        });
        // Half a beat is about frame 12000, inside block 23. The stop must carry that frame and
        // not the edge of a block.
        const int64 due = firstFrameReaching(positionsFrom(0), beats(1, 2));
        if (code == 0) {
            ASSERT_EQ(fresh.kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop}));
            EXPECT_EQ(fresh.mCommands[1].mFrame, due);
            EXPECT_EQ(fresh.mSequencer.mode(), TrackSequencerProcessor::kStopped);
            ASSERT_FALSE(fresh.mHost.mRing.empty());
            // After the stop the last launcher event names no clip.
            EXPECT_EQ(fresh.mHost.mRing.back(), (std::pair<int32, ClipEventNode*>{4, nullptr}));
        } else {
            // "play_next": the first clip is followed by the second, which has no next and stops the track.
            ASSERT_EQ(fresh.kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop,
                                                         engine::ClipEvent::kStart, engine::ClipEvent::kStop}));
            EXPECT_EQ(fresh.mCommands[1].mFrame, due);
            // The stop and the next start share one frame, so there is no gap between the clips.
            // The second clip then plays its own half beat, which puts its stop at beat 1.
            EXPECT_EQ(fresh.mCommands[2].mFrame, due);
            EXPECT_EQ(fresh.mCommands[2].mRecord.mNode, second.node());
            EXPECT_EQ(fresh.mCommands[3].mFrame, firstFrameReaching(positionsFrom(0), beats(1)));
            EXPECT_EQ(fresh.mSequencer.mode(), TrackSequencerProcessor::kStopped);
        }
    }
}

TEST_F(TrackSequencerTest, TheFollowActionDelayAgainstTheClipsLoopAndPlayStop) {
    const struct {
        const char* mName;
        bool mLoop;
        BeatTime mPlayStop;
        double mDelay;
        BeatTime mFiresAt; // -1: never armed
    } cases[] = {
        {"looped, no delay: never", true, beats(1), 0.0, -1},
        {"looped: after the delay", true, beats(1), 1.5, beats(3, 2)},
        {"no loop, a delay within the clip", false, beats(1), 0.25, beats(1, 4)},
        {"no loop, no delay: at the play stop", false, beats(1), 0.0, beats(1)},
        {"no loop, a delay past the clip: at the play stop", false, beats(1, 2), 4.0, beats(1, 2)},
        {"a clip shorter than a quarter beat waits a quarter beat", false, beats(1, 8), 0.0, beats(1, 4)},
    };
    // A looped clip has only its delay to go by, and a delay of 0 leaves the action unarmed.
    // Without a loop the action fires at the delay or the play stop, whichever comes first, with 0
    // standing for the play stop, but not before a quarter beat: a play stop of 1/8 with no delay
    // gives 1/4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mName);
        Rig fresh;
        ClipShape shape;
        shape.mLoop = c.mLoop;
        shape.mPlayStop = c.mPlayStop;
        shape.mSettings.mLaunchQuantization = kQuantizeOff;
        shape.mSettings.mFollowAction = kFollowStop;
        shape.mSettings.mFollowActionDelay = c.mDelay;
        TestClip clip(true, 0, shape, {});
        // 300 blocks are 6.4 beats, far beyond the longest expected wait of 1.5, so a lone start
        // at the end means the action did not fire.
        fresh.run(300, [&](int32 b) {
            if (b == 0)
                fresh.mSequencer.createLaunchClipAction(clip.node());
        });
        if (c.mFiresAt < 0) {
            EXPECT_EQ(fresh.kinds(), std::vector<int32>{engine::ClipEvent::kStart});
            // Rules out an action that is armed but merely due after the run.
            EXPECT_FALSE(fresh.mSequencer.followAction().mArmed);
            continue;
        }
        ASSERT_EQ(fresh.kinds(), (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop}));
        EXPECT_EQ(fresh.mCommands[1].mFrame, firstFrameReaching(positionsFrom(0), c.mFiresAt));
    }
}

TEST_F(TrackSequencerTest, TheLauncherStatusShowsThePlayingClipAndTheFollowActionsCountdown) {
    Rig rig(beats(5, 8));
    ClipShape shape;
    shape.mSettings.mLaunchQuantization = kQuantizeQuarter;
    shape.mSettings.mFollowAction = kFollowStop;
    shape.mSettings.mFollowActionDelay = 2.0;
    TestClip clip(true, 0, shape, {});
    // Launched at beat 1; the status after each block.
    std::vector<TrackSequencerHost::LauncherStatus> statuses;
    statuses.reserve(400);
    rig.run(300, [&](int32 b) {
        if (b == 0)
            rig.mSequencer.createLaunchClipAction(clip.node());
        // At this point block b has not been processed, so mStatus is still that of block b - 1.
        // Nothing is taken at b == 0, which makes statuses[i] the status of block i.
        if (b > 0)
            statuses.push_back(rig.mHost.mStatus);
    });
    // Block b's status is read before block b + 1 runs; the block ending after frame n shows the countdown there.
    const std::vector<BeatTime>& positions = positionsFrom(beats(5, 8));
    const int64 launch = firstFrameReaching(positions, beats(1));
    const int64 fire = firstFrameReaching(positions, beats(3));
    bool sawCountdown = false;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const int64 blockEnd = static_cast<int64>(i + 1) * kBlock; // the end of the block the status is from
        const TrackSequencerHost::LauncherStatus& s = statuses[i];
        // blockEnd is one past the block's last frame, so a launch exactly on it belongs to the
        // next block. The launch is near frame 9000: block 16 ends at 8704 and still reports 0,
        // block 17 ends at 9216 and reports 1.
        if (blockEnd <= launch) {
            EXPECT_EQ(s.mState, 0) << i;
            EXPECT_FALSE(s.mFollowPending) << i;
        } else if (blockEnd <= fire) {
            EXPECT_EQ(s.mState, 1) << i;
            EXPECT_EQ(s.mStart, beats(1)) << i;
            EXPECT_TRUE(s.mFollowPending) << i;
            // The beats still to go from the end of the block to the follow action.
            EXPECT_NEAR(static_cast<double>(s.mRemaining), static_cast<double>(beats(3) - positions[blockEnd]), 2.0)
                << i;
            sawCountdown = true;
        } else {
            EXPECT_EQ(s.mState, 0) << i;
            EXPECT_FALSE(s.mFollowPending) << i;
            EXPECT_EQ(s.mRemaining, 0) << i;
        }
    }
    // Without this the test would pass the countdown checks even if no block had ever entered the
    // middle branch.
    EXPECT_TRUE(sawCountdown);
}

TEST_F(TrackSequencerTest, ALaunchModeThatContinuesStartsTheNewClipAtThePlayingClipsPhase) {
    // A plays its four-beat loop from beat 1 (a quarter launch); B is requested at 2.3 beats.
    const struct {
        const char* mName;
        int32 mMode;
        int32 mQuantization;
        bool mAtTick;    // B starts on the quarter at beat 3, else at the start of the next block
        BeatTime mPhase; // B's start inside the clip at beat 3 (on a tick)
    } cases[] = {
        {"play with quantization: from its start", kPlayWithQuantization, kQuantizeQuarter, true, 0},
        {"continue with quantization: where A is", kContinueWithQuantization, kQuantizeQuarter, true, beats(2)},
        {"continue immediately: where A is, now", kContinueImmediately, kQuantizeBar, false, 0},
    };
    const std::vector<BeatTime>& positions = positionsFrom(beats(5, 8));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mName);
        Rig fresh(beats(5, 8));
        ClipShape a;
        a.mSettings.mLaunchQuantization = kQuantizeQuarter;
        // B is a copy of A, so the two differ only in quantization and launch mode. It is the mode
        // of the clip being launched that decides whether it continues.
        ClipShape b = a;
        b.mSettings.mLaunchQuantization = c.mQuantization;
        b.mSettings.mLaunchMode = c.mMode;
        TestClip first(true, 0, a, {});
        TestClip second(true, 0, b, {});
        // 2.3 beats lie near frame 40200, in block 78, so the request goes in before block 79,
        // which starts at frame 40448.
        const int64 request = firstFrameReaching(positions, beats(23, 10)) / kBlock + 1; // the block after 2.3
        // The 60 further blocks carry the run to about beat 3.6. That is past the quarter at 3 but
        // short of the bar at 4, so the immediate case cannot pass by waiting for its
        // kQuantizeBar.
        fresh.run(static_cast<int32>(request) + 60, [&](int32 block) {
            if (block == 0)
                fresh.mSequencer.createLaunchClipAction(first.node());
            if (block == request)
                fresh.mSequencer.createLaunchClipAction(second.node());
        });
        ASSERT_EQ(fresh.kinds(),
                  (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop, engine::ClipEvent::kStart}));
        EXPECT_EQ(fresh.mCommands[0].mFrame, firstFrameReaching(positions, beats(1)));
        // In the immediate case the switch is at frame 40448, beat 2.31, and A has played 1.31
        // beats since its launch at 1. With quantization it is at beat 3, two beats into A. Both
        // stay below the four-beat loop, so the phase needs no wrapping.
        const int64 switchFrame = c.mAtTick ? firstFrameReaching(positions, beats(3)) : request * kBlock;
        EXPECT_EQ(fresh.mCommands[1].mFrame, switchFrame);
        EXPECT_EQ(fresh.mCommands[2].mFrame, switchFrame);
        EXPECT_EQ(fresh.mCommands[2].mRecord.mNode, second.node());
        // Continuing immediately: the beats A has played since its launch, at the block's start.
        const BeatTime phase = c.mAtTick ? c.mPhase : positions[static_cast<std::size_t>(switchFrame)] - beats(1);
        EXPECT_EQ(fresh.mCommands[2].mRecord.mTimelinePosition, phase);
    }
}

TEST_F(TrackSequencerTest, AJumpInsideThePlayingArrangementStopsAndStartsItAtTheJumpFrame) {
    Rig rig;
    rig.mSequencer.setInitialState(TrackSequencerProcessor::kArrangement, nullptr);
    // Lives outside the loop because the sequencer is given its address. It is filled anew from
    // the transport in each block, so the jump fields are set for block 2 alone.
    TransportBlockState jumped;
    for (int32 b = 0; b < 3; ++b) {
        engine::ProcessContext& context = rig.mTransport.block(kBlock);
        jumped = rig.mTransport.state();
        if (b == 2) {
            jumped.mJumped = true;
            jumped.mJumpFrame = 100;
            jumped.mJumpFromPosition = beats(3);
            jumped.mJumpToPosition = beats(1);
            // Comes after the jump fields are written and before the sequencer gets the state.
            jumped.settle();
        }
        rig.mSequencer.setTransport(&jumped);
        engine::test::runRealtime([&] { rig.mSequencer.process(context); });
        collectCommands(rig.mSequencer.output(), rig.mTransport.blockStart(), rig.mCommands);
    }
    // The arrangement starts with the transport, then the jump stops it and starts it again at the jump frame.
    ASSERT_EQ(rig.kinds(),
              (std::vector<int32>{engine::ClipEvent::kStartArrangement, engine::ClipEvent::kStopArrangement,
                                  engine::ClipEvent::kStartArrangement}));
    // Frame 1124: mJumpFrame counts from the start of block 2, not from the start of the run.
    EXPECT_EQ(rig.mCommands[1].mFrame, 2 * kBlock + 100);
    // The stop carries the position the jump leaves and the start the one it lands on, though both
    // have the same frame. For the arrangement mTimelinePosition is the transport position itself.
    EXPECT_EQ(rig.mCommands[1].mRecord.mPosition, beats(3));
    EXPECT_EQ(rig.mCommands[2].mFrame, 2 * kBlock + 100);
    EXPECT_EQ(rig.mCommands[2].mRecord.mPosition, beats(1));
    EXPECT_EQ(rig.mCommands[2].mRecord.mTimelinePosition, beats(1));
}

TEST_F(TrackSequencerTest, ATracksSequencersReadATransportHandedInPlaceOfTheLastInThatVeryBlock) {
    // The same state object each block but one: the jump is only in the object handed in for block 3, and the one
    // handed back after it has none, so each hand-over must be read in its own block.
    TestTransport transport;
    TestHost host;
    TrackSequencers sequencers(host, 48000.0F, kBlock, 0, true, false);
    std::vector<Played<engine::ClipEvent>> commands;
    TransportBlockState steady;
    TransportBlockState jumped;
    for (int32 b = 0; b < 6; ++b) {
        engine::ProcessContext& context = transport.block(kBlock);
        // Both objects are refreshed in every block, so apart from the jump they describe the same
        // moment, and block 3 differs only in which address is passed.
        steady = transport.state();
        jumped = steady;
        jumped.mJumped = true;
        jumped.mJumpFrame = 10;
        jumped.mJumpFromPosition = beats(2);
        jumped.mJumpToPosition = beats(1);
        jumped.settle();
        engine::test::runRealtime([&] { sequencers.processSequencers(context, b == 3 ? &jumped : &steady); });
        collectCommands(sequencers.trackSequencer().output(), transport.blockStart(), commands);
    }
    std::vector<int32> kinds;
    for (const auto& c : commands)
        kinds.push_back(c.mRecord.mKind);
    // One start, then a single stop and start. A holder still reading the jumped object in block 4
    // would add another pair, and one reading the steady object in block 3 would leave just the
    // first start.
    ASSERT_EQ(kinds, (std::vector<int32>{engine::ClipEvent::kStartArrangement, engine::ClipEvent::kStopArrangement,
                                         engine::ClipEvent::kStartArrangement}));
    EXPECT_EQ(commands[1].mFrame, 3 * kBlock + 10);
    EXPECT_EQ(commands[2].mFrame, 3 * kBlock + 10);
}

TEST_F(TrackSequencerTest, AHeldRestGivesWayToEveryRequestThatGivesTheBlockWorkAndComesBackAfterIt) {
    ClipShape shape;
    shape.mSettings.mLaunchQuantization = kQuantizeOff;
    TestClip clip(true, 0, shape, {});
    struct Case {
        const char* mName;
        std::function<void(TrackSequencerProcessor&)> mRequest;
        std::vector<int32> mKinds; // what the block after the request emits
    };
    const Case cases[] = {
        {"a launch", [&](TrackSequencerProcessor& s) { s.createLaunchClipAction(clip.node()); }, {ClipEvent::kStart}},
        {"a launch cancelled before the block",
         [&](TrackSequencerProcessor& s) {
             s.createLaunchClipAction(clip.node());
             s.cancelPendingAction();
         },
         {}},
        {"a resync", [](TrackSequencerProcessor& s) { s.requestResync(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        Rig rig;
        rig.run(3, [&](int32) {});
        // The block is taken first so that the rest check, the request and process() all work on
        // the same context.
        engine::ProcessContext* context = &rig.mTransport.block(kBlock);
        ASSERT_TRUE(rig.mSequencer.blockChangesNothing(*context)) << "a stopped track with nothing to do rests";
        c.mRequest(rig.mSequencer);
        // Holds for the cancelled launch as well: a request ends the rest even if nothing remains
        // to be done, and it takes a processed block to settle it.
        EXPECT_FALSE(rig.mSequencer.blockChangesNothing(*context));
        engine::test::runRealtime([&] { rig.mSequencer.process(*context); });
        collectCommands(rig.mSequencer.output(), rig.mTransport.blockStart(), rig.mCommands);
        // The list includes the three blocks before the request, so it also shows that the stopped
        // track emitted nothing in them.
        EXPECT_EQ(rig.kinds(), c.mKinds);
        if (c.mKinds.empty()) {
            // A request the block settles without a command: the next block rests again.
            context = &rig.mTransport.block(kBlock);
            EXPECT_TRUE(rig.mSequencer.blockChangesNothing(*context));
        }
    }
}

TEST_F(TrackSequencerTest, ARequestThroughTheTracksSequencersEndsTheirHeldRestInTheNextBlock) {
    // The holder keeps the processors' "nothing to do" between blocks; every request must end it, or the block
    // that should act on the request is skipped.
    ClipShape shape;
    shape.mSettings.mLaunchQuantization = kQuantizeOff;
    TestClip clip(true, 0, shape, {});
    struct Case {
        const char* mName;
        bool mArrangementActive;
        std::function<void(TrackSequencers&)> mRequest;
        std::vector<int32> mKinds; // what the blocks after the request emit
    };
    const Case cases[] = {
        {"a launch", false, [&](TrackSequencers& s) { s.launchClip(clip.node()); }, {ClipEvent::kStart}},
        {"a resync of the playing arrangement", true, [](TrackSequencers& s) { s.requestResync(); },
         {ClipEvent::kStopArrangement, ClipEvent::kStartArrangement}},
        {"a launcher clip set as the state to start in", false,
         [&](TrackSequencers& s) { s.setInitialState(TrackSequencerProcessor::kLauncherClip, clip.node()); },
         {ClipEvent::kStart}},
        {"the arrangement launched", false, [](TrackSequencers& s) { s.launchArrangement(); },
         {ClipEvent::kStartArrangement, ClipEvent::kArrangementTakenOver}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        TestTransport transport;
        TestHost host;
        TrackSequencers sequencers(host, 48000.0F, kBlock, 0, c.mArrangementActive, false);
        std::vector<Played<engine::ClipEvent>> commands;
        // Unlike in Rig, the transport's state is handed over with every block, and the holder
        // decides by itself whether its processors need to run.
        const auto run = [&](int32 blocks) {
            for (int32 b = 0; b < blocks; ++b) {
                engine::ProcessContext& context = transport.block(kBlock);
                context.mSecondaryPositionTable = context.mPositionTable;
                engine::test::runRealtime([&] { sequencers.processSequencers(context, &transport.state()); });
                collectCommands(sequencers.trackSequencer().output(), transport.blockStart(), commands);
            }
        };
        run(4);
        ASSERT_TRUE(sequencers.outputsQuiet()) << "the track rests before the request";
        // Drops the kStartArrangement that the case with an active arrangement emits in its first
        // blocks, so that only the answer to the request is compared.
        commands.clear();
        c.mRequest(sequencers);
        run(800); // past the next bar, where a quantized launch lands
        std::vector<int32> kinds;
        for (const auto& played : commands)
            kinds.push_back(played.mRecord.mKind);
        EXPECT_EQ(kinds, c.mKinds);
    }
}

TEST_F(TrackSequencerTest, StoppingTheTransportStopsTheClipOnceAndStartingAgainResumesIt) {
    Rig rig;
    ClipShape shape;
    shape.mSettings.mLaunchQuantization = kQuantizeOff;
    TestClip clip(true, 0, shape, {});
    // The transport's state changes take effect from the next block on.
    rig.run(6, [&](int32 b) {
        // The clip launches at position 0 in block 0. Stop and start are each called with their
        // block already prepared, so blocks 3 and 4 are the stopped ones.
        if (b == 0)
            rig.mSequencer.createLaunchClipAction(clip.node());
        if (b == 2)
            rig.mTransport.stop();
        if (b == 4)
            rig.mTransport.start();
    });
    ASSERT_EQ(rig.kinds(),
              (std::vector<int32>{engine::ClipEvent::kStart, engine::ClipEvent::kStop, engine::ClipEvent::kStart}));
    // One stop at frame 1536 and no second one for block 4, which is stopped too.
    EXPECT_EQ(rig.mCommands[1].mFrame, 3 * kBlock);
    // Resumed from the new play position: the launch position (0) lies behind it.
    EXPECT_EQ(rig.mCommands[2].mFrame, 5 * kBlock);
    // Frame 2560 is about 0.107 beats. The clip picks up that far in, as if it had run on since
    // its launch at 0, and does not begin again.
    EXPECT_EQ(rig.mCommands[2].mRecord.mTimelinePosition, positionsFrom(0)[5 * kBlock]);
    // The stop and the resume balance out, leaving one clip counted and not two.
    EXPECT_EQ(rig.mSequencer.playingCount(), 1);
}

TEST(TrackLaneSequencerTest, ForwardsOnlyThePlaybackKindsAndAttachesTheArrangementLane) {
    TrackLaneSequencerProcessor lane;
    auto arrangement = makeTimeline<ClipEventTimelineNode>();
    lane.setArrangementLane(arrangement.get());
    VoicePort input(engine::kClipEventCode);
    lane.input().connect(input.port());
    for (int32 kind = 0; kind <= 13; ++kind) {
        engine::ClipEvent e;
        e.mKind = kind;
        // Event times carry eight fractional bits, so kind k sits on frame k. Every event gets a
        // frame of its own, and all 14 fit into the block of 256.
        e.mTime = kind << 8;
        e.mLeadIn = beats(1);
        input.push(e);
    }
    TestClock clock;
    engine::ProcessContext& c = clock.block(256);
    engine::test::runRealtime([&] { lane.process(c); });
    std::vector<Played<engine::ClipEvent>> out;
    collectCommands(lane.output(), 0, out);
    ASSERT_EQ(out.size(), 5u);
    // Kinds 0 and 1 pass unchanged. 5, 6 and 8 pass as arrangement commands, and the other nine
    // are dropped.
    const int32 expected[] = {0, 1, 5, 6, 8};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].mRecord.mKind, expected[i]);
        EXPECT_EQ(out[i].mFrame, expected[i]);
        // Hides the timeline of the same name inside this loop. Arrangement commands are marked as
        // such and lose the lead-in of one beat that was pushed with them, while clip commands
        // keep it.
        const bool arrangement = expected[i] >= 5;
        EXPECT_EQ(out[i].mRecord.mArrangement, arrangement);
        EXPECT_EQ(out[i].mRecord.mLeadIn, arrangement ? 0 : beats(1));
    }
    // Here the name means the timeline again. out[2] is kind 5, the first arrangement command, and
    // the node it carries is the lane set at the top, since none was pushed with the event.
    EXPECT_EQ(out[2].mRecord.mNode, arrangement.get());
}

/// The track's sequencer processors in their order: track sequencer, track lane, clip sequencer, note lane.
TEST_F(TrackSequencerTest, ALaunchedNoteClipPlaysItsNotesThroughTheLaneChainAtTheLaunchPoint) {
    Rig rig(beats(5, 8));
    TrackLaneSequencerProcessor lane;
    ClipSequencerProcessor clips;
    NoteLaneSequencerChain chain(48000.0f, kBlock);
    giveNotePlayers(chain);
    // Each processor reads the output of the one before it, so the connections have to match the
    // order of the process() calls below.
    lane.input().connect(&rig.mSequencer.output());
    clips.input().connect(&lane.output());
    chain.connectInput(0, &clips.output());
    chain.setTransport(&rig.mTransport.state());
    ClipShape shape;
    shape.mLoopLength = beats(1);
    shape.mSettings.mLaunchQuantization = kQuantizeBar;
    // The note sounds for the first half of a one-beat loop, so every pass yields one note-on and
    // one note-off.
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60), noteOff(beats(1, 2), 0, 60)});
    std::vector<Played<engine::NoteEvent>> notes;
    for (int32 b = 0; b < 230; ++b) {
        engine::ProcessContext& c = rig.mTransport.block(kBlock);
        if (b == 0)
            rig.mSequencer.createLaunchClipAction(clip.node());
        // Running all four in the order of their connections lets a launch command become a note
        // within one block. That is what allows the exact frames checked below.
        engine::test::runRealtime([&] {
            rig.mSequencer.process(c);
            lane.process(c);
            clips.process(c);
            chain.process(c);
        });
        collectNotes(chain.noteOutport(), rig.mTransport.blockStart(), notes);
    }
    // 230 blocks reach 5.53 beats: the clip starts at beat 4 and loops once at beat 5.
    const std::vector<BeatTime>& positions = positionsFrom(beats(5, 8));
    // The last note-off, at beat 5.5, is near frame 117000, and 230 blocks end at 117760. Two
    // blocks fewer would miss it, and a much longer run would add notes from the next pass at beat
    // 6.
    ASSERT_EQ(notes.size(), 4u);
    const BeatTime at[] = {beats(4), beats(9, 2), beats(5), beats(11, 2)};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].mFrame, firstFrameReaching(positions, at[i])) << i;
        EXPECT_EQ(notes[i].mRecord.getEventType(), i % 2 == 0 ? engine::NOTE_ON : engine::NOTE_OFF) << i;
    }
}

} // namespace
} // namespace vnl::core::test
