#pragma once

// The engine class of "vst3_plugin_device_contents": a VST 3 plug-in, named inside its module by its class id.

#include "schema/vantel_core/Vst3PluginDeviceContentsBase.h"

namespace vnl::core {

/// The engine class of "vst3_plugin_device_contents".
class Vst3PluginDeviceContents : public Vst3PluginDeviceContentsBase {
public:
    Vst3PluginDeviceContents() = default;

    /// 1.
    int32 pluginApi() const override { return 1; }
    /// "vst_device_id" itself.
    base::core::String pluginIdentifier() const override { return getVstDeviceId(); }
};

} // namespace vnl::core
