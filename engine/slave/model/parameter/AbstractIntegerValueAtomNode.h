#pragma once

// The node of integer and indexed parameters: an event stream of integer parameter events (code 24) in the
// output space (the value itself, or the item id of an indexed parameter), written only on change.
//
// Notes
// - The node works with T = int32 in index space: the integer itself, or the index among the items. Every copy of
//   an int32 attribute stays int32.

#include "engine/slave/model/parameter/EventValueAtomNode.h"

namespace vnl::core {

/// The base of IntegerValueAtomNode and IndexedValueAtomNode.
class alignas(64) AbstractIntegerValueAtomNode : public EventValueAtomNode<int32> {
public:
    /// lastOutput before anything was written.
    static constexpr int32 kNone = static_cast<int32>(0x80000000u);

    /// Key 2 {int32, preset flag}; then the common keys.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    AutomationLaneChain* createLaneChain() override;
    /// v = min + floor((max − min + 1) · x) in single precision, kept in [min, max].
    void setFromNormalized(double x, EngineObjectNode* source, int32 time) override;
    /// Queues clamp(current + steps) within the range and the bounds `low` and `high` (normalized).
    void step(int32 steps, double low, double high, EngineObjectNode* source, int32 time) override;
    /// (v − min) / (max − min) in [0, 1]; 0 when max = min.
    double normalize(int32 value) const override;

    /// The output value of index `index`.
    virtual int32 outputValueForIndex(int32 index) const noexcept = 0;
    /// The index of output value `value`, always within [0, max].
    virtual int32 indexForOutputValue(int32 value) const noexcept = 0;

    /// The plain routine: the value or the block's events, written on change; idle once nothing changes.
    void process(engine::ProcessContext& context) noexcept;
    /// The routine with monophonic mappings: floor(sum + value + 0.5) within the range, per frame.
    void processModulated(engine::ProcessContext& context) noexcept;
    /// The modulated routine, then the voice processors.
    void processPolyphonic(engine::ProcessContext& context) noexcept;
    /// `value` within [min, max].
    int32 clampToRange(base::core::int64 value) const noexcept;
    int32 min() const noexcept { return mMin; }
    int32 max() const noexcept { return mMax; }

protected:
    /// A node of `atom` (model thread); the range and the first value come in initializeValue.
    explicit AbstractIntegerValueAtomNode(ValueAtom* atom, int32 resetValue);

    /// Sets the range, then the value, and writes it as the carried-over output event.
    void initializeValue(int32 min, int32 max, int32 index);
    engine::ProcessCallback routine() override;
    bool outputMustChange() const override;
    ValueAtomUserInputBuffer::List userInputList() const override { return ValueAtomUserInputBuffer::kIntList; }
    void takeLaneValues(const AutomationLaneChain& chain) override;

    int32 mMin = 0;
    int32 mMax = 0;

private:
    /// Writes {time, output value of `index`} unless it repeats the last output of a non-empty output.
    void write(engine::EventTime time, int32 index) noexcept;
    /// The first steps of every routine: the output cut to its last event, the input port read.
    void beginOutputBlock() noexcept;
    /// The last steps of every routine: the block finished and the display written.
    void endOutputBlock() noexcept;
};

} // namespace vnl::core
