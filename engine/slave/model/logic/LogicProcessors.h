#pragma once

// The processors of the logic atoms over mask signals (all bits set for true, +0.0 for false): the bitwise select
// of one of two signals, and the logical not.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// out = true (all bits set) where the input is ±0.0, else +0.0: a mask turns into its inverse, and any other
/// non-zero value (a NaN included) counts as true.
class NotAtomProcessor final : public engine::FixedPortsProcessor<NotAtomProcessor> {
public:
    /// Ports of the channel count of output code 0; throws.
    explicit NotAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// The output.
    auto outports() { return std::tie(mOutput); }
    /// The not routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

/// out = (input 1 AND condition) OR (input 0 AND NOT condition), bit by bit.
class SelectAtomProcessor final : public engine::FixedPortsProcessor<SelectAtomProcessor> {
public:
    /// Ports of the channel count of output code 0 (every input code must match); throws.
    explicit SelectAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Input 0 (condition clear), input 1 (condition set), the condition.
    auto inports() { return std::tie(mClear, mSet, mCondition); }
    /// The output.
    auto outports() { return std::tie(mOutput); }
    /// The select routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mClear;
    engine::AudioInport mSet;
    engine::AudioInport mCondition;
    engine::AudioOutport mOutput;
};

} // namespace vnl::common_atoms
