/*
 * Sets up the two ports and the half-band filter that the rate converters share, sizing the output
 * for its own rate.
 */
#include "engine/core/processor/HalfratePolyphaseBaseProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

// With a running block of 64 frames and a shift of 1, the output holds 128.
HalfratePolyphaseBaseProcessor::HalfratePolyphaseBaseProcessor(const ProcessorPortLayouts& layouts,
                                                               const char* processor, uint32 stages)
    : mInput(firstAudioChannels(layouts.mInputs, processor)),
      mOutput(firstAudioChannels(layouts.mOutputs, processor), runningInternalBlockSize()
                                                                   << layouts.mOversamplingShift) {
    mFilter.reset();
    mFilter.select(stages, 1);
}

} // namespace engine
