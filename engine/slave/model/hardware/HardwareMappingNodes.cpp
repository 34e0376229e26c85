/*
 * Carries hardware events to parameters and actions in the project's node tree.
 * dispatchDocumentHardwareEvent decides whether a queued event is due in this block,
 * dispatchHardwareEvent finds the controller and control nodes by id, and the control node passes
 * the event to its mapping or action nodes, which act on a target node. The node lists are built
 * from the model in initialize and later changed by addChild and removeChild, with new storage
 * sent ahead through setArguments. Parameter mappings keep state between events, such as the last
 * control position or a residual, so the order of events matters.
 */
#include "engine/slave/model/hardware/HardwareMappingNodes.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/hardware/HardwareMappings.h"
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

#include <algorithm>
#include <bit>

namespace vnl::core {

namespace {
using engine_configuration::HardwareControllerEventKind;

// Has the void* signature that ChildStorageArguments takes for releasing storage, and restores the
// type that freeStorage needs.
void freeChildStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

/// Builds `list` from the nodes of `count` model items (model thread, before publication).
template <typename ItemAt>
void populate(EngineObjectNode* owner, NodeChildContainer<EngineObjectNode>& list, int32 count, ItemAt itemAt) {
    for (int32 i = 0; i < count; ++i) {
        EngineObject* item = itemAt(i);
        EngineObjectNode* node = item != nullptr ? item->getOrCreateNode() : nullptr;
        // Items without a node are left out, so a place in this list need not equal the item's
        // index in the model.
        if (node == nullptr)
            continue;
        node->setParent(owner);
        list.insert(node, list.size());
    }
}

// Reports a child of the wrong class or for an unknown list. With assertions off it does nothing,
// and the callers return without changing their list.
void notImplementedList(int32 line) {
    if (engine::gEngineAssertionsEnabled)
        base::core::fatalAssertionFailed("false", "Not implemented", "EngineObject", line);
}

/// The boolean parameter as an action target: 0 toggles, 1 on, 2 off.
class BooleanActionTarget final : public HardwareActionMappingTarget {
public:
    // Borrows the node for the length of one call; HardwareActionMappingNode::run builds the
    // adapter as a temporary.
    explicit BooleanActionTarget(BooleanValueAtomNode* node) noexcept : mNode(node) {}
    void handleHardwareAction(int32 actionId, double, int64, int32 blockTime, EngineObjectNode* control) override {
        mNode->performAction(actionId, blockTime, control);
    }

private:
    BooleanValueAtomNode* mNode;
};
} // namespace

// ---- planned lists

void PlannedChildList::prepareInsert(EngineObjectNode* owner, engine::NodeManager& manager, int32 list) {
    int64 capacity = 0;
    // Storage comes back only when the list needs a new block. It is sent to the owner as an
    // argument, so the node can swap it in instead of allocating.
    if (EngineObjectNode** storage = mNodes.planInsert(capacity))
        manager.setArguments(owner, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeChildStorage));
}

bool PlannedChildList::adopt(int32 list, engine::Arguments* arguments) noexcept {
    auto* record = dynamic_cast<ChildStorageArguments*>(arguments);
    // A record of another type, a null one and one meant for another list are all refused before
    // any storage is exchanged.
    if (record == nullptr || record->list() != list)
        return false;
    int64 capacity = record->storageCapacity();
    EngineObjectNode** old = mNodes.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
    // The old storage goes back into the record, which was created with freeChildStorage, so
    // releasing it is left to the record and not done here.
    record->exchange(old, capacity);
    return true;
}

// ---- control nodes

void HardwareControlMappingsNode::initialize() {
    EngineObjectNode::initialize();
    // The id is copied out of the model so that findControlNode can compare without reading the
    // model object.
    if (auto* mappings = dynamic_cast<HardwareControlMappingsBase*>(getObject()))
        mControlId = static_cast<base::core::uint64>(mappings->getControlId());
}

// Empty defaults; ContinuousHardwareControlNode overrides both to reach its mappings.
void HardwareControlMappingsNode::beginTouch(int32) {}
void HardwareControlMappingsNode::endTouch(int32) {}

