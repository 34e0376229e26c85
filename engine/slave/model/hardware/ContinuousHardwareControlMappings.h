#pragma once

// The engine class of "continuous_hardware_control_mappings" (the base of absolute and relative controls); the
// other mapping classes are in HardwareMappings.h.

#include "schema/vantel_core/ContinuousHardwareControlMappingsBase.h"

namespace vnl::core {

/// "continuous_hardware_control_mappings": its parameter mappings reach the control's node.
class ContinuousHardwareControlMappings : public ContinuousHardwareControlMappingsBase {
public:
    void insertParameterMapping(HardwareControlParameterMapping* item, int32 index) override;
    void removeParameterMapping(HardwareControlParameterMapping* item, int32 index, bool deleted) override;
};

} // namespace vnl::core
