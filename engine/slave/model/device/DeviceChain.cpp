#include "engine/slave/model/device/DeviceChain.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/Device.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/RelationshipDefinition.h"

namespace vnl::core {
namespace {

/// The device's node, made and given its settings node when it has none; null when the chain has no node yet.
EngineObjectNode* deviceNodeFor(const EngineObject& chain, Device* device) {
    if (device == nullptr || chain.getNode() == nullptr) {
        return nullptr;
    }
    const bool fresh = device->getNode() == nullptr;
    EngineObjectNode* node = device->getOrCreateNode();
    if (fresh && node != nullptr) {
        node->attachSettingsNode();
    }
    return node;
}

} // namespace

EngineObjectNode* DeviceChain::createNode() {
    return new DeviceChainNode(this);
}

void DeviceChain::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    const auto* message = dynamic_cast<const ChainInputEventMessage*>(payload);
    if (id == DeviceChainNode::kEventPlayedMessage && message != nullptr) {
        eventPlayedOnEngine(message->mVelocity);
        return;
    }
    DeviceChainBase::receiveNodeMessage(id, payload);
}

void DeviceChain::insertDevice(Device* item, int32 index) {
    DeviceChainBase::insertDevice(item, index);
    if (deviceNodeFor(*this, item) != nullptr) {
        EngineObject::publishChild(getNode(), DeviceChainNode::kOwnedDevicesList, item, index);
    }
}

void DeviceChain::removeDevice(Device* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), DeviceChainNode::kOwnedDevicesList, item, index);
    DeviceChainBase::removeDevice(item, index, deleted);
}

void DeviceChain::clearDevices() {
    for (int32 i = getDevicesCount() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), DeviceChainNode::kOwnedDevicesList, getDevice(i), i);
    }
    DeviceChainBase::clearDevices();
}

void DeviceChain::insertPlaybackDevice(Device* item, int32 index) {
    // A chain runs only devices it contains (its own or its preview's): another chain's device would have its node
    // run by two chains and listed under a chain that is not its ancestor.
    if (item != nullptr && !item->isDescendantOf(this)) {
        throw solvane::core::InvalidContainmentException(
            getClassDefinition()->getRelationship(base::core::String("playback_devices")),
            "the device is not one of the chain's own");
    }
    DeviceChainBase::insertPlaybackDevice(item, index);
    if (deviceNodeFor(*this, item) != nullptr) {
        EngineObject::publishChild(getNode(), DeviceChainNode::kDevicesList, item, index);
    }
}

void DeviceChain::removePlaybackDevice(Device* item, int32 index) {
    EngineObject::unpublishChild(getNode(), DeviceChainNode::kDevicesList, item, index);
    DeviceChainBase::removePlaybackDevice(item, index);
}

void DeviceChain::clearPlaybackDevices() {
    for (int32 i = getPlaybackDevicesCount() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), DeviceChainNode::kDevicesList, getPlaybackDevice(i), i);
    }
    DeviceChainBase::clearPlaybackDevices();
}

void DeviceChain::setObserveInputEvents(bool value) {
    DeviceChainBase::setObserveInputEvents(value);
    sendArgumentsToNode(DeviceChainNode::kObserveInputEventsKey, engine::Arguments::ofBool(value));
}

void DeviceChain::setPositionOfFirstInstrument(int32 value) {
    DeviceChainBase::setPositionOfFirstInstrument(value);
    sendArgumentsToNode(DeviceChainNode::kFirstInstrumentKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::core
