// libFuzzer target of what a project connection's client reads from the application, in the engine's own
// document model: its modules and engine classes, registered as the engine program registers them (see
// ClientInputFuzzing.h for what every input must do).

#include "schema/fulgor/FulgorModule.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "solvane/lib/client-server/fuzz/ClientInputFuzzing.h"

namespace {

solvane::core::Model* engineModel() {
    auto* model = new solvane::core::Model();
    vnl::engine_configuration::ensureEngineConfigurationModule(*model);
    vnl::core::ensureCoreModules(*model);
    vnl::common_atoms::ensureCommonAtomsModule(*model);
    fulgor::ensureFulgorModule(*model);
    fulgor_cache::ensureFulgorCacheModule(*model);
    fulgor_test::ensureFulgorTestModule(*model);
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The client is never started, so never stopped either: the context lives as long as the process.
    static const auto* context = new solvane::fuzz::ClientContext(engineModel());
    return solvane::fuzz::fuzzClientInput(*context, data, size);
}
