/*
 * Passes the action on to the current engine configuration; without one, execute does nothing. The
 * object manager argument is unused.
 */
#include "engine/slave/model/RestartEngineAction.h"

#include "engine/slave/model/EngineConfiguration.h"

namespace vnl::engine_configuration {

void RestartEngineAction::execute(solvane::core::ObjectManager*) {
    if (EngineConfiguration* configuration = currentEngineConfiguration())
        configuration->restartEngine();
}

} // namespace vnl::engine_configuration
