#pragma once

#include "schema/vantel_engine_configuration/AbsoluteHardwareControlBase.h"
#include "schema/vantel_engine_configuration/RelativeHardwareControlBase.h"

namespace vnl::engine_configuration {

class EngineConfiguration;

/// The engine class of "absolute_hardware_control": a position the application sets reaches the project.
class AbsoluteHardwareControl : public AbsoluteHardwareControlBase {
public:
    AbsoluteHardwareControl() = default;
    /// Stores a changed value, then posts AbsoluteValue with it for the project.
    void setValue(double value) override;
};

/// The engine class of "relative_hardware_control": the application's adjustments reach the project; the
/// engine's are collected per direction before they go to the application.
class RelativeHardwareControl : public RelativeHardwareControlBase {
public:
    RelativeHardwareControl() = default;
    /// "adjusted_from_application": RelativeAdjustment for the project.
    void adjustedFromApplication(double relativeAmount) override;
    /// Adds `amount` to the configuration's pending "adjusted_from_engine" calls; dropped when it is 0 or the
    /// configuration has no client.
    void queueAdjustment(double amount, EngineConfiguration& configuration);
};

} // namespace vnl::engine_configuration
