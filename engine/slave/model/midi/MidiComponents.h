#pragma once

// Aims: the engine classes of the MIDI components of a project: the clock master and slave, the timecode sender,
// the note latch and the arpeggiator. Each makes its node from its attributes and forwards later changes as
// argument records; the nodes (their own headers) do the work on the audio thread.
//
// Notes:
// - The clock master and the timecode sender write into their own note outport and hand it to the node of their
//   "source_to_pull" note source when that node takes pulled output (PulledNoteSourceNode). Without that source
//   they still run and simply reach no output.
// - The slave binds the node of its selected MIDI source; without one (or with its input closed) it has no routine.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/midi/AbstractArpeggiatorComponent.h"
#include "schema/vantel_core/MidiClockMasterComponentBase.h"
#include "schema/vantel_core/MidiClockSlaveComponentBase.h"
#include "schema/vantel_core/MidiTimecodeComponentBase.h"
#include "schema/vantel_core/NoteLatchComponentBase.h"
#include "schema/vantel_core/NoteSourceArpeggiatorComponentBase.h"

namespace vnl::core {

/// A note source's node that can carry the output of a component that pulls through it.
class PulledNoteSourceNode {
public:
    virtual ~PulledNoteSourceNode() = default;
    /// Takes `port` (borrowed; null: none) as the output it offers, then refreshes its routine.
    virtual void setPulledOutport(engine::EventOutport* port) = 0;
};

/// Hands `port` to the node of `source` (created when missing) when it takes pulled output and returns that node,
/// which the component's node then owns; null otherwise.
EngineObjectNode* offerPulledOutport(EngineObject* source, engine::EventOutport* port);

/// "midi_clock_master_component".
class MidiClockMasterComponent : public MidiClockMasterComponentBase {
public:
    EngineObjectNode* createNode() override;
    void setOffsetInMilliseconds(double value) override;
    void setEnableStartStop(bool value) override;
    void setEnableSongPositionPointer(bool value) override;
};

/// "midi_clock_slave_component".
class MidiClockSlaveComponent : public MidiClockSlaveComponentBase {
public:
    EngineObjectNode* createNode() override;
    void setSelectedEngineSource(DirectMidiNoteSource* value) override;
    void setOffsetInMilliseconds(double value) override;
    void setSmoothness(double value) override;
};

/// "midi_timecode_component".
class MidiTimecodeComponent : public MidiTimecodeComponentBase {
public:
    EngineObjectNode* createNode() override;
    void setMidiTimecodeRate(MidiTimecodeRate* value) override;
};

/// "note_latch_component".
class NoteLatchComponent : public NoteLatchComponentBase {
public:
    EngineObjectNode* createNode() override;
    void setEnabled(bool value) override;
    void setMode(NoteLatchMode* value) override;
    void setVelocityThreshold(int32 value) override;
    void setIsMono(bool value) override;
    void requestReleaseNotes() override;
};

/// "note_source_arpeggiator_component".
class NoteSourceArpeggiatorComponent : public NoteSourceArpeggiatorComponentBase {
public:
    EngineObjectNode* createNode() override;
    void setEnabled(bool value) override;
    void setIsFreeRunning(bool value) override;
    void setMode(ArpeggiatorMode* value) override;
    void setOctaves(int32 value) override;
    void setShuffle(bool value) override;
    void setRate(double value) override;
    void setGateLength(double value) override;
    void setUsePressureToVelocity(bool value) override;
    void setEnableOverlappingNotes(bool value) override;
    void setHumanize(double value) override;
    void setTerminateNoteImmediately(bool value) override;
};

} // namespace vnl::core
