// Tracks: the track's setters reaching its node, the silence test that wakes the mixer strip, activity through
// the enclosing groups, the launcher event ring and its delivery after the processing delay, and automation lanes
// moving a parameter at the frames the arrangement's breakpoints give. Every block runs on a real-time thread with
// the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/MidiParameterContainer.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackFeedback.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/NoteClipEvent.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "engine/slave/model/sequencer/TimelineNodes.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "schema/vantel_core/ClipEventBase.h"
#include "schema/vantel_core/NoteClipEventTimelineBase.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <tuple>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

// A block covers 64 frames, and a playing transport moves 1/64 beat per frame, so one block is
// exactly one beat. The automation tests rely on this when they count beats in blocks.
constexpr int32 kBlock = 64;
// Beat positions are fixed point with 32 fractional bits: one beat is 2^32 = 4294967296, the
// divisor the automation tests use to turn a position back into beats.
constexpr engine::BeatTime kOneBeat = engine::BeatTime{1} << 32;

/// A track that records the engine-to-application operations its node's messages become.
class RecordingTrack : public Track {
public:
    // A null clip gets an entry of its own, so that a start without a clip arriving here could not
    // pass for a launch. The launcher test expects such a start to arrive through stoppedOnEngine
    // instead.
    void launchedOnEngine(ClipEvent* clip) override { mCalls.push_back(clip == nullptr ? "launched null" : "launched"); }
    void stoppedOnEngine() override { mCalls.push_back("stopped"); }
    void slotRecordOnEngine() override { mCalls.push_back("slot record"); }
    void returnToArrangementOnEngine() override { mCalls.push_back("returned"); }
    // Records the call and still runs the base implementation, so the track's own monitor value
    // changes as it would without the recording; a test reads it back through getMonitor.
    void setMonitorAndPublish(bool value) override {
        mCalls.push_back(value ? "monitor on" : "monitor off");
        Track::setMonitorAndPublish(value);
    }
    // Kept in order of arrival. Building the node already adds "monitor off", so tests that
    // compare the whole list clear it after build().
    std::vector<std::string> mCalls;
};

/// A track with a mixer strip (volume 0.5, centred), a MIDI parameter container and a feedback atom, fed from a
/// stereo source; the position advances by `beatsPerFrame` per frame while playing.
struct TrackWorld {
    // Modules are registered before the first object is made, and the block size and sample rate
    // are in place before build() creates a node.
    TrackWorld() {
        ensureModules();
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        track = make<RecordingTrack>();
        // As the document reader leaves a new track.
        track->ChannelBase::setActive(true);
        // The qualified calls pick the base class's setters, not any that Track overrides. No node
        // exists yet to be told, and build() creates one that starts from these values.
        track->TrackBase::setIsArrangementActive(true);
        track->TrackBase::setAutoMonitor(true);
        track->TrackBase::setPitchBendRangeUp(2);
        track->TrackBase::setPitchBendRangeDown(-2);
        track->TrackBase::setConvertPitchBendToPitchExpressions(true);
        // Minus one stands for no channel: the settings accept it besides 0 to 15, and every
        // out-of-range number the channel test sends turns into it.
        track->ChannelBase::setFilterNoteChannel(-1);
        track->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(track->getMixerRelationship(), makeStrip(0.5, 0.0, false).get());
        storeMember(track->getMidiParameterContainerRelationship(), make<MidiParameterContainer>().get());
        storeMember(track->getTrackFeedbackRelationship(), make<TrackFeedback>().get());
        setSignal(0.25F);
    }
    // The track goes first and the tick lets the world handle its release; only then is the node
    // deleted. A test that drops the track inside a change set must set node to null, because the
    // node is then deleted by the world and would otherwise be deleted twice here.
    ~TrackWorld() {
        track = nullptr;
        world.tick();
        delete node;
    }
    /// Creates the node as the track's group does, with its settings and without a document.
    void build() {
        // Whatever the node is to find when it is created, such as a device chain, a note
        // destination or a timeline, is stored on the track before this call. Later changes go
        // through world.change and take effect in the next block.
        node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->connectInput(0, source.port());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
    }
    void setSignal(float value) {
        // The ramp gives every frame its own value and the right channel the opposite sign, so a
        // shifted frame or a swapped channel shows. With 0.25, frame 10 holds 0.275 on the left
        // and -0.275 on the right. The largest factor is 1.63, at frame 63.
        source.setFrames(kBlock, [value](int32 f, int32 c) { return value * (1.0F + 0.01F * f) * (c == 0 ? 1.0F : -1.0F); });
    }
    /// One block: batches applied, the track's callback run; the transport's tables filled, advancing while
    /// playing.
    bool block() {
        // The clock moves on only while playing. Standing still, it fills the tables for the same
        // place again, so position has to stay put as well.
        if (playing)
            clock.block(kBlock, kTempo);
        else
            clock.standing(kBlock, kTempo);
        clock.into(world.mContext);
        bool ran = false;
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            // Batches are applied before the callback is looked up, so a change posted before
            // block() already counts in this block, including one that swaps the callback itself.
            world.mManager.applyBatches();
            ran = node->processCallback().invoke(world.mContext);
        });
        // Joining makes everything the audio thread wrote visible to the test thread, which is why
        // tests can read node state and output buffers directly between blocks.
        audio.join();
        ++world.mContext.mBlockCounter;
        // Moved on only after the callback: a test that needs the beat of a block's first frame
        // reads position before it calls block().
        if (playing)
            position += kBlock * beatsPerFrame;
        // The tick on the test's thread delivers what the node sent to the application, so the
        // recorded calls are up to date when block() returns.
        world.tick();
        return ran;
    }

    // Declared first and therefore destroyed last, after the source and the track that were used
    // with it.
    TestWorld world;
    SmartPtr<RecordingTrack> track;
    TrackNode* node = nullptr;
    engine::test::Signal source{2};
    /// 1/64 beat per frame.
    static constexpr double kTempo = kMixRate * 60.0 / 64.0;
    TestClock clock{kMixRate};
    engine::BeatTime position = 0;
    // 2^32 / 64 is 2^26 without remainder, so adding it up over blocks never drifts: 64 frames
    // make exactly kOneBeat.
    engine::BeatTime beatsPerFrame = kOneBeat / 64;
    bool playing = false;
};

