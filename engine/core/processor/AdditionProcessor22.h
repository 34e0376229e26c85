#pragma once

// The sum of two stereo signals, sample by sample.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// Output = stereo input 0 + stereo input 1; constant when both are.
class AdditionProcessor22 : public FixedPortsProcessor<AdditionProcessor22> {
public:
    /// Ports for a stereo output (output code 0); throws std::invalid_argument for another layout, std::bad_alloc.
    explicit AdditionProcessor22(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit AdditionProcessor22(const ProcessorConstructionRecord& record) : AdditionProcessor22(record.mLayouts) {}

    /// The two summands.
    auto inports() { return std::tie(mFirst, mSecond); }
    /// The sum.
    auto outports() { return std::tie(mOutput); }

    /// Always the adding callback.
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);

    AudioInport mFirst;
    AudioInport mSecond;
    AudioOutport mOutput;
};

} // namespace engine
