/*
 * Passes a source selector's choice and delay compensation from the model to its node. Settings
 * made before the node exists are given to it in createNode; later changes are stored through the
 * base setter first and then posted as records. Alongside the choice, mLender tracks the one
 * source whose node is on loan, so that each loan is ended once or dropped when its lender goes.
 */
#include "engine/slave/model/routing/IoBusSelectors.h"

#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SourceIoBus.h"
#include "engine/slave/model/routing/SourceSelectorNode.h"

#include <algorithm>

namespace vnl::core {

namespace {

EngineObjectNode* nodeOf(SourceIoBus* source) {
    return source != nullptr ? source->getOrCreateNode() : nullptr;
}

} // namespace

SourceSelector::~SourceSelector() {
    if (mLender != nullptr)
        mLender->endNodeLoan(this);
}

void SourceSelector::borrowSource() {
    SourceIoBus* source = getEngineSource();
    // Makes repeated calls harmless: nodeCreated and the setter both come here, and an unchanged
    // source keeps its single loan.
    if (source == mLender)
        return;
    if (mLender != nullptr)
        mLender->endNodeLoan(this);
    mLender = source;
    if (source != nullptr)
        source->lendNode(this);
}

void SourceSelector::nodeCreated(EngineObjectNode* node) {
    SourceSelectorBase::nodeCreated(node);
    borrowSource();
}

void SourceSelector::lentNodeLeaving(EngineObject&, engine::NodeManager& manager) {
    // Only the node is deselected here; mLender and the model's choice stay until nodeLenderGone.
    if (getNode() != nullptr)
        manager.setArguments(getNode(), SourceSelectorNode::kSourceKey, engine::Arguments::ofPointer(nullptr));
}

void SourceSelector::nodeLenderGone(EngineObject& lender) {
    // The lender may be in its destructor: compared by address, never cast down.
    if (mLender == nullptr || static_cast<EngineObject*>(mLender) != &lender)
        return;
    const solvane::core::ModelObject* gone = mLender;
    // Cleared first, so that neither a later borrowSource nor the destructor calls endNodeLoan on
    // an object that is gone.
    mLender = nullptr;
    // Writes the field directly, since setEngineSource would also borrow and post. A field that
    // already names another source is left as it is.
    const solvane::core::OneToOneField field = getClassDefinition()->getEngineSourceDefinition()->getValueField(this);
    if (field.mPlain != nullptr && *field.mPlain == gone)
        *field.mPlain = nullptr;
}

EngineObjectNode* SourceSelector::createNode() {
    auto* node = new SourceSelectorNode(this, getCompensationDelay(), getShouldCompensateDelay());
    // Selected by a direct call, as the node is still being built and has not been returned to its
    // owner.
    node->select(nodeOf(getEngineSource()), false);
    return node;
}

void SourceSelector::setEngineSource(SourceIoBus* value) {
    if (value == getEngineSource())
        return;
    // Stored before borrowSource(), which reads the choice back through getEngineSource().
    SourceSelectorBase::setEngineSource(value);
    borrowSource();
    postToNode(this, SourceSelectorNode::kSourceKey, engine::Arguments::ofPointer(nodeOf(value)));
}

void SourceSelector::setCompensationDelay(base::core::int32 value) {
    if (value == getCompensationDelay())
        return;
    SourceSelectorBase::setCompensationDelay(value);
    postCompensation(SourceSelectorNode::kCompensationDelayKey);
}

void SourceSelector::setShouldCompensateDelay(bool value) {
    if (value == getShouldCompensateDelay())
        return;
    SourceSelectorBase::setShouldCompensateDelay(value);
    postCompensation(SourceSelectorNode::kShouldCompensateKey);
}

void SourceSelector::postCompensation(base::core::int32 key) {
    // Without a node nothing is lost: createNode reads both settings when it makes one.
    if (getNode() == nullptr)
        return;
    // The length the delay line is made for: a delay of 256 gives 256 when compensation is on and
    // 0 when it is off, and -32 gives 0. The record still carries the setting itself, unclamped,
    // beside the switch, so both keys send the same content.
    const base::core::int32 effective = getShouldCompensateDelay() ? std::max(getCompensationDelay(), 0) : 0;
    auto* record = new engine::DelayLineArguments(effective, 2, 1, 1);
    record->pushInt(getCompensationDelay());
    record->pushBool(getShouldCompensateDelay());
    postToNode(this, key, record);
}

EngineObjectNode* DestinationSelector::createNode() {
    return new DestinationSelectorNode(this);
}

} // namespace vnl::core
