/*
 * Keeps the node of the owning atom informed of edits to a parameter's range, default, domains and
 * origin. Each setter stores the value through the base class and then hands a packed message to
 * post(), which finds the atom through the parent.
 */
#include "engine/slave/model/parameter/DecimalValueType.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

namespace vnl::core {

int32 DecimalValueType::ordinalOf(const solvane::core::EnumValue* value) noexcept {
    // Null maps to ordinal 0, so clearing a domain or origin still posts a valid number.
    return value == nullptr ? 0 : value->getOrdinal();
}

void DecimalValueType::post(int32 key, engine::Arguments* arguments) {
    // Without a ValueAtom as parent the edit is only stored; a DecimalValueAtomNode created later
    // reads range, domains and origin in its constructor.
    if (auto* atom = dynamic_cast<ValueAtom*>(getParent())) {
        atom->sendArgumentsToNode(key, arguments);
    } else {
        // The message was allocated by the caller's pack() and nobody else takes it on this path,
        // so it would leak.
        delete arguments;
    }
}

void DecimalValueType::setMin(double value) {
    DecimalValueTypeBase::setMin(value);
    post(DecimalMinMessage::kKey, DecimalMinMessage::pack(value));
}

void DecimalValueType::setMax(double value) {
    DecimalValueTypeBase::setMax(value);
    post(DecimalMaxMessage::kKey, DecimalMaxMessage::pack(value));
}

void DecimalValueType::setDefaultValue(double value) {
    DecimalValueTypeBase::setDefaultValue(value);
    post(DecimalDefaultValueMessage::kKey, DecimalDefaultValueMessage::pack(value));
}

void DecimalValueType::setDomain(NumericDomain* value) {
    DecimalValueTypeBase::setDomain(value);
    post(DecimalDomainMessage::kKey, DecimalDomainMessage::pack(ordinalOf(value)));
}

void DecimalValueType::setEngineDomain(NumericDomain* value) {
    DecimalValueTypeBase::setEngineDomain(value);
    post(DecimalEngineDomainMessage::kKey, DecimalEngineDomainMessage::pack(ordinalOf(value)));
}

void DecimalValueType::setValueOrigin(ValueOriginMode* value) {
    DecimalValueTypeBase::setValueOrigin(value);
    post(DecimalValueOriginMessage::kKey, DecimalValueOriginMessage::pack(ordinalOf(value)));
}

} // namespace vnl::core
