/*
 * Gives a device set for preview playback an engine node if it has none.
 */
#include "engine/slave/model/device/DeviceChainPreviewSession.h"

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/Device.h"

namespace vnl::core {

void DeviceChainPreviewSession::setPreviewPlaybackDevice(Device* value) {
    DeviceChainPreviewSessionBase::setPreviewPlaybackDevice(value);
    // A node that already exists is left untouched; clearing the device with null creates nothing.
    if (value == nullptr || value->getNode() != nullptr) {
        return;
    }
    if (EngineObjectNode* node = value->getOrCreateNode()) {
        node->attachSettingsNode();
    }
}

bool DeviceChainPreviewSession::observesDescendants() const {
    return true;
}

} // namespace vnl::core
