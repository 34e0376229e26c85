#pragma once

// The engine class of "svf_filter_atom": names SvfFilterAtomProcessor and forwards the four settings that shape
// its kernel to the node on every set.

#include "schema/vantel_common_atoms/SvfFilterAtomBase.h"

namespace vnl::common_atoms {

/// "svf_filter_atom": runs an SvfFilterAtomProcessor.
class SvfFilterAtom : public SvfFilterAtomBase {
public:
    /// The SvfFilterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it as an int under key 0 (on every call).
    void setInternalOversampling(base::core::int32 value) override;
    /// Stores the value, then sends its ordinal under key 1.
    void setNonlinearity(SvfFilterNonlinearity* value) override;
    /// Stores the value, then sends the linear gain 10^(dB / 20) as a float under key 2.
    void setClipLevel(double value) override;
    /// Stores the value, then sends its ordinal under key 3.
    void setResonanceMode(SvfFilterResonanceMode* value) override;

    /// The nonlinearity's ordinal; "soft_limit" while none is stored.
    base::core::int32 nonlinearityOrdinal() const noexcept;
    /// The resonance mode's ordinal; "Q" while none is stored.
    base::core::int32 resonanceModeOrdinal() const noexcept;
    /// 10^(clip level / 20), computed in double, as a float.
    static float clipGainOf(double decibels) noexcept;
};

} // namespace vnl::common_atoms
