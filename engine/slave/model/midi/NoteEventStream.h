#pragma once

// Aims: reading and writing the note-event streams of the MIDI components: the events an inport's source holds
// (following proxies to their end) and the own outport a component writes, with the forward target that decides
// which of the two its proxy output shows.

#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"

namespace vnl::core::midi {

/// The note events at the end of `source`'s chain, or none.
class NoteEventsView {
public:
    explicit NoteEventsView(const engine::Outport* source) noexcept {
        if (const auto* port = dynamic_cast<const engine::EventOutport*>(source)) {
            mBuffer = port->chainEndEventBuffer();
            if (mBuffer != nullptr && mBuffer->eventSize() < sizeof(engine::NoteEvent))
                mBuffer = nullptr;
        }
    }
    base::core::uint32 count() const noexcept { return mBuffer == nullptr ? 0 : mBuffer->count(); }
    const engine::NoteEvent& operator[](base::core::uint32 index) const noexcept {
        return *static_cast<const engine::NoteEvent*>(mBuffer->slot(index));
    }

private:
    const engine::EventBufferBase* mBuffer = nullptr;
};

/// A note on or off of `type` with value `value`.
inline engine::NoteEvent noteEvent(engine::EventTime time, int32_t channel, int32_t key, int32_t type,
                                   float value) noexcept {
    return engine::NoteEvent(time, channel, key, type, value, 0);
}

} // namespace vnl::core::midi
