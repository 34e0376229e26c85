#pragma once

// The VST 2.4 format (format number 0): loads modules as Vst2Plugin.

#include "pluginhost/lib/Plugin.h"

namespace engine {

/// The process's VST 2.4 format object.
class Vst2PluginApi : public PluginApi {
public:
    int32 formatNumber() const override { return 0; }
    base::core::String name() const override { return base::core::String("VST 2.4"); }
    /// A new Vst2Plugin for `path`; PluginException (or a kind of it) when the module cannot be loaded.
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    base::core::String presetFileExtension() const override { return base::core::String("fxb"); }
    /// The one object of the process.
    static Vst2PluginApi& instance();
};

} // namespace engine
