#pragma once

// Lookup tables: the value table a lookup-table atom builds from its rows and cells, and the processors that hold
// it. The indexed processor outputs, per column, the value of the row its integer input selects; the continuous
// and discrete kinds hold the table without per-block work.
//
// Notes
// - A table is built on the model thread and handed over whole in one argument record, counted and shared by the
//   processors of every voice: each takes a reference to the new table and leaves the one it held in the record,
//   so every voice plays the newest table, none sees a partly built one, and old tables are freed where the record
//   is (the model thread).
// - A table is valid only when the model lists hold every row and cell its counts claim, it is not empty and it has
//   a column for every output of the indexed atom; an invalid table is refused where it is built (see
//   LookupTableData::build), so the processors keep what they had. Lookups outside the table's columns give 0.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

class LookupTableAtom;

/// What a row outside the table reads.
enum class LookupOutOfBounds : int32 {
    kClip = 0, ///< the nearest row
    kWrap = 1, ///< the row modulo the row count
    kZero = 2, ///< 0.0
};

/// A rows × columns table of doubles, row-major.
struct LookupTableData {
    /// The number of rows.
    uint32 mRows = 0;
    /// The number of columns.
    uint32 mColumns = 0;
    /// mRows × mColumns values; value (r, c) at r × mColumns + c.
    engine::DoubleArray mValues;

    /// Fills `table` from `atom`'s "row_count", "column_count" and "row_data"; false, leaving `table` empty, when
    /// the counts are below 1, the columns fewer than `minimumColumns`, or the lists hold fewer rows or cells than
    /// they claim. Throws std::bad_alloc.
    static bool build(LookupTableData& table, const LookupTableAtom& atom, int32 minimumColumns = 0);
    /// The value at (`row`, `column`) with `mode` applied to the row; 0 for an empty table or a column outside it.
    double lookup(int32 row, int32 column, LookupOutOfBounds mode) const noexcept;
};

/// A table shared by the processors of an atom's voices; never changed once handed over.
class SharedLookupTable final : public base::core::Object {
public:
    /// Takes `data` over.
    explicit SharedLookupTable(LookupTableData&& data) noexcept : mData(std::move(data)) {}
    /// The table.
    const LookupTableData& data() const noexcept { return mData; }

private:
    LookupTableData mData;
};

/// The record of a new table (argument key 0): holds it for the processors of every voice and keeps the tables
/// they held until it is freed.
class LookupTableArguments final : public engine::Arguments {
public:
    /// A record carrying `table` (taken over), with room for the tables of every voice. Throws std::bad_alloc.
    explicit LookupTableArguments(LookupTableData&& table);
    /// The table carried.
    const LookupTableData& table() const noexcept { return mTable->data(); }
    /// Gives `held` the new table and keeps the one it held (audio thread; allocates nothing). Without room left,
    /// `held` stays as it is.
    void handOver(base::core::SmartPtr<SharedLookupTable>& held) noexcept;
    /// The distinct tables taken from processors so far.
    std::size_t keptCount() const noexcept { return mKept.size(); }

private:
    base::core::SmartPtr<SharedLookupTable> mTable;
    std::vector<base::core::SmartPtr<SharedLookupTable>> mKept;
};

/// The base of the lookup-table processors: owns the table and the out-of-bounds mode.
class LookupTableAtomProcessor : public LayoutPortsProcessor {
public:
    /// Argument key of a new table (a LookupTableArguments record).
    static constexpr int32 kTableKey = 0;
    /// Argument key of the out-of-bounds mode (0x40000000 + the member id of "wrap_mode").
    static constexpr int32 kWrapModeKey = 0x400002EB;

    /// Key 0 takes the record's table (the one held goes into the record to be freed with it); key
    /// 0x400002EB sets the mode (unknown ordinals read as clip); other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The value at (`row`, `column`) by the current mode.
    double lookup(int32 row, int32 column) const noexcept { return table().lookup(row, column, mMode); }
    /// The table (empty before the first).
    const LookupTableData& table() const noexcept;
    /// The out-of-bounds mode.
    LookupOutOfBounds mode() const noexcept { return mMode; }

protected:
    /// Ports from `record`; the table and the mode from its atom (an empty table and clip without one). Throws.
    explicit LookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 minimumColumns = 0);

    base::core::SmartPtr<SharedLookupTable> mTable;
    LookupOutOfBounds mMode = LookupOutOfBounds::kClip;
};

/// Holds a table; no per-block work.
class ContinuousLookupTableAtomProcessor : public LookupTableAtomProcessor {
public:
    /// As the base.
    explicit ContinuousLookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record)
        : LookupTableAtomProcessor(record) {}
};

/// Holds a table; no per-block work.
class DiscreteLookupTableAtomProcessor : public LookupTableAtomProcessor {
public:
    /// As the base.
    explicit DiscreteLookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record)
        : LookupTableAtomProcessor(record) {}
};

/// Output i = the constant value (row of input 0's last event, column i).
class IndexedLookupTableAtomProcessor : public LookupTableAtomProcessor {
public:
    /// As the base; input 0 an event port, every output audio. Throws.
    explicit IndexedLookupTableAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The lookup routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

} // namespace vnl::common_atoms
