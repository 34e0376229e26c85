/*
 * Stores a new constant in the atom before sending it to the node, where the processors narrow the
 * double to float.
 */
#include "engine/slave/model/atoms/ConstantAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/ConstantProcessors.h"

namespace vnl::common_atoms {

void ConstantAtom::setConstantValue(double value) {
    ConstantAtomBase::setConstantValue(value);
    sendArgumentsToNode(kConstantValueKey, engine::Arguments::ofDouble(value));
}

} // namespace vnl::common_atoms
