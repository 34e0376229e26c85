#pragma once

// The engine classes of the dynamics and envelope atoms, each naming its processor; none forwards an attribute,
// as every parameter of these processors arrives through an input port.

#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/AhdsrAtomBase.h"
#include "schema/vantel_common_atoms/AnalogAdsrAtomBase.h"
#include "schema/vantel_common_atoms/DynamicsGainComputerAtomBase.h"
#include "schema/vantel_common_atoms/ExponentialDecayAtomBase.h"
#include "schema/vantel_common_atoms/FeedbackCompressorAtomBase.h"
#include "schema/vantel_common_atoms/GainDetectorAtomBase.h"
#include "schema/vantel_common_atoms/GateGainComputerAtomBase.h"
#include "schema/vantel_common_atoms/LimiterGainComputerAtomBase.h"

namespace vnl::common_atoms {

/// "dynamics_gain_computer_atom": runs a DynamicsGainComputerAtomProcessor.
VNL_PROCESSOR_ATOM(DynamicsGainComputerAtom);
/// "gate_gain_computer_atom": runs a GateGainComputerAtomProcessor.
VNL_PROCESSOR_ATOM(GateGainComputerAtom);
/// "limiter_gain_computer_atom": runs a LimiterGainComputerAtomProcessor.
VNL_PROCESSOR_ATOM(LimiterGainComputerAtom);
/// "gain_detector_atom": runs a GainDetectorAtomProcessor.
VNL_PROCESSOR_ATOM(GainDetectorAtom);
/// "feedback_compressor_atom": runs a FeedbackCompressorAtomProcessor.
VNL_PROCESSOR_ATOM(FeedbackCompressorAtom);
/// "ahdsr_atom": runs an AhdsrAtomProcessor.
VNL_PROCESSOR_ATOM(AhdsrAtom);
/// "analog_adsr_atom": runs an engine::AnalogAdsrProcessor.
VNL_PROCESSOR_ATOM(AnalogAdsrAtom);
/// "exponential_decay_atom": runs an ExponentialDecayAtomProcessor.
VNL_PROCESSOR_ATOM(ExponentialDecayAtom);

} // namespace vnl::common_atoms
