#pragma once

// The simple event records of event ports. Every event begins with its signed 32-bit time in 24.8 frames within
// the internal block; kCarriedOverTime marks the value carried over from before the block, not a change in it.
// Records are packed so that their stored size is the size the port codes name.

#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"

namespace engine {

using base::core::int32;

#pragma pack(push, 1)

/// An event that is only a time (port code 8).
struct Event {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
};

/// A float value (port code 9).
struct FloatEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The value.
    float mValue;
};

/// An int32 value (port codes 13 and 24).
struct IntEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The value.
    int32 mValue;
};

/// A packed short MIDI message: status in bits 0-7, data 1 in 8-15, data 2 in 16-23 (port code 11).
struct MidiEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The packed message.
    int32 mMessage;
};

/// A bool value (discrete parameter code 25).
struct BoolEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The value.
    bool mValue;
};

/// A borrowed pointer (discrete parameter code 27).
struct PointerEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The pointer.
    void* mPointer;
};

/// A fixed array of values (codes 10: 2 floats, 15: 2 doubles, 16: 5 doubles).
template <typename Value, int N> struct ArrayEvent {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// The values.
    Value mValues[N];
};

#pragma pack(pop)

static_assert(sizeof(Event) == 4 && sizeof(FloatEvent) == 8 && sizeof(IntEvent) == 8 && sizeof(MidiEvent) == 8);
static_assert(sizeof(BoolEvent) == 5 && sizeof(PointerEvent) == 12);
static_assert(sizeof(ArrayEvent<float, 2>) == 12 && sizeof(ArrayEvent<double, 2>) == 20 &&
              sizeof(ArrayEvent<double, 5>) == 44);

} // namespace engine
