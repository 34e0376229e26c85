#pragma once

// The node of an indexed parameter: the value is an index among the value type's items, the output carries the
// item's id.
//
// Notes
// - An index outside the items (-1 for an id the items do not hold, any index of an emptied list) outputs id 0;
//   an id the items do not hold (one of a replaced list) converts to index 0. Nothing reads outside the id list.
// - Key 20 replaces the id list: the node takes the list the record carries and leaves its old one in the
//   record, which frees it on the model thread.

#include "engine/slave/model/parameter/AbstractIntegerValueAtomNode.h"

#include <vector>

namespace vnl::core {

class IndexedValueAtom;

/// The node of an IndexedValueAtom.
class IndexedValueAtomNode final : public AbstractIntegerValueAtomNode {
public:
    explicit IndexedValueAtomNode(IndexedValueAtom* atom);
    ~IndexedValueAtomNode() override;

    /// The item ids and the index of the atom's value.
    void initialize() override;
    /// Key 20 {count, ids, index}; then the integer node's keys.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    int32 outputValueForIndex(int32 index) const noexcept override;
    int32 indexForOutputValue(int32 value) const noexcept override;
    /// The item ids.
    const std::vector<int32>& itemIds() const noexcept { return *mItemIds; }

private:
    std::vector<int32>* mItemIds;
};

} // namespace vnl::core
