#pragma once

// Nested chains and chain-selector index parameters as the chain tests build them.

#include "engine/slave/model/chain/ChainSelector.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/ChainSelectorIndexedValueAtomBase.h"
#include "schema/vantel_core/IndexedValueItemBase.h"

namespace vnl::core::test {

/// An active nested chain with a dedicated note input around an empty device chain (no instrument position); the
/// input takes notes of `filterChannel` (-1: all) and gives them `overrideChannel` (-1: their own).
inline SmartPtr<NestedDeviceChain> makeNestedChain(SmartPtr<DeviceChain>& chain, int32 filterChannel = -1,
                                                   int32 overrideChannel = -1) {
    SmartPtr<NestedDeviceChain> nested = make<NestedDeviceChain>();
    chain = make<DeviceChain>();
    chain->setPositionOfFirstInstrument(-1);
    nested->setActive(true);
    nested->setHasDedicatedNoteInput(true);
    nested->setFilterNoteChannel(filterChannel);
    nested->setOverrideNoteChannel(overrideChannel);
    storeFixedTarget(nested->getDeviceChainRelationship(), nested.get(), chain.get());
    return nested;
}

/// The index type of a selector over `chains` chains (item ids 0 .. chains - 1).
inline SmartPtr<IndexedValueType> chainIndexType(int32 chains) {
    SmartPtr<IndexedValueType> type = make<IndexedValueType>();
    for (int32 id = 0; id < chains; ++id) {
        SmartPtr<IndexedValueItem> item = make<IndexedValueItem>();
        item->IndexedValueItemBase::setId(id);
        type->insertItem(item.get(), type->getItemsCount());
    }
    return type;
}

/// A new index parameter of `type`, stored as `selector`'s.
inline SmartPtr<ChainSelectorIndexedValueAtom> storeChainIndex(ChainSelector& selector, IndexedValueType& type) {
    SmartPtr<ChainSelectorIndexedValueAtom> index = make<ChainSelectorIndexedValueAtom>();
    index->getClassDefinition()->getValueTypeDefinition()->storeTarget(index.get(), &type);
    storeFixedTarget(selector.getIndexedValueAtomRelationship(), &selector, index.get());
    return index;
}

} // namespace vnl::core::test