void HardwareControlMappingsNode::handleBeginTouch(int32 blockTime) {
    // A repeated begin is swallowed, so the mappings hear of one touch once. The flag also tells
    // addChild and removeChild that a touch is open.
    if (mTouched)
        return;
    mTouched = true;
    beginTouch(blockTime);
}

void HardwareControlMappingsNode::handleEndTouch(int32 blockTime) {
    mTouched = false;
    endTouch(blockTime);
}

// ---- parameter mappings

HardwareControlParameterMappingNode::HardwareControlParameterMappingNode(EngineObject* object, ValueAtomNode* target,
                                                                         double min, double max) noexcept
    : EngineObjectNode(object), mTargetNode(target), mMinNormalizedValue(min), mMaxNormalizedValue(max) {}

void HardwareControlParameterMappingNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1)
        return;
    // The cast is unchecked, so the sender must pass a ValueAtomNode or null. Null switches the
    // mapping off, as touches, adjustments and values test for it.
    if (key == kTargetKey)
        mTargetNode = static_cast<ValueAtomNode*>(arguments->pointerAt(0));
    else if (key == kMinKey)
        mMinNormalizedValue = arguments->doubleAt(0);
    else if (key == kMaxKey)
        mMaxNormalizedValue = arguments->doubleAt(0);
}

void HardwareControlParameterMappingNode::beginTouch() {
    if (mTargetNode != nullptr)
        mTargetNode->beginControllerTouch();
}

void HardwareControlParameterMappingNode::endTouch() {
    if (mTargetNode != nullptr)
        mTargetNode->endControllerTouch();
}

void HardwareControlParameterMappingNode::adjustBy(double amount, EngineObjectNode* control, int32 blockTime) {
    // The sum is clamped to the full range and not to the mapping's own: 0.9 + 0.3 gives 1.0.
    if (mTargetNode != nullptr)
        mTargetNode->setFromNormalized(std::clamp(mTargetNode->normalizedValue() + amount, 0.0, 1.0), control,
                                       blockTime);
}

// Sets the parameter from the control and marks it as caught. The caller must have checked
// mTargetNode, which is used here without a test.
void AbsoluteHardwareControlParameterMappingNode::takeOver(EngineObjectNode* control, double v, int32 blockTime) {
    double target = v;
    // Scales v into the mapping's range; a minimum above the maximum reverses the control. With
    // 0.25 to 0.75, v = 1 gives 0.75; with 1.0 to 0.0, v = 0.2 gives 0.8.
    if (mMinNormalizedValue != 0.0 || mMaxNormalizedValue != 1.0)
        target = std::clamp(mMinNormalizedValue + (mMaxNormalizedValue - mMinNormalizedValue) * v, 0.0, 1.0);
    mTargetNode->setFromNormalized(target, control, blockTime);
    mCaught = true;
    // Read back and not copied from target, because the parameter may hold a different value than
    // the one asked for. Comparing with the request would make applyValue take that difference for
    // a change from elsewhere.
    mLastSetValue = mTargetNode->normalizedValue();
}

