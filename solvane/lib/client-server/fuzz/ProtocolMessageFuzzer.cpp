// libFuzzer target of what a client reads from the application, with the client tests' document module as the
// document model (see ClientInputFuzzing.h for what every input must do); the engine's own model is
// protocol_model_fuzzer's.

#include "solvane/lib/client-server/fuzz/ClientInputFuzzing.h"
#include "solvane/lib/client-server/test/fixtures/Dock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The client is never started, so never stopped either: the context lives as long as the process.
    static const auto* context = new solvane::fuzz::ClientContext(&solvane::client::peertest::peerTestModel());
    return solvane::fuzz::fuzzClientInput(*context, data, size);
}
