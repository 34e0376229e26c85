#pragma once

// The engine class of "gain_change_meter_atom": a value LED that shows 1.0 (no gain change) at rest.

#include "schema/vantel_core/GainChangeMeterAtomBase.h"

namespace vnl::core {

/// The engine class of "gain_change_meter_atom".
class GainChangeMeterAtom : public GainChangeMeterAtomBase {
public:
    GainChangeMeterAtom() = default;

    /// 1.0.
    float restValue() const override;
};

} // namespace vnl::core
