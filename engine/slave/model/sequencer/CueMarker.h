#pragma once

// The engine class of "cue_marker" and its kinds (start, stop, launch and titled markers): a point node.

#include "engine/slave/model/sequencer/TemporalEvent.h"
#include "schema/vantel_core/CueMarkerBase.h"

namespace vnl::core {

class CueMarker : public CueMarkerBase {
public:
    CueMarker() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
