#pragma once

// The engine classes of the audio channel and level atoms: deinterleave, interleave, multiplexer, mute, stereo
// width and velocity amplitude multiplier.

#include "schema/vantel_common_atoms/DeinterleaveAtomBase.h"
#include "schema/vantel_common_atoms/InterleaveAtomBase.h"
#include "schema/vantel_common_atoms/MultiplexerAtomBase.h"
#include "schema/vantel_common_atoms/MuteAtomBase.h"
#include "schema/vantel_common_atoms/StereoWidthAtomBase.h"
#include "schema/vantel_common_atoms/VelocityAmpMultiplierAtomBase.h"

namespace vnl::common_atoms {

/// "deinterleave_atom": runs a DeinterleaveProcessor.
class DeinterleaveAtom : public DeinterleaveAtomBase {
public:
    /// The DeinterleaveProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "interleave_atom": runs an InterleaveProcessor.
class InterleaveAtom : public InterleaveAtomBase {
public:
    /// The InterleaveProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "multiplexer_atom": runs a MultiplexerAtomProcessor.
class MultiplexerAtom : public MultiplexerAtomBase {
public:
    /// The MultiplexerAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "mute_atom": runs a MuteAtomProcessor whose pass value is the inverse of "invert".
class MuteAtom : public MuteAtomBase {
public:
    /// The MuteAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the flag, then sends the processor's pass value to the node under key 0 (on every call).
    void setInvert(bool value) override;
    /// Sends the pass value after every delivery of new processors, which start from the default.
    void configurationSent() override;
};

/// "stereo_width_atom": runs a StereoWidthAtomProcessor.
class StereoWidthAtom : public StereoWidthAtomBase {
public:
    /// The StereoWidthAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "velocity_amp_multiplier_atom": runs a VelocityAmpMultiplierAtomProcessor.
class VelocityAmpMultiplierAtom : public VelocityAmpMultiplierAtomBase {
public:
    /// The VelocityAmpMultiplierAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
