/*
 * Converts between item positions and item ids by scanning the value type's items. Ids need not be
 * unique for this to work: with ids {10, 20, 20}, looking up 20 gives index 1.
 */
#include "engine/slave/model/parameter/IndexedValueType.h"

#include "schema/vantel_core/IndexedValueItemBase.h"

namespace vnl::core {

int32 IndexedValueType::indexOfItemId(int32 id) const {
    for (int32 i = 0; i < getItemsCount(); ++i) {
        const IndexedValueItem* item = getItem(i);
        if (item != nullptr && item->getId() == id) {
            return i;
        }
    }
    return -1;
}

// On failure `id` is left untouched, so the caller must check the result.
bool IndexedValueType::itemIdAt(int32 index, int32& id) const {
    if (index < 0 || index >= getItemsCount() || getItem(index) == nullptr) {
        return false;
    }
    id = getItem(index)->getId();
    return true;
}

std::vector<int32> IndexedValueType::itemIds() const {
    std::vector<int32> ids;
    ids.reserve(static_cast<size_t>(getItemsCount()));
    for (int32 i = 0; i < getItemsCount(); ++i) {
        const IndexedValueItem* item = getItem(i);
        // A null item still takes a slot, with id 0, so that positions in the copy match item
        // indexes.
        ids.push_back(item == nullptr ? 0 : item->getId());
    }
    return ids;
}

} // namespace vnl::core
