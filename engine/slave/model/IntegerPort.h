#pragma once

#include "schema/vantel_core/IntegerPortBase.h"

namespace vnl::core {

/// The engine class of "integer_port".
class IntegerPort : public IntegerPortBase {
public:
    IntegerPort() = default;

    /// 24 (integer and indexed).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
