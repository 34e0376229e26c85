#include "engine/slave/model/launcher/MatrixSlots.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/NoteClipEvent.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

namespace {

void freeChildStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

[[noreturn]] void unknownChildType(int32 line) {
    base::core::abortWithMessage("Illegal state: Unknown child type", "MatrixTrackSlots", line);
}

/// The clip's node as the slot holds it (made when missing), or none.
ClipEventNode* clipNodeOf(NoteClipEvent* clip) {
    return clip == nullptr ? nullptr : dynamic_cast<ClipEventNode*>(clip->getOrCreateNode());
}

/// `track`'s node forgets `clip`'s node, as the application's "about_to_remove_launcher_clip" asks.
void forgetLauncherClip(Track* track, EngineObject& clip, engine::NodeManager& manager) {
    if (track != nullptr && track->getNode() != nullptr && clip.getNode() != nullptr)
        manager.setArguments(track->getNode(), TrackNode::kForgetClipKey,
                             engine::Arguments::ofPointer(clip.getNode()));
}

/// The nearest track above `object`, or null.
Track* enclosingTrack(const solvane::core::ModelObject* object) {
    for (solvane::core::ModelObject* above = object->getParent(); above != nullptr; above = above->getParent()) {
        if (auto* track = dynamic_cast<Track*>(above))
            return track;
    }
    return nullptr;
}

/// A slot deleted with its clip lets go of the clip in the open change set: the clip's node is then queued for
/// deletion (and the launcher forgets the clip) there. Left to the slot's final deletion, after the slot's node came
/// back, the clip's node (borrowed by the slot's node, listed nowhere) would be left to no one.
void letDeletedSlotsClipGo(MatrixSlot* slot) {
    if (slot != nullptr && slot->getClip() != nullptr && engine::currentNodeManager() != nullptr)
        slot->setClip(nullptr);
}

} // namespace

// ---- MatrixSlot

EngineObjectNode* MatrixSlot::createNode() {
    return new MatrixSlotNode(this);
}

void MatrixSlot::setClip(NoteClipEvent* value) {
    MatrixSlotBase::setClip(value);
    EngineObjectNode* node = getNode();
    engine::NodeManager* manager = engine::currentNodeManager();
    if (node == nullptr || manager == nullptr)
        return;
    engine::EngineObjectNode* clip = clipNodeOf(value);
    manager->setArguments(node, MatrixSlotNode::kClipKey, engine::Arguments::ofPointer(clip));
    holdClipNode(clip == nullptr ? nullptr : value);
}

MatrixSlot::~MatrixSlot() {
    for (NoteClipEvent* clip : mHeldClips)
        clip->endNodeLoan(this);
}

void MatrixSlot::holdClipNode(NoteClipEvent* clip) {
    // A clip that left the slot stays borrowed: the launcher may play it on until it goes.
    if (clip == nullptr || std::find(mHeldClips.begin(), mHeldClips.end(), clip) != mHeldClips.end())
        return;
    mHeldClips.push_back(clip);
    clip->lendNode(this);
}

void MatrixSlot::leavingTrack(Track* track, engine::NodeManager& manager) {
    for (NoteClipEvent* clip : mHeldClips)
        forgetLauncherClip(track, *clip, manager);
}

void MatrixSlot::lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) {
    // Replaced, emptied or deleted: the launcher stops the clip and lets go of it before its node is freed, whether
    // or not the application announced the removal.
    forgetLauncherClip(enclosingTrack(this), lender, manager);
    if (&lender != static_cast<EngineObject*>(getClip()))
        return;
    // The clip goes while still in the slot, with the slot or a model ancestor: the slot's node must not keep the
    // pointer either, and the clip's node, which no list owns, stays with the manager until the clip's object goes
    // after that ancestor's node (the node of a slot does not own its clip's).
    if (getNode() != nullptr)
        manager.setArguments(getNode(), MatrixSlotNode::kClipKey, engine::Arguments::ofPointer(nullptr));
    if (lender.getNode() != nullptr)
        manager.keepRemovedNode(lender.getNode());
}

void MatrixSlot::nodeLenderGone(EngineObject& lender) {
    const auto found = std::find(mHeldClips.begin(), mHeldClips.end(), &lender);
    if (found != mHeldClips.end())
        mHeldClips.erase(found);
}

// ---- MatrixTrackSlots

EngineObjectNode* MatrixTrackSlots::createNode() {
    return new MatrixTrackSlotsNode(this);
}

void MatrixTrackSlots::insertSlot(MatrixSlot* item, int32 index) {
    MatrixTrackSlotsBase::insertSlot(item, index);
    EngineObject::publishChild(getNode(), kSlotsList, item, index);
}

Track* MatrixTrackSlots::track() const {
    return enclosingTrack(this);
}

void MatrixTrackSlots::removeSlot(MatrixSlot* item, int32 index, bool deleted) {
    if (deleted)
        letDeletedSlotsClipGo(item);
    EngineObject::unpublishChild(getNode(), kSlotsList, item, index);
    MatrixTrackSlotsBase::removeSlot(item, index, deleted);
}