TEST(TrackNode, OutputsAreTheMixerStripsAndFollowVolume) {
    TrackWorld w;
    w.build();
    w.block();
    w.block();
    ASSERT_NE(w.node->mixerNode(), nullptr);
    EXPECT_TRUE(w.node->signalPresent());
    EXPECT_TRUE(w.node->mixerNode()->inputActive());
    const engine::AudioBuffer& out = seen(w.node->getOutport(0));
    // The pan is centred, so one gain serves both channels. The device chain test below expects a
    // plain 0.5 from the same strip, so both can hold only while the centred pan gain is one.
    const float g = 0.5F * panGains(0.0F).first;
    // Steps of nine visit frames 0, 9, 18 and so on up to 63, so the first and the last frame of
    // the block are both checked.
    for (int32 f = 0; f < kBlock; f += 9) {
        EXPECT_FLOAT_EQ(sampleOf(out, f, 0), 0.25F * (1.0F + 0.01F * f) * g) << f;
        EXPECT_FLOAT_EQ(sampleOf(out, f, 1), -0.25F * (1.0F + 0.01F * f) * g) << f;
    }
}

TEST(TrackNode, TheDeviceChainSitsBetweenTheInputAndTheStripWithItsCompensation) {
    TrackWorld w;
    storeMember(w.track->getDeviceChainRelationship(), make<DeviceChain>().get());
    w.build();
    ASSERT_NE(w.node->deviceChainNode(), nullptr);
    w.block();
    const float g = 0.5F;
    auto in = [](int32 f) { return 0.25F * (1.0F + 0.01F * static_cast<float>(f)); };
    EXPECT_FLOAT_EQ(sampleOf(seen(w.node->getOutport(0)), 10, 0), in(10) * g) << "an empty chain passes its input";

    w.world.change([&] { w.track->setCompensationLatencyInSamples(16); });
    // Two blocks, because the first frames of a delayed block come from the block before it: the
    // first fills the delay with the ramp, the second is compared.
    w.block();
    w.block();
    EXPECT_EQ(w.node->compensationLatency(), 16);
    const engine::AudioBuffer& out = seen(w.node->getOutport(0));
    // From frame 16 on, the output is this block's own input 16 frames earlier; the frames before
    // that still belong to the previous block.
    for (int32 f = 16; f < kBlock; f += 5)
        EXPECT_FLOAT_EQ(sampleOf(out, f, 0), in(f - 16) * g) << f;
    // Frame 3 less 16 lies 13 frames before the block, which is frame 51 of the previous one. The
    // source repeats its ramp in every block, so the value is 0.25 * 1.51 * 0.5 = 0.18875.
    EXPECT_FLOAT_EQ(sampleOf(out, 3, 0), in(kBlock - 13) * g) << "carried over from the previous block";
}

TEST(TrackNode, MidiParameterMessagesReachTheDeviceChainsNotes) {
    TrackWorld w;
    w.setSignal(0.0F); // the chain has nothing but the notes to wake it
    storeMember(w.track->getDeviceChainRelationship(), make<DeviceChain>().get());
    w.build();
    ASSERT_NE(w.node->midiParameterNode(), nullptr);
    ASSERT_NE(w.node->deviceChainNode(), nullptr);
    w.block();
    // The first block sets the baseline: with a silent input and no message, nothing may claim
    // that notes are present, or the check after the push would prove nothing.
    EXPECT_FALSE(w.node->notesPresent());

    // A parameter atom's controller message, as its processor sends it during the container's step.
    w.node->midiParameterNode()->pushWrappedMidiEvent(12 * 256, 0x007F40B3);
    w.block();
    EXPECT_TRUE(w.node->notesPresent());
    const auto* out =
        static_cast<engine::EventOutport*>(w.node->deviceChainNode()->getOutport(1))->chainEndEventBuffer();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count(), 1U) << "an empty chain passes the notes it is given";
    const auto& event = *static_cast<const engine::NoteEvent*>(out->slot(0));
    EXPECT_EQ(event.getTime() >> 8, 12);
    EXPECT_EQ(event.getChannel(), 3);
    EXPECT_EQ(event.getMidiMessage(), 0x7F40B3);

    w.block();
    EXPECT_FALSE(w.node->notesPresent()) << "a block without notes tells the chain they stopped";
}

TEST(TrackNode, NotesRoutedToTheTrackReachItsChainInTimeOrderWithTheParameterMessages) {
    // The source (another track's output, say) outlives the track that reads it.
    ensureModules();
    // The source's object, its node and the stream are declared before the track's world, so they
    // are destroyed after it and the track's node never outlives what it reads.
    SmartPtr<SelectableNoteSource> sourceObject = make<SelectableNoteSource>();
    std::unique_ptr<EngineObjectNode> sourceNode(sourceObject->getOrCreateNode());
    engine::EventOutport stream(engine::kNoteEventCode, 32);
    static_cast<SelectableNoteSourceNode*>(sourceNode.get())->setPulledOutport(&stream);
    TrackWorld w;
    w.setSignal(0.0F);
    storeMember(w.track->getDeviceChainRelationship(), make<DeviceChain>().get());
    storeMember(w.track->getNoteDestinationRelationship(), make<TrackNoteDestination>().get());
    w.build();
    ASSERT_NE(w.node->noteDestinationNode(), nullptr);
    {
        // As the model's source list reaches the destination's node.
        std::unique_ptr<engine::Arguments> record(new engine::Arguments());
        // The record holds the list position first and the source's node second. It is passed
        // straight to the destination's node, without a change set, which works here because no
        // audio thread runs between blocks.
        record->pushInt(0);
        record->pushPointer(sourceNode.get());
        w.node->noteDestinationNode()->setArguments(0, record.get());
    }
    // The later event, at frame 30, is pushed first and comes from another source than the one at
    // frame 8. The expected order 8, 30 therefore shows a merge by time, not by order of arrival
    // or by source.
    stream.pushEvent(engine::NoteEvent(30 * 256, 0, 64, engine::NOTE_ON, 0.7F, 0));
    w.node->midiParameterNode()->pushWrappedMidiEvent(8 * 256, 0x00002AB1);
    w.block();
    EXPECT_TRUE(w.node->notesPresent());
    const auto* out =
        static_cast<engine::EventOutport*>(w.node->deviceChainNode()->getOutport(1))->chainEndEventBuffer();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count(), 2U);
    const auto& first = *static_cast<const engine::NoteEvent*>(out->slot(0));
    const auto& second = *static_cast<const engine::NoteEvent*>(out->slot(1));
    EXPECT_EQ(first.getTime() >> 8, 8);
    EXPECT_EQ(first.getMidiMessage(), 0x2AB1);
    EXPECT_EQ(second.getTime() >> 8, 30);
    EXPECT_EQ(second.getEventType(), engine::NOTE_ON);
    EXPECT_EQ(second.getStoredKey(), 64);
}

