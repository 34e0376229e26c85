/*
 * Carries hardware mapping edits from the model to the node graph. createNode() builds a node from
 * the attribute values of that moment; later list edits reach it through publishChild() and
 * unpublishChild(), later number edits as arguments under a key. Mappings that aim at another
 * object's node hold it on loan: nodeCreated() starts the loan, lentNodeLeaving() queues a null
 * target, nodeLenderGone() forgets the lender, and the destructor ends a loan that still runs. In
 * the other direction, an absolute mapping's node reports its caught state as a message.
 */
#include "engine/slave/model/hardware/HardwareMappings.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/hardware/HardwareMappingNodes.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

namespace vnl::core {

namespace {
/// The node of the parameter as it is now; null when it has none.
ValueAtomNode* parameterNode(ValueAtom* atom) noexcept {
    // A node of another type gives null just as a missing one does. The mapping's node is then
    // built with a null target, and nodeCreated() starts no loan for it.
    return atom != nullptr ? dynamic_cast<ValueAtomNode*>(atom->getNode()) : nullptr;
}
} // namespace

EngineObjectNode* HardwareControllerMappings::createNode() {
    return new HardwareControllerMappingsNode(this, getHardwareControllerId());
}

void HardwareControllerMappings::insertManuallyMappedHardwareControl(HardwareControlMappings* item, int32 index) {
    // The model's list takes the item before the graph does, and the removal below runs in the
    // opposite order. An item is therefore in the model's list for as long as it is published, and
    // the same index fits both lists.
    HardwareControllerMappingsBase::insertManuallyMappedHardwareControl(item, index);
    EngineObject::publishChild(getNode(), HardwareControllerMappingsNode::kManuallyMappedList, item, index);
}

void HardwareControllerMappings::removeManuallyMappedHardwareControl(HardwareControlMappings* item, int32 index,
                                                                     bool deleted) {
    // The base call comes last because it changes the list that index refers to; until then the
    // item still stands at that index in model and node alike.
    EngineObject::unpublishChild(getNode(), HardwareControllerMappingsNode::kManuallyMappedList, item, index);
    HardwareControllerMappingsBase::removeManuallyMappedHardwareControl(item, index, deleted);
}

void ContinuousHardwareControlMappings::insertParameterMapping(HardwareControlParameterMapping* item, int32 index) {
    ContinuousHardwareControlMappingsBase::insertParameterMapping(item, index);
    EngineObject::publishChild(getNode(), ContinuousHardwareControlNode::kMappingList, item, index);
}

void ContinuousHardwareControlMappings::removeParameterMapping(HardwareControlParameterMapping* item, int32 index,
                                                               bool deleted) {
    EngineObject::unpublishChild(getNode(), ContinuousHardwareControlNode::kMappingList, item, index);
    ContinuousHardwareControlMappingsBase::removeParameterMapping(item, index, deleted);
}

EngineObjectNode* AbsoluteHardwareControlMappings::createNode() {
    return new AbsoluteHardwareControlMappingsNode(this, getShouldTakeOverImmediately());
}

EngineObjectNode* RelativeHardwareControlMappings::createNode() {
    return new RelativeHardwareControlMappingsNode(this, getSensitivity(), getStepSize());
}

void RelativeHardwareControlMappings::setSensitivity(double value) {
    // The comparison is exact: setting 0.5 over 0.5 posts nothing, while the smallest difference
    // is stored and posted. The setters below follow the same pattern.
    if (value == getSensitivity())
        return;
    RelativeHardwareControlMappingsBase::setSensitivity(value);
    postArguments(getNode(), RelativeHardwareControlMappingsNode::kSensitivityKey, engine::Arguments::ofDouble(value));
}

void RelativeHardwareControlMappings::setStepSize(double value) {
    if (value == getStepSize())
        return;
    RelativeHardwareControlMappingsBase::setStepSize(value);
    postArguments(getNode(), RelativeHardwareControlMappingsNode::kStepSizeKey, engine::Arguments::ofDouble(value));
}

void HardwareControlParameterMapping::setMinNormalizedValue(double value) {
    if (value == getMinNormalizedValue())
        return;
    HardwareControlParameterMappingBase::setMinNormalizedValue(value);
    // Minimum and maximum travel under separate keys, so moving both ends of the range takes two
    // posts and the node can see the new minimum with the old maximum in between.
    postArguments(getNode(), HardwareControlParameterMappingNode::kMinKey, engine::Arguments::ofDouble(value));
}

void HardwareControlParameterMapping::setMaxNormalizedValue(double value) {
    if (value == getMaxNormalizedValue())
        return;
    HardwareControlParameterMappingBase::setMaxNormalizedValue(value);
    postArguments(getNode(), HardwareControlParameterMappingNode::kMaxKey, engine::Arguments::ofDouble(value));
}

void HardwareControlParameterMapping::nodeCreated(EngineObjectNode* node) {
    HardwareControlParameterMappingBase::nodeCreated(node);
    auto* mapping = dynamic_cast<HardwareControlParameterMappingNode*>(node);
    ValueAtom* parameter = getParameter();
    // A loan starts only if the new node really took a target; when the parameter had no node at
    // creation, target() is null and there is nothing to borrow. A loan that already runs is kept,
    // so lendNode() is not called a second time and the one endNodeLoan() in the destructor
    // matches it.
    if (mapping == nullptr || parameter == nullptr || mapping->target() == nullptr || mParameterLender != nullptr)
        return;
    mParameterLender = parameter;
    parameter->lendNode(this);
}

HardwareControlParameterMapping::~HardwareControlParameterMapping() {
    // The lender was handed this object's address, which must not outlive the object. If the
    // lender went first, nodeLenderGone() has cleared the pointer and no call is made on it.
    if (mParameterLender != nullptr)
        mParameterLender->endNodeLoan(this);
}

// Uses the manager it is given to take the target out of the mapping's node. The loan itself goes
// on: mParameterLender stays set, so the destructor still ends it and nodeCreated() does not
// register again.
void HardwareControlParameterMapping::lentNodeLeaving(EngineObject&, engine::NodeManager& manager) {
    if (getNode() != nullptr)
        manager.setArguments(getNode(), HardwareControlParameterMappingNode::kTargetKey,
                             engine::Arguments::ofPointer(nullptr));
}

void HardwareControlParameterMapping::nodeLenderGone(EngineObject&) {
    // Clearing the pointer is enough, since the lender is the one leaving; endNodeLoan() is not
    // called back on it.
    mParameterLender = nullptr;
}

EngineObjectNode* AbsoluteHardwareControlParameterMapping::createNode() {
    // Range values changed after this point arrive through the setters' posted arguments, but the
    // parameter's node is looked up just this once.
    return new AbsoluteHardwareControlParameterMappingNode(this, parameterNode(getParameter()), getMinNormalizedValue(),
                                                           getMaxNormalizedValue());
}

void AbsoluteHardwareControlParameterMapping::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    if (id != AbsoluteHardwareControlParameterMappingNode::kCaughtMessage)
        return;
    // The cast checks the payload's type, so a null payload or one of another type changes nothing
    // even when the id matches.
    if (const auto* message = dynamic_cast<const HardwareCaughtMessage*>(payload))
        setHasBeenCaughtAndPublish(message->mCaught);
}

