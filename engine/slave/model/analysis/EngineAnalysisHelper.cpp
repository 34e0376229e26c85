/*
 * Creates the node that mirrors a helper's update flag and queues each new value for it.
 */
#include "engine/slave/model/analysis/EngineAnalysisHelper.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"

namespace vnl::core {

EngineObjectNode* EngineAnalysisHelper::createNode() {
    return new EngineAnalysisHelperNode(this);
}

void EngineAnalysisHelper::setShouldBeUpdatedByEngine(bool value) {
    // Stored first, so a node made later reads the value in its constructor.
    EngineAnalysisHelperBase::setShouldBeUpdatedByEngine(value);
    postArguments(getNode(), EngineAnalysisHelperNode::kEnabledKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
