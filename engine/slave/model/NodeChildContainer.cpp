/*
 * Keeps ordered node pointers in a hand-managed array and, beside it, a planned size and capacity
 * for changes still queued. planInsert allocates larger storage early, a ChildStorageArguments
 * record carries it, and adoptStorage swaps it in without allocating. The storage must therefore
 * arrive before the insertion it was made for, or insert would allocate itself.
 */
#include "engine/slave/model/NodeChildContainer.h"

#include "engine/slave/model/EngineObjectNode.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {

/// 1.5 times `capacity`, or `needed` when that is larger; at least 4.
int64 grownCapacity(int64 capacity, int64 needed) noexcept {
    // Successive single inserts give capacities 4, 6, 9 and 13; the floor of 4 gets an empty list
    // started.
    return std::max<int64>({capacity + capacity / 2, needed, 4});
}

} // namespace

NodeChildContainerBase::~NodeChildContainerBase() {
    release();
}

void NodeChildContainerBase::release() noexcept {
    freeStorage(mItems);
    // Clearing the pointer makes a second release harmless: the owning destructor calls this, then
    // the base destructor does again.
    mItems = nullptr;
    mSize = 0;
    mCapacity = 0;
}

void NodeChildContainerBase::freeStorage(EngineObjectNode** storage) noexcept {
    delete[] storage;
}

void NodeChildContainerBase::insert(EngineObjectNode* node, int64 index) {
    index = std::clamp<int64>(index, 0, mSize);
    if (mSize == mCapacity) {
        const int64 capacity = grownCapacity(mCapacity, mSize + 1);
        auto* items = new EngineObjectNode*[static_cast<std::size_t>(capacity)];
        std::copy(mItems, mItems + mSize, items);
        freeStorage(mItems);
        mItems = items;
        mCapacity = capacity;
    }
    // Copies from the back because the ranges overlap; going forward would overwrite entries not
    // yet moved.
    std::copy_backward(mItems + index, mItems + mSize, mItems + mSize + 1);
    mItems[index] = node;
    ++mSize;
    // Direct inserts happen before publication: the plan follows them.
    mPlannedSize = std::max(mPlannedSize, mSize);
    mPlannedCapacity = std::max(mPlannedCapacity, mCapacity);
}

void NodeChildContainerBase::erase(int64 index) {
    if (index < 0 || index >= mSize) {
        return;
    }
    // Here the entries move toward the front, so a forward copy is the right direction for the
    // overlap.
    std::copy(mItems + index + 1, mItems + mSize, mItems + index);
    --mSize;
}

bool NodeChildContainerBase::eraseNode(EngineObjectNode* node) {
    const int64 index = indexOf(node);
    if (index < 0) {
        return false;
    }
    erase(index);
    return true;
}

int64 NodeChildContainerBase::indexOf(const EngineObjectNode* node) const noexcept {
    for (int64 i = 0; i < mSize; ++i) {
        if (mItems[i] == node) {
            return i;
        }
    }
    return -1;
}

EngineObjectNode** NodeChildContainerBase::planInsert(int64& capacity) {
    ++mPlannedSize;
    if (mPlannedSize <= mPlannedCapacity) {
        return nullptr;
    }
    // With 4 planned entries in a capacity of 4, the next insertion plans 5 and returns storage
    // for 6.
    capacity = grownCapacity(mPlannedCapacity, mPlannedSize);
    auto* storage = new EngineObjectNode*[static_cast<std::size_t>(capacity)];
    mPlannedCapacity = capacity;
    return storage;
}

void NodeChildContainerBase::planErase() noexcept {
    // Only the size shrinks; the planned capacity stays, as removals never give up the array.
    if (mPlannedSize > 0) {
        --mPlannedSize;
    }
}

EngineObjectNode** NodeChildContainerBase::adoptStorage(EngineObjectNode** storage, int64& capacity) noexcept {
    // The caller gets its own storage back with its capacity unchanged, so it still has one array
    // to free.
    if (storage == nullptr || capacity < mSize) {
        return storage;
    }
    std::copy(mItems, mItems + mSize, storage);
    EngineObjectNode** old = mItems;
    const int64 oldCapacity = mCapacity;
    mItems = storage;
    mCapacity = capacity;
    capacity = oldCapacity;
    return old;
}

OwnedNodeChildContainerBase::~OwnedNodeChildContainerBase() {
    const int64 count = size();
    for (int64 i = 0; i < count; ++i) {
        if (EngineObjectNode* node = (*this)[i]) {
            // The slot is emptied before the delete, so the list never shows a node that is being
            // destroyed.
            setAt(i, nullptr);
            delete node;
        }
    }
    release();
}

ChildStorageArguments::ChildStorageArguments(int32 list, void* storage, int64 capacity,
                                             void (*freeStorage)(void*) noexcept)
    : mList(list), mStorage(storage), mCapacity(capacity), mFree(freeStorage) {
    pushInt(list);
    pushPointer(storage);
    pushInt64(capacity);
}

ChildStorageArguments::~ChildStorageArguments() {
    // After an exchange this is the array the container gave up, otherwise the one first sent.
    if (mStorage != nullptr) {
        mFree(mStorage);
    }
}

} // namespace vnl::core
