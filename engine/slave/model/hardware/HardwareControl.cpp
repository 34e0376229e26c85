/*
 * Stamps an event with the controller and control ids and hands it to postHardwareEvent.
 * Dispatching finds the control again by these ids, so an event posted before setController
 * carries controller id 0.
 */
#include "engine/slave/model/hardware/HardwareControl.h"

namespace vnl::engine_configuration {

void HardwareControl::postEvent(HardwareControllerEventKind kind, base::core::int64 timeNanos, double value,
                                bool reportToApplication) const noexcept {
    HardwareControllerEvent event;
    event.mKind = static_cast<base::core::int32>(kind);
    event.mControllerId = mControllerId;
    event.mControlId = static_cast<base::core::uint64>(getControlId());
    event.mTimeNanos = timeNanos;
    event.mValue = value;
    postHardwareEvent(event, reportToApplication);
}

void HardwareControl::beginTouchFromApplication() {
    // A touch has no value, hence 0.0; the time is taken here because the call supplies none.
    postEvent(HardwareControllerEventKind::BeginTouch, hardwareEventNow(), 0.0, false);
}

void HardwareControl::endTouchFromApplication() {
    postEvent(HardwareControllerEventKind::EndTouch, hardwareEventNow(), 0.0, false);
}

} // namespace vnl::engine_configuration
