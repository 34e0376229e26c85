/*
 * Sets up the integer node's range and starting value from its atom; index and output value are
 * the same number here.
 */
#include "engine/slave/model/parameter/IntegerValueAtomNode.h"

#include "engine/slave/model/parameter/IntegerValueAtom.h"

namespace vnl::core {

IntegerValueAtomNode::IntegerValueAtomNode(IntegerValueAtom* atom) : AbstractIntegerValueAtomNode(atom, kResetValue) {}

void IntegerValueAtomNode::initialize() {
    AbstractIntegerValueAtomNode::initialize();
    auto* atom = static_cast<IntegerValueAtom*>(valueAtom());
    int32 min = 0;
    int32 max = 0;
    if (!atom->range(min, max)) {
        // Without an integer value type the range shrinks to the atom's current value, so that
        // value is still in range.
        min = max = atom->getValue();
    }
    initializeValue(min, max, atom->getValue());
}

} // namespace vnl::core
