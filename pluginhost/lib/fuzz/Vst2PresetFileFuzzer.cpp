// libFuzzer target of the VST 2 program and bank reader: any bytes are read or refused with an exception, in either
// plug-in form; what was read writes out and reads back to the same bytes.

#include "base/core/Exception.h"
#include "pluginhost/lib/vst2/Vst2PresetFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool chunkForm : {false, true}) {
        engine::Vst2PresetFile file;
        try {
            file = engine::Vst2PresetFile::read({data, size}, base::core::String("fuzz.fxb"), chunkForm, 64);
        } catch (const base::core::Exception&) {
            continue;
        }
        // The byte order is told by the version's first byte: a version of 2^24 or more written big-endian would
        // read back little-endian, so only plausible versions must survive the trip.
        if (static_cast<std::uint32_t>(file.mVersion) >= (1u << 24)) {
            continue;
        }
        // Banks read fewer records than they declare when the limit applies; write only what is whole.
        if (file.mKind == engine::Vst2PresetFile::kBank && !file.mIsChunk) {
            file.mCount = static_cast<base::core::int32>(file.mPrograms.size());
        }
        const std::vector<std::uint8_t> first = file.write();
        const engine::Vst2PresetFile again =
            engine::Vst2PresetFile::read(first, base::core::String("again.fxb"), chunkForm, 64);
        if (again.write() != first) {
            std::abort();
        }
    }
    return 0;
}
