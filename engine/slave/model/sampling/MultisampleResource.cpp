/*
 * Keeps a multisample's zone nodes in an owned list and exposes that list to the data object
 * through the MultisampleZoneList interface. Model edits go through insertZone and removeZone,
 * which queue child operations that arrive here as addChild and removeChild. Storage for a growing
 * list is planned and sent ahead as an argument record, so the insertion itself need not allocate.
 * Each insertion or removal on the live list also clears the data's pending state.
 */
#include "engine/slave/model/sampling/MultisampleResource.h"

#include "base/core/Assert.h"

namespace vnl::core {

namespace {

// Given to the storage record as its release function; it takes void* because the record does not
// know the element type.
void freeZoneStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

void checkZoneList(int32 list) {
    if (list != 0) {
        BASE_ABORT("Illegal state: Unknown child type");
    }
}

} // namespace

// ---- node

MultiSampleResourceNode::MultiSampleResourceNode(EngineObject* object) : SamplerResourceNode(object) {}

MultiSampleResourceNode::~MultiSampleResourceNode() {
    // The data points back at this node as its zone list and may outlive it, so the link is cut
    // while mZones still exists. mData is null if initialize never ran.
    if (mData != nullptr) {
        mData->detachZones();
    }
}

void MultiSampleResourceNode::initialize() {
    auto* resource = static_cast<MultisampleResource*>(getObject());
    for (int32 i = 0; i < resource->getZonesCount(); ++i) {
        // A zone that yields no node is skipped, and the next one is appended at the current size,
        // leaving no gaps.
        if (EngineObjectNode* zone = resource->getZone(i)->getOrCreateNode()) {
            zone->setParent(this);
            mZones.insert(zone, mZones.size());
        }
    }
    mData = new common_atoms::MultisampleResourceData(static_cast<common_atoms::MultisampleZoneList*>(this));
}

void MultiSampleResourceNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    checkZoneList(list);
    auto* zone = static_cast<EngineObjectNode*>(child);
    zone->setParent(this); // a zone node deleted on its own leaves the list through forgetChild
    mZones.insert(zone, index);
    mData->clearPending();
}

void MultiSampleResourceNode::removeChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    checkZoneList(list);
    // The parent is cleared only if the entry really is `child`, whereas the erase below goes by
    // index alone.
    if (index >= 0 && index < mZones.size() && mZones[index] == child) {
        child->setParent(nullptr);
    }
    mZones.erase(index);
    mData->clearPending();
}

void MultiSampleResourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != ChildStorageArguments::kKey || arguments == nullptr) {
        return;
    }
    auto* record = static_cast<ChildStorageArguments*>(arguments);
    int64 capacity = record->storageCapacity();
    EngineObjectNode** old = mZones.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
    // The replaced array goes back into the record, so it is released with the record through
    // freeZoneStorage and not at this point.
    record->exchange(old, capacity);
}

bool MultiSampleResourceNode::forgetChild(EngineObjectNode* child) {
    bool found = false;
    // Repeats until no entry matches, so a node listed more than once leaves no stale pointer
    // behind.
    while (mZones.eraseNode(child)) {
        found = true;
    }
    if (found) {
        child->setParent(nullptr);
        mData->clearPending();
    }
    return found;
}

void MultiSampleResourceNode::prepareChildInsert(engine::NodeManager& manager, int32, EngineObjectNode*) {
    int64 capacity = 0;
    // planInsert returns null when no new storage is needed. Otherwise the record has to be queued
    // before the insertion that relies on it.
    if (EngineObjectNode** storage = mZones.planInsert(capacity)) {
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(0, storage, capacity, &freeZoneStorage));
    }
}

void MultiSampleResourceNode::prepareChildErase(engine::NodeManager&, int32, EngineObjectNode*) {
    // Erasing needs no storage, so nothing is queued; only the plan is updated to match the coming
    // removal.
    mZones.planErase();
}

int64 MultiSampleResourceNode::computeModelWeight() {
    // One for the node itself plus one per zone: 5 zones give 6.
    mModelWeight = 1 + mZones.size();
    return mModelWeight;
}

void MultiSampleResourceNode::removedFromGraph() {
    // The destructor detaches again later, so detachZones has to tolerate a second call.
    mData->detachZones();
}

// ---- model object

EngineObjectNode* MultisampleResource::createNode() {
    return new MultiSampleResourceNode(this);
}

void MultisampleResource::insertZone(MultisampleZone* item, base::core::int32 index) {
    MultisampleResourceBase::insertZone(item, index);
    publishChild(getNode(), 0, item, index);
}

void MultisampleResource::removeZone(MultisampleZone* item, base::core::int32 index, bool deleted) {
    // Must come first: it still needs `item`, which the generated removal may dispose of when
    // `deleted` is set.
    unpublishChild(getNode(), 0, item, index);
    MultisampleResourceBase::removeZone(item, index, deleted);
}

} // namespace vnl::core