// Decides whether a moved control may set the parameter. A caught control does so at once; one
// that is not caught follows the take-over mode, so that the parameter need not jump to the
// control's position. In mLastControlValue and mLastSetValue, -1.0 stands for no value yet, which
// lies outside the normalized range.
void AbsoluteHardwareControlParameterMappingNode::applyValue(EngineObjectNode* control, double v,
                                                             bool takeOverImmediately, int32 blockTime) {
    if (mTargetNode == nullptr)
        return;
    // Taken before mCaught can be cleared, so losing and regaining the parameter within one event
    // posts no message.
    const bool wasCaught = mCaught;
    const bool hasLast = mLastControlValue != -1.0;
    const double delta = v - mLastControlValue;
    const double current = mTargetNode->normalizedValue();
    // The parameter no longer has the value this mapping set, so something else moved it and the
    // control has to catch it again.
    if (mCaught && mLastSetValue != -1.0 && current != mLastSetValue)
        mCaught = false;

    const int32 mode = engine::gControllerTakeOverMode.load(std::memory_order_relaxed);
    if (mCaught || takeOverImmediately || mode == 0) {
        takeOver(control, v, blockTime);
    } else if (mode == 1) {
        // Mode 1 moves nothing until the control is close to the parameter's value or has passed
        // it.
        if (isWithinCatchWindow(v, current)) {
            takeOver(control, v, blockTime);
        } else if (hasLast) {
            // A fast move may skip the catch window: going from 0.2 to 0.6 passes a value of 0.5
            // and catches it. Both ends count as passed, in either direction.
            const bool passed = v > mLastControlValue ? (mLastControlValue <= current && current <= v)
                                                      : (v <= current && current <= mLastControlValue);
            if (passed)
                takeOver(control, v, blockTime);
        }
    } else if (mode == 3) {
        // Mode 3 already moves the parameter while the two are apart, but only the catch window
        // makes it caught.
        if (isWithinCatchWindow(v, current)) {
            takeOver(control, v, blockTime);
        } else if (hasLast) {
            // The parameter heads for the same end as the control, scaled by its own distance from
            // that end. For a move from 0.5 to 0.6 with the parameter at 0.2, end is 1.0 and the
            // result is 0.2 + (-0.8 * 0.1) / -0.4 = 0.4.
            const double end = delta > 0.0 ? 1.0 : 0.0;
            // Close to the end the divisor approaches 0 and would turn a tiny movement into a
            // large one, so nothing is set there.
            if (std::abs(v - end) > 0.01)
                mTargetNode->setFromNormalized(std::clamp(current + (current - end) * delta / (v - end), 0.0, 1.0),
                                               control, blockTime);
        }
    } else {
        // The mode comes from a checked enumeration, so this cannot happen; the control then moves nothing.
        BASE_ASSERT(false, "Unknown take over mode");
    }
    // Stored last, since the branches above need the previous position, and stored even when
    // nothing moved, so that the next event has a starting point.
    mLastControlValue = v;
    // Posted only when the state differs from the one before this event, and only when there is an
    // object to receive it.
    if (mCaught != wasCaught && getObject() != nullptr)
        postMessageToObject(kCaughtMessage, new HardwareCaughtMessage(mCaught));
}

RelativeHardwareControlParameterMappingNode::RelativeHardwareControlParameterMappingNode(EngineObject* object,
                                                                                         ValueAtomNode* target,
                                                                                         double min, double max,
                                                                                         double sensitivity) noexcept
    : HardwareControlParameterMappingNode(object, target, min, max), mSensitivity(sensitivity) {}

void RelativeHardwareControlParameterMappingNode::setArguments(int32 key, engine::Arguments* arguments) {
    // This key ends here even when its arguments are empty; other keys go to the base class.
    if (key == kSensitivityKey) {
        if (arguments != nullptr && arguments->count() > 0)
            mSensitivity = arguments->doubleAt(0);
        return;
    }
    HardwareControlParameterMappingNode::setArguments(key, arguments);
}

// Moves the parameter by the scaled amount and keeps in mResidual what the parameter could not
// express, so slow turns add up instead of being lost.
void RelativeHardwareControlParameterMappingNode::applyAdjustment(EngineObjectNode* control, double amount,
                                                                  double stepSize, int32 blockTime) {
    if (mTargetNode == nullptr)
        return;
    // A reversed range has its minimum above its maximum: the limits are sorted for clamping, and
    // the direction is flipped instead.
    const double low = std::min(mMinNormalizedValue, mMaxNormalizedValue);
    const double high = std::max(mMinNormalizedValue, mMaxNormalizedValue);
    const double d = mMinNormalizedValue > mMaxNormalizedValue ? -amount : amount;
    // Turning back discards what was left over from the other direction, so the parameter responds
    // without first working it off.
    if ((d > 0.0 && mResidual < 0.0) || (d < 0.0 && mResidual > 0.0))
        mResidual = 0.0;
    const double total = d * mSensitivity + mResidual;
    if (mTargetNode->isStepped()) {
        // A step size of 0 would divide by zero, and a total that is not finite has no whole
        // number of steps.
        if (!(stepSize != 0.0) || !std::isfinite(total))
            return;
        // Counts whole steps, rounding toward zero. The 0.0001 lets a total just short of a step
        // count: with step size 0.25, a total of 0.6 gives 2 steps, and 0.49995 gives 2 as well.
        const double scaled = total > 0.0 ? std::floor((total + 0.0001) * (1.0 / stepSize))
                                          : std::ceil((total - 0.0001) * (1.0 / stepSize));
        // Clamped first, because converting a double outside the int32 range is undefined in C++.
        const auto steps = static_cast<int32>(std::clamp(scaled, -1.0e9, 1.0e9));
        if (steps != 0)
            mTargetNode->step(steps, low, high, control, blockTime);
        const double rest = total - steps * stepSize;
        // For 0.6 the rest is 0.1 and is kept. For 0.49995 the rest is -0.00005; its sign does not
        // match the total, so it is dropped and not counted against the next turn.
        mResidual = (total > 0.0 ? rest > 0.0 : rest < 0.0) ? rest : 0.0;
        return;
    }
    const double value = std::clamp(mTargetNode->normalizedValue() + total, low, high);
    mTargetNode->setFromNormalized(value, control, blockTime);
    // What the parameter did not take is carried over: 0.503 asked for and 0.5 stored leaves
    // 0.003. The clamped value is used, so pushing against a limit builds up nothing.
    mResidual = value - mTargetNode->normalizedValue();
}

