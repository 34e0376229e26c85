#pragma once

// Aims: the project's side of hardware controls. A document's HardwareControllerMappings says, per control of a
// controller, what it drives: parameters (absolute controls with take-over, relative controls by amounts or whole
// steps) or engine actions (buttons, a pressed and a released list). The document node hands each due event of
// its hardware ring to dispatchHardwareEvent, which finds the controller's and the control's node and runs it.
//
// Notes:
// - Everything here runs on the audio thread once published; list changes arrive as node-manager child
//   operations whose larger storage was sent ahead (no allocation on the audio thread).
// - Take-over (absolute controls), by the process-wide mode: 0 "immediate" follows at once; 1 "catch" waits until
//   the control is within 0.05 of the parameter or has passed it; 3 "value_scaling" moves the parameter towards
//   the end the control moves to, in proportion, until they meet. Another source moving the parameter after a
//   catch releases it. A change of the caught state is posted to the mapping's object (message 2).
// - Relative controls move stepped parameters in whole steps and keep the rest for the next amount; a change of
//   direction drops the rest. A step size of 0 leaves stepped parameters alone.
// - A mapping whose parameter or target had no node when the mapping's node was made does nothing.

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/OwnedNode.h"
#include "engine/slave/model/hardware/HardwareControllerEvent.h"

#include <cmath>
#include <vector>

namespace engine {
class ProcessContext;
}

namespace vnl::core {

struct DocumentHardwareEvent;
class ValueAtomNode;
class VantelDocumentNode;

/// Plans and adopts the storage of one owning child list so that audio-thread insertions never allocate.
class PlannedChildList {
public:
    /// Model thread: sends larger storage for `list` ahead of an insertion when needed.
    void prepareInsert(EngineObjectNode* owner, engine::NodeManager& manager, int32 list);
    void prepareErase() noexcept { mNodes.planErase(); }
    /// Audio thread: takes storage sent for `list`; false when `arguments` is no such record.
    bool adopt(int32 list, engine::Arguments* arguments) noexcept;

    NodeChildContainer<EngineObjectNode> mNodes;
};

/// The base of every control's mapping node: the touched mark and the touch hooks.
class HardwareControlMappingsNode : public EngineObjectNode {
public:
    using EngineObjectNode::EngineObjectNode;

    /// Takes the model's "control_id".
    void initialize() override;
    /// Nothing by default.
    virtual void beginTouch(int32 blockTime);
    /// Nothing by default.
    virtual void endTouch(int32 blockTime);
    /// BeginTouch: once until the next EndTouch.
    void handleBeginTouch(int32 blockTime);
    /// EndTouch: always.
    void handleEndTouch(int32 blockTime);
    bool touched() const noexcept { return mTouched; }
    /// The model's "control_id".
    base::core::uint64 controlId() const noexcept { return mControlId; }

protected:
    bool mTouched = false;
    base::core::uint64 mControlId = 0;
    friend class HardwareControllerMappingsNode;
};

/// One parameter a continuous control drives.
class HardwareControlParameterMappingNode : public EngineObjectNode {
public:
    /// Key 3: the parameter's node (pointer, borrowed; null: the parameter's node goes).
    enum Key : int32 { kMinKey = 0, kMaxKey = 1, kTargetKey = 3 };

    HardwareControlParameterMappingNode(EngineObject* object, ValueAtomNode* target, double min, double max) noexcept;
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Message 28 to the parameter.
    void beginTouch();
    /// The recorder's end-of-change record, then message 29.
    void endTouch();
    /// Target = clamp(current + amount, 0, 1).
    void adjustBy(double amount, EngineObjectNode* control, int32 blockTime);

