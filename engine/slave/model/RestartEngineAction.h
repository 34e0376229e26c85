#pragma once

#include "solvane/lib/core/ObjectManagerAction.h"

namespace vnl::engine_configuration {

/// Asks the application to restart the engine: "restart_engine" on the current engine configuration (coalesced
/// with a call still pending).
class RestartEngineAction : public solvane::core::ObjectManagerAction {
public:
    void execute(solvane::core::ObjectManager* manager) override;
};

} // namespace vnl::engine_configuration
