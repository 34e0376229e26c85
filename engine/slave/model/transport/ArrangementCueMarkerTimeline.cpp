/*
 * Stores the loop switch in the base property first, then passes it to the loop region, if
 * present.
 */
#include "engine/slave/model/transport/ArrangementCueMarkerTimeline.h"

#include "engine/slave/model/transport/LoopRegion.h"

namespace vnl::core {

void ArrangementCueMarkerTimeline::setIsLoopEnabled(bool value) {
    ArrangementCueMarkerTimelineBase::setIsLoopEnabled(value);
    if (LoopRegion* region = getLoopRegion())
        region->setEnabled(value);
}

} // namespace vnl::core
