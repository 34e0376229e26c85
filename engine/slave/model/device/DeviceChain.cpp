#include "engine/slave/model/device/DeviceChain.h"

#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/Device.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/PropertyException.h"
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

/// Refuses a change of the chain's `member` that would leave it playing a device it does not contain: another
/// chain's device would have its node run by two chains, and a device that leaves the chain while it plays would
/// be listed after its node is gone. The change does not happen; the peer's request is logged as refused.
[[noreturn]] void refuseForPlayback(const DeviceChain& chain, const char* member, const char* reason) {
    throw solvane::core::PropertyException(
        base::core::StringBuilder("Cannot change relationship ") << member << " in class "
                                                                 << chain.getClassDefinition()->getQualifiedName()
                                                                 << ": " << reason,
        chain.getClassDefinition()->getRelationship(base::core::String(member)));
}

bool plays(const DeviceChain& chain, const Device* device) {
    for (int32 i = 0; i < chain.getPlaybackDevicesCount(); ++i) {
        if (chain.getPlaybackDevice(i) == device)
            return true;
    }
    return false;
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
    if (plays(*this, item))
        refuseForPlayback(*this, "devices", "the device is still one of its playback devices");
    EngineObject::unpublishChild(getNode(), DeviceChainNode::kOwnedDevicesList, item, index);
    DeviceChainBase::removeDevice(item, index, deleted);
}

void DeviceChain::clearDevices() {
    for (int32 i = 0; i < getDevicesCount(); ++i) {
        if (plays(*this, getDevice(i)))
            refuseForPlayback(*this, "devices", "a device is still one of its playback devices");
    }
    for (int32 i = getDevicesCount() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), DeviceChainNode::kOwnedDevicesList, getDevice(i), i);
    }
    DeviceChainBase::clearDevices();
}

void DeviceChain::insertPlaybackDevice(Device* item, int32 index) {
    // A chain runs only devices it contains, its own or its preview's.
    if (item != nullptr && !item->isDescendantOf(this))
        refuseForPlayback(*this, "playback_devices", "the device is not one of the chain's own");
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
