/*
 * Ties the sum atom's node to the life of the collector's node, which fetches it on construction
 * and passes settings on to it.
 */
#include "engine/slave/model/device/DeviceOutputCollectorAtom.h"

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/modulation/SumAtom.h"

namespace vnl::core {

EngineObjectNode* DeviceOutputCollectorAtom::createNode() {
    return new DeviceOutputCollectorNode(this);
}

const engine::ProcessorCreatorSingletonBase* DeviceOutputCollectorAtom::getProcessorCreator() {
    return nullptr;
}

DeviceOutputCollectorNode::DeviceOutputCollectorNode(DeviceOutputCollectorAtom* atom) : AbstractAtomNode(atom) {
    if (SumAtom* sum = atom->getSumAtom())
        mSumNode = sum->getOrCreateNode();
}

DeviceOutputCollectorNode::~DeviceOutputCollectorNode() {
    delete mSumNode;
}

void DeviceOutputCollectorNode::attachSettingsNode() {
    AbstractAtomNode::attachSettingsNode();
    if (mSumNode != nullptr)
        mSumNode->attachSettingsNode();
}

bool DeviceOutputCollectorNode::forgetChild(EngineObjectNode* child) {
    // The null test matters because mSumNode may itself be null, and a null child would then count
    // as found.
    if (child != nullptr && child == mSumNode) {
        // Cleared without a delete, so the destructor's delete does nothing for this node.
        mSumNode = nullptr;
        return true;
    }
    return AbstractAtomNode::forgetChild(child);
}

} // namespace vnl::core
