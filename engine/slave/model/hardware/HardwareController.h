#pragma once

// Aims: the engine configuration's image of a control surface. It keeps its controls' controller id equal to its
// own object id, finds a control by control id, and on the "Object Manager" thread turns an event from the
// application ring into what the application hears: touch, press and release calls, the absolute "value", and
// relative adjustments collected per direction.
//
// Notes:
// - An event whose controller or control is unknown, whose kind does not fit the control's class, or whose kind
//   is outside 0-5 is dropped.

#include "engine/slave/model/hardware/HardwareControllerEvent.h"
#include "schema/vantel_engine_configuration/HardwareControllerBase.h"

namespace vnl::engine_configuration {

class EngineConfiguration;

/// The engine class of "hardware_controller"; see the notes at the top of this header.
class HardwareController : public HardwareControllerBase {
public:
    HardwareController() = default;

    /// Sets the controller id of every control of both lists.
    void onRead(const solvane::core::ReadOptions& options) override;
    /// Sets the control's controller id, then inserts it.
    void insertManuallyMappedHardwareControl(HardwareControl* item, base::core::int32 index) override;

    /// Kind 0: the control at that index of "hardware_controls"; else findManuallyMappedControl. Null when none.
    HardwareControl* findControl(base::core::uint64 controlId) const;
    /// The first manually mapped control with an equal "control_id", or null.
    HardwareControl* findManuallyMappedControl(base::core::uint64 controlId) const;

    /// Hands one event of the application ring to its control's application-side call.
    static void dispatchEvent(const HardwareControllerEvent& event, EngineConfiguration& configuration);
};

} // namespace vnl::engine_configuration
