/*
 * Runs a VU meter and a note LED as one node at a point of a device chain. Initialization takes
 * both atom nodes as children, connectMeters hands them their audio and note sources, and process
 * then runs each one that has a callback. Either child can be missing and is then skipped.
 */
#include "engine/slave/model/device/DeviceChainMeter.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/analysis/LedNodes.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"

namespace vnl::core {
namespace {

// Null when the atom is missing or its node is not a NodeType; the member then stays null and that
// half of the meter is left out.
template <typename NodeType, typename Atom> NodeType* nodeOf(Atom* atom) {
    if (atom == nullptr) {
        return nullptr;
    }
    return dynamic_cast<NodeType*>(atom->getOrCreateNode());
}

void invokeIfAny(engine::Processable* processable, engine::ProcessContext& context) {
    if (processable != nullptr && !processable->processCallback().isEmpty()) {
        processable->processCallback().invoke(context);
    }
}

bool hasCallback(const engine::Processable* processable) {
    return processable != nullptr && !processable->processCallback().isEmpty();
}

} // namespace

DeviceChainMeterNode::DeviceChainMeterNode(DeviceChainMeter* meter) noexcept : ComponentNode(meter) {}

DeviceChainMeterNode::~DeviceChainMeterNode() {
    delete mVuNode;
    delete mLedNode;
}

void DeviceChainMeterNode::initialize() {
    ComponentNode::initialize();
    auto* meter = static_cast<DeviceChainMeter*>(getComponent());
    if (meter == nullptr) {
        return;
    }
    // A node already held is kept, so a repeated initialize does not replace it.
    if (mVuNode == nullptr) {
        mVuNode = nodeOf<VuMeterNode>(meter->getVuMeter());
    }
    if (mLedNode == nullptr) {
        mLedNode = nodeOf<NoteLedAtomNode>(meter->getNoteTriggerLed());
    }
    if (mVuNode != nullptr) {
        mVuNode->setParent(this);
    }
    if (mLedNode != nullptr) {
        mLedNode->setParent(this);
    }
}

void DeviceChainMeterNode::activate() {
    ComponentNode::activate();
    if (mVuNode != nullptr) {
        mVuNode->activate();
    }
    if (mLedNode != nullptr) {
        mLedNode->activate();
    }
}

void DeviceChainMeterNode::deactivate() {
    if (mVuNode != nullptr) {
        mVuNode->deactivate();
    }
    if (mLedNode != nullptr) {
        mLedNode->deactivate();
    }
    ComponentNode::deactivate();
}

// The meter needs a block only while one of its atoms does, so the answer changes with their
// callbacks.
engine::ProcessCallback DeviceChainMeterNode::getProcessCallback() {
    if (hasCallback(mVuNode) || hasCallback(mLedNode)) {
        return engine::ProcessCallback::bind<&DeviceChainMeterNode::process>(this);
    }
    return {};
}

void DeviceChainMeterNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    if (mVuNode != nullptr) {
        mVuNode->attachSettingsNode();
    }
    if (mLedNode != nullptr) {
        mLedNode->attachSettingsNode();
    }
}

bool DeviceChainMeterNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr) {
        return false;
    }
    // Dropping the pointer gives up ownership: the destructor would otherwise delete a node that
    // belongs to someone else by then.
    if (child == mVuNode) {
        mVuNode = nullptr;
    } else if (child == mLedNode) {
        mLedNode = nullptr;
    } else {
        return ComponentNode::forgetChild(child);
    }
    child->setParent(nullptr);
    refresh();
    return true;
}

void DeviceChainMeterNode::connectMeters(engine::Outport* audio, engine::Outport* notes) {
    if (mVuNode != nullptr) {
        mVuNode->connectInput(0, audio);
        mVuNode->updateProcessCallback();
    }
    if (mLedNode != nullptr) {
        mLedNode->connectInput(0, notes);
        mLedNode->updateProcessCallback();
    }
    // Comes last because getProcessCallback looks at the atoms' callbacks, which have to be
    // current first.
    updateProcessCallback();
}

// The chain calls this directly for its input meter, without asking for the meter's own callback,
// so each atom's callback is checked again here.
void DeviceChainMeterNode::process(engine::ProcessContext& context) {
    invokeIfAny(mVuNode, context);
    invokeIfAny(mLedNode, context);
}

EngineObjectNode* DeviceChainMeter::createNode() {
    return new DeviceChainMeterNode(this);
}

} // namespace vnl::core
