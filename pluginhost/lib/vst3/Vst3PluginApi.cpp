/*
 * Turns each load request into a new Vst3Plugin tied to the one stateless format object that
 * instance() hands out.
 */
#include "pluginhost/lib/vst3/Vst3PluginApi.h"

#include "pluginhost/lib/vst3/Vst3Plugin.h"

namespace engine {

base::core::SmartPtr<Plugin> Vst3PluginApi::loadPlugin(PluginHost& host, const base::core::String& path) {
    return base::core::SmartPtr<Plugin>(new Vst3Plugin(*this, host, path));
}

Vst3PluginApi& Vst3PluginApi::instance() {
    static Vst3PluginApi api;
    return api;
}

} // namespace engine
