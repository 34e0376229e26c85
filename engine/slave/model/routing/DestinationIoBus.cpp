#include "engine/slave/model/routing/DestinationIoBus.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/routing/IoBusNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SourceIoBus.h"

#include <algorithm>

namespace vnl::core {

void DestinationIoBus::insertSource(SourceIoBus* item, int32 index) {
    DestinationIoBusBase::insertSource(item, index);
    const int32 at = std::clamp(index, 0, getSourcesCount() - 1);
    auto* node = dynamic_cast<DestinationIoBusNode*>(getNode());
    if (node == nullptr)
        return;
    engine::Arguments* record = node->makeInsertRecord(at, sourceNodeOf(item), getSourcesCount());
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
    postToNode(this, kSourceRemovedKey, engine::Arguments::ofInt(at));
}

void DestinationIoBus::clearSources() {
    DestinationIoBusBase::clearSources();
    postToNode(this, kSourcesClearedKey, new engine::Arguments());
}

} // namespace vnl::core
