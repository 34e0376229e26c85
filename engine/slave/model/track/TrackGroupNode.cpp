/*
 * Holds the nodes of a group's tracks and nested groups and hands three things down the tree: the
 * document node, the settings and the combined active flag. buildChildren fills the lists from the
 * model once; later changes arrive through insertChild, eraseChild and rebuildChildList. Each
 * group passes its own flag combined with that of its parents, so a track learns one bool that
 * covers the groups above it. The recording step walks the same lists and recurses into nested
 * groups.
 */
#include "engine/slave/model/track/TrackGroupNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/ExactTypeCast.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/track/Track.h"
#include "schema/vantel_core/TrackOrTrackGroupBase.h"

namespace vnl::core {

namespace {

/// Whether every track group enclosing `object` is active.
bool enclosingGroupsActive(const solvane::core::ModelObject* object) {
    // Starts at the parent, so the object's own flag does not count; TrackGroupNode keeps that one
    // apart in mActive.
    for (solvane::core::ModelObject* parent = object->getParent(); parent != nullptr; parent = parent->getParent()) {
        if (const auto* group = dynamic_cast<const TrackGroup*>(parent); group != nullptr && !group->getActive())
            return false;
    }
    return true;
}

void forEach(NodeChildContainerBase& list, void (*step)(EngineObjectNode*, bool), bool value) {
    for (EngineObjectNode* node : list)
        step(node, value);
}

void passParentActive(EngineObjectNode* node, bool active) {
    if (auto* group = dynamic_cast<TrackGroupNode*>(node))
        group->setParentActive(active);
    else if (auto* track = dynamic_cast<TrackNode*>(node))
        track->setParentsActive(active);
}

} // namespace

// Both flags start from the model, so a queued key 0 that repeats the value seen here changes
// nothing.
TrackGroupNode::TrackGroupNode(TrackGroup* group) noexcept
    : ComponentNodeWithChildren(group), mActive(group->getActive()), mParentActive(enclosingGroupsActive(group)) {}

void TrackGroupNode::initialize() {
    ComponentNodeWithChildren::initialize();
}

void TrackGroupNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == 0 && arguments != nullptr && arguments->count() > 0) {
        const bool active = arguments->boolAt(0);
        if (active != mActive) {
            mActive = active;
            flatteningChanged();
            // The parents' flag is unchanged, so this call serves to push the new product down:
            // with active parents and mActive now false, the children get false. It also skips its
            // own flatteningChanged, which is why that is called above.
            setParentActive(mParentActive);
            if (VantelEngine::testHooksEnabled()) {
                if (VantelEngine* engine = VantelEngine::current())
                    engine->noteActiveApplied(active);
            }
        }
        return;
    }
    ComponentNodeWithChildren::setArguments(key, arguments);
}

engine::Outport* TrackGroupNode::getOutport(uint32) {
    // The requested index is ignored; whichever output is asked for, the master track's output 0
    // answers.
    EngineObjectNode* master = masterTrackNode();
    return master == nullptr ? nullptr : master->getOutport(0);
}

void TrackGroupNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    if (EngineObjectNode* master = masterTrackNode())
        master->attachSettingsNode();
    for (EngineObjectNode* node : mMain)
        node->attachSettingsNode();
    for (EngineObjectNode* node : mEffects)
        node->attachSettingsNode();
    // From here on insertChild passes the active flag to a child it adds.
    mSettingsAttached = true;
}

void TrackGroupNode::clearBuffers() {
    for (NodeChildContainer<EngineObjectNode>* list : {&mMain, &mEffects, &mMaster}) {
        for (EngineObjectNode* node : *list) {
            if (ComponentNode* component = node->asComponentNode())
                component->clearBuffers();
        }
    }
}

// Does not look at mActive, so the step also reaches the tracks of a group that is switched off.
void TrackGroupNode::processRecording(engine::ProcessContext& context) noexcept {
    for (NodeChildContainer<EngineObjectNode>* list : {&mMain, &mEffects, &mMaster}) {
        for (EngineObjectNode* node : *list) {
            // Every block the pass runs, for every track of the subtree.
            if (auto* track = exactTypeFirstCast<TrackNode>(node))
                track->processRecording(context);
            else if (auto* group = exactTypeFirstCast<TrackGroupNode>(node))
                group->processRecording(context);
        }
    }
}

NodeChildContainerBase* TrackGroupNode::getChildList(int32 index) {
    switch (index) {
    case kMainTracks:
        return &mMain;
    case kEffectTracks:
        return &mEffects;
    case kMasterTrack:
        return &mMaster;
    default:
        return nullptr;
    }
}

void TrackGroupNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    NodeChildContainerBase* target = getChildList(list);
    if (target == nullptr)
        base::core::abortWithMessage("Illegal state: Unknown track type", "TrackGroup", 186);
    // Done before the child enters the list. A moved group already has a document node, so
    // setDocumentNode returns early for it; attachTracksBelow is what makes its tracks take their
    // document again.
    if (mDocumentNode != nullptr) {
        if (auto* group = dynamic_cast<TrackGroupNode*>(child)) {
            group->setDocumentNode(mDocumentNode);
            group->attachTracksBelow();
        } else if (auto* track = dynamic_cast<TrackNode*>(child)) {
            track->attachDocument(mDocumentNode, this);
        }
    }
    child->updateProcessCallback();
    target->insert(child, index);
    if (list == kMasterTrack)
        refreshMasterTrack();
    // A child that eraseChild took out of another group was told false there and needs this
    // group's combined flag to run again.
    if (mSettingsAttached)
        passParentActive(child, mActive && mParentActive);
}

