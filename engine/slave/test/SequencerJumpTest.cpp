// The position-jump flag: the transport publishes it in the block's context with the jump's frame, and the
// sequencer base ends the events it plays when it sees it (without moving its position), while a sequencer with
// nothing playing goes on as before.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::invokeRealtime;

/// A sequencer that plays nothing by itself but can be given playing events, and records what its hooks see.
class HoldingSequencer final : public EventSequencerProcessorImpl<HoldingSequencer, engine::AutomationEvent<bool>> {
public:
    HoldingSequencer() : EventSequencerProcessorImpl(engine::kBoolAutomationEventCode) {}

    struct Ended {
        EventTime mTime;
        int32 mId;
        bool mStopping;
    };

    void emitEventValue(EventTime, const EventNode&) {}
    void emitInitialValue(EventTime, bool) {}
    void emitStopValue(EventTime) {}
    void playSpan(EventTime from, EventTime to) { playRange(from, to); }
    bool acceptsEvaluate() const noexcept { return false; }
    void updatePlayingEvent(PlayingEvent&) {}
    void endPlayingEvents(EventTime time, const int32* ids, int32 count) {
        for (int32 i = 0; i < count; ++i) {
            if (mEndedCount < kRecordCapacity)
                mEnded[mEndedCount++] = {time, ids[i], isStopping()};
        }
        mPlayingCount = 0;
        recomputeFirstEnding();
    }

    /// Makes `event` a playing event with id `id` (as a clip sequencer does when it starts one).
    void hold(EventNode* event, int32 id) {
        PlayingEvent& playing = mPlaying[mPlayingCount++];
        playing.mEvent = event;
        playing.mId = id;
        playing.mEnd = event->end();
        recomputeFirstEnding();
    }
    int32 playingCount() const noexcept { return mPlayingCount; }

    static constexpr int32 kRecordCapacity = 8;
    Ended mEnded[kRecordCapacity] = {};
    int32 mEndedCount = 0;
};

TEST(SequencerJump, TheJumpFlagEndsPlayingEventsAtTimeZeroAndKeepsThePosition) {
    auto timeline = makeTimeline<BoolAutomationEventTimelineNode>();
    auto* event = new EventNode(nullptr, beats(1), beats(8));
    append(*timeline, event);
    CommandPort commands;
    HoldingSequencer sequencer;
    sequencer.input().connect(commands.port());
    TestClock clock;

    commands.start(0, timeline.get(), beats(1));
    invokeRealtime(sequencer.getProcessCallback(), clock.block(128));
    commands.clear();
    sequencer.hold(event, 7);
    sequencer.hold(event, 9);

    // A block without a jump leaves them sounding.
    invokeRealtime(sequencer.getProcessCallback(), clock.block(128));
    EXPECT_EQ(sequencer.mEndedCount, 0);
    EXPECT_EQ(sequencer.playingCount(), 2);
    const BeatTime before = sequencer.position();

    engine::ProcessContext& jumped = clock.block(128);
    jumped.mPositionJumped = true;
    jumped.mJumpFrame = 40;
    invokeRealtime(sequencer.getProcessCallback(), jumped);
    ASSERT_EQ(sequencer.mEndedCount, 2);
    EXPECT_EQ(sequencer.mEnded[0].mId, 7);
    EXPECT_EQ(sequencer.mEnded[1].mId, 9);
    for (int32 i = 0; i < 2; ++i) {
        EXPECT_EQ(sequencer.mEnded[i].mTime, 0);
        EXPECT_TRUE(sequencer.mEnded[i].mStopping);
    }
    EXPECT_FALSE(sequencer.isStopping());
    EXPECT_TRUE(sequencer.isPlaying());
    EXPECT_EQ(sequencer.position(), before + jumped.mBlockSpan);
}

TEST(SequencerJump, AnAutomationSequencerGoesOnThroughAJump) {
    // Automation sequencers hold no playing events, so the flag must not reach their illegal-state hooks.
    auto timeline = makeTimeline<BoolAutomationEventTimelineNode>();
    append(*timeline, new BoolValueEventNode(nullptr, 0, true));
    append(*timeline, new BoolValueEventNode(nullptr, beats(1, 2), false));
    CommandPort commands;
    BoolAutomationEventSequencerProcessor sequencer;
    sequencer.input().connect(commands.port());
    TestClock clock;
    commands.start(0, timeline.get());
    std::vector<Played<engine::AutomationEvent<bool>>> played;
    for (int b = 0; b < 4; ++b) {
        engine::ProcessContext& context = clock.block(128);
        context.mPositionJumped = b == 1;
        context.mJumpFrame = b == 1 ? 0 : -1;
        invokeRealtime(sequencer.getProcessCallback(), context);
        collect<engine::AutomationEvent<bool>>(sequencer, clock.blockStart(), played);
        commands.clear();
    }
    // 120 bpm at 48 kHz: half a beat is 12000 frames, far beyond these blocks: only the start value.
    ASSERT_EQ(played.size(), 1U);
    EXPECT_TRUE(played[0].mRecord.mValue);
    EXPECT_TRUE(sequencer.isPlaying());
}

TEST(SequencerJump, TheTransportPublishesTheJumpAndItsFrameForOneBlock) {
    Lifetimes lifetimes;
    SmartPtr<TestComponent> owner{new TestComponent(&lifetimes)};
    TestWorld world;
    engine::ProcessContext document;
    world.mContext.setFrames(128);
    world.mContext.setSampleRate(48000.0);
    TransportNode node(owner.get(), 48000.0, {});
    std::vector<std::pair<bool, int32>> seen;
    seen.reserve(8); // filled on the real-time thread
    auto run = [&](int blocks, bool start) {
        world.runBlocks(1, [&] {
            for (int i = 0; i < blocks; ++i) {
                if (start && i == 0)
                    node.onDeviceStart();
                node.prepareBlock(world.mContext, 0);
                node.processBlock(world.mContext, document, 0);
                node.refreshTimeSignatureAndGrid(document);
                node.finishBlock(document);
                seen.emplace_back(document.mPositionJumped, document.mJumpFrame);
            }
        });
    };
    node.setHostTempo(120.0);
    run(1, false);
    run(2, true);
    seen.clear();
    engine::Arguments* queued = engine::Arguments::ofDouble(16.0);
    queued->pushBool(false);
    node.setArguments(22, queued);
    delete queued;
    run(2, false);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_TRUE(seen[0].first);
    EXPECT_EQ(seen[0].second, 0);
    EXPECT_FALSE(seen[1].first);
    EXPECT_EQ(seen[1].second, -1);
    world.tick();
}

} // namespace
} // namespace vnl::core::test
