#pragma once

#include "schema/vantel_core/SignalPortBase.h"

namespace vnl::core {

/// The engine class of "signal_port".
class SignalPort : public SignalPortBase {
public:
    SignalPort() = default;

    /// by "channel_count": "parent" 1, "scalar" and "mono" 0, "stereo" 1, "quad" 2, "octa" 3, any other value 29.
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
