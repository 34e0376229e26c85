#pragma once

// The engine classes of the continuous, discrete and indexed lookup-table atoms.

#include "schema/vantel_common_atoms/ContinuousLookupTableAtomBase.h"
#include "schema/vantel_common_atoms/DiscreteLookupTableAtomBase.h"
#include "schema/vantel_common_atoms/IndexedLookupTableAtomBase.h"
#include "schema/vantel_common_atoms/LookupTableCellBase.h"
#include "schema/vantel_common_atoms/LookupTableRowBase.h"

namespace vnl::common_atoms {

/// "continuous_lookup_table_atom": runs a ContinuousLookupTableAtomProcessor.
class ContinuousLookupTableAtom : public ContinuousLookupTableAtomBase {
public:
    /// The ContinuousLookupTableAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "discrete_lookup_table_atom": runs a DiscreteLookupTableAtomProcessor.
class DiscreteLookupTableAtom : public DiscreteLookupTableAtomBase {
public:
    /// The DiscreteLookupTableAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "indexed_lookup_table_atom": runs an IndexedLookupTableAtomProcessor.
class IndexedLookupTableAtom : public IndexedLookupTableAtomBase {
public:
    /// The IndexedLookupTableAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// One column per output port: each output reads its own column.
    base::core::int32 requiredColumns() const override;
};

} // namespace vnl::common_atoms
