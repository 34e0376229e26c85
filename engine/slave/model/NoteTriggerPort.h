#pragma once

#include "schema/vantel_core/NoteTriggerPortBase.h"

namespace vnl::core {

/// The engine class of "note_trigger_port".
class NoteTriggerPort : public NoteTriggerPortBase {
public:
    NoteTriggerPort() = default;

    /// 14 (note trigger).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
