#pragma once

#include "schema/vantel_core/TriggerPortBase.h"

namespace vnl::core {

/// The engine class of "trigger_port".
class TriggerPort : public TriggerPortBase {
public:
    TriggerPort() = default;

    /// 8 (trigger).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
