/*
 * Passes an analysis atom's delay on to its audio node and narrows the atom's helper to the
 * shared-memory kind.
 */
#include "engine/slave/model/analysis/AnalysisAtom.h"

#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

namespace vnl::core {

void AnalysisAtom::setAbsoluteDelayRelativeToInput(int32 value) {
    AnalysisAtomBase::setAbsoluteDelayRelativeToInput(value);
    sendArgumentsToNode(SharedMemoryAnalysisAtomNode::kDelayKey, engine::Arguments::ofInt(value));
}

EngineSharedMemoryHelper* AnalysisAtom::sharedMemoryHelper() const {
    // Null also when there is no helper, so callers must check.
    return dynamic_cast<EngineSharedMemoryHelper*>(getEngineAnalysisHelper());
}

} // namespace vnl::core
