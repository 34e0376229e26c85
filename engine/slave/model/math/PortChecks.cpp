/*
 * Derives block lengths and input channel counts from a construction record, so that a processor
 * can refuse a layout before it handles audio. Both checks pass the output's own channel count as
 * the fallback, so an input the layout does not list satisfies them without throwing.
 */
#include "engine/slave/model/math/PortChecks.h"

#include "engine/core/core/InternalBlockSize.h"

#include <stdexcept>
#include <string>

namespace vnl::common_atoms {

int32 blockFrames(const engine::ProcessorConstructionRecord& record) noexcept {
    // The shift is an exponent of two: a block of 64 with a shift of 2 gives 256 frames.
    return engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift;
}

int32 inputChannels(const engine::ProcessorConstructionRecord& record, int64 index, int32 fallback,
                    const char* processor) {
    return index < record.mLayouts.mInputs.count() ? checkedAudioChannels(record.mLayouts.mInputs, index, processor)
                                                    : fallback;
}

int32 fullOrMonoInputChannels(const engine::ProcessorConstructionRecord& record, int64 index, int32 channels,
                              const char* processor) {
    const int32 count = inputChannels(record, index, channels, processor);
    // For a four-channel output, 4 and 1 pass while 2 throws.
    if (count != channels && count != 1) {
        throw std::invalid_argument(std::string(processor) + ": input " + std::to_string(index) +
                                    " has neither the output's channel count nor one channel");
    }
    return count;
}

void checkMatchingInput(const engine::ProcessorConstructionRecord& record, int64 index, int32 channels,
                        const char* processor) {
    if (inputChannels(record, index, channels, processor) != channels) {
        throw std::invalid_argument(std::string(processor) + ": input " + std::to_string(index) +
                                    " and output channel counts differ");
    }
}

} // namespace vnl::common_atoms
