/*
 * Creates the node that lets a decimal parameter also take values from its input port.
 */
#include "engine/slave/model/parameter/SettableDecimalValueAtom.h"

#include "engine/slave/model/parameter/SettableDecimalValueAtomNode.h"

namespace vnl::core {

EngineObjectNode* SettableDecimalValueAtom::createNode() {
    return new SettableDecimalValueAtomNode(this);
}

} // namespace vnl::core
