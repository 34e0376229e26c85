// A track's note outputs: the chain's notes through the mute gate and the note output delay, frame by frame, into
// the post-effects note sources (delayed and not) and the note trigger LED; a track's output notes reaching
// another track's chain; preview and controller notes joining a track's notes; the note observer watching them.
// Every block runs on a real-time thread with the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"
#include "engine/slave/model/analysis/ObserverNodes.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/track/MidiParameterContainer.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/track/TrackNoteOutputs.h"
#include "engine/slave/model/transport/PreviewNotePlayer.h"
#include "schema/vantel_core/TrackNoteSourceBase.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"
#include "schema/vantel_core/TrackNoteSourceWithCompensationDelayBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;

using Seen = std::vector<std::tuple<int32, int32, int32>>; // frame, type, key

Seen eventsIn(const engine::EventBufferBase* events) {
    Seen seen;
    for (uint32 i = 0; events != nullptr && i < events->count(); ++i) {
        const auto& e = *static_cast<const engine::NoteEvent*>(events->slot(i));
        seen.emplace_back(e.getTime() >> 8, e.getEventType(), e.getStoredKey());
    }
    return seen;
}

Seen eventsOf(engine::Outport* port) {
    return eventsIn(port == nullptr ? nullptr : static_cast<engine::EventOutport*>(port)->chainEndEventBuffer());
}

engine::NoteEvent noteAt(int32 frame, int32 type, int32 key) {
    return engine::NoteEvent(frame * 256, 0, key, type, 1.0F, 0);
}

/// Tells `destination` (a destination's node) that its source list is `source` (a note source's node).
void routeTo(EngineObjectNode* destination, EngineObjectNode* source) {
    std::unique_ptr<engine::Arguments> record(new engine::Arguments());
    record->pushInt(0);
    record->pushPointer(source);
    destination->setArguments(0, record.get());
}

/// A track as the document reader leaves it: a strip (muted or not), an empty device chain (which passes its
/// notes), a note destination, both post-effects note sources and the note trigger LED. `bare`: neither the chain
/// nor the LED (the outputs then take the track's own notes).
SmartPtr<Track> noteTrack(int32 outputDelay, bool muted, bool bare = false) {
    ensureModules();
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    track->TrackBase::setAutoMonitor(true);
    track->TrackBase::setPitchBendRangeUp(2);
    track->TrackBase::setPitchBendRangeDown(-2);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    track->TrackBase::setNoteOutputCompensationDelay(outputDelay);
    storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, muted).get());
    if (!bare)
        storeMember(track->getDeviceChainRelationship(), make<DeviceChain>().get());
    storeMember(track->getNoteDestinationRelationship(), make<TrackNoteDestination>().get());
    storeMember(track->getPostFxNoteSourceRelationship(), make<TrackNoteSource>().get());
    storeMember(track->getPostFxNoteSourceWithDelayRelationship(), make<TrackNoteSourceWithCompensationDelay>().get());
    if (!bare)
        storeMember(track->getNoteOutputTriggerLedRelationship(), make<NoteLedAtom>().get());
    return track;
}

/// Tracks run in order, one block at a time; notes enter the first through a stream routed to its destination.
struct NoteWorld {
    NoteWorld() {
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        streamNode.reset(streamObject->getOrCreateNode());
        static_cast<SelectableNoteSourceNode*>(streamNode.get())->setPulledOutport(&stream);
    }
    ~NoteWorld() {
        tracks.clear();
        world.tick();
        for (TrackNode* node : nodes)
            delete node;
    }
    TrackNode* add(SmartPtr<Track> track) {
        auto* node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
        if (nodes.empty())
            routeTo(node->noteDestinationNode(), streamNode.get());
        tracks.push_back(track);
        nodes.push_back(node);
        return node;
    }
    /// One block with `notes` entering the first track.
    void block(const std::vector<engine::NoteEvent>& notes = {}) {
        stream.clear();
        for (const engine::NoteEvent& note : notes)
            stream.pushEvent(note);
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            world.mManager.applyBatches();
            for (TrackNode* node : nodes)
                node->processCallback().invoke(world.mContext);
        });
        audio.join();
        ++world.mContext.mBlockCounter;
        world.tick();
    }

    TestWorld world;
    SmartPtr<SelectableNoteSource> streamObject = (ensureModules(), make<SelectableNoteSource>());
    std::unique_ptr<EngineObjectNode> streamNode;
    engine::EventOutport stream{engine::kNoteEventCode, 32};
    std::vector<SmartPtr<Track>> tracks;
    std::vector<TrackNode*> nodes;
};

