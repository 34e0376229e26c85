/*
 * Adds only a constructor that hands the atom to the base.
 */
#include "engine/slave/model/AtomNode.h"

namespace vnl::core {

AtomNode::AtomNode(Atom* atom) noexcept : AbstractAtomNode(atom) {}

} // namespace vnl::core
