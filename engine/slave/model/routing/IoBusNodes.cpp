/*
 * Keeps a destination bus's ordered array of borrowed source nodes and applies the model's edits
 * to it. The model side builds an insertion with makeInsertRecord; setArguments applies it and the
 * other edits on the node's side, telling sourceAdded after an entry appears and sourceRemoved
 * while the entry can still be read. Indexes in the records refer to the model's list, so entries
 * keep their places even when their node is gone. Storage grows by swapping lists with a record,
 * so applying an edit neither allocates nor frees a list.
 */
#include "engine/slave/model/routing/IoBusNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/routing/DestinationIoBus.h"
#include "engine/slave/model/routing/IoBus.h"
#include "engine/slave/model/routing/SourceIoBus.h"
#include "engine/slave/model/sequencer/EventNodes.h"

#include <algorithm>

namespace vnl::core {

IoBusNode::IoBusNode(IoBus* bus) noexcept : EngineObjectNode(bus) {}

SourceIoBusNode::SourceIoBusNode(SourceIoBus* source) noexcept : IoBusNode(source) {}

namespace {

/// A key-0 record that carries a bigger source list: {index, node, capacity}.
using GrowingInsertRecord = ExchangeArguments<SourceList>;

} // namespace

// make_unique value-initializes the array, so every entry starts as null.
SourceList::SourceList(int32 entries)
    : mEntries(std::make_unique<SourceIoBusNode*[]>(static_cast<size_t>(entries))), mCapacity(entries) {}

// The list starts with room for every model source, so the insertions below can't be refused: 10
// sources give 64 entries, 100 give 100. mQueuedCapacity reads mList and relies on mList being
// declared before it.
DestinationIoBusNode::DestinationIoBusNode(DestinationIoBus* bus)
    : IoBusNode(bus),
      mList(std::make_unique<SourceList>(std::max(bus->getSourcesCount(), kReservedSources))),
      mQueuedCapacity(mList->mCapacity) {
    const int32 count = bus->getSourcesCount();
    // Appends without calling sourceAdded, since a virtual call from this constructor would not
    // reach a subclass's override; initialize() tells the hooks later.
    for (int32 i = 0; i < count; ++i) {
        // A source whose owner has not built its node yet gets it now; the owner takes the same node later.
        insertSourceEntry(mSourceCount, sourceNodeOf(bus->getSource(i)));
    }
}

void DestinationIoBusNode::initialize() {
    IoBusNode::initialize();
    for (int32 i = 0; i < mSourceCount; ++i)
        sourceAdded(i);
}

void DestinationIoBusNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case DestinationIoBus::kSourceInsertedKey:
        if (arguments != nullptr && arguments->count() >= 2) {
            // A third argument marks the record as a growing one, which is what makes this cast
            // valid. The bigger list is adopted before the insertion, which could otherwise find
            // the old one full.
            if (arguments->count() >= 3)
                adoptList(*static_cast<GrowingInsertRecord*>(arguments));
            // Clamped here as well as in insertSourceEntry, so that sourceAdded is told the index
            // actually used.
            const int32 index = std::clamp(arguments->intAt(0), 0, mSourceCount);
            if (insertSourceEntry(index, static_cast<SourceIoBusNode*>(arguments->pointerAt(1))))
                sourceAdded(index);
        }
        return;
    case DestinationIoBus::kSourceRemovedKey:
        if (arguments != nullptr && arguments->count() >= 1) {
            const int32 index = arguments->intAt(0);
            if (index >= 0 && index < mSourceCount) {
                // Told before the erase, while sourceAt(index) still returns the leaving node and
                // later entries have not moved.
                sourceRemoved(index);
                eraseSourceEntry(index);
            }
        }
        return;
    case DestinationIoBus::kSourceLeavingKey:
        if (arguments != nullptr && arguments->count() >= 1)
            forgetSourceNode(static_cast<SourceIoBusNode*>(arguments->pointerAt(0)));
        return;
    case DestinationIoBus::kSourcesClearedKey:
        // Every hook runs with the entries and the count still intact; only then is the list
        // emptied. Its capacity is kept.
        for (int32 i = 0; i < mSourceCount; ++i)
            sourceRemoved(i);
        std::fill_n(mList->mEntries.get(), mSourceCount, nullptr);
        mSourceCount = 0;
        return;
    default:
        return;
    }
}