engine::Outport* delayedOutput(TrackNode* node) {
    return static_cast<NoteSourceNode*>(node->noteOutputs().delayedSourceNode())->outport();
}

engine::Outport* directOutput(TrackNode* node) {
    return static_cast<NoteSourceNode*>(node->noteOutputs().sourceNode())->outport();
}

TEST(TrackNoteOutput, TheDelayedOutputCarriesTheChainsNotesLaterByTheDelayToTheFrame) {
    struct Case {
        int32 delay;
        int32 frame;
        int32 block; // where the note appears on the delayed output
        int32 at;
    };
    const Case cases[] = {{0, 10, 0, 10}, {5, 10, 0, 15}, {54, 10, 1, 0}, {60, 10, 1, 6}, {130, 3, 2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " frame " << c.frame);
        NoteWorld w;
        TrackNode* node = w.add(noteTrack(c.delay, false));
        EXPECT_EQ(node->noteOutputDelay(), c.delay);
        EXPECT_EQ(node->noteOutputs().delayProcessor() != nullptr, c.delay > 0) << "storage only for a delay";
        for (int32 b = 0; b < 4; ++b) {
            w.block(b == 0 ? std::vector<engine::NoteEvent>{noteAt(c.frame, engine::NOTE_ON, 60)}
                           : std::vector<engine::NoteEvent>{});
            const Seen delayed = b == c.block ? Seen{{c.at, engine::NOTE_ON, 60}} : Seen{};
            const Seen direct = b == 0 ? Seen{{c.frame, engine::NOTE_ON, 60}} : Seen{};
            EXPECT_EQ(eventsOf(delayedOutput(node)), delayed) << "block " << b;
            EXPECT_EQ(eventsOf(directOutput(node)), direct) << "the undelayed source, block " << b;
        }
    }
}

