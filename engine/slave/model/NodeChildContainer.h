#pragma once

// The lists through which a graph node holds its children.
//
// Aims
// - Ownership is decided by the container: an owning container deletes its nodes when it is destroyed (so deleting
//   a node deletes its subtree, depth first), a shared container only refers to nodes another container owns.
// - After publication a container is changed only on the audio thread, and there it must never allocate. The model
//   thread therefore keeps a plan of each container (the size and capacity it will have once every queued
//   operation is applied) and, before it queues an insertion into a full container, sends larger storage ahead in
//   the same batch (ChildStorageArguments); the audio thread moves the entries over and puts the old storage into
//   the record, which the model thread frees when the batch comes back.
//
// Notes
// - Filled directly on the model thread while the node is built (before it is published); the plan follows those
//   direct inserts.
// - A position is the child's index in its list, the same index the model uses for the object.

#include "base/core/Types.h"
#include "engine/core/core/Arguments.h"

namespace vnl::core {

using base::core::int32;
using base::core::int64;

class EngineObjectNode;

/// An ordered list of borrowed node pointers; destroying it frees the array without touching the nodes.
class NodeChildContainerBase {
public:
    NodeChildContainerBase() = default;
    /// Frees the array; the nodes are left alone.
    virtual ~NodeChildContainerBase();
    NodeChildContainerBase(const NodeChildContainerBase&) = delete;
    NodeChildContainerBase& operator=(const NodeChildContainerBase&) = delete;

    /// Inserts `node` at `index` (clamped to 0..size), moving the entries from there back by one; grows the array
    /// (to 1.5 times, or what is needed when more) when full. Allocates only when full.
    void insert(EngineObjectNode* node, int64 index);
    /// Removes entry `index` (ignored outside the list), moving the rest forward; the node is not deleted.
    void erase(int64 index);
    /// Removes the first entry holding `node`; false when there is none.
    bool eraseNode(EngineObjectNode* node);
    /// Empties the list without deleting nodes; keeps the array.
    void clear() noexcept { mSize = 0; }
    /// The index of `node`, or -1.
    int64 indexOf(const EngineObjectNode* node) const noexcept;

    /// The number of entries.
    int64 size() const noexcept { return mSize; }
    /// True when the list is empty.
    bool empty() const noexcept { return mSize == 0; }
    /// Entries the array holds without growing.
    int64 capacity() const noexcept { return mCapacity; }
    /// Entry `index`.
    EngineObjectNode* operator[](int64 index) const noexcept { return mItems[index]; }
    /// The first entry.
    EngineObjectNode* const* begin() const noexcept { return mItems; }
    /// Past the last entry.
    EngineObjectNode* const* end() const noexcept { return mItems + mSize; }

    // Model thread: the plan of the published container.

    /// Counts one queued insertion and returns storage to send ahead when the planned size outgrows the planned
    /// capacity (null when the current storage suffices); `capacity` receives the new storage's capacity.
    EngineObjectNode** planInsert(int64& capacity);
    /// Counts one queued removal.
    void planErase() noexcept;

    // Audio thread.

    /// Moves the entries into `storage` (of `capacity` entries) and returns the storage given up, with its
    /// capacity in `capacity`. No allocation. Storage too small for the entries is handed straight back.
    EngineObjectNode** adoptStorage(EngineObjectNode** storage, int64& capacity) noexcept;

    /// Frees storage made by planInsert or given up by adoptStorage.
    static void freeStorage(EngineObjectNode** storage) noexcept;

protected:
    /// Sets entry `index` (< size).
    void setAt(int64 index, EngineObjectNode* node) noexcept { mItems[index] = node; }
    /// Frees the array and empties the list.
    void release() noexcept;

private:
    EngineObjectNode** mItems = nullptr;
    int64 mSize = 0;
    int64 mCapacity = 0;
    /// Model thread: size and capacity once every queued operation is applied.
    int64 mPlannedSize = 0;
    int64 mPlannedCapacity = 0;
};

/// The same list, owning its nodes.
class OwnedNodeChildContainerBase : public NodeChildContainerBase {
public:
    OwnedNodeChildContainerBase() = default;
    /// Deletes every non-null node, in index order, then frees the array.
    ~OwnedNodeChildContainerBase() override;
};

/// An owning list typed by node class.
template <typename T> class NodeChildContainer final : public OwnedNodeChildContainerBase {
public:
    /// Entry `index` as a T.
    T* at(int64 index) const noexcept { return static_cast<T*>((*this)[index]); }
};

/// A non-owning list typed by node class.
template <typename T> class SharedNodeChildContainer final : public NodeChildContainerBase {
public:
    /// Entry `index` as a T.
    T* at(int64 index) const noexcept { return static_cast<T*>((*this)[index]); }
};

/// The record that sends larger storage to a node ahead of an insertion: entries {int32 list (-1: the node's
/// ordered-children array), pointer storage, int64 capacity}. The node swaps in what it gives up; whichever storage
/// the record holds when it is deleted (on the model thread, with its batch) is freed.
class ChildStorageArguments final : public engine::Arguments {
public:
    /// The key the record travels under.
    static constexpr int32 kKey = 0x10000002;

    /// A record for list `list` carrying `storage` (owned) of `capacity` entries.
    ChildStorageArguments(int32 list, void* storage, int64 capacity, void (*freeStorage)(void*) noexcept);
    /// Frees the storage held.
    ~ChildStorageArguments() override;

    /// The list the storage is for.
    int32 list() const noexcept { return mList; }
    /// The storage held and its capacity.
    void* storage() const noexcept { return mStorage; }
    /// The capacity of storage().
    int64 storageCapacity() const noexcept { return mCapacity; }
    /// Takes `storage` of `capacity` in exchange for what the record held (audio thread).
    void exchange(void* storage, int64 capacity) noexcept {
        mStorage = storage;
        mCapacity = capacity;
    }

private:
    int32 mList;
    void* mStorage;
    int64 mCapacity;
    void (*mFree)(void*) noexcept;
};

} // namespace vnl::core
