#pragma once

// The engine classes of the logic atoms: not and select, each naming its processor.

#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/NotAtomBase.h"
#include "schema/vantel_common_atoms/SelectAtomBase.h"

namespace vnl::common_atoms {

/// "not_atom": runs a NotAtomProcessor.
VNL_PROCESSOR_ATOM(NotAtom);
/// "select_atom": runs a SelectAtomProcessor.
VNL_PROCESSOR_ATOM(SelectAtom);

} // namespace vnl::common_atoms