TEST(TrackNoteOutput, AMutedStripStopsTheDelayedNotesAndEndsTheSoundingOnes) {
    // Rows: the delay, then per block whether the strip is muted, the notes entering and what leaves delayed.
    struct Step {
        bool muted;
        std::vector<engine::NoteEvent> in;
        Seen out;
    };
    struct Case {
        int32 delay;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {0,
         {{false, {noteAt(20, engine::NOTE_ON, 60)}, {{20, engine::NOTE_ON, 60}}},
          // The mute ends the sounding key at the start of the block, and a new key does not pass.
          {true, {noteAt(8, engine::NOTE_ON, 62)}, {{0, engine::NOTE_OFF, 60}}},
          {true, {noteAt(8, engine::NOTE_OFF, 62)}, {}},
          {false, {noteAt(30, engine::NOTE_ON, 64)}, {{30, engine::NOTE_ON, 64}}}}},
        {10,
         {{false, {noteAt(60, engine::NOTE_ON, 60)}, {}},
          // The note-off the mute makes at frame 0 is delayed like every note.
          {true, {}, {{6, engine::NOTE_ON, 60}, {10, engine::NOTE_OFF, 60}}},
          {false, {noteAt(0, engine::NOTE_ON, 64)}, {{10, engine::NOTE_ON, 64}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay);
        NoteWorld w;
        auto track = noteTrack(c.delay, false);
        TrackNode* node = w.add(track);
        auto* strip = static_cast<TrackMixerModule*>(track->getMixer());
        bool muted = false;
        for (size_t b = 0; b < c.steps.size(); ++b) {
            const Step& step = c.steps[b];
            if (step.muted != muted) {
                w.world.change([&] { strip->getMute()->setValue(step.muted); });
                muted = step.muted;
            }
            w.block(step.in);
            EXPECT_EQ(eventsOf(delayedOutput(node)), step.out) << "block " << b;
        }
    }
}

TEST(TrackNoteOutput, AStripThatLeavesTheTrackGatesNoNoteAndFeedsNoSourceAnyMore) {
    // The track lets go of its muted strip's node (as when the node manager applies its deletion first). From then
    // on it is a track without a strip, as one opened so: its notes pass ungated, and its post-fader source reads
    // nothing of the freed strip.
    NoteWorld w;
    SmartPtr<Track> track = noteTrack(0, true);
    storeMember(track->getPostFaderSourceRelationship(),
                makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source").get());
    TrackNode* node = w.add(track);
    w.block({noteAt(5, engine::NOTE_ON, 60)});
    EXPECT_EQ(eventsOf(delayedOutput(node)), Seen{}) << "the muted strip gates the notes";
    TrackMixerModuleNode* strip = node->mixerNode();
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(node->outputSourceNode(1)->getOutport(0), strip->getOutport(1));

    ASSERT_TRUE(engine::test::runRealtime([&] { return node->forgetChild(strip); }));
    delete strip;
    EXPECT_EQ(node->outputSourceNode(1)->getOutport(0), nullptr);
    w.block({noteAt(7, engine::NOTE_ON, 62)});
    EXPECT_EQ(eventsOf(delayedOutput(node)), (Seen{{7, engine::NOTE_ON, 62}}));
}

TEST(TrackNoteOutput, TheGateIsLeftAloneOnlyWhileItsBlockWouldChangeNothing) {
    // The gate may be skipped only while nothing sounds through it, no note comes in and its output is already
    // empty: each row is one block, with what leaves delayed and whether a note still sounds through the gate.
    struct Row {
        const char* what;
        bool muted;
        std::vector<engine::NoteEvent> in;
        Seen out;
        bool holds;
    };
    const Row rows[] = {
        {"quiet", false, {}, {}, false},
        {"a note and its end in one block",
         false,
         {noteAt(4, engine::NOTE_ON, 60), noteAt(9, engine::NOTE_OFF, 60)},
         {{4, engine::NOTE_ON, 60}, {9, engine::NOTE_OFF, 60}},
         false},
        {"quiet: the output is cleared", false, {}, {}, false},
        {"a note comes in while the gate rests", false, {noteAt(3, engine::NOTE_ON, 62)}, {{3, engine::NOTE_ON, 62}},
         true},
        {"quiet while it sounds", false, {}, {}, true},
        {"muted while it sounds: it is ended", true, {}, {{0, engine::NOTE_OFF, 62}}, false},
        {"muted and quiet", true, {}, {}, false},
        {"unmuted and quiet", false, {}, {}, false},
        {"a note at the end", false, {noteAt(10, engine::NOTE_ON, 64)}, {{10, engine::NOTE_ON, 64}}, true},
    };
    NoteWorld w;
    auto track = noteTrack(0, false);
    TrackNode* node = w.add(track);
    auto* strip = static_cast<TrackMixerModule*>(track->getMixer());
    bool muted = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.muted != muted) {
            w.world.change([&] { strip->getMute()->setValue(row.muted); });
            muted = row.muted;
        }
        w.block(row.in);
        EXPECT_EQ(eventsOf(delayedOutput(node)), row.out);
        EXPECT_EQ(!node->noteOutputs().gate().tracker().isClear(), row.holds);
    }
}

TEST(TrackNoteOutput, TheRestingGateWatchesTheNotesItIsGivenAfterEachChange) {
    // The gate rests while its notes stay empty and learns of them at the port it was given last: a port given
    // while it rests (the track's notes change when a chain, MIDI parameter container or preview goes) must be the
    // one it watches, and a forwarding port is followed to its end. Each row is one block.
    enum class Port { kA, kB, kProxy };
    struct Row {
        const char* what;
        std::optional<Port> given;
        std::vector<engine::NoteEvent> in; // on the port given last
        Seen out;
    };
    const Row rows[] = {
        {"a note on A", Port::kA, {noteAt(5, engine::NOTE_ON, 60)}, {{5, engine::NOTE_ON, 60}}},
        {"its end", {}, {noteAt(7, engine::NOTE_OFF, 60)}, {{7, engine::NOTE_OFF, 60}}},
        {"quiet", {}, {}, {}},
        {"quiet: the gate rests", {}, {}, {}},
        {"B given, quiet", Port::kB, {}, {}},
        {"quiet", {}, {}, {}},
        {"a note on B", {}, {noteAt(9, engine::NOTE_ON, 62)}, {{9, engine::NOTE_ON, 62}}},
        {"its end", {}, {noteAt(2, engine::NOTE_OFF, 62)}, {{2, engine::NOTE_OFF, 62}}},
        {"quiet", {}, {}, {}},
        {"a proxy to A given, quiet", Port::kProxy, {}, {}},
        {"quiet", {}, {}, {}},
        {"a note through it", {}, {noteAt(63, engine::NOTE_ON, 64)}, {{63, engine::NOTE_ON, 64}}},
        // Reconnected, the gate ends what sounds through it.
        {"back on B, a note on B",
         Port::kB,
         {noteAt(1, engine::NOTE_ON, 65)},
         {{0, engine::NOTE_OFF, 64}, {1, engine::NOTE_ON, 65}}},
    };
    TestWorld world;
    world.mContext.setFrames(kBlock);
    engine::EventOutport a{engine::kNoteEventCode, 32};
    engine::EventOutport b{engine::kNoteEventCode, 32};
    engine::ProxyEventOutport proxy;
    proxy.setTarget(&a);
    BoolSource muted;
    muted.hold(false);
    TrackNoteOutputs outputs(0);
    outputs.connectMuteState(muted.port());
    engine::EventOutport* given = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.given) {
            engine::EventOutport* ports[] = {&a, &b, &proxy};
            given = ports[static_cast<int>(*row.given)];
            outputs.connectNotes(given);
        }
        a.clear();
        b.clear();
        engine::EventOutport& into = given == &b ? b : a;
        for (const engine::NoteEvent& note : row.in)
            into.pushEvent(note);
        engine::test::runRealtime([&] { outputs.process(world.mContext); });
        EXPECT_EQ(eventsOf(&outputs.delayedNotes()), row.out);
    }
}

