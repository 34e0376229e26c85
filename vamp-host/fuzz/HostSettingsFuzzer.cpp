// libFuzzer target of the Vamp host's settings text: any bytes must parse into settings or be refused with an
// exception, and the settings a run asks for must answer or be refused the same way.

#include "base/core/Exception.h"
#include "vamp-host/HostSettings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vamphost::HostSettings settings;
    try {
        settings.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const base::core::Exception&) {
        return 0;
    }
    for (const char* key : {"library", "plugin", "output", "block_size", "step_size"}) {
        try {
            settings.requireSetting(key, true);
            settings.requirePositiveSize(key);
        } catch (const base::core::Exception&) {
        }
    }
    return 0;
}
