// Automation lanes beyond straight lines: decimal points with a curvature move the parameter along their curve
// (exact at the cut frames, close in between), and edits of the points made after the lane is set up (values,
// times, curvature, added and removed points) reach the playing lane, and a timeline that goes before its lane is
// let go of in the batch that frees it. Every block runs on a real-time thread with the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/sequencer/AutomationCurve.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/track/TypedChildren.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;
constexpr engine::BeatTime kOneBeat = engine::BeatTime{1} << 32;
/// One beat per block.
constexpr engine::BeatTime kBeatsPerFrame = kOneBeat / kBlock;
/// The tempo of one beat per block.
constexpr double kLaneTempo = kMixRate * 60.0 / kBlock;

/// A track whose strip volume a permanent lane automates from an arrangement timeline of decimal points.
struct LaneWorld {
    LaneWorld() {
        ensureModules();
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        track->ChannelBase::setFilterNoteChannel(-1);
        track->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(track->getMixerRelationship(), makeStrip(0.5, 0.0, false).get());
        source.setFrames(kBlock, [](int32, int32) { return 0.25F; });
        track->getMixer()->getVolume()->ValueAtomBase::setAllowAutomation(true);
        node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->connectInput(0, source.port());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
        events = make<FloatAutomationEventTimeline>();
        timeline = make<ArrangementAutomationTimeline>();
        timeline->setAutomationEventTimeline(events.get());
        lane = make<PermanentAutomationLane>();
        lane->PermanentAutomationLaneBase::setIsEnabled(true);
    }
    ~LaneWorld() {
        lane = nullptr;
        timeline = nullptr;
        events = nullptr;
        points.clear();
        track = nullptr;
        world.tick();
        delete node;
    }
    /// Adds a point at the end of the timeline (inside a change once the lane is set up).
    DecimalValueEvent* addPoint(double beat, double value, double curvature = 0.0) {
        auto event = make<DecimalValueEvent>();
        event->setTime(beat);
        event->DecimalValueEventBase::setValue(value);
        event->DecimalValueEventBase::setCurvature(curvature);
        events->insertEvent(event.get(), events->getEventsCount());
        points.push_back(event);
        return event.get();
    }
    /// Puts the lane on the track, bound to the volume and the timeline, and runs one block at rest.
    void setUp() {
        world.change([&] {
            track->insertAutomationLane(lane.get(), 0);
            lane->setValueAtom(track->getMixer()->getVolume());
            lane->setArrangementTrackAutomationTimeline(timeline.get());
        });
        block();
        playing = true;
    }
    /// One block; returns the volume at each of its frames.
    std::array<float, kBlock> block() {
        // The transport's tables: positions, spans and tempo, standing while not playing.
        if (playing)
            clock.block(kBlock, kLaneTempo);
        else
            clock.standing(kBlock, kLaneTempo);
        clock.into(world.mContext);
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            world.mManager.applyBatches();
            node->processCallback().invoke(world.mContext);
        });
        audio.join();
        ++world.mContext.mBlockCounter;
        blockStart = world.mContext.mPosition;
        world.tick();
        std::array<float, kBlock> values{};
        const auto* volume = static_cast<DecimalValueAtomNode*>(track->getMixer()->getVolume()->getNode());
        for (int32 f = 0; f < kBlock; ++f)
            values[static_cast<size_t>(f)] = sampleOf(volume->output(), f, 0);
        return values;
    }
    static double beatOf(engine::BeatTime position) { return static_cast<double>(position) / 4294967296.0; }

    TestWorld world;
    SmartPtr<Track> track;
    TrackNode* node = nullptr;
    engine::test::Signal source{2};
    SmartPtr<FloatAutomationEventTimeline> events;
    SmartPtr<ArrangementAutomationTimeline> timeline;
    SmartPtr<PermanentAutomationLane> lane;
    std::vector<SmartPtr<DecimalValueEvent>> points;
    TestClock clock{kMixRate};
    engine::BeatTime blockStart = 0;
    bool playing = false;
};

