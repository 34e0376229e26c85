/*
 * Ties the event atoms to the processors that run them and passes attribute changes on to a
 * running processor. A forwarding setter stores the value through its base class first, then sends
 * it to the node under the key that the processor's setArguments tests.
 */
#include "engine/slave/model/notes/EventAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/processor/BandlimitedImpulseProcessor.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/processor/TimerProcessor.h"
#include "engine/slave/model/notes/EventProcessors.h"
#include "engine/slave/model/notes/SequencerProcessors.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(ClockAtom, ClockAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(EventRepeaterAtom, EventRepeaterAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(EventSwitchAtom, engine::EventSwitchProcessor)
VNL_PROCESSOR_ATOM_CREATOR(GateDetectorAtom, GateDetectorAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(HeldImpulseAtom, HeldImpulseAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(ImpulseAtom, engine::BandlimitedImpulseProcessor)
VNL_PROCESSOR_ATOM_CREATOR(IntCounterAtom, IntCounterProcessor)
VNL_PROCESSOR_ATOM_CREATOR(NoteEventToDecimalEventAtom, NoteEventToDecimalEventAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(TimerAtom, engine::TimerProcessor)
VNL_PROCESSOR_ATOM_CREATOR(DecimalEventFilterAtom, DecimalEventFilterAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(IntEventAtom, IntEventProcessor)
VNL_PROCESSOR_ATOM_CREATOR(StepSequencerAtom, StepSequencerAtomProcessor)

void DecimalEventFilterAtom::setComparison(Comparison* value) {
    // The same Comparison pointer again sends nothing.
    if (value == getComparison()) {
        return;
    }
    DecimalEventFilterAtomBase::setComparison(value);
    // Null is stored but has no ordinal to send, so the processor goes on with the comparison it
    // had.
    if (value != nullptr) {
        sendArgumentsToNode(DecimalEventFilterAtomProcessor::kComparisonKey,
                            engine::Arguments::ofEnum(value->getOrdinal()));
    }
}

void DecimalEventFilterAtom::setComparisonValue(double value) {
    // NaN differs from itself, so setting NaN twice stores and sends it twice.
    if (value == getComparisonValue()) {
        return;
    }
    DecimalEventFilterAtomBase::setComparisonValue(value);
    sendArgumentsToNode(DecimalEventFilterAtomProcessor::kComparisonValueKey, engine::Arguments::ofDouble(value));
}

// There is no test for an equal value here: setting the same number again sends it again.
void IntEventAtom::setEventValue(int32 value) {
    IntEventAtomBase::setEventValue(value);
    sendArgumentsToNode(IntEventProcessor::kEventValueKey, engine::Arguments::ofInt(value));
}

// As with the event value, an equal delay is sent again.
void StepSequencerAtom::setTransportTimeAlignmentDelay(int32 value) {
    StepSequencerAtomBase::setTransportTimeAlignmentDelay(value);
    sendArgumentsToNode(StepSequencerAtomProcessor::kAlignmentDelayKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::common_atoms
