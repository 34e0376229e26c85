#pragma once

// The engine class of "float_automation_event_timeline" (and tempo timelines through it).

#include "engine/slave/model/sequencer/EventTimeline.h"
#include "schema/vantel_core/FloatAutomationEventTimelineBase.h"

namespace vnl::core {

class FloatAutomationEventTimeline : public FloatAutomationEventTimelineBase {
public:
    FloatAutomationEventTimeline() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