/// An armed, silent track with a device chain and an input selector, and a live note input for it (the computer
/// keyboard), which outlives the track.
struct KeyboardTrack {
    // The comma expression registers the modules before the first member is made, which is earlier
    // than TrackWorld's constructor would do it. Members are built in order of declaration and
    // destroyed in reverse, so w goes first and the keyboard's node after it.
    KeyboardTrack()
        : keyboardObject((ensureModules(), make<ComputerKeyboardSource>())),
          keyboard(std::make_unique<ComputerKeyboardSourceNode>(keyboardObject.get(), nullptr)) {
        keyboard->initialize();
        w.setSignal(0.0F);
        storeMember(w.track->getDeviceChainRelationship(), make<DeviceChain>().get());
        storeMember(w.track->getTrackSourceRelationship(), make<SourceSelector>().get());
        // Armed before the node is created, with auto-monitoring already on from TrackWorld, so
        // the track monitors from its first block and needs no change set.
        w.track->TrackBase::setArm(true);
        w.build();
    }

    SmartPtr<ComputerKeyboardSource> keyboardObject;
    std::unique_ptr<ComputerKeyboardSourceNode> keyboard;
    TrackWorld w;
};

TEST(TrackNode, MonitoredInputNotesPassWhileArmedAndEndWhenMonitoringStops) {
    KeyboardTrack k;
    TrackWorld& w = k.w;
    auto& keyboard = k.keyboard;
    ASSERT_NE(w.node->inputSelector(), nullptr);
    w.node->inputSelector()->select(keyboard.get(), true);
    EXPECT_TRUE(w.node->hasNoteInput());
    EXPECT_FALSE(w.node->hasAudioInput());
    // Lists what leaves the chain as whole frame, event type and key. A missing buffer counts as
    // no notes, so a resting chain gives an empty list instead of a null access.
    auto chainNotes = [&w] {
        std::vector<std::tuple<int32, int32, int32>> seen;
        const auto* out =
            static_cast<engine::EventOutport*>(w.node->deviceChainNode()->getOutport(1))->chainEndEventBuffer();
        for (uint32 i = 0; out != nullptr && i < out->count(); ++i) {
            const auto& e = *static_cast<const engine::NoteEvent*>(out->slot(i));
            seen.emplace_back(e.getTime() >> 8, e.getEventType(), e.getStoredKey());
        }
        return seen;
    };

    keyboard->output().pushEvent(engine::NoteEvent(5 * 256, 0, 60, engine::NOTE_ON, 1.0F, 0));
    w.block();
    EXPECT_TRUE(w.node->monitoring());
    EXPECT_EQ(chainNotes(), (std::vector<std::tuple<int32, int32, int32>>{{5, engine::NOTE_ON, 60}}));

    // Disarmed, the track stops monitoring: the held key ends at the start of the next block, nothing new passes.
    keyboard->output().clear();
    w.world.change([&] { w.track->setArm(false); });
    // Key 62 goes down in the very block that stops monitoring. Its note-on must not pass, and
    // since it never passed it must not get a note-off either: only key 60, which did sound, is
    // ended, at frame 0.
    keyboard->output().pushEvent(engine::NoteEvent(9 * 256, 0, 62, engine::NOTE_ON, 1.0F, 0));
    w.block();
    EXPECT_FALSE(w.node->monitoring());
    EXPECT_EQ(chainNotes(), (std::vector<std::tuple<int32, int32, int32>>{{0, engine::NOTE_OFF, 60}}));
    keyboard->output().clear();
    w.block();
    EXPECT_TRUE(chainNotes().empty());

    // Armed again after quiet blocks, the next key passes as the first did.
    w.world.change([&] { w.track->setArm(true); });
    // Arming again must bring nothing back by itself: neither the ended key 60 nor the refused key
    // 62 may appear before a new key is pressed.
    w.block();
    EXPECT_TRUE(chainNotes().empty());
    keyboard->output().pushEvent(engine::NoteEvent(3 * 256, 0, 64, engine::NOTE_ON, 1.0F, 0));
    w.block();
    EXPECT_TRUE(w.node->monitoring());
    EXPECT_EQ(chainNotes(), (std::vector<std::tuple<int32, int32, int32>>{{3, engine::NOTE_ON, 64}}));
}

TEST(TrackNode, AKeyHeldWhenTheNoteInputIsDeselectedEndsOnceAndNothingFollows) {
    KeyboardTrack k;
    TrackWorld& w = k.w;
    auto& keyboard = k.keyboard;
    w.node->inputSelector()->select(keyboard.get(), true);
    // What the monitoring gate hands on, block by block.
    auto gateNotes = [&w] {
        std::vector<std::pair<int32, int32>> seen;
        const auto* out = static_cast<engine::EventOutport*>(w.node->monitorGate().getOutport(0))->buffer();
        for (uint32 i = 0; i < out->count(); ++i) {
            const auto& e = *static_cast<const engine::NoteEvent*>(out->slot(i));
            seen.emplace_back(e.getEventType(), e.getStoredKey());
        }
        return seen;
    };
    using Notes = std::vector<std::pair<int32, int32>>;
    keyboard->output().pushEvent(engine::NoteEvent(5 * 256, 0, 60, engine::NOTE_ON, 1.0F, 0));
    w.block();
    ASSERT_EQ(gateNotes(), (Notes{{engine::NOTE_ON, 60}}));
    keyboard->output().clear();
    w.block();
    EXPECT_TRUE(gateNotes().empty()) << "the key still sounds";

    // Once the selection is null the source can no longer report its key going up, so the gate has
    // to know by itself that key 60 is still held.
    w.node->inputSelector()->select(nullptr, true);
    ASSERT_FALSE(w.node->hasNoteInput());
    w.block();
    EXPECT_EQ(gateNotes(), (Notes{{engine::NOTE_OFF, 60}})) << "the deselection ends the key";
    // Several more blocks, because a gate that forgot to drop its held key would send the note-off
    // again in each of them.
    for (int32 i = 0; i < 3; ++i) {
        w.block();
        EXPECT_TRUE(gateNotes().empty()) << "block " << i << " after the note-off";
    }
}