TEST(TrackNoteOutput, ATrackSkipsItsRestingOutputsOnlyWhileTheirBlockWouldChangeNothing) {
    // Without a LED or a delay the track skips the outputs' block while their gate rests and their notes are
    // empty; a LED makes them run every block. Through mid-run changes both tracks (without a chain, then with one
    // coming, whose resting output mute stands for its notes' emptiness) must offer the same notes every block.
    // Each row is one block, after its change; `rests`: the outputs rest after it.
    struct Row {
        const char* what;
        std::function<void(Track&, TrackNode&)> change;
        std::vector<engine::NoteEvent> in;
        bool rests = false;
    };
    engine::test::Signal other{2};
    other.setFrames(kBlock, [](int32, int32) { return 0.0F; });
    const auto mute = [](bool muted) {
        return [muted](Track& track, TrackNode&) {
            static_cast<TrackMixerModule*>(track.getMixer())->getMute()->setValue(muted);
        };
    };
    const Row rows[] = {
        {"quiet", {}, {}},
        {"quiet: the gate rests", {}, {}, true},
        {"a note", {}, {noteAt(5, engine::NOTE_ON, 60)}},
        {"quiet while it sounds", {}, {}},
        {"muted: the gate ends it", mute(true), {}},
        {"unmuted, quiet", mute(false), {}},
        {"quiet", {}, {}, true},
        {"a note", {}, {noteAt(3, engine::NOTE_ON, 61)}},
        {"quiet while it sounds", {}, {}},
        // A new audio input rewires the notes too.
        {"a new input, quiet", [&](Track&, TrackNode& node) { node.connectInput(0, other.port()); }, {}},
        {"quiet", {}, {}},
        {"a note", {}, {noteAt(9, engine::NOTE_ON, 62)}},
        {"its end", {}, {noteAt(1, engine::NOTE_OFF, 62)}},
        {"a chain comes to a bare track, with a note",
         [](Track& track, TrackNode&) {
             if (track.getDeviceChain() == nullptr)
                 storeMember(track.getDeviceChainRelationship(), make<DeviceChain>().get());
         },
         {noteAt(7, engine::NOTE_ON, 64)}},
        {"quiet while it sounds", {}, {}},
        {"its end", {}, {noteAt(2, engine::NOTE_OFF, 64)}},
        {"quiet", {}, {}},
        {"a note through the chain", {}, {noteAt(0, engine::NOTE_ON, 65)}},
        {"muted: the gate ends it", mute(true), {}},
        {"unmuted, a note", mute(false), {noteAt(4, engine::NOTE_ON, 66)}},
        {"its end", {}, {noteAt(8, engine::NOTE_OFF, 66)}},
        {"quiet: the chain's mute rests", {}, {}, true},
        {"a note at the last frame", {}, {noteAt(kBlock - 1, engine::NOTE_ON, 67)}},
        {"quiet while it sounds", {}, {}},
        {"muted: the gate ends it", mute(true), {}},
        {"unmuted, quiet", mute(false), {}},
        {"a delay and a note at the end",
         [](Track& track, TrackNode&) { track.setNoteOutputCompensationDelay(20); },
         {noteAt(50, engine::NOTE_ON, 63)}},
        {"quiet: the delayed note comes", {}, {}},
        {"quiet", {}, {}},
    };
    // Both start bare (a row brings them a chain), or both with a chain.
    for (const bool chained : {false, true}) {
        SCOPED_TRACE(chained ? "chained" : "bare");
        NoteWorld resting;
        NoteWorld running;
        auto restingTrack = noteTrack(0, false, true);
        auto runningTrack = noteTrack(0, false, true);
        if (chained) {
            storeMember(restingTrack->getDeviceChainRelationship(), make<DeviceChain>().get());
            storeMember(runningTrack->getDeviceChainRelationship(), make<DeviceChain>().get());
        }
        storeMember(runningTrack->getNoteOutputTriggerLedRelationship(), make<NoteLedAtom>().get());
        TrackNode* restingNode = resting.add(restingTrack);
        TrackNode* runningNode = running.add(runningTrack);
        bool heard = false;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            if (row.change) {
                resting.world.change([&] { row.change(*restingTrack, *restingNode); });
                running.world.change([&] { row.change(*runningTrack, *runningNode); });
            }
            resting.block(row.in);
            running.block(row.in);
            EXPECT_EQ(eventsOf(delayedOutput(restingNode)), eventsOf(delayedOutput(runningNode)));
            EXPECT_EQ(eventsOf(directOutput(restingNode)), eventsOf(directOutput(runningNode)));
            heard = heard || !eventsOf(delayedOutput(runningNode)).empty();
            if (row.rests) {
                EXPECT_NE(restingNode->noteOutputs().restingNotes(), nullptr) << "the case needs resting outputs";
            }
        }
        EXPECT_TRUE(heard);
    }
}

