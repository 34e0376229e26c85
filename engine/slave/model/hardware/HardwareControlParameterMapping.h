#pragma once

// The engine class of "hardware_control_parameter_mapping" (the base of absolute and relative parameter
// mappings); the other mapping classes are in HardwareMappings.h.

#include "schema/vantel_core/HardwareControlParameterMappingBase.h"

namespace vnl::core {

/// "hardware_control_parameter_mapping": the range setters; borrows the parameter's node its node drives.
class HardwareControlParameterMapping : public HardwareControlParameterMappingBase {
public:
    void setMinNormalizedValue(double value) override;
    void setMaxNormalizedValue(double value) override;
    /// Borrows the parameter's node the new node took.
    void nodeCreated(EngineObjectNode* node) override;

protected:
    ~HardwareControlParameterMapping() override;
    /// Queues the parameter's node's removal from the mapping's node.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;

private:
    /// The parameter whose node the mapping's node drives (borrowed; it tells the mapping before it goes).
    EngineObject* mParameterLender = nullptr;
};

} // namespace vnl::core
