/*
 * Builds value tables from the atom's rows and cells, shares them between processors by counted
 * reference, and reads them per block. A processor builds its first table in its constructor;
 * later ones arrive through setArguments, which swaps the reference and leaves the old table in
 * the argument record. The indexed processor then reads one row per block and writes one column to
 * each output.
 */
#include "engine/slave/model/atoms/LookupTableProcessors.h"

#include "engine/slave/model/atoms/LookupTableAtoms.h"
#include "engine/slave/model/device/ModuleVoiceState.h"

namespace vnl::common_atoms {

bool LookupTableData::build(LookupTableData& table, const LookupTableAtom& atom, int32 minimumColumns) {
    // Clearing first means that a refusal leaves the caller an empty table, even if it passed in a
    // filled one.
    table = LookupTableData{};
    const int32 rows = atom.getRowCount();
    const int32 columns = atom.getColumnCount();
    if (rows < 1 || columns < 1 || columns < minimumColumns || atom.getRowDataCount() < rows) {
        return false;
    }
    // All rows are checked before anything is allocated, so the copy loop below can use each row
    // without a null test.
    for (int32 r = 0; r < rows; ++r) {
        const LookupTableRow* row = atom.getRowData(r);
        if (row == nullptr || row->getCellsCount() < columns) {
            return false;
        }
    }
    table.mValues.allocate(static_cast<uint32>(rows * columns));
    for (int32 r = 0; r < rows; ++r) {
        const LookupTableRow* row = atom.getRowData(r);
        for (int32 c = 0; c < columns; ++c) {
            const LookupTableCell* cell = row->getCell(c);
            // A null cell becomes 0.0, whereas a null row refuses the whole table.
            table.mValues[static_cast<uint32>(r * columns + c)] = cell != nullptr ? cell->getValue() : 0.0;
        }
    }
    // The counts are set last: lookup() treats mRows == 0 as empty, so they must not be non-zero
    // before the values are in place.
    table.mRows = static_cast<uint32>(rows);
    table.mColumns = static_cast<uint32>(columns);
    return true;
}

double LookupTableData::lookup(int32 row, int32 column, LookupOutOfBounds mode) const noexcept {
    if (mRows == 0 || column < 0 || static_cast<uint32>(column) >= mColumns) {
        return 0.0;
    }
    const auto rows = static_cast<int64>(mRows);
    int64 r = row;
    switch (mode) {
    case LookupOutOfBounds::kWrap:
        // The % operator keeps the sign of a negative row, hence the added row count. With 4 rows,
        // -1 gives -1, then 3, and stays 3; row 5 gives 1, then 5, then 1.
        r = ((r % rows) + rows) % rows;
        break;
    case LookupOutOfBounds::kZero:
        if (r < 0 || r >= rows) {
            return 0.0;
        }
        break;
    case LookupOutOfBounds::kClip:
    default:
        // With 4 rows, -2 reads row 0 and 9 reads row 3.
        r = r < 0 ? 0 : (r >= rows ? rows - 1 : r);
        break;
    }
    return mValues[static_cast<uint32>(r * static_cast<int64>(mColumns) + column)];
}

LookupTableArguments::LookupTableArguments(LookupTableData&& table)
    : mTable(new SharedLookupTable(std::move(table))) {
    pushPointer(mTable.get());
    // Reserving one slot per possible voice here lets handOver() append on the audio thread
    // without allocating.
    mKept.reserve(vnl::core::ModuleVoiceState::kMaxVoices);
}

void LookupTableArguments::handOver(base::core::SmartPtr<SharedLookupTable>& held) noexcept {
    if (held == mTable) {
        return;
    }
    // The voices of one atom mostly hold one table: it is kept once, and a reference that goes is never the last.
    if (held != nullptr && (mKept.empty() || mKept.back() != held)) {
        // A push_back at full capacity would reallocate, so the processor keeps its current table
        // instead.
        if (mKept.size() == mKept.capacity()) {
            return;
        }
        // Moving the reference, rather than dropping it, keeps the old table alive until this
        // record is destroyed.
        mKept.push_back(std::move(held));
    }
    held = mTable;
}

namespace {

const LookupTableData kEmptyTable{};

// Ordinals other than 1 and 2, negative ones included, fall back to clip.
LookupOutOfBounds modeOfOrdinal(int64 ordinal) noexcept {
    return ordinal == 1 ? LookupOutOfBounds::kWrap : (ordinal == 2 ? LookupOutOfBounds::kZero : LookupOutOfBounds::kClip);
}

} // namespace

LookupTableAtomProcessor::LookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                   int32 minimumColumns)
    : LayoutPortsProcessor(record) {
    if (const LookupTableAtom* atom = atomOf<LookupTableAtom>(record)) {
        LookupTableData table;
        // After a refusal mTable stays null, and table() answers with the shared empty table,
        // whose lookups give 0.
        if (LookupTableData::build(table, *atom, minimumColumns)) {
            mTable = new SharedLookupTable(std::move(table));
        }
        mMode = modeOfOrdinal(atom->wrapModeOrdinal());
    }
}

const LookupTableData& LookupTableAtomProcessor::table() const noexcept {
    return mTable != nullptr ? mTable->data() : kEmptyTable;
}

void LookupTableAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr) {
        return;
    }
    if (key == kTableKey) {
        // A record of another type under this key fails the cast and is ignored.
        if (auto* record = dynamic_cast<LookupTableArguments*>(arguments)) {
            record->handOver(mTable);
        }
    } else if (key == kWrapModeKey && arguments->count() > 0) {
        mMode = modeOfOrdinal(arguments->int64At(0));
    }
}

IndexedLookupTableAtomProcessor::IndexedLookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LookupTableAtomProcessor(record, static_cast<int32>(record.mLayouts.mOutputs.count())) {
    checkEventCode(record.mLayouts.mInputs, 0, "IndexedLookupTableAtomProcessor");
    for (int64 i = 0; i < record.mLayouts.mOutputs.count(); ++i) {
        checkedAudioChannels(record.mLayouts.mOutputs, i, "IndexedLookupTableAtomProcessor");
    }
}

engine::ProcessCallback IndexedLookupTableAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IndexedLookupTableAtomProcessor::process>(this);
}

void IndexedLookupTableAtomProcessor::process(engine::ProcessContext&) {
    const int32 row = lastIntValue(eventInput(0), 0);
    for (uint32 i = 0; i < outportCount(); ++i) {
        // Each output is constant for the block. Should the table have fewer columns than there
        // are outputs, the extra outputs get 0.
        writeConstant(audioOutput(i), static_cast<float>(lookup(row, static_cast<int32>(i))));
    }
}

} // namespace vnl::common_atoms
