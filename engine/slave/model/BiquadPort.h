#pragma once

#include "schema/vantel_core/BiquadPortBase.h"

namespace vnl::core {

/// The engine class of "biquad_port".
class BiquadPort : public BiquadPortBase {
public:
    BiquadPort() = default;

    /// 26 (biquad).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