EngineObjectNode* RelativeHardwareControlParameterMapping::createNode() {
    // Sensitivity is handed over here as well, so a value set before the node exists is not lost;
    // setSensitivity() covers the changes after that.
    return new RelativeHardwareControlParameterMappingNode(this, parameterNode(getParameter()), getMinNormalizedValue(),
                                                           getMaxNormalizedValue(), getSensitivity());
}

void RelativeHardwareControlParameterMapping::setSensitivity(double value) {
    if (value == getSensitivity())
        return;
    RelativeHardwareControlParameterMappingBase::setSensitivity(value);
    postArguments(getNode(), RelativeHardwareControlParameterMappingNode::kSensitivityKey,
                  engine::Arguments::ofDouble(value));
}

EngineObjectNode* HardwareButtonMappings::createNode() {
    auto listNode = [](HardwareActionMappings* list) -> HardwareActionMappingsNode* {
        // The lists' nodes are made on demand, so the button's node gets them whatever the order
        // of creation. A button with a pressed list and no released list, for example, passes one
        // node and one null.
        return list != nullptr ? dynamic_cast<HardwareActionMappingsNode*>(list->getOrCreateNode()) : nullptr;
    };
    return new HardwareButtonMappingsNode(this, listNode(getPressedActionMappings()),
                                          listNode(getReleasedActionMappings()));
}

EngineObjectNode* HardwareActionMappings::createNode() {
    return new HardwareActionMappingsNode(this);
}

void HardwareActionMappings::insertActionMapping(HardwareActionMapping* item, int32 index) {
    HardwareActionMappingsBase::insertActionMapping(item, index);
    EngineObject::publishChild(getNode(), HardwareActionMappingsNode::kActionList, item, index);
}

void HardwareActionMappings::removeActionMapping(HardwareActionMapping* item, int32 index, bool deleted) {
    // Same order as for the manually mapped controls: out of the graph first, then out of the
    // model.
    EngineObject::unpublishChild(getNode(), HardwareActionMappingsNode::kActionList, item, index);
    HardwareActionMappingsBase::removeActionMapping(item, index, deleted);
}

EngineObjectNode* HardwareActionMapping::createNode() {
    EngineObject* target = getTargetObject();
    // Takes the target's node only if it already exists, unlike the button, which creates its
    // lists' nodes. A missing target and a target without a node both give null.
    return new HardwareActionMappingNode(this, getEngineActionId(), target != nullptr ? target->getNode() : nullptr);
}

void HardwareActionMapping::setEngineActionId(int32 value) {
    if (value == getEngineActionId())
        return;
    HardwareActionMappingBase::setEngineActionId(value);
    postArguments(getNode(), HardwareActionMappingNode::kActionIdKey, engine::Arguments::ofInt(value));
}

void HardwareActionMapping::nodeCreated(EngineObjectNode* node) {
    HardwareActionMappingBase::nodeCreated(node);
    auto* mapping = dynamic_cast<HardwareActionMappingNode*>(node);
    EngineObject* target = getTargetObject();
    // The loan follows the same rules as that of a parameter mapping, with the target object as
    // lender: no target in the node means no loan, and a running loan is not started twice.
    if (mapping == nullptr || target == nullptr || mapping->target() == nullptr || mTargetLender != nullptr)
        return;
    mTargetLender = target;
    target->lendNode(this);
}

HardwareActionMapping::~HardwareActionMapping() {
    // Null here means that no loan was started or that the lender has already gone.
    if (mTargetLender != nullptr)
        mTargetLender->endNodeLoan(this);
}

void HardwareActionMapping::lentNodeLeaving(EngineObject&, engine::NodeManager& manager) {
    // Without a node there is no target to withdraw. mTargetLender is left alone, because the loan
    // lasts until the lender goes or this mapping is destroyed.
    if (getNode() != nullptr)
        manager.setArguments(getNode(), HardwareActionMappingNode::kTargetKey, engine::Arguments::ofPointer(nullptr));
}

void HardwareActionMapping::nodeLenderGone(EngineObject&) {
    mTargetLender = nullptr;
}

} // namespace vnl::core
