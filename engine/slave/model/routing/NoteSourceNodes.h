#pragma once

// Aims: the graph nodes of the note sources: where notes enter a project (the two keyboards of the application, the
// note inputs of control scripts, the all-inputs merge, direct MIDI inputs) and the selectable note outputs of
// tracks, devices and MIDI components. Every kind offers its stream as an event outport (`outport`, null when it has
// none) that selectors, destinations and routing components read.
//
// Notes
// - The document runs the input kinds once per block before the graph: the keyboard drains, every control-script
//   read, then the all-inputs merge. They have no process callback of their own.
// - The keyboard rings are process-wide (one writer, the MIDI service reader; one reader, the audio thread); the
//   drains take what was written before they started. The on-screen drain takes at most 128 events per block and
//   leaves the rest for the next one.
// - Keys outside 0..127 from the keyboards are dropped: they are peer input, checked where they enter.
// - A control-script source runs its notes through its note latch and arpeggiator (nodes owned here) and offers
//   the arpeggiator's output; its LED watches that output.
// - A selectable source owns no stream: its owner (a MIDI-out routing component, a track, a clock master) hands it
//   the outport to offer. While it feeds a device MIDI destination a change of its channel marks the old and the
//   new channel there as changed, and a change of its stream its channel.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/midiserver/KeyboardRings.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/MidiToNoteConverter.h"
#include "engine/core/include/engine/event/NoteExpressionQueue.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/routing/IoBusNodes.h"

#include <array>
#include <memory>

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class EngineDeviceMidiNoteDestinationNode;
class NoteSource;

/// The base of the note source nodes.
class alignas(64) NoteSourceNode : public SourceIoBusNode {
public:
    explicit NoteSourceNode(NoteSource* source) noexcept;

    /// The stream this source offers, or null.
    engine::EventOutport* outport() const noexcept { return mOutport; }
    void setOutport(engine::EventOutport* port) noexcept { mOutport = port; }
    /// The delay a recording of this source is compensated by, given the document's input latency `latency`.
    virtual int32 recordingDelay(int32 latency) const noexcept;

protected:
    engine::EventOutport* mOutport = nullptr;
};

/// A live source with a stream of its own and an LED watching it: the keyboards and the all-inputs merge.
class alignas(64) OwnStreamNoteSourceNode : public NoteSourceNode {
public:
    /// Events a stream holds: a whole keyboard ring, or both keyboards and a few scripts' worth for the merge.
    static constexpr base::core::uint32 kStreamCapacity = 2048;

    OwnStreamNoteSourceNode(NoteSource* source, EngineObject* led);
    ~OwnStreamNoteSourceNode() override;

    /// The stream, the LED's node (taken from the "note_led" object) connected to it.
    void initialize() override;
    /// Forgets the LED's node when the node manager deletes it first.
    bool forgetChild(EngineObjectNode* child) override;
    bool isLiveInput() const noexcept override { return true; }
    int32 recordingDelay(int32 latency) const noexcept override { return latency; }

    engine::EventOutport& output() noexcept { return mOutput; }
    /// Runs the LED's callback for `context`.
    void runLed(engine::ProcessContext& context) noexcept;

protected:
    engine::EventOutport mOutput;
    EngineObject* mLed;
    EngineObjectNode* mLedNode = nullptr;
};

/// The computer keyboard's source.
class alignas(64) ComputerKeyboardSourceNode : public OwnStreamNoteSourceNode {
public:
    using OwnStreamNoteSourceNode::OwnStreamNoteSourceNode;
    /// The block's notes from `ring` (the process's computer-keyboard ring unless a test gives one).
    void drainNoteRing(engine::MidiSystem::KeyboardRing& ring, engine::ProcessContext& context) noexcept;

private:
    std::array<engine::NoteEvent, engine::MidiSystem::kKeyboardRingSize> mTaken{};
};

/// The on-screen keyboard's source: notes and ramped expressions of channel 0.
class alignas(64) OnscreenKeyboardSourceNode : public OwnStreamNoteSourceNode {
public:
    /// Events taken per block at most.
    static constexpr int32 kMaxEventsPerBlock = 128;
    using OwnStreamNoteSourceNode::OwnStreamNoteSourceNode;
    void drainNoteRing(engine::MidiSystem::KeyboardRing& ring, engine::ProcessContext& context) noexcept;

private:
    engine::NoteExpressionQueue mExpressions;
    std::array<engine::NoteEvent, kMaxEventsPerBlock> mTaken{};
};