TEST(TrackNode, TheMonitoringGateWakesForEveryReconnectionAfterBlocksWithNothingToDo) {
    // Without a note input the gate rests once it has nothing to do; each selection, arm change and deselection
    // mid-run must reach it as it does a gate that runs every block.
    KeyboardTrack k;
    TrackWorld& w = k.w;
    auto& keyboard = k.keyboard;
    using Notes = std::vector<std::pair<int32, int32>>;
    auto gateNotes = [&w] {
        Notes seen;
        const auto* out = static_cast<engine::EventOutport*>(w.node->monitorGate().getOutport(0))->buffer();
        for (uint32 i = 0; i < out->count(); ++i) {
            const auto& e = *static_cast<const engine::NoteEvent*>(out->slot(i));
            seen.emplace_back(e.getEventType(), e.getStoredKey());
        }
        return seen;
    };
    // One row is one block: the change is applied, the key, if there is one, is pressed, the block
    // runs, and mPassed is all the gate may hand on. As 0 means no key, key 0 cannot be used in a
    // row.
    struct Step {
        const char* mChange;
        std::function<void()> mApply;
        int32 mKey; // pressed at frame 5 of the block, 0: none
        Notes mPassed;
    };
    auto select = [&](bool on) { w.node->inputSelector()->select(on ? keyboard.get() : nullptr, true); };
    // Rows build on each other and cannot be reordered. "Deselected" expects nothing because
    // disarming has already ended key 60, while "deselected while the key is held" expects a
    // note-off because key 64 still sounds. The idle rows give the gate time to come to rest
    // before the next change.
    const Step steps[] = {
        {"nothing selected", [] {}, 0, {}},
        {"nothing selected", [] {}, 0, {}},
        {"the keyboard selected", [&] { select(true); }, 60, {{engine::NOTE_ON, 60}}},
        {"nothing", [] {}, 0, {}},
        {"disarmed", [&] { w.world.change([&] { w.track->setArm(false); }); }, 0, {{engine::NOTE_OFF, 60}}},
        {"deselected", [&] { select(false); }, 0, {}},
        {"nothing", [] {}, 0, {}},
        {"armed", [&] { w.world.change([&] { w.track->setArm(true); }); }, 0, {}},
        {"the keyboard selected again", [&] { select(true); }, 64, {{engine::NOTE_ON, 64}}},
        {"deselected while the key is held", [&] { select(false); }, 0, {{engine::NOTE_OFF, 64}}},
        {"nothing", [] {}, 0, {}},
        {"nothing", [] {}, 0, {}},
        {"selected after resting", [&] { select(true); }, 67, {{engine::NOTE_ON, 67}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mChange);
        // Cleared before the row is applied, so each block sees only the key of its own row and
        // not the one pressed in an earlier row.
        keyboard->output().clear();
        step.mApply();
        if (step.mKey != 0)
            keyboard->output().pushEvent(engine::NoteEvent(5 * 256, 0, step.mKey, engine::NOTE_ON, 1.0F, 0));
        w.block();
        EXPECT_EQ(gateNotes(), step.mPassed);
    }
}

TEST(TrackNode, InputWithinTheSilenceThresholdCountsAsSilent) {
    TrackWorld w;
    // The threshold is 2^-23, about 1.19e-7. The ramp's largest factor is 1.63, so dividing by
    // 1.64 leaves even frame 63 just below it.
    w.setSignal(1.1920929e-7F / 1.64F); // every sample at most 2^-23
    w.build();
    w.block();
    EXPECT_FALSE(w.node->signalPresent());
    EXPECT_FALSE(w.node->mixerNode()->inputActive());
    // About twice the threshold, but negative and on the right channel only: a test that ignored
    // the sign or looked at the first channel alone would call this silent.
    w.source.setConstant({0.0F, -2.4e-7F});
    w.block();
    EXPECT_TRUE(w.node->signalPresent()) << "one channel of a constant buffer beyond the threshold";
}

TEST(TrackNode, SettersReachTheNode) {
    TrackWorld w;
    w.build();
    w.world.change([&] {
        w.track->setArm(true);
        w.track->setDelayAtInputRelativeToSequencer(100);
        w.track->setTrackSequencerDelay(40);
        w.track->setNoteOutputCompensationDelay(7);
        w.track->setPitchBendRangeUp(12);
        w.track->setConvertPitchBendToPitchExpressions(false);
    });
    w.block();
    EXPECT_TRUE(w.node->arm());
    // The audio lanes' delay is the delay at the input less the sequencer's own: 100 - 40 = 60.
    // The note lanes and the MIDI parameter node take the full 100.
    EXPECT_EQ(w.node->laneAudioDelay(), 60);
    EXPECT_EQ(w.node->laneNoteDelay(), 100);
    EXPECT_EQ(w.node->noteOutputDelay(), 7);
    EXPECT_EQ(w.node->noteSettings().mPitchBendUp, 12);
    EXPECT_FALSE(w.node->noteSettings().mConvertPitchBend);
    EXPECT_EQ(w.node->midiParameterNode()->inputDelay(), 100);

    w.world.change([&] { w.track->setTrackSequencerDelay(150); });
    w.block();
    // 100 - 150 would be -50; the result is held at zero.
    EXPECT_EQ(w.node->laneAudioDelay(), 0) << "a delay at input below the sequencer's gives none, not a negative one";
}

TEST(TrackNode, OutOfRangeNoteChannelsNeverReachTheNoteSettings) {
    struct Case {
        int32 sent;
        int32 seen;
    };
    // Only 0 to 15 and -1 come through as sent; the others become -1. Each case gets a new world,
    // so no result is left over from the case before.
    for (const Case c : {Case{-1, -1}, Case{0, 0}, Case{15, 15}, Case{16, -1}, Case{-2, -1}, Case{127, -1}}) {
        TrackWorld w;
        w.build();
        w.world.change([&] {
            w.track->setFilterNoteChannel(c.sent);
            w.track->setOverrideNoteChannel(c.sent);
        });
        w.block();
        EXPECT_EQ(w.node->noteSettings().mFilterChannel, c.seen) << c.sent;
        EXPECT_EQ(w.node->noteSettings().mOverrideChannel, c.seen) << c.sent;
        // Expected for -1 too, which is the value the track starts with. The flag therefore does
        // not tell whether the channel differs from the earlier one.
        EXPECT_TRUE(w.node->noteSettings().mChanged);
    }
}

TEST(TrackNode, ArrangementActiveIsForwardedOnlyWhenSetToTrue) {
    TrackWorld w;
    // Started from false, before the node is created, so that the later set to true is the only
    // thing that can turn the node's state on.
    w.track->TrackBase::setIsArrangementActive(false);
    w.build();
    EXPECT_FALSE(w.node->arrangementActive());
    w.world.change([&] { w.track->setIsArrangementActive(false); });
    w.block();
    EXPECT_FALSE(w.node->arrangementActive());
    w.world.change([&] { w.track->setIsArrangementActive(true); });
    w.block();
    EXPECT_TRUE(w.node->arrangementActive());
}

TEST(TrackNode, AutoMonitorFollowsArmAndAnExplicitMonitorPostsNothing) {
    TrackWorld w;
    w.build();
    EXPECT_EQ(w.track->mCalls, (std::vector<std::string>{"monitor off"})) << "monitor set to arm at initialize";
    w.block();
    EXPECT_FALSE(w.node->monitoring());
    w.world.change([&] { w.track->setArm(true); });
    w.block();
    EXPECT_TRUE(w.node->monitoring());
    EXPECT_EQ(w.track->mCalls.back(), "monitor on") << "the change is published to the application";
    EXPECT_TRUE(w.track->getMonitor());

    // The track stays armed from here on, so with the rule still in charge monitoring would stay
    // on. That it goes off below comes from the explicit switch alone.
    w.world.change([&] { w.track->setAutoMonitor(false); });
    w.block();
    // Counted only after the block that turned auto-monitoring off, so that anything this change
    // itself publishes is not blamed on the explicit switches.
    const size_t calls = w.track->mCalls.size();
    w.world.change([&] { w.track->setMonitor(false); });
    w.block();
    EXPECT_FALSE(w.node->monitoring()) << "an explicit monitor switch applies at the next block";
    w.world.change([&] { w.track->setMonitor(true); });
    w.block();
    EXPECT_TRUE(w.node->monitoring());
    EXPECT_EQ(w.track->mCalls.size(), calls) << "and posts nothing back";
}

TEST(TrackNode, AutoMonitorGivesWayToAPlayingClipUnlessTheTransportRecords) {
    struct Case {
        const char* name;
        bool recording;
        std::vector<std::pair<int32, bool>> written; // frame (whole frames) and state
    };
    // An armed track with an audio input monitors from frame 0. While playing, the clip in slot 0
    // takes over from frame 10 until it stops at 50. While recording, monitoring stays on
    // throughout, so the first state is the only one written.
    const Case cases[] = {
        {"playing", false, {{0, true}, {10, false}, {50, true}}},
        {"recording", true, {{0, true}}},
    };
    for (const Case& c : cases) {
        int notified = 0;
        // The callback is a plain function with an owner pointer; here the owner is the counter
        // itself, so each call adds one to notified.
        AutoMonitorProcessor monitor([](void* owner, bool) { ++*static_cast<int*>(owner); }, &notified);
        engine::EventOutport commands(engine::kClipEventCode, 8);
        monitor.connectInput(&commands);
        monitor.setAutoMonitor(true);
        monitor.setArm(true);
        monitor.setHasAudioInput(true);
        monitor.setTransportRecording(c.recording, false);
        // The clip sequencer starts slot 0 at frame 10, a loop voice at 20 (not a slot's start), stops slot 0 at 50;
        // a slot past the two is ignored.
        for (auto [kind, frame, slot] : {std::tuple{engine::ClipEvent::kStart, 10, 0},
                                         std::tuple{engine::ClipEvent::kStartLoopVoice, 20, 1},
                                         std::tuple{engine::ClipEvent::kStart, 30, 5},
                                         std::tuple{engine::ClipEvent::kStop, 50, 0}}) {
            engine::ClipEvent command;
            command.mKind = kind;
            command.mTime = frame * 256;
            command.mSlot = slot;
            commands.pushEvent(command);
        }
        engine::ProcessContext context;
        context.setFrames(kBlock);
        std::vector<std::pair<int32, bool>> written;
        engine::test::runRealtime([&] { monitor.process(context); });
        const engine::EventBufferBase& out = *monitor.outport()->buffer();
        for (uint32 i = 0; i < out.count(); ++i) {
            const auto& e = *static_cast<const engine::BoolEvent*>(out.slot(i));
            if (e.mTime >= 0) // not the state carried over from before the block
                written.emplace_back(e.mTime >> 8, e.mValue);
        }
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(notified, static_cast<int>(c.written.size())) << c.name << ": every change the rule made is told";
        EXPECT_TRUE(monitor.monitoring()) << c.name;
    }
}

TEST(TrackNode, AutoMonitorHearsEachCauseInItsOwnBlockAfterQuietBlocks) {
    // Blocks with nothing asked for, no recording change and no command carry the state over; each cause after
    // them is heard in its block. The same whether the processor reads its commands every block or its caller
    // tells it when there are none (as the track does while its sequencers are quiet), and whether its output was
    // carried over already.
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "told when the commands are empty" : "reading the commands");
        int notified = 0;
        AutoMonitorProcessor monitor([](void* owner, bool) { ++*static_cast<int*>(owner); }, &notified);
        engine::EventOutport commands(engine::kClipEventCode, 8);
        monitor.connectInput(&commands);
        monitor.setAutoMonitor(true);
        monitor.setHasAudioInput(true);
        engine::ProcessContext context;
        context.setFrames(kBlock);
        // mWritten lists what the processor must write during the block, without the carried-over
        // state. An empty list marks a quiet block, which gets the extra checks below.
        struct Step {
            const char* mCause;
            std::function<void()> mApply;
            std::vector<std::pair<int32, bool>> mWritten; // frame and state
        };
        auto command = [&](int32 kind, int32 frame) {
            engine::ClipEvent e;
            e.mKind = kind;
            e.mTime = frame * 256;
            e.mSlot = 0;
            commands.pushEvent(e);
        };
        // Each row starts from the state the one before it left. The clip started at frame 10
        // plays on through the recording rows: recording brings monitoring back at frame 0, and
        // the end of recording takes it away again, because the clip still plays. Only the clip's
        // own stop, at frame 5, restores it.
        const std::vector<Step> steps{
            {"nothing", [] {}, {}},
            {"armed", [&] { monitor.setArm(true); }, {{0, true}}},
            {"nothing", [] {}, {}},
            {"a clip starts at frame 10", [&] { command(engine::ClipEvent::kStart, 10); }, {{10, false}}},
            {"nothing", [] {}, {}},
            {"nothing again, carried over already", [] {}, {}},
            {"the transport starts recording", [&] { monitor.setTransportRecording(true, true); }, {{0, true}}},
            {"nothing", [&] { monitor.setTransportRecording(true, false); }, {}},
            {"the transport stops recording", [&] { monitor.setTransportRecording(false, true); }, {{0, false}}},
            {"nothing", [&] { monitor.setTransportRecording(false, false); }, {}},
            {"the clip stops at frame 5", [&] { command(engine::ClipEvent::kStop, 5); }, {{5, true}}},
            {"auto-monitoring off, monitor off", [&] {
                 monitor.setAutoMonitor(false);
                 monitor.requestMonitor(false);
             }, {{0, false}}},
            {"nothing", [] {}, {}},
        };
        int changes = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.mCause);
            // Cleared before the row is applied, because the row's own function may push a command
            // for this block.
            commands.clear();
            step.mApply();
            const bool empty = told && commands.buffer()->count() == 0;
            // The second argument tells the processor that there are no commands to read. It is
            // true only when the buffer really is empty, so the rows with a clip command go
            // through the reading path in both rounds.
            engine::test::runRealtime([&] { monitor.process(context, empty); });
            std::vector<std::pair<int32, bool>> written;
            const engine::EventBufferBase& out = *monitor.outport()->buffer();
            for (uint32 i = 0; i < out.count(); ++i) {
                const auto& e = *static_cast<const engine::BoolEvent*>(out.slot(i));
                if (e.mTime >= 0)
                    written.emplace_back(e.mTime >> 8, e.mValue);
            }
            EXPECT_EQ(written, step.mWritten);
            EXPECT_EQ(monitor.outport()->hasChangeInBlock(), !step.mWritten.empty());
            // A quiet block leaves the state alone, carried over at the block's start.
            if (step.mWritten.empty()) {
                // Even a quiet block leaves one event in the output, stamped with the carried-over
                // time, so a reader finds the current state there without having to remember it.
                ASSERT_EQ(out.count(), 1u);
                EXPECT_EQ(out.timeAt(0), engine::kCarriedOverTime);
                EXPECT_EQ(static_cast<const engine::BoolEvent*>(out.slot(0))->mValue != 0, monitor.monitoring());
            }
            changes += static_cast<int>(step.mWritten.size());
        }
        // Six rows write one change each: arming, the clip's start and stop, recording's start and
        // stop, and the explicit monitor request. The request is not told, which leaves five
        // notifications.
        EXPECT_EQ(notified, changes - 1) << "every change the rule made is told, an explicit request is not";
    }
}

