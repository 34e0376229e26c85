#pragma once

// The engine class of "event_timeline": keeps the node's list 0 in step with "events" (insertions, removals,
// clears), and hands the node its shared-memory helper. Model-side observers (automation lanes, which read a
// snapshot of the points) hear of every change of the events or of their times and values.

#include "schema/vantel_core/EventTimelineBase.h"

#include <vector>

namespace vnl::core {

class EventTimeline;
class EventTimelineNode;

/// Hears, on the model thread, that the events of a timeline changed.
class EventTimelineObserver {
public:
    /// An event was added or removed, or the time or value of one changed.
    virtual void eventsChanged(EventTimeline* timeline) = 0;
    /// The timeline is being destroyed: forget it.
    virtual void timelineDestroyed(EventTimeline* timeline) = 0;

protected:
    ~EventTimelineObserver() = default;
};

class EventTimeline : public EventTimelineBase {
public:
    EventTimeline() = default;
    /// Tells the observers that remain.
    ~EventTimeline() override;
    void insertEvent(TemporalEvent* item, int32 index) override;
    void removeEvent(TemporalEvent* item, int32 index, bool deleted) override;
    void clearEvents() override;
    void setEngineSharedMemoryHelper(EngineSharedMemoryHelper* value) override;
    /// Fills list 0 with the events' nodes and gives the node its helper.
    void nodeCreated(EngineObjectNode* node) override;

    /// Adds `observer` once (model thread).
    void addObserver(EventTimelineObserver* observer);
    /// Removes `observer` when present.
    void removeObserver(EventTimelineObserver* observer);
    /// Tells every observer that the events changed.
    void notifyEventsChanged();

private:
    std::vector<EventTimelineObserver*> mObservers;
};

/// Tells the observers of the event timeline holding `event` (when it has one) that the events changed.
void notifyTimelineOfEvent(solvane::core::ModelObject& event);

} // namespace vnl::core
