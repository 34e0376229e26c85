#pragma once

// The engine class of the abstract "low_or_high_cut_atom": forwards the pole count that its high-cut and low-cut
// kinds share.

#include "schema/vantel_common_atoms/LowOrHighCutAtomBase.h"

namespace vnl::common_atoms {

/// "low_or_high_cut_atom": the pole count of both cut filters.
class LowOrHighCutAtom : public LowOrHighCutAtomBase {
public:
    /// Argument key of the pole count (one int).
    static constexpr base::core::int32 kPoleCountKey = 0;

    /// Stores the value, then sends it under kPoleCountKey (on every call).
    void setPoleCount(base::core::int32 value) override;
};

} // namespace vnl::common_atoms