TEST(TrackNode, TheLauncherStateReachesTheFeedbackAndItsCounterCountsLoopPasses) {
    TrackWorld w;
    w.build();
    TrackFeedbackNode* feedback = w.node->feedbackNode();
    ASSERT_NE(feedback, nullptr);
    TrackSequencerHost& host = w.node->sequencerHost();
    TrackSequencerHost::LauncherStatus status;
    status.mState = TrackFeedbackNode::kPlaying;
    status.mStart = 3 * kOneBeat;
    status.mFollowPending = true;
    status.mRemaining = kOneBeat / 2;
    // A nonzero count is planted first, so that the zero expected after the start shows a reset
    // and not merely the initial value.
    feedback->setCounter(5);
    host.publishLauncherStatus(status);
    EXPECT_EQ(feedback->state(), TrackFeedbackNode::kPlaying);
    EXPECT_EQ(feedback->counter(), 0) << "a start clears the counter";
    EXPECT_TRUE(feedback->followActionPending());
    EXPECT_EQ(feedback->remaining(), kOneBeat / 2);

    feedback->setCounter(2);
    status.mFollowPending = false;
    // State and start beat are unchanged; only the follow action's flag differs. This is how a
    // clip that plays on is told from a new start, so the planted count of 2 has to survive.
    host.publishLauncherStatus(status);
    EXPECT_EQ(feedback->counter(), 2) << "the same clip playing on keeps its count";
    EXPECT_FALSE(feedback->followActionPending());

    status.mState = 0;
    status.mStart = 0;
    host.publishLauncherStatus(status);
    EXPECT_EQ(feedback->state(), TrackFeedbackNode::kIdle);

    // After the record of a block the counter is the clip sequencer's loop passes (none: nothing plays).
    feedback->setCounter(9);
    w.block();
    EXPECT_EQ(feedback->counter(), 0);
}

