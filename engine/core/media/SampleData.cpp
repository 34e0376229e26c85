#include "engine/core/media/SampleData.h"

#include "platform/signal-kit/AlignedMemory.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

/// Largest channel block in bytes whose kMaxChannels copies still fit in a size_t.
constexpr std::size_t kMaxBlockBytes = std::numeric_limits<std::size_t>::max() / SampleData::kMaxChannels;
/// Largest frame count whose channel block, rounded and guarded, stays within kMaxBlockBytes.
constexpr uint64 kMaxFrames = (kMaxBlockBytes - 2 * SampleData::kGuardBytes) / sizeof(float) - 8;

} // namespace

std::size_t SampleData::channelBlockBytes(uint64 frames) noexcept {
    return static_cast<std::size_t>((frames + 7) / 8 * 8) * sizeof(float) + 2 * kGuardBytes;
}

SampleData::SampleData(uint64 frames, uint32 channelCount) : mFrameCount(frames), mChannelCount(channelCount) {
    // The pointer table has a fixed size: more channels would write past it.
    if (channelCount > kMaxChannels) {
        throw std::invalid_argument("sample data holds at most 24 channels");
    }
    if (frames > kMaxFrames) {
        throw std::bad_array_new_length();
    }
    const std::size_t block = channelBlockBytes(frames);
    mStorage = signalkit::allocateBytes(block * channelCount);
    for (uint32 c = 0; c < channelCount; ++c) {
        mChannelData[c] = reinterpret_cast<float*>(mStorage + block * c + kGuardBytes);
    }
}

SampleData::~SampleData() {
    signalkit::freeAligned(mStorage);
    mStorage = nullptr;
    std::fill(std::begin(mChannelData), std::end(mChannelData), nullptr);
    mFrameCount = 0;
    mChannelCount = 0;
}

void SampleData::clear() noexcept {
    clearRange(0, mFrameCount);
}

void SampleData::clearRange(uint64 firstFrame, uint64 count) noexcept {
    if (firstFrame >= mFrameCount) {
        return;
    }
    count = std::min(count, mFrameCount - firstFrame);
    for (uint32 g = 0; g < mGroupCount; ++g) {
        for (uint32 c = 0; c < mChannelCount; ++c) {
            float* samples = mChannelData[g * 2 + c] + firstFrame;
            std::fill(samples, samples + count, 0.0f);
        }
    }
}

} // namespace engine
