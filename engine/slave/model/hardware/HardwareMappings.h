#pragma once

// Aims: the engine classes of a document's hardware mappings: node creation and the model-to-graph path of
// their lists and attributes (HardwareMappingNodes.h holds what the nodes do).
//
// Notes:
// - List insertions publish the item's node into the owner's node (child list 0); removals unpublish it first.
//   Clearing a whole list changes the model only.
// - "should_take_over_immediately", "parameter", "target_object" and the two action lists of a button are taken
//   when the node is made; the application replaces a mapping to change them.

#include "engine/slave/model/hardware/ContinuousHardwareControlMappings.h"
#include "engine/slave/model/hardware/HardwareControlParameterMapping.h"
#include "schema/vantel_core/AbsoluteHardwareControlMappingsBase.h"
#include "schema/vantel_core/AbsoluteHardwareControlParameterMappingBase.h"
#include "schema/vantel_core/HardwareActionMappingBase.h"
#include "schema/vantel_core/HardwareActionMappingsBase.h"
#include "schema/vantel_core/HardwareButtonMappingsBase.h"
#include "schema/vantel_core/HardwareControllerMappingsBase.h"
#include "schema/vantel_core/RelativeHardwareControlMappingsBase.h"
#include "schema/vantel_core/RelativeHardwareControlParameterMappingBase.h"

namespace vnl::core {

/// "hardware_controller_mappings".
class HardwareControllerMappings : public HardwareControllerMappingsBase {
public:
    EngineObjectNode* createNode() override;
    void insertManuallyMappedHardwareControl(HardwareControlMappings* item, int32 index) override;
    void removeManuallyMappedHardwareControl(HardwareControlMappings* item, int32 index, bool deleted) override;
};

/// "absolute_hardware_control_mappings".
class AbsoluteHardwareControlMappings : public AbsoluteHardwareControlMappingsBase {
public:
    EngineObjectNode* createNode() override;
};

/// "relative_hardware_control_mappings".
class RelativeHardwareControlMappings : public RelativeHardwareControlMappingsBase {
public:
    EngineObjectNode* createNode() override;
    void setSensitivity(double value) override;
    void setStepSize(double value) override;
};

/// "absolute_hardware_control_parameter_mapping": publishes the caught state the node reports.
class AbsoluteHardwareControlParameterMapping : public AbsoluteHardwareControlParameterMappingBase {
public:
    EngineObjectNode* createNode() override;
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
};

/// "relative_hardware_control_parameter_mapping".
class RelativeHardwareControlParameterMapping : public RelativeHardwareControlParameterMappingBase {
public:
    EngineObjectNode* createNode() override;
    void setSensitivity(double value) override;
};

/// "hardware_button_mappings".
class HardwareButtonMappings : public HardwareButtonMappingsBase {
public:
    EngineObjectNode* createNode() override;
};

/// "hardware_action_mappings".
class HardwareActionMappings : public HardwareActionMappingsBase {
public:
    EngineObjectNode* createNode() override;
    void insertActionMapping(HardwareActionMapping* item, int32 index) override;
    void removeActionMapping(HardwareActionMapping* item, int32 index, bool deleted) override;
};

/// "hardware_action_mapping": borrows the node of the target its node runs actions on.
class HardwareActionMapping : public HardwareActionMappingBase {
public:
    EngineObjectNode* createNode() override;
    void setEngineActionId(int32 value) override;
    /// Borrows the target's node the new node took.
    void nodeCreated(EngineObjectNode* node) override;

protected:
    ~HardwareActionMapping() override;
    /// Queues the target's node's removal from the mapping's node.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;

private:
    /// The target whose node the mapping's node runs actions on (borrowed; it tells the mapping before it goes).
    EngineObject* mTargetLender = nullptr;
};

/// The payload of the caught-state message: one bool.
struct HardwareCaughtMessage final : engine::NodeMessagePayload {
    explicit HardwareCaughtMessage(bool caught) noexcept : mCaught(caught) {}
    bool mCaught;
};

} // namespace vnl::core
