#pragma once

// The note trigger event (port code 14): what voice atoms send to envelopes and sample players to start and end a
// note. Readers of other kinds (the decimal event filter) take its start flag as the value 1.0 or 0.0.

#include "engine/core/core/MusicalTime.h"

#include <cstdint>

namespace vnl::common_atoms {

#pragma pack(push, 1)
/// A note trigger: time (frame × 256), start flag, key, velocity, the note event's last byte (the sample player
/// reads it as its keep-round-robin flag), the channel.
struct NoteTriggerEvent {
    engine::EventTime mTime;
    uint8_t mStart;
    int8_t mKey;
    int8_t mVelocity;
    uint8_t mHoldRoundRobin;
    uint8_t mChannel;
};
#pragma pack(pop)
static_assert(sizeof(NoteTriggerEvent) == 9);

} // namespace vnl::common_atoms
