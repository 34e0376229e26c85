/*
 * Ties each audio-effect atom to its processor and passes a mix mode set on the atom to its node.
 */
#include "engine/slave/model/effects/AudioEffectAtoms.h"

#include "engine/slave/model/effects/AudioEffectProcessors.h"
#include "engine/slave/model/math/MathAtoms.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(AudioDelayAtom, AudioDelayProcessor)
VNL_PROCESSOR_ATOM_CREATOR(BendCurveAtom, BendCurveAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(EnvelopeFollowerAtom, EnvelopeFollowerProcessor)
VNL_PROCESSOR_ATOM_CREATOR(PanAtom, PanAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(SlewRateAtom, SlewRateProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MixAtom, MixAtomProcessor)

void MixAtom::setMixMode(MixMode* value) {
    if (getMixMode() != value) {
        MixAtomBase::setMixMode(value);
    }
    // Sent even when the mode is unchanged; the processor reads ordinal 1 as equal power and any
    // other as linear.
    sendOrdinalToNode(*this, MixAtomProcessor::kMixModeKey, value);
}

} // namespace vnl::common_atoms
