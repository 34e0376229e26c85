#pragma once

// The engine class of "engine_analysis_helper": tells an analysis node whether the application wants its results.

#include "schema/vantel_core/EngineAnalysisHelperBase.h"

namespace vnl::core {

/// The engine class of "engine_analysis_helper".
class EngineAnalysisHelper : public EngineAnalysisHelperBase {
public:
    EngineAnalysisHelper() = default;

    /// An EngineAnalysisHelperNode.
    EngineObjectNode* createNode() override;
    /// Stores the flag and posts it to the node under key 0.
    void setShouldBeUpdatedByEngine(bool value) override;

protected:
    ~EngineAnalysisHelper() override = default;
};

} // namespace vnl::core
