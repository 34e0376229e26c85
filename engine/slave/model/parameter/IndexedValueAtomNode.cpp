/*
 * Holds the node's private id list and maps indexes to ids for the output and ids to indexes for
 * input. The list is filled from the value type at initialization and later replaced by pointer
 * exchange through key 20, which also updates the upper bound and reapplies the current index. The
 * node always owns one list, possibly empty, so the lookups need no null check.
 */
#include "engine/slave/model/parameter/IndexedValueAtomNode.h"

#include "engine/slave/model/parameter/IndexedValueAtom.h"
#include "engine/slave/model/parameter/IndexedValueType.h"

namespace vnl::core {

IndexedValueAtomNode::IndexedValueAtomNode(IndexedValueAtom* atom)
    : AbstractIntegerValueAtomNode(atom, 0), mItemIds(new std::vector<int32>()) {}

IndexedValueAtomNode::~IndexedValueAtomNode() {
    delete mItemIds;
}

void IndexedValueAtomNode::initialize() {
    AbstractIntegerValueAtomNode::initialize();
    auto* atom = static_cast<IndexedValueAtom*>(valueAtom());
    if (const IndexedValueType* type = atom->indexedValueType()) {
        *mItemIds = type->itemIds();
    }
    // An empty list gives the range 0 to 0 instead of an upper bound of -1; three items give 0 to
    // 2.
    const auto count = static_cast<int32>(mItemIds->size());
    initializeValue(0, count < 1 ? 0 : count - 1, atom->currentIndex());
}

void IndexedValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kItemsKey && arguments != nullptr) {
        auto* record = dynamic_cast<ItemIdsArguments*>(arguments);
        if (record == nullptr) {
            return; // only the atom's own record says who frees the lists
        }
        std::vector<int32>* carried = record->exchange(mItemIds);
        // The first exchange has already put the node's list into the record, which would delete
        // it. Exchanging null takes it back and leaves the record nothing to free.
        if (carried == nullptr) {
            carried = record->exchange(nullptr); // a record without a list: keep the old one
        }
        mItemIds = carried;
        const auto count = static_cast<int32>(mItemIds->size());
        // The bound changes before the value is set, so the index is judged against the new list:
        // going from five items to three lowers it from 4 to 2.
        mMax = count < 1 ? 0 : count - 1;
        setValue(clampToRange(record->currentIndex()), kEngineOrigin, 0);
        return;
    }
    AbstractIntegerValueAtomNode::setArguments(key, arguments);
}

int32 IndexedValueAtomNode::outputValueForIndex(int32 index) const noexcept {
    // The sign is tested first because a negative index cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= mItemIds->size()) {
        return 0;
    }
    return (*mItemIds)[static_cast<size_t>(index)];
}

// With duplicate ids the lowest index wins, matching IndexedValueType::indexOfItemId.
int32 IndexedValueAtomNode::indexForOutputValue(int32 value) const noexcept {
    for (size_t i = 0; i < mItemIds->size(); ++i) {
        if ((*mItemIds)[i] == value) {
            return static_cast<int32>(i);
        }
    }
    return 0;
}

} // namespace vnl::core
