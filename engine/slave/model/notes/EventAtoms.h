#pragma once

// The engine classes of the event atoms: each names its processor; three forward an attribute to it.

#include "base/core/Types.h"
#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/ClockAtomBase.h"
#include "schema/vantel_common_atoms/DecimalEventFilterAtomBase.h"
#include "schema/vantel_common_atoms/EventRepeaterAtomBase.h"
#include "schema/vantel_common_atoms/EventSwitchAtomBase.h"
#include "schema/vantel_common_atoms/GateDetectorAtomBase.h"
#include "schema/vantel_common_atoms/HeldImpulseAtomBase.h"
#include "schema/vantel_common_atoms/ImpulseAtomBase.h"
#include "schema/vantel_common_atoms/IntCounterAtomBase.h"
#include "schema/vantel_common_atoms/IntEventAtomBase.h"
#include "schema/vantel_common_atoms/NoteEventToDecimalEventAtomBase.h"
#include "schema/vantel_common_atoms/StepSequencerAtomBase.h"
#include "schema/vantel_common_atoms/TimerAtomBase.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// "clock_atom": runs a ClockAtomProcessor.
VNL_PROCESSOR_ATOM(ClockAtom);
/// "event_repeater_atom": runs an EventRepeaterAtomProcessor.
VNL_PROCESSOR_ATOM(EventRepeaterAtom);
/// "event_switch_atom": runs an engine::EventSwitchProcessor.
VNL_PROCESSOR_ATOM(EventSwitchAtom);
/// "gate_detector_atom": runs a GateDetectorAtomProcessor.
VNL_PROCESSOR_ATOM(GateDetectorAtom);
/// "held_impulse_atom": runs a HeldImpulseAtomProcessor.
VNL_PROCESSOR_ATOM(HeldImpulseAtom);
/// "impulse_atom": runs an engine::BandlimitedImpulseProcessor.
VNL_PROCESSOR_ATOM(ImpulseAtom);
/// "int_counter_atom": runs an IntCounterProcessor.
VNL_PROCESSOR_ATOM(IntCounterAtom);
/// "note_event_to_decimal_event_atom": runs a NoteEventToDecimalEventAtomProcessor.
VNL_PROCESSOR_ATOM(NoteEventToDecimalEventAtom);
/// "timer_atom": runs an engine::TimerProcessor.
VNL_PROCESSOR_ATOM(TimerAtom);

/// "decimal_event_filter_atom": runs a DecimalEventFilterAtomProcessor and forwards both attributes.
class DecimalEventFilterAtom : public DecimalEventFilterAtomBase {
public:
    /// The processor's creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// A changed value is stored and sent under key 0x4000034A (its ordinal); an unchanged one does nothing.
    void setComparison(Comparison* value) override;
    /// A changed value is stored and sent under key 0x4000034B; an unchanged one does nothing.
    void setComparisonValue(double value) override;
};

/// "int_event_atom": runs an IntEventProcessor and forwards "event_value" under key 0.
class IntEventAtom : public IntEventAtomBase {
public:
    /// The processor's creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it.
    void setEventValue(int32 value) override;
};

/// "step_sequencer_atom": runs a StepSequencerAtomProcessor and forwards the alignment delay under key 0.
class StepSequencerAtom : public StepSequencerAtomBase {
public:
    /// The processor's creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it.
    void setTransportTimeAlignmentDelay(int32 value) override;
};

} // namespace vnl::common_atoms
