#pragma once

// The engine classes of the delay-compensation atoms (audio, bool, int, note) and the fixed-delay atom.

#include "schema/vantel_common_atoms/BoolDelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/DelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/FixedDelayAtomBase.h"
#include "schema/vantel_common_atoms/IntDelayCompensationAtomBase.h"
#include "schema/vantel_common_atoms/NoteDelayCompensationAtomBase.h"

namespace vnl::common_atoms {

/// "delay_compensation_atom": runs a DelayCompensationProcessor.
class DelayCompensationAtom : public DelayCompensationAtomBase {
public:
    /// The DelayCompensationProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the delay, then sends it with its lines under key 0 (on every call).
    void setCompensationDelay(base::core::int32 value) override;
    /// Sends the delay with its lines after every delivery of new processors, which start without one.
    void configurationSent() override;

private:
    /// With a node: the delay and one line per processor sized for it (engine::DelayLineArguments), so that the
    /// audio thread only swaps lines; a delay above the longest line is limited with a log line.
    void sendDelayLines();
};

/// "bool_delay_compensation_atom": runs a BoolDelayCompensationAtomProcessor.
class BoolDelayCompensationAtom : public BoolDelayCompensationAtomBase {
public:
    /// The BoolDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the delay, then sends it under key 0 (on every call).
    void setCompensationDelay(base::core::int32 value) override;
    /// Sends the delay after every delivery of new processors, which start without one.
    void configurationSent() override;
};

/// "note_delay_compensation_atom": runs a NoteDelayCompensationAtomProcessor.
class NoteDelayCompensationAtom : public NoteDelayCompensationAtomBase {
public:
    /// The NoteDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the delay, then sends it under key 0 (on every call).
    void setCompensationDelay(base::core::int32 value) override;
    /// Sends the delay after every delivery of new processors, which start without one.
    void configurationSent() override;
};

/// "int_delay_compensation_atom": runs an IntDelayCompensationAtomProcessor, which delays its integer events like
/// its bool and note twins (rather than passing none at all).
class IntDelayCompensationAtom : public IntDelayCompensationAtomBase {
public:
    /// The IntDelayCompensationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the delay, then sends it under key 0 (on every call).
    void setCompensationDelay(base::core::int32 value) override;
    /// Sends the delay after every delivery of new processors, which start without one.
    void configurationSent() override;
};

/// "fixed_delay_atom": runs a FixedDelayAtomProcessor (the length is read when it is built).
class FixedDelayAtom : public FixedDelayAtomBase {
public:
    /// The FixedDelayAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