TEST(TrackNoteOutput, TheUndelayedSourceAndTheLedTakeTheChainsNotesUngated) {
    NoteWorld w;
    TrackNode* node = w.add(noteTrack(0, true));
    w.block({noteAt(12, engine::NOTE_ON, 60)});
    EXPECT_EQ(eventsOf(directOutput(node)), (Seen{{12, engine::NOTE_ON, 60}}));
    EXPECT_TRUE(eventsOf(delayedOutput(node)).empty()) << "muted";
    ASSERT_NE(node->noteOutputs().ledNode(), nullptr);
    EXPECT_EQ(node->noteOutputs().ledNode()->parent(), node);
}

TEST(TrackNoteOutput, ADelaySetLaterBringsItsStorageAndTheOutputPortStays) {
    NoteWorld w;
    auto track = noteTrack(0, false);
    TrackNode* node = w.add(track);
    engine::Outport* port = delayedOutput(node);
    ASSERT_EQ(node->noteOutputs().delayProcessor(), nullptr);
    {
        // A record without the storage cannot delay: the track keeps no delay rather than claiming one.
        std::unique_ptr<engine::Arguments> bare(engine::Arguments::ofInt(30));
        node->setArguments(TrackNode::kNoteOutputDelayKey, bare.get());
        EXPECT_EQ(node->noteOutputDelay(), 0);
        EXPECT_EQ(node->noteOutputs().delayProcessor(), nullptr);
    }
    w.world.change([&] { track->setNoteOutputCompensationDelay(20); });
    w.block({noteAt(50, engine::NOTE_ON, 60)});
    EXPECT_EQ(node->noteOutputDelay(), 20);
    EXPECT_NE(node->noteOutputs().delayProcessor(), nullptr);
    EXPECT_EQ(delayedOutput(node), port) << "readers keep the port they were given";
    EXPECT_TRUE(eventsOf(port).empty());
    w.block();
    EXPECT_EQ(eventsOf(port), (Seen{{6, engine::NOTE_ON, 60}}));
    // Back to 0 the delay passes the notes straight through.
    w.world.change([&] { track->setNoteOutputCompensationDelay(0); });
    w.block({noteAt(3, engine::NOTE_OFF, 60)});
    EXPECT_EQ(eventsOf(port), (Seen{{3, engine::NOTE_OFF, 60}}));
    // A negative delay counts as none.
    w.world.change([&] { track->setNoteOutputCompensationDelay(-7); });
    w.block({noteAt(9, engine::NOTE_ON, 61)});
    EXPECT_EQ(node->noteOutputDelay(), 0);
    EXPECT_EQ(eventsOf(port), (Seen{{9, engine::NOTE_ON, 61}}));
}

