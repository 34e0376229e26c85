/*
 * Lets a float event input set a decimal parameter. Connecting or disconnecting wakes the node,
 * and each read takes only the last event waiting at the port.
 */
#include "engine/slave/model/parameter/SettableDecimalValueAtomNode.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/slave/model/parameter/SettableDecimalValueAtom.h"

#include <cmath>

namespace vnl::core {

SettableDecimalValueAtomNode::SettableDecimalValueAtomNode(SettableDecimalValueAtom* atom)
    : DecimalValueAtomNode(atom) {}

bool SettableDecimalValueAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    if (source != nullptr) {
        mInput.connect(source);
    } else {
        mInput.disconnect();
    }
    leaveIdle();
    return true;
}

void SettableDecimalValueAtomNode::readInput() noexcept {
    if (!mInput.isConnected() || mInput.isEmpty()) {
        return;
    }
    const float value = static_cast<const engine::FloatEvent*>(mInput.lastEvent())->mValue;
    // A value equal to mCurrent is neither set nor posted again. NaN compares unequal to
    // everything, so without the finite test it would pass as a change.
    if (std::isfinite(value) && value != mCurrent) {
        setValue(value, kPresetOrInputOrigin, 0);
        postValue(kEngineValueMessage, value, nullptr);
    }
}

} // namespace vnl::core