TEST(AutomationLane, CurvedPointsMoveTheParameterAlongTheirCurve) {
    const double curvatures[] = {0.6, -0.45};
    for (const double curvature : curvatures) {
        SCOPED_TRACE(curvature);
        LaneWorld w;
        w.addPoint(0.0, 0.1, curvature);
        w.addPoint(2.0, 0.9);
        w.setUp();
        // The curve bends well away from the straight line, so a lane that ignored it would fail below.
        ASSERT_GT(std::abs(curveValue(0.1F, 0.9F, 0.5, curvature) - 0.5F), 0.05F);
        for (int b = 0; b < 2; ++b) {
            const std::array<float, kBlock> values = w.block();
            for (int32 f = 0; f < kBlock; ++f) {
                const double x = LaneWorld::beatOf(w.blockStart + f * kBeatsPerFrame) / 2.0;
                const float expected = curveValue(0.1F, 0.9F, x, curvature);
                // Cut every 1/8 beat (8 frames): exact there, within the chord's bend between.
                const double tolerance = f % 8 == 0 ? 1e-6 : 5e-3;
                ASSERT_NEAR(values[static_cast<size_t>(f)], expected, tolerance) << "block " << b << " frame " << f;
            }
        }
        // Past the last point the value holds.
        const std::array<float, kBlock> after = w.block();
        EXPECT_NEAR(after[10], 0.9F, 1e-6);
    }
}

TEST(AutomationLane, EditsAfterTheLaneIsSetUpReachIt) {
    LaneWorld w;
    DecimalValueEvent* first = w.addPoint(0.0, 0.2);
    DecimalValueEvent* second = w.addPoint(16.0, 0.2);
    w.setUp();
    EXPECT_NEAR(w.block()[0], 0.2F, 1e-6);

    // New values.
    w.world.change([&] {
        first->setValue(0.6);
        second->setValue(0.6);
    });
    EXPECT_NEAR(w.block()[5], 0.6F, 1e-6);

    // A moved point: 0.6 at beat 0 to 1.0 at beat 4 (the block starts at beat 2).
    w.world.change([&] {
        second->setTime(4.0);
        second->setValue(1.0);
    });
    std::array<float, kBlock> values = w.block();
    EXPECT_NEAR(values[0], 0.8F, 1e-5);
    EXPECT_NEAR(values[32], 0.85F, 1e-5);

    // A curvature set later bends the stretch (beat 3 to 4 now).
    w.world.change([&] { first->setCurvature(0.6); });
    values = w.block();
    EXPECT_NEAR(values[0], curveValue(0.6F, 1.0F, 0.75, 0.6), 1e-6);

    // An added point, and a removed one.
    w.world.change([&] { w.addPoint(4.5, 0.3); });
    values = w.block(); // beats 4 to 5: 1.0 to 0.3 over half a beat, then held
    EXPECT_NEAR(values[16], 0.65F, 1e-5);
    EXPECT_NEAR(values[48], 0.3F, 1e-6);
    w.world.change([&] { w.events->removeEvent(w.points.back().get(), 2, false); });
    values = w.block();
    EXPECT_NEAR(values[8], 1.0F, 1e-6);
}

TEST(AutomationLane, ALaneThatIsGoneHearsNoMoreEdits) {
    LaneWorld w;
    DecimalValueEvent* point = w.addPoint(0.0, 0.2);
    w.setUp();
    w.world.change([&] { w.track->clearAutomationLanes(); });
    w.block();
    EXPECT_TRUE(w.world.keepsRemovedNode(w.lane->getNode())) << "the lane outlived the clear: the manager keeps it";
    w.world.change([&] { w.lane = nullptr; }); // the lane is destroyed while its timeline lives on
    w.world.change([&] { point->setValue(0.4); });
    w.block();
    EXPECT_EQ(w.events->getEventsCount(), 1);
}

TEST(AutomationLane, ATimelineThatGoesBeforeItsLaneIsLetGoOfInTheSameBatch) {
    // The lane plays the node of its timeline's events, which goes with them: the lane's node went on playing it
    // after the model thread had freed it.
    LaneWorld w;
    w.addPoint(0.0, 0.2);
    w.addPoint(8.0, 1.0);
    w.setUp();
    w.block();
    AutomationLaneNode& lane = **typedChildren<AutomationLaneNode>(w.node->automationLanes()).begin();
    ASSERT_NE(lane.arrangementTimeline(), nullptr);
    ASSERT_TRUE(lane.clipLayerStarted(0)) << "layer 0 plays the arrangement";
    // No list holds the node the lane made for the events: the node manager owns it until the events go.
    const engine::EngineObjectNode* eventsNode = w.events->getNode();
    EXPECT_TRUE(w.world.keepsUnlistedNode(eventsNode));
    w.world.change([&] {
        w.timeline->setAutomationEventTimeline(nullptr);
        w.events = nullptr;
        w.points.clear();
    });
    std::thread audio([&] {
        base::core::RealtimeScope realtime;
        w.world.mManager.applyBatches();
    });
    audio.join();
    EXPECT_EQ(lane.arrangementTimeline(), nullptr) << "before the node is freed";
    EXPECT_FALSE(lane.clipLayerStarted(0));
    w.world.tick();
    EXPECT_FALSE(w.world.keepsUnlistedNode(eventsNode)) << "deleted with its events, not kept for the end";
    const std::array<float, kBlock> values = w.block();
    EXPECT_NEAR(values[0], values[kBlock - 1], 1e-6) << "nothing plays the value any more";
}

