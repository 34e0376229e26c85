/*
 * Ties each dynamics and envelope atom to the processor class that does its signal work, one macro
 * line per pair, with no signal code of its own.
 */
#include "engine/slave/model/dynamics/DynamicsAtoms.h"

#include "engine/core/processor/AnalogAdsrProcessor.h"
#include "engine/slave/model/dynamics/DynamicsProcessors.h"
#include "engine/slave/model/dynamics/EnvelopeProcessors.h"

namespace vnl::common_atoms {

// The second argument is looked up from this namespace, so a processor that lives elsewhere needs
// its qualifier, as engine::AnalogAdsrProcessor does.
VNL_PROCESSOR_ATOM_CREATOR(DynamicsGainComputerAtom, DynamicsGainComputerAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(GateGainComputerAtom, GateGainComputerAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(LimiterGainComputerAtom, LimiterGainComputerAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(GainDetectorAtom, GainDetectorAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(FeedbackCompressorAtom, FeedbackCompressorAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(AhdsrAtom, AhdsrAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(AnalogAdsrAtom, engine::AnalogAdsrProcessor)
VNL_PROCESSOR_ATOM_CREATOR(ExponentialDecayAtom, ExponentialDecayAtomProcessor)

} // namespace vnl::common_atoms
