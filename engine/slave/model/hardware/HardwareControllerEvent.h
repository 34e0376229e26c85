#pragma once

// Aims: the one record every hardware-control event travels in, and the posting function that puts it into the
// two rings: the application's (drained on the "Object Manager" thread) and the current project's (drained by its
// document node on the audio thread).
//
// Notes:
// - The record is copied by value; its 32 bytes are the engine configuration's and the document node's ring slots,
//   in the same places (kind, controller, control id; time; value).
// - A control id's top byte is its kind: kind 0 addresses a control by its index (the low 32 bits), any other kind
//   by the whole id among the manually mapped controls.
// - Posting never blocks or allocates: a fixed-size copy and an index step (under the configuration's spin lock
//   for the project's ring).

#include "base/core/Types.h"

namespace vnl::engine_configuration {

struct HardwareEvent;

/// What happened to a control.
enum class HardwareControllerEventKind : base::core::int32 {
    BeginTouch = 0,
    EndTouch = 1,
    Pressed = 2,
    Released = 3,
    AbsoluteValue = 4,
    RelativeAdjustment = 5,
};

/// One hardware-control event.
struct HardwareControllerEvent {
    base::core::int32 mKind = 0;         ///< a HardwareControllerEventKind; others are dropped by the consumers
    base::core::int32 mControllerId = 0; ///< object id of the engine configuration's HardwareController
    base::core::uint64 mControlId = 0;   ///< the control's "control_id"
    base::core::int64 mTimeNanos = 0;    ///< time of the event (see hardwareEventNow; the application's: wall clock)
    double mValue = 0;                   ///< position, pressure or relative amount, by kind
};
static_assert(sizeof(HardwareControllerEvent) == 32);

/// The kind byte of a control id.
constexpr base::core::uint8 controlKind(base::core::uint64 controlId) noexcept {
    return static_cast<base::core::uint8>(controlId >> 56);
}
/// True when the id addresses a control by its index.
constexpr bool isIndexedControl(base::core::uint64 controlId) noexcept {
    return controlKind(controlId) == 0;
}
/// The index of an indexed control id (the low 32 bits).
constexpr base::core::uint32 controlIdToIndex(base::core::uint64 controlId) noexcept {
    return static_cast<base::core::uint32>(controlId);
}
/// True for the kinds 0 to 5.
constexpr bool isKnownHardwareEventKind(base::core::int32 kind) noexcept {
    return kind >= 0 && kind <= static_cast<base::core::int32>(HardwareControllerEventKind::RelativeAdjustment);
}

/// The record as the engine configuration's ring holds it, and back.
HardwareEvent toRingRecord(const HardwareControllerEvent& event) noexcept;
HardwareControllerEvent fromRingRecord(const HardwareEvent& record) noexcept;

/// Posts `event` to the current project's ring and, when `reportToApplication`, to the application's; nothing
/// without a current engine configuration or while it suspends events.
void postHardwareEvent(const HardwareControllerEvent& event, bool reportToApplication) noexcept;

/// The monotonic clock in nanoseconds, as the engine stamps its events (the clock of the audio device's blocks and
/// of MIDI input, so an event lands at its frame).
base::core::int64 hardwareEventNow() noexcept;

} // namespace vnl::engine_configuration
