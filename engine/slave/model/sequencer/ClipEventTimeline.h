#pragma once

// The engine class of "clip_event_timeline" (and note clip timelines through it).

#include "engine/slave/model/sequencer/EventTimeline.h"
#include "schema/vantel_core/ClipEventTimelineBase.h"

namespace vnl::core {

class ClipEventTimeline : public ClipEventTimelineBase {
public:
    ClipEventTimeline() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
