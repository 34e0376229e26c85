#pragma once

// The engine class of "plugin_device": a device whose contents hosts a plug-in instance. Its node is the device
// node every device has; the contents node does the plug-in's work.

#include "schema/vantel_core/PluginDeviceBase.h"

namespace vnl::core {

/// The engine class of "plugin_device".
class PluginDevice : public PluginDeviceBase {
public:
    PluginDevice() = default;

    /// A DeviceNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
