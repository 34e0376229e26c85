#pragma once

// The VST 3 format (format number 1): loads modules as Vst3Plugin.

#include "pluginhost/lib/Plugin.h"

namespace engine {

/// The process's VST 3 format object; it has no state.
class Vst3PluginApi : public PluginApi {
public:
    int32 formatNumber() const override { return 1; }
    base::core::String name() const override { return base::core::String("VST 3"); }
    /// A new Vst3Plugin for `path` (a bundle folder or the module file inside it); the exception of the load
    /// when it fails.
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    base::core::String presetFileExtension() const override { return base::core::String("vstpreset"); }
    /// The one object of the process.
    static Vst3PluginApi& instance();
};

} // namespace engine
