#pragma once

// The engine class of "clip_automation_timeline" (absolute, additive and multiplicative kinds): its node ties the
// points to the parameter's node and chooses the loop the points repeat in.

#include "schema/vantel_core/ClipAutomationTimelineBase.h"

namespace vnl::core {

class ClipAutomationTimeline : public ClipAutomationTimelineBase {
public:
    ClipAutomationTimeline() = default;
    EngineObjectNode* createNode() override;
    void setFreeRun(bool value) override;
    void setValueAtom(ValueAtom* value) override;
};

} // namespace vnl::core
