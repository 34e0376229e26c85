#pragma once

// The event records parameter nodes take as automation and user input, and the sizes their event codes name.
// Times are 24.8 frames within the block, as in every event buffer.

#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"

namespace vnl::core {

using base::core::int32;

/// Event code of interpolated float automation events.
inline constexpr int32 kFloatAutomationEventCode = 17;
/// Event code of int automation events.
inline constexpr int32 kIntAutomationEventCode = 18;
/// Event code of bool automation events.
inline constexpr int32 kBoolAutomationEventCode = 19;

#pragma pack(push, 1)

/// A bool automation or user-input event (code 19).
struct BoolAutomationEvent {
    engine::EventTime mTime;
    bool mValue;
    base::core::uint8 mReserved;
};

/// An int automation or user-input event (code 18).
struct IntAutomationEvent {
    engine::EventTime mTime;
    int32 mValue;
    int32 mReserved;
};

/// A float automation or user-input event with the frames of the ramp that leads to it (code 17).
struct FloatAutomationEvent {
    engine::EventTime mTime;
    float mValue;
    int32 mReserved;
    /// Frames the ramp towards mValue takes; below 1 the value jumps.
    int32 mRampFrames;
};

#pragma pack(pop)

static_assert(sizeof(BoolAutomationEvent) == 6 && sizeof(IntAutomationEvent) == 12 &&
              sizeof(FloatAutomationEvent) == 16);

/// The automation event record of value type T.
template <typename T> struct AutomationEventOf;
template <> struct AutomationEventOf<bool> {
    using Type = BoolAutomationEvent;
    static constexpr int32 kCode = kBoolAutomationEventCode;
};
template <> struct AutomationEventOf<int32> {
    using Type = IntAutomationEvent;
    static constexpr int32 kCode = kIntAutomationEventCode;
};
template <> struct AutomationEventOf<float> {
    using Type = FloatAutomationEvent;
    static constexpr int32 kCode = kFloatAutomationEventCode;
};

} // namespace vnl::core