// ---- continuous controls

void ContinuousHardwareControlNode::initialize() {
    HardwareControlMappingsNode::initialize();
    auto* mappings = dynamic_cast<ContinuousHardwareControlMappingsBase*>(getObject());
    if (mappings == nullptr)
        return;
    populate(this, mMappings.mNodes, mappings->getParameterMappingsCount(),
             [mappings](int32 i) -> EngineObject* { return mappings->getParameterMapping(i); });
}

void ContinuousHardwareControlNode::beginTouch(int32) {
    // The unchecked casts here and in endTouch rely on the list holding parameter mapping nodes,
    // which addChild checks before it inserts.
    for (EngineObjectNode* node : mMappings.mNodes)
        static_cast<HardwareControlParameterMappingNode*>(node)->beginTouch();
}

void ContinuousHardwareControlNode::endTouch(int32) {
    for (EngineObjectNode* node : mMappings.mNodes)
        static_cast<HardwareControlParameterMappingNode*>(node)->endTouch();
}

void ContinuousHardwareControlNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* mapping = dynamic_cast<HardwareControlParameterMappingNode*>(child);
    if (list != kMappingList || mapping == nullptr) {
        notImplementedList(286);
        return;
    }
    mMappings.mNodes.insert(mapping, index);
    mapping->setParent(this);
    // A mapping that joins during a touch has missed the begin; it gets one now, so that the later
    // endTouch has its counterpart.
    if (mTouched)
        mapping->beginTouch();
}

void ContinuousHardwareControlNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* mapping = dynamic_cast<HardwareControlParameterMappingNode*>(child);
    if (list != kMappingList || mapping == nullptr) {
        notImplementedList(291);
        return;
    }
    // The coming endTouch will no longer reach this mapping, so the touch on its target is ended
    // here.
    if (mTouched)
        mapping->endTouch();
    mMappings.mNodes.eraseNode(mapping);
}

void ContinuousHardwareControlNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    // Has to run before addChild, so that new storage is with the node by the time the child is
    // inserted.
    if (list == kMappingList)
        mMappings.prepareInsert(this, manager, list);
}

void ContinuousHardwareControlNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kMappingList)
        mMappings.prepareErase();
}

void ContinuousHardwareControlNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == ChildStorageArguments::kKey)
        mMappings.adopt(kMappingList, arguments);
}

bool ContinuousHardwareControlNode::forgetChild(EngineObjectNode* child) {
    return mMappings.mNodes.eraseNode(child);
}

void AbsoluteHardwareControlMappingsNode::applyValue(double value, int32 blockTime) {
    for (EngineObjectNode* node : mMappings.mNodes)
        static_cast<AbsoluteHardwareControlParameterMappingNode*>(node)->applyValue(this, value, mTakeOverImmediately,
                                                                                    blockTime);
}

void RelativeHardwareControlMappingsNode::setArguments(int32 key, engine::Arguments* arguments) {
    // One of these keys without a value falls through to the base class, which ignores it, so the
    // old setting stays.
    if ((key == kSensitivityKey || key == kStepSizeKey) && arguments != nullptr && arguments->count() > 0) {
        (key == kSensitivityKey ? mSensitivity : mStepSize) = arguments->doubleAt(0);
        return;
    }
    ContinuousHardwareControlNode::setArguments(key, arguments);
}

