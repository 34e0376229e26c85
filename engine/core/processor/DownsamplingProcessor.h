#pragma once

// Halving the rate by dropping every second frame.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// Output frame i is input frame 2i, unfiltered; runs at the higher order, reading n frames for n / 2 outputs.
class DownsamplingProcessor : public FixedPortsProcessor<DownsamplingProcessor> {
public:
    /// Ports of the channel count of the first input and output codes (32-bit audio); the outport holds the
    /// running block size shifted by the layouts' oversampling shift. Throws std::invalid_argument, std::bad_alloc.
    explicit DownsamplingProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit DownsamplingProcessor(const ProcessorConstructionRecord& record)
        : DownsamplingProcessor(record.mLayouts) {}

    /// The signal at the higher rate.
    auto inports() { return std::tie(mInput); }
    /// The signal at the lower rate.
    auto outports() { return std::tie(mOutput); }

    /// Always the dropping callback.
    ProcessCallback getProcessCallback() override;
    /// The output frame count for `inputFrames` input frames: half of it, rounded up.
    virtual int32 outputFrames(int32 inputFrames) const;

private:
    void process(ProcessContext& context);

    AudioInport mInput;
    AudioOutport mOutput;
    /// The rate factor.
    int32 mFactor = 2;
};

} // namespace engine
