#include "engine/slave/model/plugin/PluginDevice.h"

#include "engine/slave/model/device/DeviceNode.h"

namespace vnl::core {

EngineObjectNode* PluginDevice::createNode() {
    return new DeviceNode(this);
}

} // namespace vnl::core
