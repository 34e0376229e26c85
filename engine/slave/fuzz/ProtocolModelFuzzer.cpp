// libFuzzer target of what a project connection's client reads from the application, in the engine's own
// document model (see ClientInputFuzzing.h for what every input must do).

#include "engine/slave/fuzz/EngineModel.h"
#include "solvane/lib/client-server/fuzz/ClientInputFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The client is never started, so never stopped either: the context lives as long as the process.
    static const auto* context = new solvane::fuzz::ClientContext(engine::fuzz::engineModel());
    return solvane::fuzz::fuzzClientInput(*context, data, size);
}
