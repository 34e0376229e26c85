#pragma once

// Publishes a boolean value that the model thread sets through arguments as a bool event stream.
//
// After publishing a value the processor bypasses itself, so it costs nothing until the next value arrives; its
// output keeps the last value, stamped as carried over, meanwhile.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

using base::core::uint8;

/// A bool value from the model as a discrete parameter (code 25) on output 0.
class BoolAttributeProcessor : public FixedPortsProcessor<BoolAttributeProcessor> {
public:
    /// The argument key of a new value (a bool).
    static constexpr int32 kValueKey = 1;

    /// The output holding {time 0, false}; throws std::bad_alloc.
    BoolAttributeProcessor();
    /// As above; the layouts are not consulted.
    explicit BoolAttributeProcessor(const ProcessorConstructionRecord&) : BoolAttributeProcessor() {}

    /// No inputs.
    auto inports() { return std::tuple<>(); }
    /// The value.
    auto outports() { return std::tie(mOutput); }

    /// Key kValueKey: stores the value to publish in the next block and ends the bypass; other keys are ignored.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Stores `value` to publish in the next block and ends the bypass.
    void setValue(bool value) noexcept;
    /// Always the publishing callback (bypassing hides it while nothing is pending).
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);

    DiscreteParameterOutport mOutput;
    uint8 mPendingValue = 0;
    uint8 mHasPending = 0;
};

} // namespace engine
