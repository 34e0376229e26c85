/*
 * Turns the application's changes of a control into events for the project, and adds the engine's
 * relative adjustments to the request buffer.
 */
#include "engine/slave/model/hardware/HardwareControls.h"

#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineConfigurationRequestBuffer.h"

namespace vnl::engine_configuration {

void AbsoluteHardwareControl::setValue(double value) {
    // Only the store is skipped for an equal value; the event is posted either way, so setting the
    // same position again still reaches the project.
    if (value != getValue())
        AbsoluteHardwareControlBase::setValue(value);
    postEvent(HardwareControllerEventKind::AbsoluteValue, hardwareEventNow(), value, false);
}

void RelativeHardwareControl::adjustedFromApplication(double relativeAmount) {
    postEvent(HardwareControllerEventKind::RelativeAdjustment, hardwareEventNow(), relativeAmount, false);
}

void RelativeHardwareControl::queueAdjustment(double amount, EngineConfiguration& configuration) {
    if (amount == 0.0)
        return;
    if (EngineConfigurationRequestBuffer* buffer = configuration.getRequestBuffer())
        buffer->add(this, amount);
}

} // namespace vnl::engine_configuration
