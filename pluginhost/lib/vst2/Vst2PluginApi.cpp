/*
 * Turns a module path into a newly loaded Vst2Plugin tied to one shared format object, built on
 * first use.
 */
#include "pluginhost/lib/vst2/Vst2PluginApi.h"

#include "pluginhost/lib/vst2/Vst2Plugin.h"

namespace engine {

base::core::SmartPtr<Plugin> Vst2PluginApi::loadPlugin(PluginHost& host, const base::core::String& path) {
    return base::core::SmartPtr<Plugin>(new Vst2Plugin(*this, host, path));
}

Vst2PluginApi& Vst2PluginApi::instance() {
    static Vst2PluginApi api;
    return api;
}

} // namespace engine
