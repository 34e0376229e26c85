#pragma once

// Halving the rate through a polyphase half-band filter: the even frames run through the first path, the odd
// frames through the second, and the paths are averaged.

#include "engine/core/processor/HalfratePolyphaseBaseProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Decimating downsampler by two; runs at the higher order, reading n frames for n / 2 output frames.
class PolyphaseDownsamplingProcessor : public HalfratePolyphaseBaseProcessor {
public:
    /// Ports as the plain downsampler; the filter gets the four-stage design of set 1, states cleared. Throws
    /// std::invalid_argument, std::bad_alloc.
    explicit PolyphaseDownsamplingProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit PolyphaseDownsamplingProcessor(const ProcessorConstructionRecord& record)
        : PolyphaseDownsamplingProcessor(record.mLayouts) {}

    /// The two-channel operation for a stereo output, else the one-channel one.
    ProcessCallback getProcessCallback() override;

private:
    void processStereo(ProcessContext& context);
    void processMono(ProcessContext& context);
};

} // namespace engine
