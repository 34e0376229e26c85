#pragma once

// The engine class of "indexed_value_atom": a choice among the items of its value type. The model keeps the item
// id; the node works with the item's index and outputs ids.

#include "engine/core/core/Arguments.h"
#include "schema/vantel_core/IndexedValueAtomBase.h"

#include <vector>

namespace vnl::core {

class IndexedValueType;

/// The record of key 20: entries {int32 item count, pointer to the item ids, int32 index of the current id}. The
/// node swaps the id list it holds for the one carried, so the record frees the old list on the model thread when
/// its batch comes back.
class ItemIdsArguments final : public engine::Arguments {
public:
    /// A record carrying `ids` (owned) and `index`.
    ItemIdsArguments(std::vector<int32>* ids, int32 index);
    /// Frees the list held (what it brought when never applied, the node's old list otherwise).
    ~ItemIdsArguments() override;
    /// Audio thread: hands `held` to the record and returns the list it carried.
    std::vector<int32>* exchange(std::vector<int32>* held) noexcept;
    /// The atom's index when the record was made (the third entry, after the list's size and the list).
    int32 currentIndex() const noexcept { return intAt(2); }

private:
    std::vector<int32>* mIds;
};

/// "indexed_value_atom".
class IndexedValueAtom : public IndexedValueAtomBase {
public:
    /// An IndexedValueAtomNode.
    EngineObjectNode* createNode() override;
    /// 0 and 1 carry an item index: the item's id is published (and for 1 stored); then the value atom's messages.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Stores the item id, then posts key 2 {index of the id, -1 when absent; preset flag}.
    void setValue(int32 value) override;
    /// Posts key 20 with the value type's item ids and the index of the current id.
    void invalidateValueType() override;
    /// True.
    bool usesProcessors() override;
    /// The creator of the voice processor AbstractIntegerValueAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// The value type, or null.
    IndexedValueType* indexedValueType() const;
    /// The index of the current id among the items, -1 when absent.
    int32 currentIndex() const;
};

} // namespace vnl::core
