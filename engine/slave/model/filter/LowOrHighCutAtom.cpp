/*
 * Passes a changed pole count on to the running node, after the base class has stored it.
 */
#include "engine/slave/model/filter/LowOrHighCutAtom.h"

#include "engine/core/core/Arguments.h"

namespace vnl::common_atoms {

void LowOrHighCutAtom::setPoleCount(base::core::int32 value) {
    LowOrHighCutAtomBase::setPoleCount(value);
    sendArgumentsToNode(kPoleCountKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::common_atoms
