// The track's automation lanes processor on its own, fed with hand-made clip and arrangement commands: while the
// arrangement plays, its automation plays through the absolute layer and an arrangement clip's start starts only
// the relative layers of a decimal lane; once the arrangement stops, the clip's absolute layer starts at the next
// block start from the clip's position; a stop for one playback slot keeps the clip while the other slot plays,
// but a clip is held no longer than a slot plays it (it may go away after its last stop); an
// evaluate command while stopped sets the arrangement's value; a relative layer's point changes the parameter at
// its own frame, a decimal parameter's and a MIDI parameter's alike. Every block runs on a real-time thread with the
// allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/MidiParameterAtom.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/AutomationLanesProcessor.h"
#include "engine/slave/model/track/MidiParameterContainer.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/track/TypedChildren.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::ClipEvent;
using engine::test::runRealtime;

constexpr int32 kBlock = 64;
/// An exact tempo: 1/64 beat per frame, one beat per block.
constexpr BeatTime kBeatsPerFrame = (BeatTime{1} << 32) / 64;
constexpr double kTempo = kMixRate * 60.0 / 64.0;

/// A track whose strip volume (or, given its kind, a MIDI parameter with controller 7) has a lane: the arrangement
/// holds it at 0.5; a clip automates it (absolute: 0.2 at its beat 0 rising to 0.6 at beat 4; additive: 0.1
/// throughout).
struct LanesWorld {
    explicit LanesWorld(MidiParameterType* midiKind = nullptr) : clip(true, 0, loopless(), {}) {
        ensureModules();
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->ChannelBase::setFilterNoteChannel(-1);
        track->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        track->getMixer()->getVolume()->ValueAtomBase::setAllowAutomation(true);
        if (midiKind != nullptr) {
            storeMember(track->getMidiParameterContainerRelationship(), make<MidiParameterContainer>().get());
            midi = make<MidiParameterAtom>();
            midi->MidiParameterAtomBase::setMidiValueType(midiKind);
            midi->MidiParameterAtomBase::setTypeParameter(7);
            midi->ValueAtomBase::setAllowAutomation(true);
        }
        node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
        events = make<FloatAutomationEventTimeline>();
        point = make<DecimalValueEvent>();
        point->setTime(0.0);
        point->DecimalValueEventBase::setValue(0.5);
        events->insertEvent(point.get(), 0);
        timeline = make<ArrangementAutomationTimeline>();
        timeline->setAutomationEventTimeline(events.get());
        lane = make<PermanentAutomationLane>();
        lane->PermanentAutomationLaneBase::setIsEnabled(true);
        world.change([&] {
            if (midi)
                track->getMidiParameterContainer()->insertParameter(midi.get(), 0);
            track->insertAutomationLane(lane.get(), 0);
            lane->setValueAtom(midi ? static_cast<ValueAtom*>(midi.get()) : track->getMixer()->getVolume());
            lane->setArrangementTrackAutomationTimeline(timeline.get());
        });
        world.runBlocks(0);
        world.mManager.applyBatches();
        addClipAutomation(clip, &target(), ClipContentTimelineNode::kAbsoluteList, {{0, 0.2}, {clipBeats(4), 0.6}});
        addClipAutomation(clip, &target(), ClipContentTimelineNode::kAdditiveList, {{0, 0.1}});
    }
    ~LanesWorld() {
        world.tick();
        lane = nullptr;
        midi = nullptr;
        timeline = nullptr;
        events = nullptr;
        point = nullptr;
        track = nullptr;
        world.tick();
        delete node;
    }
    static ClipShape loopless() {
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = clipBeats(16);
        shape.mPlayStop = clipBeats(16);
        return shape;
    }
    AutomationLaneNode& laneNode() const {
        return **typedChildren<AutomationLaneNode>(node->automationLanes()).begin();
    }
    const AutomationLaneChain& chain() const { return *laneNode().chain(); }
    DecimalValueAtomNode& volume() const {
        return *dynamic_cast<DecimalValueAtomNode*>(track->getMixer()->getVolume()->getNode());
    }
    /// The parameter the lane drives.
    EngineObjectNode& target() const { return midi ? *midi->getNode() : *track->getMixer()->getVolume()->getNode(); }
    /// The target's range: pitch bend is bipolar, the other MIDI parameters unipolar.
    std::pair<double, double> range() const {
        if (!midi)
            return {volume().min(), volume().upper()};
        return {dynamic_cast<MidiParameterAtomNode&>(target()).kind() == MidiParameterAtomNode::kPitchBend ? -1.0 : 0.0,
                1.0};
    }
    /// The value `absolute` with an additive layer at `additive`: the layer's share of the range, clamped.
    double withAdditive(double absolute, double additive) const {
        const auto [min, max] = range();
        return std::clamp(absolute + additive * (max - min), min, max);
    }

