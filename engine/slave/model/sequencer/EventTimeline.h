#pragma once

// The engine class of "event_timeline": keeps the node's list 0 in step with "events" (insertions, removals,
// clears), and hands the node its shared-memory helper.

#include "schema/vantel_core/EventTimelineBase.h"

namespace vnl::core {

class EventTimelineNode;

class EventTimeline : public EventTimelineBase {
public:
    EventTimeline() = default;
    void insertEvent(TemporalEvent* item, int32 index) override;
    void removeEvent(TemporalEvent* item, int32 index, bool deleted) override;
    void clearEvents() override;
    void setEngineSharedMemoryHelper(EngineSharedMemoryHelper* value) override;
    /// Fills list 0 with the events' nodes and gives the node its helper.
    void nodeCreated(EngineObjectNode* node) override;
};

} // namespace vnl::core