void RelativeHardwareControlMappingsNode::applyAdjustment(double amount, int32 blockTime) {
    if (amount == 0.0)
        return;
    // The control's sensitivity comes on top of each mapping's own: an amount of 0.1 with 2.0 here
    // and 0.5 in the mapping moves the parameter by 0.1.
    const double scaled = amount * mSensitivity;
    for (EngineObjectNode* node : mMappings.mNodes) {
        if (auto* mapping = dynamic_cast<RelativeHardwareControlParameterMappingNode*>(node))
            mapping->applyAdjustment(this, scaled, mStepSize, blockTime);
    }
}

// ---- actions

HardwareActionMappingTarget* hardwareActionTargetOf(EngineObjectNode* node) noexcept {
    // The action interface is separate from EngineObjectNode, so whether a node's class also
    // implements it has to be found out at run time; a null node gives null.
    if (auto* target = dynamic_cast<HardwareActionMappingTarget*>(node))
        return target;
    return nullptr;
}

void HardwareActionMappingNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1)
        return;
    if (key == kActionIdKey)
        mEngineActionId = arguments->intAt(0);
    else if (key == kTargetKey)
        mTargetNode = static_cast<EngineObjectNode*>(arguments->pointerAt(0));
}

void HardwareActionMappingNode::run(double value, int64 timeNanos, int32 blockTime, EngineObjectNode* control) {
    // A node that handles actions itself comes first, and a boolean parameter is served through
    // the adapter. With another kind of target, or none, the action does nothing.
    if (HardwareActionMappingTarget* target = hardwareActionTargetOf(mTargetNode)) {
        target->handleHardwareAction(mEngineActionId, value, timeNanos, blockTime, control);
    } else if (auto* boolean = dynamic_cast<BooleanValueAtomNode*>(mTargetNode)) {
        BooleanActionTarget(boolean).handleHardwareAction(mEngineActionId, value, timeNanos, blockTime, control);
    }
}

void HardwareActionMappingsNode::initialize() {
    EngineObjectNode::initialize();
    auto* mappings = dynamic_cast<HardwareActionMappingsBase*>(getObject());
    if (mappings == nullptr)
        return;
    populate(this, mActions.mNodes, mappings->getActionMappingsCount(),
             [mappings](int32 i) -> EngineObject* { return mappings->getActionMapping(i); });
}

void HardwareActionMappingsNode::runActions(double value, int64 timeNanos, int32 blockTime, EngineObjectNode* control) {
    // Actions run in list order, so a later one may already see the effect of an earlier one.
    for (EngineObjectNode* node : mActions.mNodes)
        static_cast<HardwareActionMappingNode*>(node)->run(value, timeNanos, blockTime, control);
}

void HardwareActionMappingsNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* action = dynamic_cast<HardwareActionMappingNode*>(child);
    // The class check matters beyond this method: runActions casts the list's nodes without
    // testing them.
    if (list != kActionList || action == nullptr) {
        notImplementedList(286);
        return;
    }
    mActions.mNodes.insert(action, index);
    action->setParent(this);
}

void HardwareActionMappingsNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* action = dynamic_cast<HardwareActionMappingNode*>(child);
    if (list != kActionList || action == nullptr) {
        notImplementedList(291);
        return;
    }
    mActions.mNodes.eraseNode(action);
}

void HardwareActionMappingsNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    // Works as for parameter mappings: storage is planned here and arrives at the node in
    // setArguments.
    if (list == kActionList)
        mActions.prepareInsert(this, manager, list);
}

void HardwareActionMappingsNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kActionList)
        mActions.prepareErase();
}

void HardwareActionMappingsNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == ChildStorageArguments::kKey)
        mActions.adopt(kActionList, arguments);
}

bool HardwareActionMappingsNode::forgetChild(EngineObjectNode* child) {
    return mActions.mNodes.eraseNode(child);
}

void HardwareButtonMappingsNode::runPressedActions(double value, int64 timeNanos, int32 blockTime) {
    // The slot is empty when the button has no press actions. The button node, and not the action
    // list, is passed on as the control that caused the action.
    if (mPressedActions.get() != nullptr)
        mPressedActions.get()->runActions(value, timeNanos, blockTime, this);
}

