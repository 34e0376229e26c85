#pragma once

// The engine classes of the audio-effect atoms, each naming its processor; the mix atom also forwards its mode.

#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/AudioDelayAtomBase.h"
#include "schema/vantel_common_atoms/BendCurveAtomBase.h"
#include "schema/vantel_common_atoms/EnvelopeFollowerAtomBase.h"
#include "schema/vantel_common_atoms/MixAtomBase.h"
#include "schema/vantel_common_atoms/PanAtomBase.h"
#include "schema/vantel_common_atoms/SlewRateAtomBase.h"

namespace vnl::common_atoms {

/// "audio_delay_atom": runs an AudioDelayProcessor ("max_delay_time" is read when it is built).
VNL_PROCESSOR_ATOM(AudioDelayAtom);
/// "bend_curve_atom": runs a BendCurveAtomProcessor.
VNL_PROCESSOR_ATOM(BendCurveAtom);
/// "envelope_follower_atom": runs an EnvelopeFollowerProcessor.
VNL_PROCESSOR_ATOM(EnvelopeFollowerAtom);
/// "pan_atom": runs a PanAtomProcessor.
VNL_PROCESSOR_ATOM(PanAtom);
/// "slew_rate_atom": runs a SlewRateProcessor.
VNL_PROCESSOR_ATOM(SlewRateAtom);

/// "mix_atom": runs a MixAtomProcessor and forwards "mix_mode".
class MixAtom : public MixAtomBase {
public:
    /// The MixAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores a changed value, then always sends its ordinal under key 0.
    void setMixMode(MixMode* value) override;
};

} // namespace vnl::common_atoms
