/*
 * Keeps a node's source list in step with the model's by posting a keyed record for each list
 * change, while borrowing the node of every listed source. mLenders holds each borrowed source
 * once, however often it is listed. When a source goes while still listed, its entries turn null
 * instead of being removed, so the indexes of the others stay valid.
 */
#include "engine/slave/model/routing/DestinationIoBus.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/routing/IoBusNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SourceIoBus.h"

#include <algorithm>

namespace vnl::core {

DestinationIoBus::~DestinationIoBus() {
    for (SourceIoBus* source : mLenders)
        source->endNodeLoan(this);
}

void DestinationIoBus::insertSource(SourceIoBus* item, int32 index) {
    DestinationIoBusBase::insertSource(item, index);
    borrow(item);
    // The count already includes the new item: index 7 in a list that now holds 3 becomes 2.
    const int32 at = std::clamp(index, 0, getSourcesCount() - 1);
    auto* node = dynamic_cast<DestinationIoBusNode*>(getNode());
    if (node == nullptr)
        return;
    engine::Arguments* record = node->makeInsertRecord(at, sourceNodeOf(item), getSourcesCount());
    // Read before the record is handed to postToNode(); the node is told of the capacity only if
    // the record was really queued.
    const int32 capacity = DestinationIoBusNode::capacityCarriedBy(*record);
    if (postToNode(this, kSourceInsertedKey, record))
        node->insertRecordQueued(capacity);
}

void DestinationIoBus::removeSource(SourceIoBus* item, int32 index) {
    // The list may hold the item at another place than the peer names (or not at all, after a refused insert).
    int32 at = index;
    if (at < 0 || at >= getSourcesCount() || getSource(at) != item)
        at = indexOfSource(item);
    if (at < 0 || at >= getSourcesCount())
        return;
    DestinationIoBusBase::removeSource(item, at);
    // Must follow the removal, because it checks whether the list still holds the source; a source
    // listed twice stays borrowed.
    endLoanUnlisted(item);
    postToNode(this, kSourceRemovedKey, engine::Arguments::ofInt(at));
}

void DestinationIoBus::clearSources() {
    DestinationIoBusBase::clearSources();
    for (SourceIoBus* source : mLenders)
        source->endNodeLoan(this);
    mLenders.clear();
    postToNode(this, kSourcesClearedKey, new engine::Arguments());
}

// Sources listed more than once, or borrowed before, are skipped by borrow().
void DestinationIoBus::nodeCreated(EngineObjectNode* node) {
    DestinationIoBusBase::nodeCreated(node);
    for (int32 i = 0; i < getSourcesCount(); ++i)
        borrow(getSource(i));
}

void DestinationIoBus::borrow(SourceIoBus* source) {
    if (source == nullptr || std::find(mLenders.begin(), mLenders.end(), source) != mLenders.end())
        return;
    mLenders.push_back(source);
    source->lendNode(this);
}

void DestinationIoBus::endLoanUnlisted(SourceIoBus* source) {
    const auto lent = std::find(mLenders.begin(), mLenders.end(), source);
    if (lent == mLenders.end() || indexOfSource(source) >= 0)
        return;
    mLenders.erase(lent);
    source->endNodeLoan(this);
}

void DestinationIoBus::lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) {
    // Compared as the node list holds it, which takes the source node through a cast.
    auto* leaving = dynamic_cast<SourceIoBusNode*>(lender.getNode());
    if (getNode() != nullptr && leaving != nullptr)
        manager.setArguments(getNode(), kSourceLeavingKey, engine::Arguments::ofPointer(leaving));
}

void DestinationIoBus::nodeLenderGone(EngineObject& lender) {
    // The lender may be in its destructor: found by address, never cast down.
    const auto lent = std::find_if(mLenders.begin(), mLenders.end(),
                                   [&](SourceIoBus* source) { return static_cast<EngineObject*>(source) == &lender; });
    if (lent == mLenders.end())
        return;
    // Kept before the erase, which invalidates the iterator. No endNodeLoan() is called, as the
    // lender itself is going.
    const solvane::core::ModelObject* gone = *lent;
    mLenders.erase(lent);
    forgetListedInPlace(getClassDefinition()->getSourcesDefinition()->getItemsField(this), gone);
}

} // namespace vnl::core