TEST(TrackNode, InactiveTrackOrGroupDoesNotRunItsBlockStepButFollowsTheTransport) {
    TrackWorld w;
    w.build();
    // The node shows which step it will run through its callback, so the test compares bound
    // callbacks instead of looking for effects. An inactive track keeps a step of its own, since
    // it still has to follow the transport.
    const engine::ProcessCallback step = engine::ProcessCallback::bind<&TrackNode::process>(w.node);
    const engine::ProcessCallback follow = engine::ProcessCallback::bind<&TrackNode::followTransport>(w.node);
    EXPECT_TRUE(w.block());
    EXPECT_EQ(w.node->processCallback(), step);
    w.world.change([&] { w.track->setActive(false); });
    w.block();
    EXPECT_EQ(w.node->processCallback(), follow);
    w.world.change([&] { w.track->setActive(true); });
    w.block();
    EXPECT_EQ(w.node->processCallback(), step);
    // Called on the node directly and effective at once, without a change set or a block. The
    // track's own flag is still true here, so both flags have to be true for the full step.
    w.node->setParentsActive(false);
    EXPECT_EQ(w.node->processCallback(), follow) << "active itself, inside an inactive group";
}

TEST(TrackNode, LauncherEventsArePostedOnceTheProcessingDelayHasPassed) {
    TrackWorld w;
    w.build();
    w.track->mCalls.clear(); // the monitor published at initialize
    SmartPtr<NoteClipEvent> clip = make<NoteClipEvent>();
    // Two blocks cover 128 frames, less than 150, and three cover 192, so both events are due in
    // the third block and not before.
    w.world.mContext.mProcessingDelay = 150; // more than two blocks of 64
    std::thread([&] {
        base::core::RealtimeScope realtime;
        EXPECT_TRUE(w.node->pushLauncherEvent(TrackNode::kClipStarted, clip.get()));
        // A start without a clip means that the launcher has stopped, which is why the second
        // recorded call is "stopped".
        EXPECT_TRUE(w.node->pushLauncherEvent(TrackNode::kClipStarted, nullptr));
    }).join();
    w.block();
    w.block();
    EXPECT_TRUE(w.track->mCalls.empty());
    w.block();
    EXPECT_EQ(w.track->mCalls, (std::vector<std::string>{"launched", "stopped"}));
    // One reference is the test's own handle. The event took another when it was pushed, and that
    // one must be gone once the message has been delivered.
    EXPECT_EQ(clip->getRefCount(), 1) << "the message's reference was released on the model thread";

    w.world.mContext.mProcessingDelay = 0;
    std::thread([&] {
        base::core::RealtimeScope realtime;
        w.node->pushLauncherEvent(TrackNode::kReturnedToArrangement, nullptr);
    }).join();
    w.block();
    EXPECT_EQ(w.track->mCalls.back(), "returned") << "without delay, at the end of the block it was pushed in";
}

