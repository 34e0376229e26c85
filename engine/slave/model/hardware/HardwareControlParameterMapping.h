#pragma once

// The engine class of "hardware_control_parameter_mapping" (the base of absolute and relative parameter
// mappings); the other mapping classes are in HardwareMappings.h.

#include "schema/vantel_core/HardwareControlParameterMappingBase.h"

namespace vnl::core {

/// "hardware_control_parameter_mapping": the range setters.
class HardwareControlParameterMapping : public HardwareControlParameterMappingBase {
public:
    void setMinNormalizedValue(double value) override;
    void setMaxNormalizedValue(double value) override;
};

} // namespace vnl::core
