/*
 * Carries the groove settings from the model's atoms to the audio node as one set of six. A
 * changed atom reaches its parent Groove through grooveAtomChanged, which resends the whole set.
 */
#include "engine/slave/model/transport/Groove.h"

#include "engine/core/core/Arguments.h"

#include <memory>

namespace vnl::core {

// Rate 0 gives 1 cycle and rate 1 gives 2; 0.0 means no shuffle, for a disabled groove or another
// rate.
double GrooveValues::shuffleCycles() const noexcept {
    if (!mEnabled)
        return 0.0;
    return mShuffleRate == 0 ? 1.0 : mShuffleRate == 1 ? 2.0 : 0.0;
}

// Rates 0, 1 and 2 double from 0.5 to 2 cycles; 0.0 again means none.
double GrooveValues::accentCycles() const noexcept {
    if (!mEnabled)
        return 0.0;
    switch (mAccentRate) {
    case 0:
        return 0.5;
    case 1:
        return 1.0;
    case 2:
        return 2.0;
    default:
        return 0.0;
    }
}

void GrooveNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A record with fewer than six values changes nothing here, so the set is never partly
    // applied.
    if (key != kValuesKey || arguments == nullptr || arguments->count() < 6) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    mValues.mEnabled = arguments->boolAt(0);
    mValues.mShuffleRate = arguments->intAt(1);
    mValues.mShuffleAmount = arguments->doubleAt(2);
    mValues.mAccentRate = arguments->intAt(3);
    mValues.mAccentAmount = arguments->doubleAt(4);
    mValues.mAccentPhase = arguments->doubleAt(5);
}

// A missing atom leaves the default of its field in GrooveValues.
GrooveValues Groove::values() const {
    GrooveValues values;
    if (const auto* atom = getEnabled())
        values.mEnabled = atom->getValue();
    if (const auto* atom = getShuffleRate())
        values.mShuffleRate = atom->getValue();
    if (const auto* atom = getShuffleAmount())
        values.mShuffleAmount = atom->getValue();
    if (const auto* atom = getAccentRate())
        values.mAccentRate = atom->getValue();
    if (const auto* atom = getAccentAmount())
        values.mAccentAmount = atom->getValue();
    if (const auto* atom = getAccentPhase())
        values.mAccentPhase = atom->getValue();
    return values;
}

EngineObjectNode* Groove::createNode() {
    // The node starts with the current values, without waiting for a first record.
    return new GrooveNode(this, values());
}

void Groove::sendValues() {
    const GrooveValues now = values();
    auto arguments = std::make_unique<engine::Arguments>();
    // The push order must match the indices GrooveNode::setArguments reads.
    arguments->pushBool(now.mEnabled);
    arguments->pushInt(now.mShuffleRate);
    arguments->pushDouble(now.mShuffleAmount);
    arguments->pushInt(now.mAccentRate);
    arguments->pushDouble(now.mAccentAmount);
    arguments->pushDouble(now.mAccentPhase);
    sendArgumentsToNode(GrooveNode::kValuesKey, arguments.release());
}

void grooveAtomChanged(solvane::core::ModelObject* atom) {
    // An atom whose parent is not a Groove is ignored.
    if (auto* groove = dynamic_cast<Groove*>(atom->getParent()))
        groove->sendValues();
}

} // namespace vnl::core
