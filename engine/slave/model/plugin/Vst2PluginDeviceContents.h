#pragma once

// The engine class of "vst2_plugin_device_contents": a VST 2 plug-in, named inside its module by its 32-bit id.

#include "schema/vantel_core/Vst2PluginDeviceContentsBase.h"

namespace vnl::core {

/// The engine class of "vst2_plugin_device_contents".
class Vst2PluginDeviceContents : public Vst2PluginDeviceContentsBase {
public:
    Vst2PluginDeviceContents() = default;

    /// 0.
    int32 pluginApi() const override { return 0; }
    /// The decimal text of "vst_device_id".
    base::core::String pluginIdentifier() const override { return base::core::String::valueOf(getVstDeviceId()); }
};

} // namespace vnl::core
