#pragma once

#include "schema/vantel_core/BooleanPortBase.h"

namespace vnl::core {

/// The engine class of "boolean_port".
class BooleanPort : public BooleanPortBase {
public:
    BooleanPort() = default;

    /// 25 (boolean).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
