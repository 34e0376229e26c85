#pragma once

// Growing the child lists that a node keeps outside getChildList (the document root's and the per-user settings'
// lists) without allocating on the audio thread: the model thread plans each queued insertion and sends larger
// storage ahead in the same batch, as ComponentNodeWithChildren does for the lists it knows.

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/NodeChildContainer.h"

namespace vnl::core {

/// Model thread: counts one queued insertion into `children` (list `list` of `node`) and queues larger storage
/// ahead of it when the list would outgrow its array.
inline void planPrivateListInsert(engine::NodeManager& manager, engine::EngineObjectNode* node, int32 list,
                                  NodeChildContainerBase& children) {
    int64 capacity = 0;
    if (EngineObjectNode** storage = children.planInsert(capacity)) {
        manager.setArguments(node, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, [](void* given) noexcept {
                                 NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(given));
                             }));
    }
}

/// Audio thread: moves `children` into the storage of `record` and leaves the storage given up in the record,
/// which frees it with its batch on the model thread.
inline void adoptPrivateListStorage(ChildStorageArguments& record, NodeChildContainerBase& children) noexcept {
    int64 capacity = record.storageCapacity();
    EngineObjectNode** old = children.adoptStorage(static_cast<EngineObjectNode**>(record.storage()), capacity);
    record.exchange(old, capacity);
}

} // namespace vnl::core