TEST(TrackNode, FullLauncherRingDropsAndCounts) {
    TrackWorld w;
    w.build();
    w.track->mCalls.clear(); // the monitor published at initialize
    SmartPtr<NoteClipEvent> clip = make<NoteClipEvent>();
    int accepted = 0;
    std::thread([&] {
        base::core::RealtimeScope realtime;
        // Ten more pushes than the ring has slots, all before a block empties it. It accepts one
        // fewer than its size, so with size N there are N + 10 tries, N - 1 accepted and 11
        // dropped.
        for (int i = 0; i < TrackNode::kLauncherRingSize + 10; ++i)
            accepted += w.node->pushLauncherEvent(TrackNode::kClipStarted, clip.get()) ? 1 : 0;
    }).join();
    EXPECT_EQ(accepted, TrackNode::kLauncherRingSize - 1);
    EXPECT_EQ(w.node->droppedLauncherEvents(), 11u);
    EXPECT_EQ(clip->getRefCount(), 1 + accepted) << "a dropped event takes no reference";
    w.block();
    // One block delivers everything that was accepted. The dropped events are lost for good; none
    // is made up for later.
    EXPECT_EQ(static_cast<int>(w.track->mCalls.size()), accepted);
    EXPECT_EQ(clip->getRefCount(), 1);
}

// ---- The arrangement lane's owner

struct FreedNodes {
    int mCount = 0;
    bool mOnAnotherThread = false;
};
// Global because the nodes are deleted deep inside the world, where the test has no object to hand
// them. It outlives a single test, so each test that uses it resets it first.
FreedNodes gFreedLaneNodes;

/// A node that counts its deletion and notes the thread it happened on.
class CountedLaneNode final : public EventTimelineNode {
public:
    using EventTimelineNode::EventTimelineNode;
    ~CountedLaneNode() override {
        ++gFreedLaneNodes.mCount;
        // Combined with "or", so a single deletion on another thread stays noted whatever the
        // later ones do. sModelThread has to be set before the first node is deleted, or every
        // thread looks like the wrong one.
        gFreedLaneNodes.mOnAnotherThread |= std::this_thread::get_id() != sModelThread;
    }
    static inline std::thread::id sModelThread;
};

/// A clip lane whose node holds one clip node; both count their deletion (the clip stands for its records and
/// media handles).
class CountedClipTimeline final : public NoteClipEventTimeline {
public:
    EngineObjectNode* createNode() override {
        auto* lane = new CountedLaneNode(this);
        // The clip's node has no model object behind it and belongs to the lane once appended:
        // deleting the lane deletes it too, which accounts for the expected count of two.
        lane->appendWhileBuilding(0, new CountedLaneNode(nullptr));
        return lane;
    }
};

TEST(TrackNode, DeletingTheTrackFreesItsArrangementLaneAndClipsOnTheModelThread) {
    gFreedLaneNodes = {};
    CountedLaneNode::sModelThread = std::this_thread::get_id();
    TrackWorld w;
    auto timeline = make<TrackTimeline>();
    auto clips = make<CountedClipTimeline>();
    storeMember(timeline->getClipTimelineRelationship(), clips.get());
    storeMember(w.track->getTimelineRelationship(), timeline.get());
    w.build();
    EXPECT_NE(w.node->timelineNode(), nullptr);
    if (w.node->timelineNode() != nullptr) {
        EXPECT_EQ(w.node->timelineNode(), timeline->getNode());
        EXPECT_EQ(w.node->timelineNode()->clipTimelineNode(), clips->getNode());
    }
    // The test's own handles are dropped, so the track holds the lane alone and letting go of the
    // track is enough to release all of it.
    timeline = nullptr;
    clips = nullptr;
    // As when a project is closed: the track goes inside a change set, its node is taken out on the audio thread
    // and comes back to the model thread to be deleted with everything it owns.
    w.world.change([&] { w.track = nullptr; });
    // The world now deletes the node. With the pointer cleared, the delete in TrackWorld's
    // destructor does nothing.
    w.node = nullptr;
    // The block takes the node out on the audio side, where nothing may be freed, so the count is
    // still zero after it. Only the tick that follows deletes the lane and its clip.
    w.world.runBlocks(1);
    EXPECT_EQ(gFreedLaneNodes.mCount, 0);
    w.world.tick();
    EXPECT_EQ(gFreedLaneNodes.mCount, 2) << "the lane and its clip are freed with the track's node";
    EXPECT_FALSE(gFreedLaneNodes.mOnAnotherThread);
}

// ---- Automation lanes