void MatrixTrackSlots::clearSlots() {
    // The column empties and, as for the object manager, its slots are deleted: their clips go in this change set
    // as with a deleted slot, the clips they held before leave the track's launcher, and the slots' nodes go with
    // their objects (or outlive the clear with them), so the node must stop listing them first.
    if (engine::NodeManager* manager = engine::currentNodeManager()) {
        for (int32 i = 0; i < getSlotsCount(); ++i) {
            MatrixSlot* slot = getSlot(i);
            if (slot == nullptr)
                continue;
            slot->leavingTrack(track(), *manager);
            letDeletedSlotsClipGo(slot);
        }
    }
    EngineObject::unpublishAllChildren(getNode(), kSlotsList, getSlotsCount(), [this](int32 i) { return getSlot(i); });
    MatrixTrackSlotsBase::clearSlots();
}

// ---- MatrixSlotNode

void MatrixSlotNode::initialize() {
    EngineObjectNode::initialize();
    if (auto* slot = dynamic_cast<MatrixSlot*>(getObject())) {
        mContent = clipNodeOf(slot->getClip());
        slot->holdClipNode(mContent == nullptr ? nullptr : slot->getClip());
    }
}

void MatrixSlotNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kClipKey || arguments == nullptr || arguments->count() < 1)
        return;
    auto* node = static_cast<engine::EngineObjectNode*>(arguments->pointerAt(0));
    mContent = node == nullptr ? nullptr : dynamic_cast<ClipEventNode*>(node);
}

// ---- MatrixTrackSlotsNode

void MatrixTrackSlotsNode::initialize() {
    EngineObjectNode::initialize();
    auto* slots = dynamic_cast<MatrixTrackSlots*>(getObject());
    if (slots == nullptr)
        return;
    for (int32 i = 0; i < slots->getSlotsCount(); ++i) {
        MatrixSlot* slot = slots->getSlot(i);
        if (auto* node = slot == nullptr ? nullptr : dynamic_cast<MatrixSlotNode*>(slot->getOrCreateNode()))
            insertSlotNode(node, mSlots.size());
    }
}

void MatrixTrackSlotsNode::insertSlotNode(MatrixSlotNode* slot, int64 index) {
    slot->setParent(this);
    mSlots.insert(slot, index);
}

void MatrixTrackSlotsNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    if (list != MatrixTrackSlots::kSlotsList)
        unknownChildType(48);
    auto* slot = dynamic_cast<MatrixSlotNode*>(child);
    if (slot == nullptr)
        return;
    slot->setParent(this);
    mSlots.insert(slot, index);
}

void MatrixTrackSlotsNode::slotLeaving(const MatrixSlotNode* slot) noexcept {
    // The track's sequencer must not keep pointing at a slot whose node is deleted after this.
    if (auto* track = dynamic_cast<TrackNode*>(getParent()); track != nullptr && slot != nullptr)
        track->sequencers().forgetSlot(slot);
}

void MatrixTrackSlotsNode::removeChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    if (list != MatrixTrackSlots::kSlotsList)
        unknownChildType(60);
    slotLeaving(dynamic_cast<const MatrixSlotNode*>(child));
    if (index >= 0 && index < mSlots.size() && mSlots[index] == child)
        mSlots.erase(index);
    else
        mSlots.eraseNode(static_cast<EngineObjectNode*>(child));
    if (auto* slot = dynamic_cast<MatrixSlotNode*>(child); slot != nullptr && slot->getParent() == this)
        slot->setParent(nullptr);
}

void MatrixTrackSlotsNode::childrenChanged(int32 list) {
    if (list != MatrixTrackSlots::kSlotsList)
        unknownChildType(72);
    for (int64 i = 0; i < mSlots.size(); ++i) {
        slotLeaving(mSlots.at(i));
        mSlots.at(i)->setParent(nullptr);
    }
    mSlots.clear();
}

void MatrixTrackSlotsNode::setArguments(int32 key, engine::Arguments* arguments) {
    auto* record = key == ChildStorageArguments::kKey ? dynamic_cast<ChildStorageArguments*>(arguments) : nullptr;
    if (record == nullptr || record->list() != MatrixTrackSlots::kSlotsList)
        return;
    int64 capacity = record->storageCapacity();
    EngineObjectNode** old = mSlots.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
    record->exchange(old, capacity);
}

bool MatrixTrackSlotsNode::forgetChild(EngineObjectNode* child) {
    return mSlots.eraseNode(child);
}

void MatrixTrackSlotsNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list != MatrixTrackSlots::kSlotsList)
        return;
    int64 capacity = 0;
    if (EngineObjectNode** storage = mSlots.planInsert(capacity))
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeChildStorage));
}

void MatrixTrackSlotsNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == MatrixTrackSlots::kSlotsList)
        mSlots.planErase();
}

} // namespace vnl::core
