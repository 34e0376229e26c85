#pragma once

// Aims: a track's note outputs after its device chain. The chain's notes pass a gate that blocks them while the
// track's strip is muted (ending what it let through), then the note output delay; "post_fx_note_source" offers
// the chain's notes as they are, "post_fx_note_source_with_delay" the gated and delayed ones, and the note
// trigger LED ("note_output_trigger_led") watches the chain's notes.
//
// Notes
// - The gate needs the strip's mute state (the mixer's output 2, there once the document attaches); without it the
//   notes are not gated.
// - The delay's storage is large, so a track holds it only once a delay of at least 1 arrived: made on the model
//   thread, with the construction or with key 21's record. Once made it stays (a delay of 0 makes it a pass-through),
//   so the delayed output is one port for the track's whole life.
// - The nodes of the two sources and of the LED are owned here.
// - While the track does not run its chain's last notes stay in their buffers: the sources then offer no notes, so
//   a reader does not hear them again every block.

#include "base/core/Types.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/NoteMuteProcessor.h"

#include <memory>

namespace engine {
class ProcessContext;
class Processable;
} // namespace engine

namespace vnl::core {

class EngineObjectNode;
class Track;

using base::core::int32;

/// Delays the track's output notes.
using NoteOutputDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;

/// Key 21 of a track's node: the note output delay in frames (an int) with, for a delay of at least 1, the delay
/// made on the model thread. What the node does not take is freed with the record on the model thread.
class NoteOutputDelayArguments final : public engine::Arguments {
public:
    explicit NoteOutputDelayArguments(int32 frames);
    ~NoteOutputDelayArguments() override;

    std::unique_ptr<NoteOutputDelay> mDelay;
};

/// The note outputs of one track (see the top of this header).
class TrackNoteOutputs {
public:
    /// A delay of `frames` (below 1: none, and no storage). Throws std::bad_alloc.
    explicit TrackNoteOutputs(int32 frames);
    ~TrackNoteOutputs();
    TrackNoteOutputs(const TrackNoteOutputs&) = delete;
    TrackNoteOutputs& operator=(const TrackNoteOutputs&) = delete;

    /// Takes the nodes of the track's note sources and LED, with `parent` as their parent (model thread).
    void takeNodes(Track* track, engine::Processable* parent);
    /// The chain's note output (null: nothing), before the gate.
    void connectNotes(engine::Outport* notes) noexcept;
    /// The strip's mute state (a boolean parameter; null: the notes are not gated).
    void connectMuteState(engine::Outport* muted) noexcept;
    /// Key 21 (audio thread): the delay from `arguments`, taking its storage when the track has none yet.
    void setDelay(engine::Arguments* arguments) noexcept;
    /// Forgets `child` when it is one of the held nodes; true then.
    bool forgetChild(EngineObjectNode* child) noexcept;
    /// Whether the track runs: while it does not, the sources offer no notes (audio thread).
    void setRunning(bool running) noexcept;

    /// The block: gate, delay, LED (audio thread).
    void process(engine::ProcessContext& context) noexcept;
    /// Whether a block without notes would change nothing: no note held by the gate or waiting in the delay, the
    /// LED dark, nothing on the outputs (audio thread, after a block).
    bool settled() const noexcept;
    /// The buffer whose emptiness alone decides the next block while the outputs rest: with it empty, process()
    /// would change nothing (no gate, or one that rests; no delay; no LED). Null while a block must run. Changes only
    /// with a call of this class's non-const members, so an owner may hold it between them.
    const engine::EventBufferBase* restingNotes() const noexcept {
        return mDelay == nullptr && mLed == nullptr && (mMuted == nullptr || mGateRests) ? mOwnNotes : nullptr;
    }

    int32 delay() const noexcept { return mFrames; }
    /// The gate in front of the delay.
    const engine::NoteMuteProcessor& gate() const noexcept { return mGate; }
    /// The gated and delayed notes: one port for the track's life.
    engine::EventOutport& delayedNotes() noexcept { return mDelayed; }
    /// The delay, or null while none was ever needed.
    const NoteOutputDelay* delayProcessor() const noexcept { return mDelay.get(); }
    EngineObjectNode* sourceNode() const noexcept { return mSource; }
    EngineObjectNode* delayedSourceNode() const noexcept { return mDelayedSource; }
    EngineObjectNode* ledNode() const noexcept { return mLed; }

private:
    /// Gate (when there is a mute state), then delay (when there is one), into the delayed port.
    void wire() noexcept;
    /// Whether the chain's notes, the gate's input, hold no event in this block.
    bool notesEmpty() const noexcept;

    // What every block reads before the gate's line: whether there is a gate, a delay and a LED to run.
    engine::Outport* mNotes = nullptr;
    engine::Outport* mMuted = nullptr;
    std::unique_ptr<NoteOutputDelay> mDelay;
    EngineObjectNode* mLed = nullptr;
    /// The buffer mNotes owns (null for a port that forwards): notesEmpty reads it without the port's line. A port's
    /// own buffer is the port's for its life, and wire() takes it again with every new port.
    const engine::EventBufferBase* mOwnNotes = nullptr;
    /// Whether the gate's last block left it with nothing to do (blockChangesNothing): while the chain's notes stay
    /// empty it rests, and the block reads none of its line. Besides notes only wire() gives it something to do; a
    /// new mute state ends nothing while nothing sounds.
    bool mGateRests = false;
    /// Mutes on true: the strip's mute state.
    engine::NoteMuteProcessor mGate;
    int32 mFrames = 0;
    engine::ProxyEventOutport mDelayed;
    /// What the undelayed source offers.
    engine::ProxyEventOutport mDirect;
    /// No notes, for a track that does not run.
    engine::EventOutport* mNothing;
    bool mRunning = true;
    EngineObjectNode* mSource = nullptr;
    EngineObjectNode* mDelayedSource = nullptr;
    engine::Processable* mParent = nullptr;
};

} // namespace vnl::core
