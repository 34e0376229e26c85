/*
 * Gives the device its own node class, which passes input activity on to the plug-in contents
 * node: input 0 for audio, input 1 for notes.
 */
#include "engine/slave/model/plugin/PluginDevice.h"

#include "engine/slave/model/plugin/PluginDeviceContentsNode.h"

namespace vnl::core {

void PluginDeviceNode::setInputActivity(bool audio, bool notes) {
    DeviceNode::setInputActivity(audio, notes);
    if (auto* contents = dynamic_cast<PluginDeviceContentsNode*>(contentsNode())) {
        contents->setInputActive(0, audio);
        contents->setInputActive(1, notes);
    }
}

EngineObjectNode* PluginDevice::createNode() {
    return new PluginDeviceNode(this);
}

} // namespace vnl::core
