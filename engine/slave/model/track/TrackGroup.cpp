/*
 * Turns edits of the group's model into operations queued for its node. Insertions store the item
 * in the model first and then publish its node; removals and clears run the other way round,
 * queuing the node's removal while the model still lists the item. A node is given its settings,
 * subtree or document before its insertion is queued.
 */
#include "engine/slave/model/track/TrackGroup.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "schema/vantel_core/TrackOrTrackGroupBase.h"

namespace vnl::core {

using base::core::int32;

EngineObjectNode* TrackGroup::createNode() {
    return new TrackGroupNode(this);
}

void TrackGroup::setActive(bool value) {
    if (value == getActive())
        return;
    TrackGroupBase::setActive(value);
    // Key 0 is the one TrackGroupNode::setArguments reads as the active flag.
    sendArgumentsToNode(0, engine::Arguments::ofBool(value));
    if (VantelEngine::testHooksEnabled()) {
        if (VantelEngine* engine = VantelEngine::current())
            engine->noteActiveQueued(value);
    }
}

void TrackGroup::publishTrack(int32 list, EngineObject* item, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    auto* groupNode = static_cast<TrackGroupNode*>(getNode());
    // Nothing is lost without a group node: the item is already in the model, and
    // TrackGroupNode::buildChildren reads the model's lists when it fills a node.
    if (manager == nullptr || groupNode == nullptr || item == nullptr)
        return;
    // Must be read before getOrCreateNode, after which a new node and an old one look the same.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (node == nullptr)
        return;
    if (fresh)
        node->attachSettingsNode();
    // Safe to repeat for a group that comes back, since buildChildren returns at once when one of
    // its lists has a node. A track that already had a node gets its document from
    // TrackGroupNode::insertChild instead.
    if (auto* group = dynamic_cast<TrackGroupNode*>(node))
        group->buildChildren(true);
    else if (auto* track = dynamic_cast<TrackNode*>(node); track != nullptr && fresh)
        track->attachDocument(groupNode->documentNode(), groupNode);
    // Also counts the track's nodes into every enclosing ordered array, which grows ahead of the insertion.
    publishChild(groupNode, list, item, index);
}

void TrackGroup::insertOwnedMainTrack(TrackOrTrackGroup* item, int32 index) {
    TrackGroupBase::insertOwnedMainTrack(item, index);
    publishTrack(TrackGroupNode::kMainTracks, item, index);
}

void TrackGroup::removeOwnedMainTrack(TrackOrTrackGroup* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), TrackGroupNode::kMainTracks, item, index);
    TrackGroupBase::removeOwnedMainTrack(item, index, deleted);
}

void TrackGroup::clearOwnedMainTracks() {
    // Runs from the end so that each queued index still fits once the earlier removals are
    // applied: three tracks go as 2, 1, 0.
    for (int32 i = getOwnedMainTracksCount() - 1; i >= 0; --i)
        EngineObject::unpublishChild(getNode(), TrackGroupNode::kMainTracks, getOwnedMainTrack(i), i);
    TrackGroupBase::clearOwnedMainTracks();
}

void TrackGroup::insertOwnedEffectTrack(Track* item, int32 index) {
    TrackGroupBase::insertOwnedEffectTrack(item, index);
    publishTrack(TrackGroupNode::kEffectTracks, item, index);
}

void TrackGroup::removeOwnedEffectTrack(Track* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), TrackGroupNode::kEffectTracks, item, index);
    TrackGroupBase::removeOwnedEffectTrack(item, index, deleted);
}

void TrackGroup::clearOwnedEffectTracks() {
    for (int32 i = getOwnedEffectTracksCount() - 1; i >= 0; --i)
        EngineObject::unpublishChild(getNode(), TrackGroupNode::kEffectTracks, getOwnedEffectTrack(i), i);
    TrackGroupBase::clearOwnedEffectTracks();
}

} // namespace vnl::core