void HardwareButtonMappingsNode::runReleasedActions(double value, int64 timeNanos, int32 blockTime) {
    if (mReleasedActions.get() != nullptr)
        mReleasedActions.get()->runActions(value, timeNanos, blockTime, this);
}

bool HardwareButtonMappingsNode::forgetChild(EngineObjectNode* child) {
    // The search stops at the first holder that knew the child.
    return mPressedActions.forget(child) || mReleasedActions.forget(child) ||
           HardwareControlMappingsNode::forgetChild(child);
}

// ---- controllers

HardwareControllerMappingsNode::~HardwareControllerMappingsNode() {
    // The indexed nodes are owned here. Empty slots are null, which delete accepts, and
    // forgetChild empties a slot so that its node is not deleted from here as well.
    for (EngineObjectNode* node : mControlNodes)
        delete node;
}

void HardwareControllerMappingsNode::initialize() {
    EngineObjectNode::initialize();
    auto* controller = dynamic_cast<HardwareControllerMappingsBase*>(getObject());
    if (controller == nullptr)
        return;
    // Indexed controls keep their places: a control without a node leaves an empty slot, so the indexes of the
    // ones after it still match the controller's list.
    for (int32 i = 0; i < controller->getHardwareControlsCount(); ++i) {
        EngineObject* item = controller->getHardwareControl(i);
        EngineObjectNode* node = item != nullptr ? item->getOrCreateNode() : nullptr;
        if (node != nullptr)
            node->setParent(this);
        mControlNodes.push_back(node);
    }
    // Manually mapped controls are found by id and not by position, so leaving out those without a
    // node does not disturb the lookup.
    populate(this, mManuallyMapped.mNodes, controller->getManuallyMappedHardwareControlsCount(),
             [controller](int32 i) -> EngineObject* { return controller->getManuallyMappedHardwareControl(i); });
}

HardwareControlMappingsNode*
HardwareControllerMappingsNode::findControlNode(base::core::uint64 controlId) const noexcept {
    // Kind 0 takes the low 32 bits as the slot: id 3 is mControlNodes[3], while 0x0100000000000003
    // is compared as a whole with the manually mapped controls.
    if (engine_configuration::isIndexedControl(controlId)) {
        const size_t index = engine_configuration::controlIdToIndex(controlId);
        if (index >= mControlNodes.size())
            return nullptr;
        // An empty slot gives null here just as an index out of range does.
        return dynamic_cast<HardwareControlMappingsNode*>(mControlNodes[index]);
    }
    for (EngineObjectNode* node : mManuallyMapped.mNodes) {
        auto* control = dynamic_cast<HardwareControlMappingsNode*>(node);
        if (control != nullptr && control->controlId() == controlId)
            return control;
    }
    return nullptr;
}

void HardwareControllerMappingsNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* control = dynamic_cast<HardwareControlMappingsNode*>(child);
    // Only the manually mapped list accepts changes; the indexed one keeps the size it got in
    // initialize.
    if (list != kManuallyMappedList || control == nullptr) {
        notImplementedList(286);
        return;
    }
    mManuallyMapped.mNodes.insert(control, index);
    control->setParent(this);
}

void HardwareControllerMappingsNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* control = dynamic_cast<HardwareControlMappingsNode*>(child);
    if (list != kManuallyMappedList || control == nullptr) {
        notImplementedList(291);
        return;
    }
    mManuallyMapped.mNodes.eraseNode(control);
}

void HardwareControllerMappingsNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list == kManuallyMappedList)
        mManuallyMapped.prepareInsert(this, manager, list);
}

void HardwareControllerMappingsNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kManuallyMappedList)
        mManuallyMapped.prepareErase();
}

void HardwareControllerMappingsNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == ChildStorageArguments::kKey)
        mManuallyMapped.adopt(kManuallyMappedList, arguments);
}

bool HardwareControllerMappingsNode::forgetChild(EngineObjectNode* child) {
    bool found = mManuallyMapped.mNodes.eraseNode(child);
    for (EngineObjectNode*& node : mControlNodes) {
        // The slot is set to null and not erased, as erasing would shift the indexes of the
        // controls after it.
        if (node == child) {
            node = nullptr;
            found = true;
        }
    }
    return found;
}

