/*
 * Keeps an integer parameter's model value within its type's range and passes it to the node.
 * Edits from the model are clamped, stored and then posted. Values coming from the node take a
 * different path: automation playback is published, and engine changes are stored through the base
 * setter without being posted back.
 */
#include "engine/slave/model/parameter/IntegerValueAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/IntegerValueAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"
#include "schema/vantel_core/IntegerValueTypeBase.h"

#include <algorithm>

namespace vnl::core {

EngineObjectNode* IntegerValueAtom::createNode() {
    return new IntegerValueAtomNode(this);
}

void IntegerValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    if (message != nullptr && id == ValueAtomNode::kAutomationValueMessage) {
        // The message value is cut to an integer toward zero, so 2.9 becomes 2.
        setValueFromAutomationPlayback(static_cast<int32>(message->mValue));
        return;
    }
    if (message != nullptr && id == ValueAtomNode::kEngineValueMessage) {
        setDocumentValueFromEngine(static_cast<int32>(message->mValue), mappingOf(message));
        // The base setter stores the value without the clamping and posting of this class's
        // setValue; posting would return the value to the node that reported it.
        IntegerValueAtomBase::setValue(static_cast<int32>(message->mValue));
        return;
    }
    IntegerValueAtomBase::receiveNodeMessage(id, payload);
}

// `min` and `max` are written only on success, so callers must test the result before using them.
bool IntegerValueAtom::range(int32& min, int32& max) const {
    const auto* type = dynamic_cast<const IntegerValueType*>(getValueType());
    if (type == nullptr) {
        return false;
    }
    min = type->getMin();
    max = type->getMax();
    return true;
}

void IntegerValueAtom::setValue(int32 value) {
    int32 min = 0;
    int32 max = 0;
    // The min <= max test is needed because std::clamp is undefined for a reversed range; such a
    // range leaves the value as given. With a range of 0 to 10, 15 is logged and becomes 10.
    if (range(min, max) && min <= max && (value < min || value > max)) {
        logRefusedValue("is outside the parameter's range: clamped", value);
        value = std::clamp(value, min, max);
    }
    // Storing and posting both use the clamped value, so model and node agree.
    IntegerValueAtomBase::setValue(value);
    sendArgumentsToNode(IntegerValueMessage::kKey, IntegerValueMessage{value, assigningPreset()}.pack());
}

const engine::ProcessorCreatorSingletonBase* IntegerValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AbstractIntegerValueAtomProcessor>::instance();
}

bool IntegerValueAtom::usesProcessors() {
    return true;
}

} // namespace vnl::core