    ClipEvent command(int32 kind, int32 frame, bool arrangement, int32 slot = 0) const {
        ClipEvent e;
        e.mKind = kind;
        e.mTime = frame << 8;
        e.mPosition = position + frame * kBeatsPerFrame;
        e.mTimelinePosition = 0;
        e.mNode = kind == ClipEvent::kStopArrangement || kind == ClipEvent::kStartArrangement ? nullptr : clip.node();
        e.mSlot = slot;
        e.mArrangement = arrangement;
        return e;
    }
    /// One block of the processor with the given commands.
    void block(const std::vector<ClipEvent>& clipCommands, const std::vector<ClipEvent>& arrangementCommands,
               bool advancing = true) {
        clips.clear();
        arrangement.clear();
        for (const ClipEvent& e : clipCommands)
            clips.pushEvent(e);
        for (const ClipEvent& e : arrangementCommands)
            arrangement.pushEvent(e);
        engine::ProcessContext& c = world.mContext;
        if (advancing)
            clock.block(kBlock, kTempo);
        else
            clock.standing(kBlock, kTempo);
        clock.into(c);
        runRealtime([&] { processor.process(c, clips.buffer(), arrangement.buffer(), node->automationLanes()); });
        ++c.mBlockCounter;
        if (advancing)
            position += kBlock * kBeatsPerFrame;
        world.tick();
    }

    TestWorld world;
    SmartPtr<Track> track;
    TrackNode* node = nullptr;
    SmartPtr<FloatAutomationEventTimeline> events;
    SmartPtr<DecimalValueEvent> point;
    SmartPtr<ArrangementAutomationTimeline> timeline;
    SmartPtr<PermanentAutomationLane> lane;
    SmartPtr<MidiParameterAtom> midi;
    TestClip clip;
    TrackAutomationLanesProcessor processor;
    engine::EventOutport clips{engine::kClipEventCode, 16};
    engine::EventOutport arrangement{engine::kClipEventCode, 16};
    TestClock clock{kMixRate};
    BeatTime position = 0;
};

TEST(TrackAutomationLanes, TheArrangementKeepsTheAbsoluteLayerUntilItStopsThenTheClipTakesItFromItsPosition) {
    LanesWorld w;
    ASSERT_EQ(w.laneNode().clipLayerCount(), 3);
    // Block 1 (beats 0-1): the arrangement starts; an arrangement clip starts at frame 16.
    w.block({w.command(ClipEvent::kStart, 16, true)}, {w.command(ClipEvent::kStartArrangement, 0, true)});
    EXPECT_TRUE(w.processor.arrangementPlaying());
    EXPECT_EQ(w.processor.playingClip(), w.clip.node());
    EXPECT_TRUE(w.laneNode().clipLayerStarted(0)) << "the absolute layer plays the arrangement";
    EXPECT_TRUE(w.laneNode().clipLayerStarted(1));
    EXPECT_FALSE(w.laneNode().clipLayerStarted(2)) << "the clip has no multiplicative automation";
    EXPECT_TRUE(w.chain().isLaneActive(0));
    EXPECT_DOUBLE_EQ(w.chain().laneValue(0), 0.5);
    EXPECT_TRUE(w.chain().isLaneActive(1));
    EXPECT_NEAR(w.chain().laneValue(1), 0.1, 1e-6);
    EXPECT_FALSE(w.chain().clipPlaying());

    // Block 2 (beats 1-2): the arrangement stops at frame 0; the absolute layer is not taken in this block.
    w.block({}, {w.command(ClipEvent::kStopArrangement, 0, true)});
    EXPECT_FALSE(w.processor.arrangementPlaying());
    EXPECT_FALSE(w.laneNode().clipLayerStarted(0));
    EXPECT_FALSE(w.chain().isLaneActive(0));

    // Block 3 (beats 2-3): the absolute layer starts at frame 0 from the clip's position: 1.75 beats played since
    // the clip's start at frame 16 of block 1; at the block's end it has played 2.75 beats.
    EXPECT_EQ(w.processor.clipPosition(), clipBeats(7, 4));
    w.block({}, {});
    EXPECT_TRUE(w.laneNode().clipLayerStarted(0));
    EXPECT_TRUE(w.chain().clipPlaying());
    EXPECT_TRUE(w.chain().isLaneActive(0));
    EXPECT_NEAR(w.chain().laneValue(0), 0.2 + 0.1 * 2.75, 1e-5);
    ASSERT_GT(w.chain().events().count(), 0u);
    const auto& first = *static_cast<const FloatAutomationEvent*>(w.chain().events().slot(0));
    EXPECT_EQ(first.mTime, 0);
    EXPECT_NEAR(first.mValue, w.withAdditive(0.2 + 0.1 * 1.75, 0.1), 1e-5)
        << "the clip's value at its position, with the additive layer's";

    // Block 4: a second start in slot 1, then slot 0 stops: the clip stays current while slot 1 plays.
    w.block({w.command(ClipEvent::kStart, 8, false, 1), w.command(ClipEvent::kStop, 32, false, 0)}, {});
    EXPECT_EQ(w.processor.playingClip(), w.clip.node());
    EXPECT_FALSE(w.laneNode().clipLayerStarted(0)) << "a stop stops the layers";
    // Block 5: slot 1 stops too.
    w.block({w.command(ClipEvent::kStop, 0, false, 1)}, {});
    EXPECT_EQ(w.processor.playingClip(), nullptr);
    // Block 6: no free layer starts without a playing clip.
    w.block({}, {});
    EXPECT_FALSE(w.laneNode().clipLayerStarted(0));
    EXPECT_FALSE(w.laneNode().clipLayerStarted(1));
}