// Delivers one event at once. An unknown controller or control, or a kind that does not fit the
// control's class, drops it without a report.
void dispatchHardwareEvent(const engine_configuration::HardwareControllerEvent& event,
                           const NodeChildContainer<EngineObjectNode>& controllers, int32 blockTime) {
    HardwareControllerMappingsNode* controller = nullptr;
    for (EngineObjectNode* node : controllers) {
        auto* candidate = dynamic_cast<HardwareControllerMappingsNode*>(node);
        if (candidate != nullptr && candidate->controllerId() == event.mControllerId) {
            controller = candidate;
            break;
        }
    }
    if (controller == nullptr)
        return;
    HardwareControlMappingsNode* control = controller->findControlNode(event.mControlId);
    if (control == nullptr)
        return;
    switch (static_cast<HardwareControllerEventKind>(event.mKind)) {
    case HardwareControllerEventKind::BeginTouch:
        control->handleBeginTouch(blockTime);
        return;
    case HardwareControllerEventKind::EndTouch:
        control->handleEndTouch(blockTime);
        return;
    case HardwareControllerEventKind::Pressed:
        if (auto* button = dynamic_cast<HardwareButtonMappingsNode*>(control))
            button->runPressedActions(event.mValue, event.mTimeNanos, blockTime);
        return;
    case HardwareControllerEventKind::Released:
        if (auto* button = dynamic_cast<HardwareButtonMappingsNode*>(control))
            button->runReleasedActions(event.mValue, event.mTimeNanos, blockTime);
        return;
    case HardwareControllerEventKind::AbsoluteValue:
        if (auto* absolute = dynamic_cast<AbsoluteHardwareControlMappingsNode*>(control))
            absolute->applyValue(event.mValue, blockTime);
        return;
    case HardwareControllerEventKind::RelativeAdjustment:
        if (auto* relative = dynamic_cast<RelativeHardwareControlMappingsNode*>(control))
            relative->applyAdjustment(event.mValue, blockTime);
        return;
    }
    // Kinds outside 0-5 are refused where events enter the rings; one that got here is dropped.
}

// Returns true when the event is done with, whether handled or dropped, and false when it lies
// beyond this block and has to be offered again.
bool dispatchDocumentHardwareEvent(const DocumentHardwareEvent& record,
                                   const NodeChildContainer<EngineObjectNode>& controllers,
                                   const engine::ProcessContext& context) {
    static_assert(sizeof(engine_configuration::HardwareControllerEvent) == sizeof(record));
    const auto event = std::bit_cast<engine_configuration::HardwareControllerEvent>(record);
    // The negated comparison makes a NaN sample rate count as missing timing too.
    if (context.mFrames <= 0 || !(context.mSampleRate > 0.0)) {
        // No block timing yet: everything queued is due now.
        if (engine_configuration::isKnownHardwareEventKind(event.mKind))
            dispatchHardwareEvent(event, controllers, 0);
        return true;
    }
    // Measured from the device block's host time, an event lands one device block after the moment it carries.
    const double late = static_cast<double>(event.mTimeNanos - context.mBlockTimeNanos) * context.mSampleRate * 1e-9;
    // At 48000 Hz an event 1 ms before the block time has late = -48. With 512 device frames and a
    // block offset of 128 the result is 512 - 176 = 336, beyond a block of 128 frames, so the
    // event waits; at block offset 384 it is 512 - 432 = 80 and is due.
    double offset = context.mDeviceFrames - std::trunc(context.mBlockOffset - late);
    // A time more than a second ahead comes from another clock (the application stamps wall-clock time, the device
    // block monotonic time): waiting for it would hold every later event back, so it is due now.
    if (!std::isfinite(offset) || offset > context.mFrames + context.mSampleRate)
        offset = 0.0;
    if (offset >= context.mFrames)
        return false;
    // An offset below 0 is already past and goes to frame 0. The block time passed on is the frame
    // times 256, so frame 80 becomes 20480.
    const auto frame = static_cast<int32>(std::max(offset, 0.0));
    // An unknown kind is skipped but still reported as done, so it does not hold back the events
    // after it.
    if (engine_configuration::isKnownHardwareEventKind(event.mKind))
        dispatchHardwareEvent(event, controllers, frame * 256);
    return true;
}

} // namespace vnl::core