TEST(TrackNoteOutput, ATracksOutputNotesReachAnotherTracksChain) {
    for (const bool delayed : {false, true}) {
        SCOPED_TRACE(delayed ? "the delayed source" : "the undelayed source");
        NoteWorld w;
        TrackNode* first = w.add(noteTrack(delayed ? 16 : 0, false));
        TrackNode* second = w.add(noteTrack(0, false));
        routeTo(second->noteDestinationNode(),
                delayed ? first->noteOutputs().delayedSourceNode() : first->noteOutputs().sourceNode());
        w.block({noteAt(4, engine::NOTE_ON, 67), noteAt(40, engine::NOTE_OFF, 67)});
        const int32 d = delayed ? 16 : 0;
        EXPECT_EQ(eventsOf(second->deviceChainNode()->getOutport(1)),
                  (Seen{{4 + d, engine::NOTE_ON, 67}, {40 + d, engine::NOTE_OFF, 67}}));
        EXPECT_TRUE(second->notesPresent());
        w.block();
        EXPECT_TRUE(eventsOf(second->deviceChainNode()->getOutport(1)).empty());
    }
}

TEST(TrackNoteOutput, ATrackThatStopsRunningOffersNoNotesAnyMoreAndTheNoteItHeldEndsAtTheReader) {
    // What the chain produced in its last block must not reach the readers again in every later block, and the
    // note the track was holding when it stopped must end there once.
    NoteWorld w;
    auto track = noteTrack(0, false);
    TrackNode* first = w.add(track);
    TrackNode* second = w.add(noteTrack(0, false));
    routeTo(second->noteDestinationNode(), first->noteOutputs().delayedSourceNode());
    w.block({noteAt(4, engine::NOTE_ON, 67)});
    EXPECT_EQ(eventsOf(second->deviceChainNode()->getOutport(1)), (Seen{{4, engine::NOTE_ON, 67}}));
    EXPECT_TRUE(second->noteDestinationNode()->heldNotes().isHeld(0, 67));
    w.world.change([&] { track->setActive(false); });
    Seen heard;
    for (int32 b = 0; b < 3; ++b) {
        w.block();
        EXPECT_TRUE(eventsOf(delayedOutput(first)).empty()) << "block " << b;
        EXPECT_TRUE(eventsOf(directOutput(first)).empty()) << "block " << b;
        for (const auto& [frame, type, key] : eventsOf(second->deviceChainNode()->getOutport(1))) {
            EXPECT_NE(type, engine::NOTE_ON) << "block " << b << ": a note-on heard again at " << frame;
            heard.emplace_back(b, type, key);
        }
    }
    EXPECT_EQ(heard, (Seen{{0, engine::NOTE_OFF, 67}})) << "block, type, key";
    EXPECT_FALSE(second->noteDestinationNode()->heldNotes().isHeld(0, 67));
}

