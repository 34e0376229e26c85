#pragma once

// The engine class of "plugin_device": a device whose contents hosts a plug-in instance. Its node is the device
// node every device has, which also tells the contents node whether its inputs carry anything (so that a
// suspended plug-in wakes up); the contents node does the plug-in's work.

#include "engine/slave/model/device/DeviceNode.h"
#include "schema/vantel_core/PluginDeviceBase.h"

namespace vnl::core {

/// The node of a PluginDevice.
class PluginDeviceNode : public DeviceNode {
public:
    using DeviceNode::DeviceNode;

    /// The base's step, then the same activity to the plug-in contents node.
    void setInputActivity(bool audio, bool notes) override;
};

/// The engine class of "plugin_device".
class PluginDevice : public PluginDeviceBase {
public:
    PluginDevice() = default;

    /// A PluginDeviceNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
