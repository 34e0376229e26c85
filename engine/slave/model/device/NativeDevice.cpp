/*
 * Gives the built-in device a DeviceNode bound to it as its engine node.
 */
#include "engine/slave/model/device/NativeDevice.h"

#include "engine/slave/model/device/DeviceNode.h"

namespace vnl::core {

EngineObjectNode* NativeDevice::createNode() {
    return new DeviceNode(this);
}

} // namespace vnl::core
