#pragma once

// Constants in the graph: add or multiply a signal by a constant, and three value sources (audio, bool, int) that
// publish their value once per change and then bypass themselves until the next one, so an unchanged constant
// costs nothing per block.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// Argument key of a constant's new value in every processor here.
inline constexpr int32 kConstantValueKey = 0;

/// A signal through a constant operation (input 0 audio, output 0 audio of the same channel count).
template <typename Derived> class ConstantOperationProcessor : public engine::FixedPortsProcessor<Derived> {
public:
    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// The result.
    auto outports() { return std::tie(mOutput); }
    /// Key 0 (a double) sets the constant; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The constant in use.
    float constant() const noexcept { return mConstant; }

protected:
    /// Ports of the channel count of output code 0; the atom's "constant_value" (or `constant` without one).
    ConstantOperationProcessor(const engine::ProcessorConstructionRecord& record, const char* name);

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    float mConstant = 0.0f;
};

/// Output = input + constant.
class ConstantAddProcessor : public ConstantOperationProcessor<ConstantAddProcessor> {
public:
    /// As the base.
    explicit ConstantAddProcessor(const engine::ProcessorConstructionRecord& record);
    /// The add routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// Output = input × constant.
class ConstantMultiplyProcessor : public ConstantOperationProcessor<ConstantMultiplyProcessor> {
public:
    /// As the base.
    explicit ConstantMultiplyProcessor(const engine::ProcessorConstructionRecord& record);
    /// The multiply routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// A constant audio value on output 0.
class ConstantValueProcessor : public engine::FixedPortsProcessor<ConstantValueProcessor> {
public:
    /// Output of the channel count of output code 0; the atom's "constant_value".
    explicit ConstantValueProcessor(const engine::ProcessorConstructionRecord& record);
    /// No inputs.
    auto inports() { return std::tuple<>(); }
    /// The value.
    auto outports() { return std::tie(mOutput); }
    /// Key 0 (a double) sets the value and wakes the processor.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The publish routine (silent while bypassed).
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioOutport mOutput;
    float mValue = 0.0f;
};

/// A constant discrete parameter (bool: event code 25, int: code 24) on output 0.
template <typename Value> class ConstantParameterProcessor : public engine::FixedPortsProcessor<ConstantParameterProcessor<Value>> {
public:
    /// Events the output holds before it would have to grow.
    static constexpr uint32 kOutputCapacity = 32;

    /// An output for `value`, pending.
    explicit ConstantParameterProcessor(Value value);
    /// No inputs.
    auto inports() { return std::tuple<>(); }
    /// The value.
    auto outports() { return std::tie(mOutput); }
    /// Key 0 sets the value, pending, and wakes the processor; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The publish routine (silent while bypassed).
    engine::ProcessCallback getProcessCallback() override;
    /// The value.
    Value value() const noexcept { return mValue; }

private:
    void process(engine::ProcessContext& context);

    engine::DiscreteParameterOutport mOutput;
    Value mValue;
    bool mPending = true;
};

/// A constant bool parameter.
class ConstantBooleanValueAtomProcessor : public ConstantParameterProcessor<bool> {
public:
    /// The atom's "constant_value" (false without one).
    explicit ConstantBooleanValueAtomProcessor(const engine::ProcessorConstructionRecord& record);
};

/// A constant int parameter.
class ConstantIntegerValueAtomProcessor : public ConstantParameterProcessor<int32> {
public:
    /// The atom's "constant_value" (0 without one).
    explicit ConstantIntegerValueAtomProcessor(const engine::ProcessorConstructionRecord& record);
};

extern template class ConstantParameterProcessor<bool>;
extern template class ConstantParameterProcessor<int32>;

} // namespace vnl::common_atoms
