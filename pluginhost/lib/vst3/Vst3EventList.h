#pragma once

// The host's IEventList: the events of one process call.
//
// Aims
// - Storage is made when the list is made (off the audio thread); a full list refuses further events with
//   kOutOfMemory and counts them, so a block with many events never allocates on the audio thread.

#include "pluginhost/lib/vst3/Vst3Object.h"

#include <vector>

namespace engine {

class Vst3EventList : public Vst3Object<vst3::IEventList, vst3::IEventList_iid> {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    /// A list with room for `capacity` events.
    explicit Vst3EventList(std::size_t capacity = kDefaultCapacity) { mEvents.reserve(capacity); }

    vst3::int32 getEventCount() override { return static_cast<vst3::int32>(mEvents.size()); }
    /// A copy of the event; kResultFalse out of range.
    vst3::tresult getEvent(vst3::int32 index, vst3::Event& e) override;
    /// Appends a copy; kOutOfMemory when the list is full.
    vst3::tresult addEvent(vst3::Event& e) override;

    /// Empties the list, keeping its storage.
    void clear() noexcept { mEvents.clear(); }
    /// Events refused because the list was full, since construction.
    std::uint64_t droppedEvents() const noexcept { return mDropped; }

private:
    std::vector<vst3::Event> mEvents;
    std::uint64_t mDropped = 0;
};

} // namespace engine
