/*
 * Guards the value of a continuous parameter on the model side and keeps it in step with the node.
 * Values set from the model are checked, stored and posted to the node, while values reported by
 * the node are stored without being posted back. Loaded values are repaired in onRead().
 */
#include "engine/slave/model/parameter/DecimalValueAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"

#include <cmath>

namespace vnl::core {

EngineObjectNode* DecimalValueAtom::createNode() {
    return new DecimalValueAtomNode(this);
}

void DecimalValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // A payload of another class gives null and falls through to the base class.
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    if (message != nullptr && id == ValueAtomNode::kAutomationValueMessage) {
        setValueFromAutomationPlayback(message->mValue);
        return;
    }
    if (message != nullptr && id == ValueAtomNode::kEngineValueMessage) {
        setDocumentValueFromEngine(message->mValue, mappingOf(message));
        // Calls the base setter on purpose: the override would post the value back to the node it
        // came from.
        DecimalValueAtomBase::setValue(message->mValue);
        return;
    }
    DecimalValueAtomBase::receiveNodeMessage(id, payload);
}

void DecimalValueAtom::setValue(double value) {
    // Must come before the clamp, since fmax() ignores NaN and would quietly turn it into the
    // minimum.
    if (!std::isfinite(value)) {
        logRefusedValue("is not finite: refused", value);
        return;
    }
    // An inverted range, or one with a NaN end, fails this test and the value is stored unclamped.
    // With 0 to 1, 1.5 becomes 1.
    if (const DecimalValueType* type = decimalValueType(); type != nullptr && type->getMin() <= type->getMax()) {
        const double clamped = std::fmin(std::fmax(value, type->getMin()), type->getMax());
        if (clamped != value) {
            logRefusedValue("is outside the parameter's range: clamped", value);
            value = clamped;
        }
    }
    DecimalValueAtomBase::setValue(value);
    sendArgumentsToNode(DecimalValueMessage::kKey, DecimalValueMessage{value, assigningPreset()}.pack());
}

void DecimalValueAtom::onRead(const solvane::core::ReadOptions& options) {
    DecimalValueAtomBase::onRead(options);
    if (std::isfinite(getValue())) {
        return;
    }
    logRefusedValue("is not finite: refused", getValue());
    const DecimalValueType* type = decimalValueType();
    // A missing type or a default that is itself not finite ends in 0.0, so the fallback is finite
    // in each case.
    const double fallback = type != nullptr && std::isfinite(type->getDefaultValue()) ? type->getDefaultValue() : 0.0;
    getClassDefinition()->getValueDefinition()->set(this, fallback);
}

const engine::ProcessorCreatorSingletonBase* DecimalValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DecimalValueProcessor>::instance();
}

bool DecimalValueAtom::usesProcessors() {
    return true;
}

DecimalValueType* DecimalValueAtom::decimalValueType() const {
    return dynamic_cast<DecimalValueType*>(getValueType());
}

} // namespace vnl::core
