#pragma once

// Doubling the rate by holding each frame for two output frames.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// Writes every input frame twice in a row; runs at the higher order, reading n / 2 frames for n output frames.
class UpsamplingProcessor : public FixedPortsProcessor<UpsamplingProcessor> {
public:
    /// Ports of the channel count of the first input and output codes (32-bit audio); the outport holds the
    /// running block size shifted by the layouts' oversampling shift. Throws std::invalid_argument, std::bad_alloc.
    explicit UpsamplingProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit UpsamplingProcessor(const ProcessorConstructionRecord& record) : UpsamplingProcessor(record.mLayouts) {}

    /// The signal at the lower rate.
    auto inports() { return std::tie(mInput); }
    /// The signal at the higher rate.
    auto outports() { return std::tie(mOutput); }

    /// Always the holding callback.
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);

    AudioInport mInput;
    AudioOutport mOutput;
    /// The rate factor.
    int32 mFactor = 2;
};

} // namespace engine
