/*
 * Connects a boolean parameter on the model side with its node. setValue stores a value and sends
 * it to the node, while receiveNodeMessage takes values coming back, where any number other than 0
 * means true.
 */
#include "engine/slave/model/parameter/BooleanValueAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"

namespace vnl::core {

EngineObjectNode* BooleanValueAtom::createNode() {
    return new BooleanValueAtomNode(this);
}

void BooleanValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // The cast yields null for a null or foreign payload, which then goes to the base class.
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    if (message != nullptr && id == ValueAtomNode::kAutomationValueMessage) {
        setValueFromAutomationPlayback(message->mValue != 0.0);
        return;
    }
    if (message != nullptr && id == ValueAtomNode::kEngineValueMessage) {
        setDocumentValueFromEngine(message->mValue != 0.0, mappingOf(message));
        // Calls the base setter on purpose: this class's setValue would send the value straight
        // back to the node it came from.
        BooleanValueAtomBase::setValue(message->mValue != 0.0);
        return;
    }
    BooleanValueAtomBase::receiveNodeMessage(id, payload);
}

void BooleanValueAtom::setValue(bool value) {
    BooleanValueAtomBase::setValue(value);
    sendArgumentsToNode(BooleanValueMessage::kKey, BooleanValueMessage{value, assigningPreset()}.pack());
}

const engine::ProcessorCreatorSingletonBase* BooleanValueAtom::getProcessorCreator() {
    return usesProcessors() ? &engine::ProcessorCreatorSingleton<BooleanValueAtomProcessor>::instance() : nullptr;
}

bool BooleanValueAtom::usesProcessors() {
    return true;
}

bool BooleanValueAtom::usesFineModulationThreshold() {
    return false;
}

} // namespace vnl::core
