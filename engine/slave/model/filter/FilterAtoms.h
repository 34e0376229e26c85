#pragma once

// The engine classes of the filter atoms other than the state-variable filter and the moving-window filters: the
// allpass and nested allpass, the high and low cut, the biquad coefficient generator, and the biquad, ladder and
// multimode filters whose processors are the engine's own.

#include "engine/slave/model/filter/LowOrHighCutAtom.h"
#include "schema/vantel_common_atoms/AllpassFilterAtomBase.h"
#include "schema/vantel_common_atoms/BiquadCoefficientAtomBase.h"
#include "schema/vantel_common_atoms/BiquadFilterAtomBase.h"
#include "schema/vantel_common_atoms/HighCutAtomBase.h"
#include "schema/vantel_common_atoms/LowCutAtomBase.h"
#include "schema/vantel_common_atoms/MoogLpfAtomBase.h"
#include "schema/vantel_common_atoms/MultimodeFilterAtomBase.h"
#include "schema/vantel_common_atoms/NestedAllpassFilterAtomBase.h"

namespace vnl::common_atoms {

/// "allpass_filter_atom": runs an AllpassFilterAtomProcessor (its line is sized when it is built).
class AllpassFilterAtom : public AllpassFilterAtomBase {
public:
    /// The AllpassFilterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "nested_allpass_filter_atom": runs a NestedAllpassFilterAtomProcessor.
class NestedAllpassFilterAtom : public NestedAllpassFilterAtomBase {
public:
    /// The NestedAllpassFilterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "high_cut_atom": runs a HighCutAtomProcessor.
class HighCutAtom : public HighCutAtomBase {
public:
    /// The HighCutAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "low_cut_atom": runs a LowCutAtomProcessor.
class LowCutAtom : public LowCutAtomBase {
public:
    /// The LowCutAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "biquad_coefficient_atom": runs a BiquadCoefficientAtomProcessor.
class BiquadCoefficientAtom : public BiquadCoefficientAtomBase {
public:
    /// The BiquadCoefficientAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "biquad_filter_atom": runs the engine's IIRProcessor.
class BiquadFilterAtom : public BiquadFilterAtomBase {
public:
    /// The IIRProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "moog_lpf_atom": runs the engine's MoogFilterProcessor.
class MoogLpfAtom : public MoogLpfAtomBase {
public:
    /// The MoogFilterProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "multimode_filter_atom": runs the engine's MultimodeFilterProcessor.
class MultimodeFilterAtom : public MultimodeFilterAtomBase {
public:
    /// The MultimodeFilterProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