/// The lane of the world's track drives the volume of another track, whose node the test owns.
struct CrossTrackLane {
    CrossTrackLane() {
        w.addPoint(0.0, 0.2);
        storeMember(other->getMixerRelationship(), makeStrip(0.5, 0.0, false).get());
        volume = other->getMixer()->getVolume();
        volume->ValueAtomBase::setAllowAutomation(true);
        otherNode = static_cast<TrackNode*>(other->getOrCreateNode());
        otherNode->attachSettingsNode();
        w.world.change([&] {
            w.track->insertAutomationLane(w.lane.get(), 0);
            w.lane->setValueAtom(volume.get());
            w.lane->setArrangementTrackAutomationTimeline(w.timeline.get());
        });
        w.block();
        lane = *typedChildren<AutomationLaneNode>(w.node->automationLanes()).begin();
        volumeNode = static_cast<ValueAtomNode*>(volume->getNode());
    }
    ~CrossTrackLane() { delete otherNode; }
    /// Applies the committed batches on a real-time thread, leaving what they return to the model thread.
    void apply() {
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            w.world.mManager.applyBatches();
        });
        audio.join();
    }

    LaneWorld w;
    SmartPtr<Track> other = make<Track>();
    SmartPtr<ValueAtom> volume;
    TrackNode* otherNode = nullptr;
    AutomationLaneNode* lane = nullptr;
    ValueAtomNode* volumeNode = nullptr;
};

TEST(AutomationLane, TheEventsNodeALaneMakesWhileItsOwnNodeIsBuiltStaysWithTheNodeManager) {
    // A lane built with its timeline already set makes the events' node while its own node is made; a fresh node
    // takes over the kept nodes of the objects below it, but this one it only borrows.
    LaneWorld w;
    w.addPoint(0.0, 0.2);
    w.world.change([&] {
        w.lane->setValueAtom(w.track->getMixer()->getVolume());
        w.lane->setArrangementTrackAutomationTimeline(w.timeline.get());
        w.track->insertAutomationLane(w.lane.get(), 0);
    });
    const engine::EngineObjectNode* eventsNode = w.events->getNode();
    ASSERT_NE(eventsNode, nullptr);
    EXPECT_TRUE(w.world.keepsUnlistedNode(eventsNode));
}

TEST(AutomationLane, ALaneAndTheParameterOfAnotherTrackMayGoInEitherOrderWhenTheGraphIsTornDown) {
    // A graph torn down whole frees the tracks one after the other, with no batch to unbind the lane first: the
    // lane went on pointing at the freed parameter node, or the parameter node at the freed chain.
    for (const bool parameterFirst : {true, false}) {
        SCOPED_TRACE(parameterFirst);
        CrossTrackLane x;
        ASSERT_EQ(x.lane->valueNode(), x.volumeNode);
        ASSERT_EQ(x.volumeNode->attachedLaneChain(), x.lane->chain());
        if (parameterFirst) {
            delete x.otherNode;
            x.otherNode = nullptr;
            EXPECT_EQ(x.lane->valueNode(), nullptr);
            EXPECT_EQ(x.lane->target(), nullptr);
        } else {
            delete x.w.node;
            x.w.node = nullptr;
            EXPECT_EQ(x.volumeNode->attachedLaneChain(), nullptr);
        }
    }
}

TEST(AutomationLane, ALaneLetsGoOfTheParameterOfAnotherTrackBeforeEitherTrackIsDeleted) {
    // The audio thread went on driving the parameter node, or the parameter node on reading the lane's chain, while
    // the model thread freed the deleted track's nodes.
    for (const bool parameterTrackGoes : {true, false}) {
        SCOPED_TRACE(parameterTrackGoes);
        CrossTrackLane x;
        x.w.world.change([&] {
            if (parameterTrackGoes)
                x.other = nullptr;
            else
                x.w.track = nullptr;
        });
        x.apply();
        if (parameterTrackGoes)
            EXPECT_EQ(x.lane->valueNode(), nullptr);
        else
            EXPECT_EQ(x.volumeNode->attachedLaneChain(), nullptr);
        // The node manager frees the deleted track's node now.
        x.w.world.tick();
        if (parameterTrackGoes)
            x.otherNode = nullptr;
        else
            x.w.node = nullptr;
    }
}

} // namespace
} // namespace vnl::core::test
