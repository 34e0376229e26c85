#pragma once

// The engine class of "cue_marker_timeline": its node carries the loop region and the loop switch to the sequencers
// that loop over it.

#include "engine/slave/model/sequencer/EventTimeline.h"
#include "schema/vantel_core/CueMarkerTimelineBase.h"

namespace vnl::core {

class CueMarkerTimeline : public CueMarkerTimelineBase {
public:
    CueMarkerTimeline() = default;
    EngineObjectNode* createNode() override;
    /// The events, then the loop region's node (held when this node made it).
    void nodeCreated(EngineObjectNode* node) override;
    void setIsLoopEnabled(bool value) override;
};

} // namespace vnl::core
