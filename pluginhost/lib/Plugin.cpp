/*
 * Keeps the table that maps a format number to the object that loads modules of that format.
 * Lookups search the list in order, and an unknown number throws.
 */
#include "pluginhost/lib/Plugin.h"

#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"

#include <string>

namespace engine {

void PluginFormatTable::add(PluginApi& api) {
    // A reference to the stored pointer, so a format with the same number is replaced in place and
    // numbers stay unique.
    for (PluginApi*& format : mFormats) {
        if (format->formatNumber() == api.formatNumber()) {
            format = &api;
            return;
        }
    }
    mFormats.push_back(&api);
}

PluginApi& PluginFormatTable::get(int32 formatNumber) const {
    for (PluginApi* format : mFormats) {
        if (format->formatNumber() == formatNumber) {
            return *format;
        }
    }
    throw PluginException(base::core::String("Unknown plugin API type: " + std::to_string(formatNumber)));
}

PluginFormatTable& PluginFormatTable::standard() {
    // Built once, on first use; the language makes that initialisation thread-safe, but later
    // calls to add are not locked.
    static PluginFormatTable table = [] {
        PluginFormatTable formats;
        formats.add(Vst2PluginApi::instance());
        formats.add(Vst3PluginApi::instance());
        return formats;
    }();
    return table;
}

PluginApi& getPluginApi(int32 formatNumber) {
    return PluginFormatTable::standard().get(formatNumber);
}

} // namespace engine