/// The all-inputs source: the document merges the live inputs into it, once per block.
class alignas(64) OmniNoteSourceNode : public OwnStreamNoteSourceNode {
public:
    using OwnStreamNoteSourceNode::OwnStreamNoteSourceNode;
    /// Empties the stream.
    void beginMerge() noexcept { mOutput.clear(); }
    /// Appends the notes at the end of `port`'s chain (null: nothing).
    void appendFrom(const engine::EventOutport* port) noexcept;
    /// Sorts the merged notes by time, then the LED runs.
    void endMerge(engine::ProcessContext& context) noexcept;
};

/// A control script's note input: MIDI of one note-input ring, through latch and arpeggiator.
class alignas(64) ControlScriptNoteSourceNode : public NoteSourceNode {
public:
    enum Key : int32 { kIncludeInAllInputsKey = 0 };

    ControlScriptNoteSourceNode(NoteSource* source, int32 inputId, bool includeInAllInputs, EngineObject* latch,
                                EngineObject* arpeggiator, EngineObject* led);
    ~ControlScriptNoteSourceNode() override;

    /// Builds the chain: script notes, latch, arpeggiator, out; the LED watches the output.
    void initialize() override;
    /// Forgets the latch's, the arpeggiator's or the LED's node when the node manager deletes it first.
    bool forgetChild(EngineObjectNode* child) override;
    /// Key 0: include in the all-inputs merge (bool).
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool isLiveInput() const noexcept override { return true; }
    int32 recordingDelay(int32 latency) const noexcept override { return latency; }

    /// The block's MIDI of the note input converted, then latch, arpeggiator and LED run (audio thread).
    void readMidiInputBlock(engine::ProcessContext& context) noexcept;
    /// Included, with an input id of a ring and that note input open.
    bool isIncludedInAllInputs() const noexcept;

    int32 inputId() const noexcept { return mInputId; }
    /// The converted script notes, before latch and arpeggiator.
    engine::EventOutport& scriptNotes() noexcept { return mOutput; }

private:
    engine::EventOutport mOutput;
    engine::MidiToNoteConverter mConverter;
    std::array<engine::MidiEvent, 4096> mMessages{};
    int32 mInputId;
    bool mIncludeInAllInputs;
    EngineObject* mLatch;
    EngineObject* mArpeggiator;
    EngineObject* mLed;
    EngineObjectNode* mLatchNode = nullptr;
    EngineObjectNode* mArpeggiatorNode = nullptr;
    EngineObjectNode* mLedNode = nullptr;
};

/// A MIDI input opened directly (the MIDI clock slave reads its clock area); no note stream.
class alignas(64) DirectMidiNoteSourceNode : public NoteSourceNode, public MidiInputSourceNode {
public:
    /// Opens a reference to input `deviceIndex` (none for a negative index).
    DirectMidiNoteSourceNode(NoteSource* source, const base::core::String& deviceName, int32 deviceIndex);
    /// Closes the reference when open.
    ~DirectMidiNoteSourceNode() override;

    bool isLiveInput() const noexcept override { return true; }
    int32 midiInputIndex() const noexcept override { return mInputOpen ? mDeviceIndex : -1; }
    bool isMidiInputOpen() const noexcept override { return mInputOpen; }

private:
    int32 mDeviceIndex;
    bool mInputOpen = false;
};

/// The output of a track, a device or a MIDI component, offered for selection.
class alignas(64) SelectableNoteSourceNode : public NoteSourceNode, public PulledNoteSourceNode {
public:
    enum Key : int32 { kChannelKey = 0, kRecordingDelayKey = 1 };

    SelectableNoteSourceNode(NoteSource* source, int32 channel, int32 recordingDelay) noexcept;

    /// Key 0: the MIDI channel (0-15; others ignored), key 1: the recording delay.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool isLiveInput() const noexcept override { return false; }
    int32 recordingDelay(int32) const noexcept override { return mRecordingDelay; }
    /// While it feeds a device MIDI destination, another stream (none while its track does not run) marks the
    /// channel there as changed, so that what the old stream started ends.
    void setPulledOutport(engine::EventOutport* port) override;

    int32 channel() const noexcept { return mChannel; }
    /// Sets the channel directly (a MIDI-out routing component's channel input; 0-15, others ignored).
    void setChannel(int32 channel) noexcept;
    EngineDeviceMidiNoteDestinationNode* destination() const noexcept { return mDestination; }
    void setDestination(EngineDeviceMidiNoteDestinationNode* destination) noexcept { mDestination = destination; }

private:
    int32 mChannel;
    int32 mRecordingDelay;
    EngineDeviceMidiNoteDestinationNode* mDestination = nullptr;
};

} // namespace vnl::core
