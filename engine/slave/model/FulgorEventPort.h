#pragma once

#include "schema/vantel_core/FulgorEventPortBase.h"

namespace vnl::core {

/// The engine class of "fulgor_event_port".
class FulgorEventPort : public FulgorEventPortBase {
public:
    FulgorEventPort() = default;

    /// 0x8000, plus 0x10000 when "is_value_port" is true, plus "event_data_size" masked to 15 bits.
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
