/*
 * Moves lookup-table settings from the atom to its running processors as keyed argument messages.
 * An update builds a complete table first and sends it only on success, so a refused update leaves
 * the processors with the table they hold. The wrap mode travels separately as an ordinal, and
 * changing it rebuilds no table.
 */
#include "engine/slave/model/atoms/LookupTableAtom.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/atoms/LookupTableProcessors.h"

#include <memory>

namespace vnl::common_atoms {

void LookupTableAtom::updateTableOnEngine() {
    LookupTableData table;
    if (!LookupTableData::build(table, *this, requiredColumns())) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Lookup table refused: its rows and cells do not fill ")
                                                        .append(getRowCount())
                                                        .append(" x ")
                                                        .append(getColumnCount())
                                                        .append(" with at least ")
                                                        .append(requiredColumns())
                                                        .append(" columns"));
        return;
    }
    sendArgumentsToNode(LookupTableAtomProcessor::kTableKey, new LookupTableArguments(std::move(table)));
}

void LookupTableAtom::setWrapMode(OutOfBoundsMode* value) {
    // The comparison is by pointer, so setting the same mode again, or null while it is unset,
    // sends nothing.
    if (value == getWrapMode()) {
        return;
    }
    LookupTableAtomBase::setWrapMode(value);
    // The base setter must run first, because wrapModeOrdinal() reads the mode back through
    // getWrapMode().
    sendArgumentsToNode(LookupTableAtomProcessor::kWrapModeKey, engine::Arguments::ofEnum(wrapModeOrdinal()));
}

base::core::int32 LookupTableAtom::requiredColumns() const {
    return 0;
}

base::core::int32 LookupTableAtom::wrapModeOrdinal() const noexcept {
    return getWrapMode() != nullptr ? getWrapMode()->getOrdinal() : 0;
}

} // namespace vnl::common_atoms
