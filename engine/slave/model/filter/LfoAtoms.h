#pragma once

// The engine classes of the LFO atoms: the LFO forwards its bipolar switch and transport alignment delay; the
// multiphase and triangle LFOs only name their processors.

#include "schema/vantel_common_atoms/LfoAtomBase.h"
#include "schema/vantel_common_atoms/MultiphaseLfoAtomBase.h"
#include "schema/vantel_common_atoms/TriangleLfoAtomBase.h"

namespace vnl::common_atoms {

/// "lfo_atom": runs an LfoAtomProcessor.
class LfoAtom : public LfoAtomBase {
public:
    /// Argument key of "bipolar" (one bool).
    static constexpr base::core::int32 kBipolarKey = 0;
    /// Argument key of "transport_time_alignment_delay" (one int, frames).
    static constexpr base::core::int32 kAlignmentDelayKey = 1;

    /// The LfoAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it under kBipolarKey (on every call).
    void setBipolar(bool value) override;
    /// Stores the value, then sends it under kAlignmentDelayKey (on every call).
    void setTransportTimeAlignmentDelay(base::core::int32 value) override;
};

/// "multiphase_lfo_atom": runs a MultiphaseLfoAtomProcessor (two outputs whatever "num_phases" says).
class MultiphaseLfoAtom : public MultiphaseLfoAtomBase {
public:
    /// The MultiphaseLfoAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "triangle_lfo_atom": runs a TriangleLfoProcessor.
class TriangleLfoAtom : public TriangleLfoAtomBase {
public:
    /// The TriangleLfoProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
