#pragma once

// The engine class of "indexed_value_type": the item list an indexed parameter chooses from.

#include "base/core/Types.h"
#include "schema/vantel_core/IndexedValueTypeBase.h"

#include <vector>

namespace vnl::core {

using base::core::int32;

/// "indexed_value_type".
class IndexedValueType : public IndexedValueTypeBase {
public:
    /// The index of the first item whose id is `id`, scanning from 0; -1 when none matches.
    int32 indexOfItemId(int32 id) const;
    /// The id of item `index`; false when there is no such item.
    bool itemIdAt(int32 index, int32& id) const;
    /// The item ids in item order.
    std::vector<int32> itemIds() const;
};

} // namespace vnl::core