TEST(TrackNoteOutput, PreviewNotesJoinTheChainsNotesAndTheObserverSeesThem) {
    // With and without a MIDI parameter container between the track's notes and the preview's merge: after quiet
    // blocks, in which the merge rests, the track's notes alone must still reach the chain.
    for (const bool midiParameters : {false, true}) {
        SCOPED_TRACE(midiParameters ? "with a MIDI parameter container" : "without a MIDI parameter container");
        NoteWorld w;
        auto track = noteTrack(0, false);
        storeMember(track->getPreviewNotePlayerRelationship(), make<PreviewNotePlayer>().get());
        storeMember(track->getNoteObserverRelationship(), make<NoteObserverAtom>().get());
        if (midiParameters)
            storeMember(track->getMidiParameterContainerRelationship(), make<MidiParameterContainer>().get());
        TrackNode* node = w.add(track);
        ASSERT_NE(node->previewNode(), nullptr);
        ASSERT_NE(node->noteObserverNode(), nullptr);
        ASSERT_EQ(node->midiParameterNode() != nullptr, midiParameters);
        {
            // As the application's shared-memory helper turns the observer on.
            std::unique_ptr<engine::Arguments> on(new engine::Arguments());
            on->pushBool(true);
            node->noteObserverNode()->setArguments(SharedMemoryAnalysisAtomNode::kEnabledKey, on.get());
        }
        w.world.change([&] { track->getPreviewNotePlayer()->doStartPlayingNote(0, 72, 0.5F); });
        w.block({noteAt(30, engine::NOTE_ON, 60)});
        EXPECT_EQ(eventsOf(node->deviceChainNode()->getOutport(1)),
                  (Seen{{0, engine::NOTE_ON, 72}, {30, engine::NOTE_ON, 60}}));
        EXPECT_TRUE(node->notesPresent());
        EXPECT_TRUE(node->noteObserverNode()->isHeld(72));
        EXPECT_TRUE(node->noteObserverNode()->isHeld(60));
        w.block();
        EXPECT_TRUE(eventsOf(node->deviceChainNode()->getOutport(1)).empty()) << "a preview note lasts one block";
        w.world.change([&] { track->getPreviewNotePlayer()->doStopPlayingNote(0, 72, 0.0F); });
        w.block();
        EXPECT_FALSE(node->noteObserverNode()->isHeld(72));
        EXPECT_TRUE(node->noteObserverNode()->isHeld(60));
        w.block();
        w.block({noteAt(12, engine::NOTE_OFF, 60)});
        EXPECT_EQ(eventsOf(node->deviceChainNode()->getOutport(1)), (Seen{{12, engine::NOTE_OFF, 60}}));
        EXPECT_FALSE(node->noteObserverNode()->isHeld(60));
    }
}

TEST(TrackNoteOutput, ControllerNotesJoinTheMonitoredInputNotes) {
    // A controller's notes reach the track through its controller destination, while the track monitors a note
    // input like the captured notes.
    ensureModules();
    SmartPtr<ComputerKeyboardSource> keyboardObject = make<ComputerKeyboardSource>();
    auto keyboard = std::make_unique<ComputerKeyboardSourceNode>(keyboardObject.get(), nullptr);
    keyboard->initialize();
    SmartPtr<SelectableNoteSource> controllerObject = make<SelectableNoteSource>();
    std::unique_ptr<EngineObjectNode> controllerNode(controllerObject->getOrCreateNode());
    engine::EventOutport controller(engine::kNoteEventCode, 32);
    static_cast<SelectableNoteSourceNode*>(controllerNode.get())->setPulledOutport(&controller);

    NoteWorld w;
    auto track = noteTrack(0, false);
    storeMember(track->getTrackSourceRelationship(), make<SourceSelector>().get());
    storeMember(track->getControllerNoteDestinationRelationship(), make<TrackNoteDestination>().get());
    track->TrackBase::setArm(true);
    TrackNode* node = w.add(track);
    ASSERT_NE(node->controllerDestinationNode(), nullptr);
    routeTo(node->controllerDestinationNode(), controllerNode.get());
    node->inputSelector()->select(keyboard.get(), true);
    ASSERT_TRUE(node->hasNoteInput());

    keyboard->output().pushEvent(noteAt(5, engine::NOTE_ON, 60));
    controller.pushEvent(noteAt(9, engine::NOTE_ON, 48));
    w.block();
    EXPECT_TRUE(node->monitoring());
    EXPECT_EQ(eventsOf(node->deviceChainNode()->getOutport(1)),
              (Seen{{5, engine::NOTE_ON, 60}, {9, engine::NOTE_ON, 48}}));

    // Disarmed, the monitoring stops and ends both keys.
    keyboard->output().clear();
    controller.clear();
    w.world.change([&] { track->setArm(false); });
    w.block();
    Seen ended = eventsOf(node->deviceChainNode()->getOutport(1));
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (Seen{{0, engine::NOTE_OFF, 48}, {0, engine::NOTE_OFF, 60}}));
}

