#pragma once

// The engine classes of the delay-compensation atoms (audio, bool, int, note) and the fixed-delay atom.
//
// Notes
// - A compensation atom's processors learn its delay under key 0: straight from the atom when its node is made
//   (before the node is published, so nothing runs it yet), then through the node manager on every change and
//   after every delivery of new processors, which start without one.
// - The audio atom's record also carries the lines, sized here on the model thread for the delay, and the event
//   atoms' records the rings a non-zero delay needs; the audio thread only swaps them in (engine::DelayLineArguments,
//   engine::EventDelayArguments).

#include "engine/core/core/Arguments.h"
#include "schema/vantel_common_atoms/BoolDelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/DelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/FixedDelayAtomBase.h"
#include "schema/vantel_common_atoms/IntDelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/NoteDelayCompensationAtomBase.h"

namespace vnl::common_atoms {

/// The delay hooks the four compensation atoms share, over their generated base `Base`.
template <typename Base> class CompensationDelayHooks : public Base {
public:
    /// Stores the delay, then sends it under key 0 (on every call).
    void setCompensationDelay(base::core::int32 value) override;
    /// Sends the delay to the processors just delivered.
    void configurationSent() override;
    /// Hands the delay to the new node's processors before the node is published.
    void nodeCreated(vnl::core::EngineObjectNode* node) override;

protected:
    /// A new record of the delay for the node's processors; null when there is none to send. Model thread.
    virtual engine::Arguments* delayRecord();
    /// The processors the node holds: one per voice.
    base::core::int32 processorCount();
    /// The delay with a ring per processor (engine::EventDelayArguments of `EventType`).
    template <typename EventType> engine::Arguments* eventDelayRecord();
};

/// "delay_compensation_atom": runs a DelayCompensationProcessor.
class DelayCompensationAtom : public CompensationDelayHooks<DelayCompensationAtomBase> {
public:
    /// The DelayCompensationProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;

protected:
    /// The delay with one line per processor sized for it (engine::DelayLineArguments); a delay above the longest
    /// line is limited with a log line; null without a node or an audio output.
    engine::Arguments* delayRecord() override;
};

/// "bool_delay_compensation_atom": runs a BoolDelayCompensationAtomProcessor.
class BoolDelayCompensationAtom : public CompensationDelayHooks<BoolDelayCompensationAtomBase> {
public:
    /// The BoolDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;

protected:
    engine::Arguments* delayRecord() override;
};

/// "note_delay_compensation_atom": runs a NoteDelayCompensationAtomProcessor.
class NoteDelayCompensationAtom : public CompensationDelayHooks<NoteDelayCompensationAtomBase> {
public:
    /// The NoteDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;

protected:
    engine::Arguments* delayRecord() override;
};

/// "int_delay_compensation_atom": runs an IntDelayCompensationAtomProcessor, which delays its integer events like
/// its bool and note twins (rather than passing none at all).
class IntDelayCompensationAtom : public CompensationDelayHooks<IntDelayCompensationAtomBase> {
public:
    /// The IntDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;

protected:
    engine::Arguments* delayRecord() override;
};

/// "fixed_delay_atom": runs a FixedDelayAtomProcessor (the length is read when it is built).
class FixedDelayAtom : public FixedDelayAtomBase {
public:
    /// The FixedDelayAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