void DestinationIoBusNode::forgetSourceNode(const SourceIoBusNode* node) noexcept {
    // Without this, a null node would match the empty places and tell them as removed again.
    if (node == nullptr)
        return;
    // Goes through the whole list because a node may appear more than once. Forgetting A in {A, B,
    // A} leaves {null, B, null} with the count still 3, so a later removal of index 1 still hits
    // B.
    for (int32 i = 0; i < mSourceCount; ++i) {
        if (mList->mEntries[static_cast<size_t>(i)] == node) {
            sourceRemoved(i);
            mList->mEntries[static_cast<size_t>(i)] = nullptr;
        }
    }
}

void DestinationIoBusNode::sourceAdded(int32) {}

void DestinationIoBusNode::sourceRemoved(int32) {}

SourceIoBusNode* DestinationIoBusNode::sourceAt(int32 index) const noexcept {
    if (index < 0 || index >= mSourceCount)
        return nullptr;
    return mList->mEntries[static_cast<size_t>(index)];
}

engine::Arguments* DestinationIoBusNode::makeInsertRecord(int32 index, SourceIoBusNode* node, int32 entries) {
    if (entries <= mQueuedCapacity) {
        auto* record = new engine::Arguments();
        record->pushInt(index);
        record->pushPointer(node);
        return record;
    }
    // At least doubles, so that growth stays rare: at capacity 64, a 65th entry makes a list of
    // 128.
    const int32 capacity = std::max(entries, 2 * mQueuedCapacity);
    auto* record = new GrowingInsertRecord(makeSourceList(capacity).release());
    record->pushInt(index);
    record->pushPointer(node);
    // The third argument both marks the record as a growing one for setArguments and gives
    // capacityCarriedBy() its answer. mQueuedCapacity is left alone here and rises only through
    // insertRecordQueued().
    record->pushInt(capacity);
    return record;
}

std::unique_ptr<SourceList> DestinationIoBusNode::makeSourceList(int32 entries) const {
    return std::make_unique<SourceList>(entries);
}

void DestinationIoBusNode::remakeSourceList() {
    // Called from a subclass's constructor, this virtual call reaches that subclass's
    // makeSourceList, which the base constructor's could not. The capacity is unchanged, so
    // mQueuedCapacity still holds.
    std::unique_ptr<SourceList> list = makeSourceList(mList->mCapacity);
    std::copy_n(mList->mEntries.get(), mSourceCount, list->mEntries.get());
    mList = std::move(list);
}

int32 DestinationIoBusNode::capacityCarriedBy(const engine::Arguments& record) noexcept {
    return record.count() >= 3 ? record.intAt(2) : 0;
}

void DestinationIoBusNode::adoptList(ExchangeArguments<SourceList>& record) noexcept {
    SourceList* grown = record.value();
    // A list that is no bigger stays in its record, and the current one is kept.
    if (grown == nullptr || grown->mCapacity <= mList->mCapacity)
        return;
    std::copy_n(mList->mEntries.get(), mSourceCount, grown->mEntries.get());
    // The entries are copied first. release() then empties mList before reset() runs, so reset()
    // deletes nothing here and the old list leaves with the record.
    mList.reset(record.exchange(mList.release()));
}

bool DestinationIoBusNode::insertSourceEntry(int32 index, SourceIoBusNode* node) noexcept {
    if (mSourceCount >= mList->mCapacity)
        return false;
    index = std::clamp(index, 0, mSourceCount);
    SourceIoBusNode** entries = mList->mEntries.get();
    // Copies from the back so that no entry is overwritten before it moves: X inserted at 1 into
    // {A, B, C} gives {A, X, B, C}. The capacity check above leaves room for the extra place.
    std::copy_backward(entries + index, entries + mSourceCount, entries + mSourceCount + 1);
    entries[index] = node;
    ++mSourceCount;
    return true;
}

void DestinationIoBusNode::eraseSourceEntry(int32 index) noexcept {
    if (index < 0 || index >= mSourceCount)
        return;
    SourceIoBusNode** entries = mList->mEntries.get();
    std::copy(entries + index + 1, entries + mSourceCount, entries + index);
    --mSourceCount;
    // Clears the place the shift left over: erasing 0 from {A, B, C} gives {B, C, null} with count
    // 2.
    entries[mSourceCount] = nullptr;
}

SourceIoBusNode* sourceNodeOf(SourceIoBus* object) {
    if (object == nullptr)
        return nullptr;
    return dynamic_cast<SourceIoBusNode*>(object->getOrCreateNode());
}

} // namespace vnl::core