/// An arrangement timeline of decimal breakpoints {beat, value}.
SmartPtr<ArrangementAutomationTimeline> timelineOf(std::initializer_list<std::pair<double, double>> points) {
    auto timeline = make<ArrangementAutomationTimeline>();
    auto events = make<FloatAutomationEventTimeline>();
    int32 index = 0;
    // Events are inserted in the order listed and the helper does not sort, so points must be
    // given in time order. Two points on one beat make a jump, and their order decides its
    // direction.
    for (auto [beat, value] : points) {
        auto event = make<DecimalValueEvent>();
        event->setTime(beat);
        event->DecimalValueEventBase::setValue(value);
        events->insertEvent(event.get(), index++);
    }
    timeline->setAutomationEventTimeline(events.get());
    return timeline;
}

/// The value the lane gives at `beat`: linear between {beat, value} breakpoints, held outside.
double expectedAt(double beat, const std::vector<std::pair<double, double>>& points) {
    if (beat <= points.front().first)
        return points.front().second;
    for (size_t i = 1; i < points.size(); ++i) {
        if (beat < points[i].first) {
            const double t = (beat - points[i - 1].first) / (points[i].first - points[i - 1].first);
            return points[i - 1].second + (points[i].second - points[i - 1].second) * t;
        }
    }
    return points.back().second;
}

TEST(TrackAutomation, LaneMovesTheVolumeAtTheComputedFrames) {
    const std::vector<std::pair<double, double>> points{{0.5, 0.2}, {1.25, 1.0}, {1.5, 0.0}, {2.0, 0.0}, {2.0, 0.6}};
    TrackWorld w;
    TrackMixerModule* strip = w.track->getMixer();
    strip->getVolume()->ValueAtomBase::setAllowAutomation(true);
    auto lane = make<PermanentAutomationLane>();
    lane->PermanentAutomationLaneBase::setIsEnabled(true);
    w.build();
    // The volume atom's node exists with the strip's; the lane binds to it.
    w.world.change([&] {
        w.track->insertAutomationLane(lane.get(), 0);
        lane->setValueAtom(strip->getVolume());
        lane->setArrangementTrackAutomationTimeline(
            timelineOf({{0.5, 0.2}, {1.25, 1.0}, {1.5, 0.0}, {2.0, 0.0}, {2.0, 0.6}}).get());
    });
    // A block with the transport standing applies the change, so the lane is bound to the
    // parameter before the first playing block is measured.
    w.block();
    ASSERT_EQ(w.node->automationLanes().size(), 1);
    ASSERT_NE(w.node->automationLanes().at(0)->chain(), nullptr);
    w.playing = true;
    auto* volume = static_cast<DecimalValueAtomNode*>(strip->getVolume()->getNode());
    // Five blocks cover beats 0 to 5, while the last breakpoint is at beat 2. The first two
    // contain the held start, both ramps and the flat stretch; from block 2 on, the last value,
    // 0.6, must hold.
    for (int b = 0; b < 5; ++b) { // one beat per block
        // Taken before the block, because block() moves position on. Frame 32 of block 0 is beat
        // 0.5, where the first ramp begins.
        const engine::BeatTime start = w.position;
        w.block();
        const engine::AudioBuffer& signal = volume->output();
        for (int32 f = 0; f < kBlock; ++f) {
            const double beat = static_cast<double>(start + f * w.beatsPerFrame) / 4294967296.0;
            ASSERT_NEAR(sampleOf(signal, f, 0), expectedAt(beat, points), 1e-5) << "block " << b << " frame " << f;
        }
    }
    // Stopped: the lane lets go, the parameter holds its last value.
    w.playing = false;
    w.block();
    w.world.change([&] {
        w.track->clearAutomationLanes();
        lane = nullptr; // let go inside the batch, as the model does, so its node goes back to be deleted
    });
    w.block();
    EXPECT_EQ(w.node->automationLanes().size(), 0);
    EXPECT_EQ(volume->laneChain(), nullptr) << "a lane that leaves its track gives the chain up";
}

TEST(TrackAutomation, ALaneThatComesWhileTheSequencersRestMovesTheVolumeFromItsFirstBlock) {
    // The track holds that it has no lane to serve while its sequencers rest: a lane that comes after such blocks
    // (the first, and one after the list was cleared) must still be served from the block after the change.
    const std::vector<std::pair<double, double>> points{{0.0, 0.2}, {40.0, 1.0}};
    TrackWorld w;
    TrackMixerModule* strip = w.track->getMixer();
    strip->getVolume()->ValueAtomBase::setAllowAutomation(true);
    w.build();
    w.playing = true;
    auto* volume = static_cast<DecimalValueAtomNode*>(strip->getVolume()->getNode());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first lane" : "a lane after the list was cleared");
        for (int b = 0; b < 4; ++b)
            w.block();
        // Makes sure the premise holds: if the sequencers were still busy after four blocks, the
        // test would pass without touching the case it is for.
        ASSERT_TRUE(w.node->sequencers().outputsQuiet()) << "the case needs resting sequencers";
        auto lane = make<PermanentAutomationLane>();
        lane->PermanentAutomationLaneBase::setIsEnabled(true);
        w.world.change([&] {
            w.track->insertAutomationLane(lane.get(), 0);
            lane->setValueAtom(strip->getVolume());
            lane->setArrangementTrackAutomationTimeline(timelineOf({{0.0, 0.2}, {40.0, 1.0}}).get());
        });
        for (int b = 0; b < 3; ++b) {
            const engine::BeatTime start = w.position;
            w.block();
            // The step of 63 checks just the first and the last frame of each block: the first
            // shows that the lane takes hold without a late start, the last that it moves within
            // the block.
            for (int32 f = 0; f < kBlock; f += kBlock - 1) {
                const double beat = static_cast<double>(start + f * w.beatsPerFrame) / 4294967296.0;
                ASSERT_NEAR(sampleOf(volume->output(), f, 0), expectedAt(beat, points), 1e-5)
                    << "block " << b << " frame " << f;
            }
        }
        // The transport keeps playing while the lane is taken away. The block after this change
        // applies it, so the next round starts with an empty list and sequencers that can come to
        // rest again.
        w.world.change([&] {
            w.track->clearAutomationLanes();
            lane = nullptr; // let go inside the batch, as the model does
        });
        w.block();
    }
}

} // namespace
} // namespace vnl::core::test
