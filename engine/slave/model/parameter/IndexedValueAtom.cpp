/*
 * Translates between the item ids stored in the model and the item indexes used by the node.
 * Values set in the model are stored as ids and posted as indexes, while node messages arrive as
 * indexes and are turned back into ids before they are published or stored. A changed item list
 * travels to the node in an ItemIdsArguments record, which also brings the replaced list back to
 * be freed.
 */
#include "engine/slave/model/parameter/IndexedValueAtom.h"

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/parameter/IndexedValueAtomNode.h"
#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"

#include <memory>

namespace vnl::core {

ItemIdsArguments::ItemIdsArguments(std::vector<int32>* ids, int32 index) : mIds(ids) {
    // The size is taken here, while the list still belongs to this record; a null list counts as 0
    // items.
    pushInt(ids == nullptr ? 0 : static_cast<int32>(ids->size()));
    pushPointer(ids);
    pushInt(index);
}

ItemIdsArguments::~ItemIdsArguments() {
    delete mIds;
}

// Swaps pointers without allocating or freeing, so exactly one side owns each list afterwards.
// Whatever is passed as `held` is what the destructor deletes.
std::vector<int32>* ItemIdsArguments::exchange(std::vector<int32>* held) noexcept {
    std::vector<int32>* carried = mIds;
    mIds = held;
    return carried;
}

EngineObjectNode* IndexedValueAtom::createNode() {
    return new IndexedValueAtomNode(this);
}

void IndexedValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    const auto* message = dynamic_cast<const ValueAtomMessage*>(payload);
    if (message != nullptr &&
        (id == ValueAtomNode::kAutomationValueMessage || id == ValueAtomNode::kEngineValueMessage)) {
        int32 itemId = 0;
        const IndexedValueType* type = indexedValueType();
        // The item list may have changed since the node sent its index, so the lookup can fail.
        // With ids {10, 20}, index 1 gives 20 and index 2 is dropped.
        if (type == nullptr || !type->itemIdAt(static_cast<int32>(message->mValue), itemId)) {
            return; // an index the items no longer hold names nothing
        }
        if (id == ValueAtomNode::kAutomationValueMessage) {
            setValueFromAutomationPlayback(itemId);
        } else {
            setDocumentValueFromEngine(itemId, mappingOf(message));
            // Calls the base setter, since this class's own setValue would post the value back to
            // the node it came from.
            IndexedValueAtomBase::setValue(itemId);
        }
        return;
    }
    IndexedValueAtomBase::receiveNodeMessage(id, payload);
}

void IndexedValueAtom::setValue(int32 value) {
    IndexedValueAtomBase::setValue(value);
    // Must follow the base setter: currentIndex() looks up the stored value, so an earlier call
    // would post the index of the old id.
    const int32 index = currentIndex();
    sendArgumentsToNode(IntegerValueMessage::kKey, IntegerValueMessage{index, assigningPreset()}.pack());
}

void IndexedValueAtom::invalidateValueType() {
    const IndexedValueType* type = indexedValueType();
    // The node gets its own copy of the ids, so the audio thread never reads the model's item
    // list. Without a value type the copy is empty.
    auto ids = std::make_unique<std::vector<int32>>(type == nullptr ? std::vector<int32>() : type->itemIds());
    sendArgumentsToNode(ValueAtomNode::kItemsKey, new ItemIdsArguments(ids.release(), currentIndex()));
}

const engine::ProcessorCreatorSingletonBase* IndexedValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AbstractIntegerValueAtomProcessor>::instance();
}

bool IndexedValueAtom::usesProcessors() {
    return true;
}

IndexedValueType* IndexedValueAtom::indexedValueType() const {
    return dynamic_cast<IndexedValueType*>(getValueType());
}

int32 IndexedValueAtom::currentIndex() const {
    const IndexedValueType* type = indexedValueType();
    // Both a missing value type and an id not among the items give -1.
    return type == nullptr ? -1 : type->indexOfItemId(getValue());
}

} // namespace vnl::core
