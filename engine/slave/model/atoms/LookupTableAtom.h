#pragma once

// The engine base of the lookup-table atoms: builds the value table from its rows and cells and hands it to its
// processors when the application asks ("update_table_on_engine"), and forwards "wrap_mode".

#include "schema/vantel_common_atoms/LookupTableAtomBase.h"

namespace vnl::common_atoms {

/// "lookup_table_atom" (abstract).
class LookupTableAtom : public LookupTableAtomBase {
public:
    /// Builds a table and sends it under key 0; a table whose lists hold fewer rows or cells than its counts claim,
    /// or with fewer columns than requiredColumns(), is refused with a log line and nothing is sent.
    void updateTableOnEngine() override;
    /// The fewest columns a table must have for this atom's processors: 0 here.
    virtual base::core::int32 requiredColumns() const;
    /// When changed: stores it and sends its ordinal under key 0x400002EB.
    void setWrapMode(OutOfBoundsMode* value) override;
    /// The ordinal of "wrap_mode" (0, clip, while unset).
    base::core::int32 wrapModeOrdinal() const noexcept;
};

} // namespace vnl::common_atoms