TEST(TrackNoteOutput, TheChainTakesTheNotesItsTrackHandsItThroughWiringChanges) {
    // The track tells its chain whether the notes it hands it carry events, and without a MIDI parameter container
    // or a preview player takes that from the sequenced merge's held emptiness: in every block the chain (empty, so
    // it passes what its input brought) must give out exactly what the track's notes hold, read whole, while notes
    // come and go from each source and the container and the player go mid-run.
    struct Case {
        const char* label;
        bool midiParameters;
        bool preview;
    };
    const Case cases[] = {
        {"notes alone", false, false},
        {"a MIDI parameter container", true, false},
        {"a preview player", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NoteWorld w;
        auto track = noteTrack(0, false);
        if (c.preview)
            storeMember(track->getPreviewNotePlayerRelationship(), make<PreviewNotePlayer>().get());
        if (c.midiParameters)
            storeMember(track->getMidiParameterContainerRelationship(), make<MidiParameterContainer>().get());
        TrackNode* node = w.add(track);
        DeviceChainNode* chain = node->deviceChainNode();
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(node->midiParameterNode() != nullptr, c.midiParameters);
        ASSERT_EQ(node->previewNode() != nullptr, c.preview);
        int32 step = 0;
        auto check = [&](const char* what) {
            const Seen handed = eventsIn(node->chainInputNotes());
            EXPECT_EQ(eventsOf(chain->getOutport(1)), handed) << "step " << step << ": " << what;
            EXPECT_EQ(node->notesPresent(), !handed.empty()) << "step " << step << ": " << what;
            ++step;
        };
        // A container's message or a preview note, where the track has one, in a block without other notes.
        auto others = [&](int32 key) {
            if (MidiParameterContainerNode* container = node->midiParameterNode())
                container->pushWrappedMidiEvent(20 * 256, 0x007F40B3);
            if (node->previewNode() != nullptr)
                w.world.change([&] { track->getPreviewNotePlayer()->doStartPlayingNote(0, key, 0.5F); });
        };
        auto script = [&] {
            w.block();
            check("quiet");
            w.block({noteAt(4, engine::NOTE_ON, 60)});
            check("a note routed to the track");
            w.block();
            check("quiet after it");
            others(72);
            w.block();
            check("the container's or the preview's alone");
            w.block();
            check("quiet after them");
            others(74);
            w.block({noteAt(9, engine::NOTE_OFF, 60)});
            check("both kinds at once");
            w.block();
            check("quiet again");
        };
        script();
        // The sources between the sequenced notes and the chain go: the track wires the chain to the merge's output.
        std::vector<std::unique_ptr<EngineObjectNode>> gone;
        if (c.midiParameters)
            gone.emplace_back(node->midiParameterNode());
        if (c.preview)
            gone.emplace_back(node->previewNode());
        for (const auto& member : gone)
            member->detach();
        ASSERT_EQ(node->midiParameterNode(), nullptr);
        ASSERT_EQ(node->previewNode(), nullptr);
        script();
        gone.clear();
        // The objects no longer have nodes to delete.
        if (c.midiParameters)
            track->getMidiParameterContainer()->setNode(nullptr);
        if (c.preview)
            track->getPreviewNotePlayer()->setNode(nullptr);
    }
}

} // namespace
} // namespace vnl::core::test
