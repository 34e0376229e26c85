#pragma once

// The ring an event delay processor (GenericPdcDelayProcessor.h) holds while it delays, and the records that bring
// rings to processors on the audio thread.
//
// Notes
// - A delay change is applied on the audio thread, where nothing may be allocated or freed. So a ring is made on
//   the model thread with the delay that needs it and travels in the delay's record; a processor that already has
//   one leaves it there, a processor set to 0 gives its ring back into an empty place of the record, and whatever
//   the record holds is freed with it on the model thread once its batch has come back.
// - The entries are written only as events enter (UntouchedSlots.h): an idle ring costs address space, not
//   resident memory.

#include "base/core/Types.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/UntouchedSlots.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

using base::core::int32;

/// Pending events between readIndex (oldest) and writeIndex; empty when the two are equal.
template <typename EventType> struct EventDelayRing {
    /// Entries; one stays free, so at most kCapacity - 1 events wait at once.
    static constexpr int32 kCapacity = 16384;

    int32 mReadIndex = 0;
    int32 mWriteIndex = 0;
    UntouchedSlots<EventType> mEntries{kCapacity};
};

/// Rings for the event delay processors of one node, one place per processor, handed out in order.
template <typename EventType> class EventDelayRings {
public:
    using Ring = std::unique_ptr<EventDelayRing<EventType>>;

    /// `count` places, each with a new ring when `frames` is at least 1, else empty. Model thread; throws
    /// std::bad_alloc.
    EventDelayRings(int32 frames, int32 count) : mPlaces(static_cast<std::size_t>(count > 0 ? count : 0)) {
        if (frames >= 1) {
            for (Ring& place : mPlaces) {
                place = std::make_unique<EventDelayRing<EventType>>();
            }
        }
    }

    /// The next processor's place: a ring to take, or room for the one it gives back. Past the last place, one
    /// spare place shared by the rest (a processor gives back only into an empty place). Audio thread.
    Ring& next() noexcept { return mNext < mPlaces.size() ? mPlaces[mNext++] : mSpare; }
    /// The rings held now (not taken, or given back).
    int32 ringCount() const noexcept {
        int32 count = mSpare != nullptr ? 1 : 0;
        for (const Ring& place : mPlaces) {
            count += place != nullptr ? 1 : 0;
        }
        return count;
    }

private:
    std::vector<Ring> mPlaces;
    std::size_t mNext = 0;
    Ring mSpare;
};

/// A delay {int frames} for the event delay processors of one node with the rings it needs (EventDelayRings).
template <typename EventType> class EventDelayArguments final : public Arguments {
public:
    /// Model thread; throws std::bad_alloc.
    EventDelayArguments(int32 frames, int32 processors) : mRings(frames, processors) { pushInt(frames); }

    EventDelayRings<EventType>& rings() noexcept { return mRings; }

private:
    EventDelayRings<EventType> mRings;
};

} // namespace engine
