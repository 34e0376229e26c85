#include "platform/stretch-kit/StretchKit.h"

#include "platform/stretch-kit/RubberBandKitInstance.h"

#include <cmath>
#include <new>

namespace stretchkit {

int32 createStretchKitInstance(std::unique_ptr<StretchKitInstance>& instance, int32 blockSize, int32 channels,
                               float sampleRate, int32 mode, float quality) {
    if (blockSize < 1 || blockSize > 1024 || !(quality > 0.0f)) {
        return kStretchKitBadBlockSize;
    }
    if (!(sampleRate >= 8000.0f && sampleRate <= 384000.0f)) {
        return kStretchKitBadSampleRate;
    }
    if (channels < 1 || channels > 48) {
        return kStretchKitBadChannels;
    }
    if (RubberBandKitInstance::optionsForMode(mode) < 0) {
        return kStretchKitInitFailed;
    }
    try {
        instance = std::make_unique<RubberBandKitInstance>(channels, static_cast<int32>(std::lround(sampleRate)),
                                                           mode);
    } catch (const std::bad_alloc&) {
        return kStretchKitInitFailed;
    }
    return kStretchKitOk;
}

} // namespace stretchkit