    ValueAtomNode* target() const noexcept { return mTargetNode; }
    double minNormalizedValue() const noexcept { return mMinNormalizedValue; }
    double maxNormalizedValue() const noexcept { return mMaxNormalizedValue; }

protected:
    ValueAtomNode* mTargetNode;
    double mMinNormalizedValue;
    double mMaxNormalizedValue;
};

/// A parameter of an absolute control, with its take-over state.
class AbsoluteHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    /// The message that publishes "has_been_caught".
    static constexpr int32 kCaughtMessage = 2;
    /// How close control and parameter must be to catch.
    static constexpr double kCatchWindow = 0.05;

    using HardwareControlParameterMappingNode::HardwareControlParameterMappingNode;

    /// One control position `v` for this mapping; see the notes at the top of this header.
    void applyValue(EngineObjectNode* control, double v, bool takeOverImmediately, int32 blockTime);
    /// Sets the parameter to `v` mapped into the mapping's range and catches it.
    void takeOver(EngineObjectNode* control, double v, int32 blockTime);
    static bool isWithinCatchWindow(double a, double b) noexcept { return !(std::abs(a - b) > kCatchWindow); }

    bool caught() const noexcept { return mCaught; }

private:
    bool mCaught = false;
    double mLastControlValue = -1.0;
    double mLastSetValue = -1.0;
};

/// A parameter of a relative control, with its own sensitivity and the rest of earlier amounts.
class RelativeHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    enum Key : int32 { kSensitivityKey = 2 };

    RelativeHardwareControlParameterMappingNode(EngineObject* object, ValueAtomNode* target, double min, double max,
                                                double sensitivity) noexcept;
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// `amount` already multiplied by the control's sensitivity.
    void applyAdjustment(EngineObjectNode* control, double amount, double stepSize, int32 blockTime);
    double residual() const noexcept { return mResidual; }

private:
    double mSensitivity;
    double mResidual = 0.0;
};

/// A continuous control: its parameter mappings (child list 0).
class ContinuousHardwareControlNode : public HardwareControlMappingsNode {
public:
    static constexpr int32 kMappingList = 0;

    using HardwareControlMappingsNode::HardwareControlMappingsNode;

    void initialize() override;
    void beginTouch(int32 blockTime) override;
    void endTouch(int32 blockTime) override;
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The mapping list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == kMappingList; }
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;

    const NodeChildContainer<EngineObjectNode>& mappings() const noexcept { return mMappings.mNodes; }

protected:
    PlannedChildList mMappings;
};

/// An absolute control (knob, fader).
class AbsoluteHardwareControlMappingsNode final : public ContinuousHardwareControlNode {
public:
    AbsoluteHardwareControlMappingsNode(EngineObject* object, bool takeOverImmediately) noexcept
        : ContinuousHardwareControlNode(object), mTakeOverImmediately(takeOverImmediately) {}
    /// Take-over of every mapping in list order.
    void applyValue(double value, int32 blockTime);

private:
    bool mTakeOverImmediately;
};

/// A relative control (endless encoder).
class RelativeHardwareControlMappingsNode final : public ContinuousHardwareControlNode {
public:
    enum Key : int32 { kSensitivityKey = 0, kStepSizeKey = 1 };

    RelativeHardwareControlMappingsNode(EngineObject* object, double sensitivity, double stepSize) noexcept
        : ContinuousHardwareControlNode(object), mSensitivity(sensitivity), mStepSize(stepSize) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Moves every mapping by `amount` × sensitivity.
    void applyAdjustment(double amount, int32 blockTime);

private:
    double mSensitivity;
    double mStepSize;
};

/// What a hardware action can target: a node that interprets an action id.
class HardwareActionMappingTarget {
public:
    virtual ~HardwareActionMappingTarget() = default;
    virtual void handleHardwareAction(int32 actionId, double value, int64 timeNanos, int32 blockTime,
                                      EngineObjectNode* control) = 0;
};

/// The action target of a node: the node itself when it implements the interface, else the boolean
/// parameter's adapter; null when the node is none of these.
HardwareActionMappingTarget* hardwareActionTargetOf(EngineObjectNode* node) noexcept;

