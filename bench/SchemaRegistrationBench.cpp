// Registration of a generated schema module: construct, add to a fresh model and link (what start-up pays once).

#include "base/core/SmartPtr.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "solvane/lib/core/Model.h"

#include <benchmark/benchmark.h>

namespace {

void BM_RegisterProtocolModule(benchmark::State& state) {
    for (auto _ : state) {
        // The model's release takes the module with it, so each round registers anew.
        base::core::SmartPtr<solvane::core::Model> model(new solvane::core::Model());
        solvane::protocol::ensureProtocolModule(*model);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_RegisterProtocolModule)->Unit(benchmark::kMicrosecond);

} // namespace
