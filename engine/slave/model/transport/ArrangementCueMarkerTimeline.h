#pragma once

// The engine class of "arrangement_cue_marker_timeline": its "is_loop_enabled" is the arrangement loop's switch,
// which the loop region's node carries to the transport.

#include "schema/vantel_core/ArrangementCueMarkerTimelineBase.h"

namespace vnl::core {

/// The engine class of "arrangement_cue_marker_timeline".
class ArrangementCueMarkerTimeline : public ArrangementCueMarkerTimelineBase {
public:
    ArrangementCueMarkerTimeline() = default;

    void setIsLoopEnabled(bool value) override;
};

} // namespace vnl::core
