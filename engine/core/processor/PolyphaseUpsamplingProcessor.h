#pragma once

// Doubling the rate through a polyphase half-band filter: each path of the filter yields one of the two output
// frames of an input frame.

#include "engine/core/processor/HalfratePolyphaseBaseProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Interpolating upsampler by two; runs at the higher order, reading n / 2 frames for n output frames.
class PolyphaseUpsamplingProcessor : public HalfratePolyphaseBaseProcessor {
public:
    /// Ports as the plain upsampler; the filter gets the two-stage design of set 1, states cleared. Throws
    /// std::invalid_argument, std::bad_alloc.
    explicit PolyphaseUpsamplingProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit PolyphaseUpsamplingProcessor(const ProcessorConstructionRecord& record)
        : PolyphaseUpsamplingProcessor(record.mLayouts) {}

    /// The two-channel operation for a stereo output, else the one-channel one.
    ProcessCallback getProcessCallback() override;

private:
    void processStereo(ProcessContext& context);
    void processMono(ProcessContext& context);
};

} // namespace engine