TEST(TrackAutomationLanes, AClipIsHeldNoLongerThanASlotPlaysIt) {
    // The clip sequencer's commands for a second clip B while the world's clip A plays in slot 0 (or not at all),
    // ending with B's slot stopping while the other slot's count stays up: B may go away after that block.
    struct Step {
        int32 mKind;
        int32 mSlot;
        bool mB;
    };
    struct Case {
        const char* mName;
        std::vector<Step> mSteps;
        bool mAPlaysOn;
    };
    const std::vector<Case> cases = {
        {"B starts in slot 1 and stops there before A's slot 0 stops",
         {{ClipEvent::kStart, 0, false}, {ClipEvent::kStart, 1, true}, {ClipEvent::kStop, 1, true}}, true},
        {"B starts twice in slot 1 with one stop",
         {{ClipEvent::kStart, 1, true}, {ClipEvent::kStart, 1, true}, {ClipEvent::kStop, 1, true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        LanesWorld w;
        std::optional<TestClip> b(std::in_place, true, 0, LanesWorld::loopless(), std::vector<PlaybackRecord>{});
        const ClipEventNode* gone = b->node();
        for (size_t n = 0; n < c.mSteps.size(); ++n) {
            ClipEvent e = w.command(c.mSteps[n].mKind, 0, true, c.mSteps[n].mSlot);
            if (c.mSteps[n].mB)
                e.mNode = b->node();
            if (e.mKind == ClipEvent::kStop)
                e.mNode = nullptr; // as the sequencer sends it
            w.block({e}, {});
        }
        EXPECT_NE(w.processor.playingClip(), gone);
        EXPECT_EQ(w.processor.playingClip(), c.mAPlaysOn ? w.clip.node() : nullptr);
        // B goes away; a block with a command looks at the playing clip's layers again.
        b.reset();
        w.block({w.command(ClipEvent::kStopLoopVoice, 0, true, 1)}, {});
        if (c.mAPlaysOn) {
            w.block({w.command(ClipEvent::kStop, 0, true, 0)}, {});
            EXPECT_EQ(w.processor.playingClip(), nullptr);
        }
    }
}

TEST(TrackAutomationLanes, WithoutLanesEitherCommandBufferAloneIsFollowedAndOnlyAPlayingClipMovesOn) {
    // A track without lanes hands null for commands while its sequencers rest; either buffer may come alone.
    LanesWorld w;
    TrackAutomationLanesProcessor processor;
    const NodeChildContainerBase noLanes;
    using Commands = std::optional<std::vector<ClipEvent>>;
    struct Step {
        Commands mClips;
        Commands mArrangement;
        bool mClipPlays;
        BeatTime mPosition; // of the playing clip after the block
        bool mArrangementPlays;
    };
    const std::vector<Step> steps{
        {std::nullopt, std::nullopt, false, 0, false},
        {std::vector<ClipEvent>{w.command(ClipEvent::kStart, 16, false)}, std::nullopt, true, clipBeats(3, 4), false},
        {std::nullopt, std::nullopt, true, clipBeats(7, 4), false},
        {std::vector<ClipEvent>{}, std::vector<ClipEvent>{}, true, clipBeats(11, 4), false},
        {std::nullopt, std::vector<ClipEvent>{w.command(ClipEvent::kStartArrangement, 0, true)}, true,
         clipBeats(15, 4), true},
        {std::vector<ClipEvent>{w.command(ClipEvent::kStop, 0, false)}, std::nullopt, false, 0, true},
        {std::nullopt, std::nullopt, false, 0, true},
    };
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& step = steps[n];
        SCOPED_TRACE(n);
        w.clips.clear();
        w.arrangement.clear();
        for (const ClipEvent& e : step.mClips.value_or(std::vector<ClipEvent>{}))
            w.clips.pushEvent(e);
        for (const ClipEvent& e : step.mArrangement.value_or(std::vector<ClipEvent>{}))
            w.arrangement.pushEvent(e);
        engine::ProcessContext& c = w.world.mContext;
        w.clock.block(kBlock, kTempo);
        w.clock.into(c);
        runRealtime([&] {
            processor.process(c, step.mClips ? w.clips.buffer() : nullptr,
                              step.mArrangement ? w.arrangement.buffer() : nullptr, noLanes);
        });
        ++c.mBlockCounter;
        w.position += kBlock * kBeatsPerFrame;
        EXPECT_EQ(processor.playingClip() != nullptr, step.mClipPlays);
        EXPECT_EQ(processor.clipPosition(), step.mPosition);
        EXPECT_EQ(processor.arrangementPlaying(), step.mArrangementPlays);
    }
}

TEST(TrackAutomationLanes, AnEvaluateWhileStoppedSetsTheArrangementsValueAndAClipSoundingStartsEveryLayer) {
    LanesWorld w;
    w.block({}, {w.command(ClipEvent::kEvaluate, 0, true)}, false);
    EXPECT_TRUE(w.chain().isLaneActive(0));
    EXPECT_DOUBLE_EQ(w.chain().laneValue(0), 0.5);
    w.block({}, {}, false);
    EXPECT_FALSE(w.chain().isLaneActive(0)) << "only in the block of the command";

    // A launcher clip (no arrangement) sounds at frame 20: every layer starts there, the absolute one from 0.2.
    w.block({w.command(ClipEvent::kStart, 20, false), w.command(ClipEvent::kStartSounding, 20, false)}, {});
    EXPECT_TRUE(w.laneNode().clipLayerStarted(0));
    EXPECT_TRUE(w.laneNode().clipLayerStarted(1));
    ASSERT_GT(w.chain().events().count(), 0u);
    const auto& first = *static_cast<const FloatAutomationEvent*>(w.chain().events().slot(0));
    EXPECT_EQ(first.mTime, 20 * engine::kOneFrame);
    EXPECT_NEAR(first.mValue, w.withAdditive(0.2, 0.1), 1e-6);
    EXPECT_NEAR(w.chain().laneValue(0), 0.2 + 0.1 * 44.0 / 64.0, 1e-5);
}

TEST(TrackAutomationLanes, ARelativeLayersPointChangesTheValueAtItsOwnFrameInsideTheBlock) {
    // An arrangement clip whose additive automation steps from 0 to 0.2 at its beat 1.5: frame 32 of the second
    // block, while the arrangement holds the absolute layer at 0.5. The lanes combine over the parameter's own
    // range: the volume's, 0 to 1 for a controller, -1 to 1 for pitch bend.
    for (MidiParameterType* midiKind : {static_cast<MidiParameterType*>(nullptr),
                                        &MidiParameterType::CHANNEL_CONTROLLER, &MidiParameterType::PITCH_BEND}) {
        SCOPED_TRACE(midiKind == nullptr                          ? "volume"
                     : midiKind == &MidiParameterType::PITCH_BEND ? "pitch bend"
                                                                  : "controller");
        LanesWorld w(midiKind);
        TestClip stepped(true, 0, LanesWorld::loopless(), {});
        addClipAutomation(stepped, &w.target(), ClipContentTimelineNode::kAdditiveList,
                          {{0, 0.0}, {clipBeats(3, 2), 0.0}, {clipBeats(3, 2), 0.2}});
        ClipEvent start = w.command(ClipEvent::kStart, 0, true);
        start.mNode = stepped.node();
        const auto runTarget = [&] { runRealtime([&] { w.target().processCallback().invoke(w.world.mContext); }); };

        w.block({start}, {w.command(ClipEvent::kStartArrangement, 0, true)});
        runTarget();
        w.block({}, {});
        ASSERT_TRUE(w.chain().isLaneActive(1));
        // The chain's events: the sum holds until frame 32 and jumps there.
        std::vector<std::pair<int32, float>> jumps;
        for (base::core::uint32 i = 0; i < w.chain().events().count(); ++i) {
            const auto& e = *static_cast<const FloatAutomationEvent*>(w.chain().events().slot(i));
            if (e.mRampFrames == 0)
                jumps.emplace_back(e.mTime / engine::kOneFrame, e.mValue);
        }
        ASSERT_EQ(jumps.size(), 2u);
        EXPECT_EQ(jumps[0].first, 0);
        EXPECT_NEAR(jumps[0].second, 0.5, 1e-6);
        EXPECT_EQ(jumps[1].first, 32);
        EXPECT_NEAR(jumps[1].second, w.withAdditive(0.5, 0.2), 1e-6);
        runTarget();
        if (w.midi) {
            // The block's last event is the value the parameter ends the block with.
            EXPECT_NEAR(dynamic_cast<MidiParameterAtomNode&>(w.target()).effective(), w.withAdditive(0.5, 0.2), 1e-6);
            continue;
        }
        // The parameter's signal follows: unchanged before frame 32, moving towards the sum from there on.
        const auto signalAt = [&](int32 frame) { return w.volume().domainSignal().samples()[frame]; };
        for (int32 f = 0; f < 32; ++f)
            ASSERT_NEAR(signalAt(f), 0.5, 1e-6) << "frame " << f;
        EXPECT_GT(signalAt(32), 0.5 + 1e-6);
        EXPECT_GT(signalAt(kBlock - 1), 0.5 + 0.2 * (jumps[1].second - 0.5));
    }
}

TEST(TrackAutomationLanes, ALayersRampIsFollowedFrameByFrameWhereverInTheBlockItBegins) {
    // A clip's automation ramps from a frame of the first block to beat 3 (the end of the third block): an
    // arrangement clip's additive layer from 0 to 0.2 while the arrangement holds the absolute layer at 0.5, or a
    // launched clip's absolute layer from 0.3 to 0.5. Mid-block and on the block's last frame alike, the parameter
    // holds until the ramp's frame and then follows the line frame by frame, across the blocks after it.
    struct Case {
        bool mAdditive;
        int32 mStartFrame;
    };
    for (const Case c : {Case{true, 40}, Case{true, kBlock - 1}, Case{false, 40}, Case{false, kBlock - 1}}) {
        SCOPED_TRACE(std::string(c.mAdditive ? "additive" : "absolute") + " from frame " +
                     std::to_string(c.mStartFrame));
        LanesWorld w;
        DecimalValueAtomNode* volume = &w.volume();
        const double from = c.mAdditive ? 0.0 : 0.3;
        const double to = c.mAdditive ? 0.2 : 0.5;
        TestClip ramp(true, 0, LanesWorld::loopless(), {});
        addClipAutomation(ramp, volume,
                          c.mAdditive ? ClipContentTimelineNode::kAdditiveList : ClipContentTimelineNode::kAbsoluteList,
                          {{0, from}, {clipBeats(c.mStartFrame, kBlock), from}, {clipBeats(3), to}});
        ClipEvent start = w.command(ClipEvent::kStart, 0, c.mAdditive);
        start.mNode = ramp.node();
        ClipEvent sounding = w.command(ClipEvent::kStartSounding, 0, false);
        sounding.mNode = ramp.node();
        std::vector<float> signal;
        for (int32 b = 0; b < 3; ++b) {
            if (b > 0)
                w.block({}, {});
            else if (c.mAdditive)
                w.block({start}, {w.command(ClipEvent::kStartArrangement, 0, true)});
            else
                w.block({start, sounding}, {});
            // What the lanes hand the parameter lies inside the block.
            for (base::core::uint32 i = 0; i < w.chain().events().count(); ++i)
                EXPECT_LT(static_cast<const FloatAutomationEvent*>(w.chain().events().slot(i))->mTime,
                          kBlock * engine::kOneFrame)
                    << "block " << b;
            runRealtime([&] { volume->processCallback().invoke(w.world.mContext); });
            for (int32 f = 0; f < kBlock; ++f)
                signal.push_back(volume->domainSignal().samples()[f]);
        }
        const int32 end = 3 * kBlock;
        for (int32 f = 0; f < end; ++f) {
            const double layer =
                f <= c.mStartFrame ? from : from + (to - from) * (f - c.mStartFrame) / (end - c.mStartFrame);
            const double expected = c.mAdditive ? w.withAdditive(0.5, layer) : layer;
            ASSERT_NEAR(signal[static_cast<size_t>(f)], expected, 1e-5) << "frame " << f;
        }
    }
}

} // namespace
} // namespace vnl::core::test
