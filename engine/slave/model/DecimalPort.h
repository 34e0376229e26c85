#pragma once

#include "schema/vantel_core/DecimalPortBase.h"

namespace vnl::core {

/// The engine class of "decimal_port".
class DecimalPort : public DecimalPortBase {
public:
    DecimalPort() = default;

    /// 9 (decimal).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
