/*
 * Forwards device state to the device's node: each setter stores the value in the base class, then
 * sends it under its own DeviceNode key.
 */
#include "engine/slave/model/device/Device.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/DeviceNode.h"

namespace vnl::core {

void Device::setDeviceContents(Component* value) {
    DeviceBase::setDeviceContents(value);
    // Stays null when the contents are removed, and the key is sent all the same so that the
    // change is still passed on.
    EngineObjectNode* node = nullptr;
    if (value != nullptr && getNode() != nullptr) {
        // Must be tested before getOrCreateNode(), so that settings are attached just for a node
        // created by this call.
        const bool created = value->getNode() == nullptr;
        node = value->getOrCreateNode();
        if (created && node != nullptr) {
            node->attachSettingsNode();
        }
    }
    sendArgumentsToNode(DeviceNode::kContentsKey, engine::Arguments::ofPointer(node));
}

void Device::setDeviceContentsDelay(int32 value) {
    DeviceBase::setDeviceContentsDelay(value);
    // The stereo dry line and the note ring are made here, off the audio thread.
    sendArgumentsToNode(DeviceNode::kDelayKey, new engine::DelayLineArguments(value, 2, 1, 1));
}

void Device::setEffectiveActive(bool value) {
    DeviceBase::setEffectiveActive(value);
    sendArgumentsToNode(DeviceNode::kEffectiveActiveKey, engine::Arguments::ofBool(value));
}

void Device::setHasAudioOutput(bool value) {
    DeviceBase::setHasAudioOutput(value);
    sendArgumentsToNode(DeviceNode::kHasAudioOutputKey, engine::Arguments::ofBool(value));
}

void Device::setHasNoteOutput(bool value) {
    DeviceBase::setHasNoteOutput(value);
    sendArgumentsToNode(DeviceNode::kHasNoteOutputKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
