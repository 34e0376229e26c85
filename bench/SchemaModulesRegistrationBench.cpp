// Registration of the engine's schema modules on a fresh model, as start-up does it once: the core modules alone,
// then the core modules with the preferences, engine configuration, common atoms and the three Fulgor modules.

#include "base/core/SmartPtr.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "solvane/lib/core/Model.h"

#include <benchmark/benchmark.h>

namespace {

void BM_RegisterCoreModules(benchmark::State& state) {
    for (auto _ : state) {
        // The model's release takes the modules with it, so each round registers anew.
        base::core::SmartPtr<solvane::core::Model> model(new solvane::core::Model());
        vnl::core::ensureCoreModules(*model);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_RegisterCoreModules)->Unit(benchmark::kMillisecond);

void BM_RegisterAllEngineModules(benchmark::State& state) {
    for (auto _ : state) {
        base::core::SmartPtr<solvane::core::Model> model(new solvane::core::Model());
        vnl::engine_configuration::ensureEngineConfigurationModule(*model);
        vnl::common_atoms::ensureCommonAtomsModule(*model);
        fulgor_test::ensureFulgorTestModule(*model);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_RegisterAllEngineModules)->Unit(benchmark::kMillisecond);

} // namespace