/// One action of a button's list.
class HardwareActionMappingNode final : public EngineObjectNode {
public:
    /// Key 1: the target's node (pointer, borrowed; null: the target's node goes).
    enum Key : int32 { kActionIdKey = 0, kTargetKey = 1 };

    HardwareActionMappingNode(EngineObject* object, int32 actionId, EngineObjectNode* target) noexcept
        : EngineObjectNode(object), mEngineActionId(actionId), mTargetNode(target) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void run(double value, int64 timeNanos, int32 blockTime, EngineObjectNode* control);
    int32 actionId() const noexcept { return mEngineActionId; }
    EngineObjectNode* target() const noexcept { return mTargetNode; }

private:
    int32 mEngineActionId;
    EngineObjectNode* mTargetNode;
};

/// An ordered list of actions (child list 0).
class HardwareActionMappingsNode final : public EngineObjectNode {
public:
    static constexpr int32 kActionList = 0;

    using EngineObjectNode::EngineObjectNode;
    void initialize() override;
    void runActions(double value, int64 timeNanos, int32 blockTime, EngineObjectNode* control);
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The action list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == kActionList; }
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;

private:
    PlannedChildList mActions;
};

/// A button: the pressed and released action lists, whose nodes (owned, may be null) go with it.
class HardwareButtonMappingsNode final : public HardwareControlMappingsNode {
public:
    HardwareButtonMappingsNode(EngineObject* object, HardwareActionMappingsNode* pressed,
                               HardwareActionMappingsNode* released)
        : HardwareControlMappingsNode(object) {
        mPressedActions.adopt(pressed, this);
        mReleasedActions.adopt(released, this);
    }
    void runPressedActions(double value, int64 timeNanos, int32 blockTime);
    void runReleasedActions(double value, int64 timeNanos, int32 blockTime);
    bool forgetChild(EngineObjectNode* child) override;

private:
    OwnedNode<HardwareActionMappingsNode> mPressedActions;
    OwnedNode<HardwareActionMappingsNode> mReleasedActions;
};

/// A controller of the document: its controls' mapping nodes.
class HardwareControllerMappingsNode final : public EngineObjectNode {
public:
    static constexpr int32 kManuallyMappedList = 0;

    HardwareControllerMappingsNode(EngineObject* object, int32 controllerId) noexcept
        : EngineObjectNode(object), mControllerId(controllerId) {}
    /// Deletes the indexed control nodes.
    ~HardwareControllerMappingsNode() override;
    void initialize() override;

    /// Kind 0: the indexed control; else the first manually mapped control with that id. Null when none.
    HardwareControlMappingsNode* findControlNode(base::core::uint64 controlId) const noexcept;
    int32 controllerId() const noexcept { return mControllerId; }
    VantelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }
    void setDocumentNode(VantelDocumentNode* node) noexcept { mDocumentNode = node; }

    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The manually mapped list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == kManuallyMappedList; }
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;

private:
    VantelDocumentNode* mDocumentNode = nullptr;
    int32 mControllerId;
    /// Fixed once read (the model's list offers no changes); an entry is null for a control without a node.
    std::vector<EngineObjectNode*> mControlNodes;
    PlannedChildList mManuallyMapped;
};

/// Runs one hardware event on the node of its controller among `controllers` (the document's list); events for
/// unknown controllers or controls, and kinds that do not fit the control, are dropped.
void dispatchHardwareEvent(const engine_configuration::HardwareControllerEvent& event,
                           const NodeChildContainer<EngineObjectNode>& controllers, int32 blockTime);

/// The document node's drain step for one queued event: false (nothing done) when the event falls after the end
/// of `context`'s block; else it is dispatched at its frame offset and true returned.
bool dispatchDocumentHardwareEvent(const DocumentHardwareEvent& event,
                                   const NodeChildContainer<EngineObjectNode>& controllers,
                                   const engine::ProcessContext& context);

} // namespace vnl::core
