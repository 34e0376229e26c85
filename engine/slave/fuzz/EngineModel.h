#pragma once

// The engine's document model for the fuzz targets: its modules and engine classes, registered as the engine
// program registers them.

#include "schema/fulgor/FulgorModule.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "solvane/lib/core/Model.h"

namespace engine::fuzz {

/// A new model with every module of the engine program.
inline solvane::core::Model* engineModel() {
    auto* model = new solvane::core::Model();
    vnl::engine_configuration::ensureEngineConfigurationModule(*model);
    vnl::core::ensureCoreModules(*model);
    vnl::common_atoms::ensureCommonAtomsModule(*model);
    fulgor::ensureFulgorModule(*model);
    fulgor_cache::ensureFulgorCacheModule(*model);
    fulgor_test::ensureFulgorTestModule(*model);
    return model;
}

} // namespace engine::fuzz
