#pragma once

#include "engine/slave/model/hardware/HardwareControllerEvent.h"
#include "schema/vantel_engine_configuration/HardwareControlBase.h"

namespace vnl::engine_configuration {

/// The engine class of "hardware_control": knows the object id of its controller and posts the events of the
/// control; the application's touches go to the project only (the application knows about them).
class HardwareControl : public HardwareControlBase {
public:
    HardwareControl() = default;

    /// The object id of the controller (0 until the controller sets it).
    base::core::int32 getControllerId() const { return mControllerId; }
    /// Set by the controller when it is read and when the control is mapped manually.
    void setController(base::core::int32 controllerId) { mControllerId = controllerId; }

    /// Posts an event of this control (any thread; no allocation).
    void postEvent(HardwareControllerEventKind kind, base::core::int64 timeNanos, double value,
                   bool reportToApplication) const noexcept;

    /// "begin_touch_from_application": BeginTouch for the project.
    void beginTouchFromApplication() override;
    /// "end_touch_from_application": EndTouch for the project.
    void endTouchFromApplication() override;

private:
    base::core::int32 mControllerId = 0;
};

} // namespace vnl::engine_configuration
