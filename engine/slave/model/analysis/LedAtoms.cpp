/*
 * Makes the nodes of the value and note LEDs and supplies the rest value, 0 or 1, that a value
 * LED's node starts from and returns to.
 */
#include "engine/slave/model/analysis/GainChangeMeterAtom.h"
#include "engine/slave/model/analysis/LedNodes.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/ValueLedAtom.h"

namespace vnl::core {

EngineObjectNode* ValueLedAtom::createNode() {
    return new ValueLedAtomNode(this);
}

float ValueLedAtom::restValue() const {
    return 0.0f;
}

float GainChangeMeterAtom::restValue() const {
    return 1.0f;
}

EngineObjectNode* NoteLedAtom::createNode() {
    return new NoteLedAtomNode(this);
}

} // namespace vnl::core
