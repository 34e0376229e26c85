/*
 * Ties the not and select atoms to the processors that do their work.
 */
#include "engine/slave/model/logic/LogicAtoms.h"

#include "engine/slave/model/logic/LogicProcessors.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(NotAtom, NotAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(SelectAtom, SelectAtomProcessor)

} // namespace vnl::common_atoms