bool TrackGroupNode::forgetChild(EngineObjectNode* child) {
    const bool found = ComponentNodeWithChildren::forgetChild(child);
    // The child may have been the master track, and the cached pointer must not outlive its entry
    // in the list.
    refreshMasterTrack();
    return found;
}

void TrackGroupNode::refreshMasterTrack() noexcept {
    mMasterTrack = dynamic_cast<TrackNode*>(masterTrackNode());
}

void TrackGroupNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list != kMainTracks && list != kEffectTracks)
        base::core::abortWithMessage("Illegal state: verboten", "TrackGroup", 207);
    // Found by node, not by the index passed in, so a position that has shifted cannot take out
    // the wrong child.
    getChildList(list)->eraseNode(child);
    // Out of every group it runs no more (a track kept alive after its deletion, or one on its way to another
    // group, which tells it again).
    passParentActive(child, false);
}

void TrackGroupNode::rebuildChildList(int32 list) {
    if (list != kMainTracks && list != kEffectTracks)
        base::core::abortWithMessage("Illegal state: verboten", "TrackGroup", 223);
    // Has to precede the clear, after which the list no longer names the nodes to tell.
    forEach(*getChildList(list), passParentActive, false);
    getChildList(list)->clear();
}

const PreviewTransportNode* TrackGroupNode::previewTransport() const noexcept {
    if (mPreviewTransport != nullptr)
        return mPreviewTransport;
    // The nearest group with a transport wins; the climb ends with null at a parent that is not a
    // track group.
    const auto* parent = dynamic_cast<const TrackGroupNode*>(getParent());
    return parent != nullptr ? parent->previewTransport() : nullptr;
}

void TrackGroupNode::setDocumentNode(VantelDocumentNode* documentNode) {
    // The first document node stays, and a later call does not reach the children either.
    if (mDocumentNode != nullptr)
        return;
    mDocumentNode = documentNode;
    for (NodeChildContainer<EngineObjectNode>* list : {&mMain, &mEffects, &mMaster}) {
        for (EngineObjectNode* node : *list) {
            if (auto* group = dynamic_cast<TrackGroupNode*>(node))
                group->setDocumentNode(documentNode);
            else if (auto* track = dynamic_cast<TrackNode*>(node))
                track->attachDocument(documentNode, this);
        }
    }
}

void TrackGroupNode::attachTracksBelow() {
    for (NodeChildContainer<EngineObjectNode>* list : {&mMain, &mEffects, &mMaster}) {
        for (EngineObjectNode* node : *list) {
            // A nested group does this itself, so each track is attached with the group that
            // directly holds it, and previewTransport can climb from there.
            if (auto* group = dynamic_cast<TrackGroupNode*>(node))
                group->attachTracksBelow();
            else if (auto* track = dynamic_cast<TrackNode*>(node))
                track->attachDocument(mDocumentNode, this);
        }
    }
}

void TrackGroupNode::buildChildren(bool attachSettings) {
    // One filled list counts as built; without this check a second call would add the same nodes
    // again.
    if (!mMaster.empty() || !mMain.empty() || !mEffects.empty())
        return;
    auto* group = static_cast<TrackGroup*>(getObject());
    if (Track* master = group->getMasterTrack()) {
        if (EngineObjectNode* node = master->getOrCreateNode())
            addChild(kMasterTrack, node, 0);
    }
    for (int32 i = 0; i < group->getOwnedMainTracksCount(); ++i) {
        if (TrackOrTrackGroup* item = group->getOwnedMainTrack(i)) {
            // Appends at the list's current size instead of i, so an item without a node leaves no
            // gap: if item 1 of three has none, item 2 lands at position 1.
            if (EngineObjectNode* node = item->getOrCreateNode())
                addChild(kMainTracks, node, mMain.size());
        }
    }
    for (int32 i = 0; i < group->getOwnedEffectTracksCount(); ++i) {
        if (Track* item = group->getOwnedEffectTrack(i)) {
            if (EngineObjectNode* node = item->getOrCreateNode())
                addChild(kEffectTracks, node, mEffects.size());
        }
    }
    for (EngineObjectNode* node : mMain) {
        // Passes false because attachSettingsNode recurses through the lists; the outermost call
        // attaches the whole subtree once.
        if (auto* child = dynamic_cast<TrackGroupNode*>(node))
            child->buildChildren(false);
    }
    if (mDocumentNode != nullptr) {
        for (NodeChildContainer<EngineObjectNode>* list : {&mMain, &mEffects, &mMaster}) {
            for (EngineObjectNode* node : *list) {
                if (auto* track = dynamic_cast<TrackNode*>(node))
                    track->attachDocument(mDocumentNode, this);
            }
        }
    }
    // Comes last, since it reaches just the nodes already listed.
    if (attachSettings)
        attachSettingsNode();
}

void TrackGroupNode::setParentActive(bool active) {
    if (active != mParentActive)
        flatteningChanged();
    mParentActive = active;
    // Passed on even when the parents' flag is unchanged, because setArguments relies on this
    // after changing mActive. The children get true if both flags are true.
    const bool passed = mActive && active;
    forEach(mMaster, passParentActive, passed);
    forEach(mMain, passParentActive, passed);
    forEach(mEffects, passParentActive, passed);
}

} // namespace vnl::core
