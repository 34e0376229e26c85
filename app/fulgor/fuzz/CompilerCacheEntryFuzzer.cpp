// libFuzzer target of the compiler-cache entry reader: any bytes either decode to a checked entry or raise an
// IOException; nothing else may escape, crash or leak.

#include "app/fulgor/cache/CompilerCacheEntryReader.h"
#include "base/core/Exception.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "solvane/lib/core/Model.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static base::core::SmartPtr<solvane::core::Model> model = [] {
        base::core::SmartPtr<solvane::core::Model> made(new solvane::core::Model());
        fulgor_cache::ensureFulgorCacheModule(*made);
        return made;
    }();
    const std::vector<base::core::uint8> bytes(data, data + size);
    try {
        fulgor::JitEntry entry = fulgor::CompilerCacheEntryReader::decode(bytes);
        // What the reader let through is what the compiler and processor index with.
        if (entry.llvmIr.empty() || entry.audioInputs.size() > 64 || entry.audioOutputs.size() > 64)
            std::abort();
        for (const fulgor::JitPort& port : entry.audioInputs) {
            if (port.index < 0 || port.channelCount < 1)
                std::abort();
        }
    } catch (const base::core::IOException&) {
    }
    return 0;
}
