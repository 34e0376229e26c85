#pragma once

// A reference-counted block of non-interleaved float samples, one zero-filled array per channel.
//
// Every channel lives in its own block of the one 32-byte aligned allocation: 64 bytes of zeros, the samples
// (rounded up to a multiple of 8), then 64 more bytes of zeros, so that vector code may run over either edge. The
// rendering tasks fill one per block and hand it to the sample-file writers through a SmartPtr; the memory never
// moves. Up to kMaxChannels channels.

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <cstddef>

namespace engine {

using base::core::uint32;
using base::core::uint64;

/// Non-interleaved float samples shared between a producer and a writer.
class SampleData : public base::core::RefCountable {
public:
    /// Most channels one object holds.
    static constexpr uint32 kMaxChannels = 24;
    /// Zero bytes before each channel's samples, and at least as many after them.
    static constexpr std::size_t kGuardBytes = 64;

    /// Zero-filled storage for `frames` frames of `channelCount` channels. Throws std::invalid_argument for more
    /// than kMaxChannels channels and std::bad_alloc when the memory cannot be had.
    SampleData(uint64 frames, uint32 channelCount);

    /// Bytes of one channel's block: the frames rounded up to 8 samples, plus both guards.
    static std::size_t channelBlockBytes(uint64 frames) noexcept;

    /// Frames per channel.
    uint64 getFrames() const noexcept { return mFrameCount; }
    /// Channels per group.
    uint32 getChannelCount() const noexcept { return mChannelCount; }
    /// The samples of `channel` in `group` (entry group × 2 + channel; there is one group).
    float* getChannel(uint32 channel, uint32 group = 0) const noexcept { return mChannelData[group * 2 + channel]; }
    /// The table of channel pointers.
    float* const* getChannelPointers() const noexcept { return mChannelData; }
    /// The sample of `channel` at `frame`.
    float* getSamples(uint32 channel, uint64 frame) const noexcept { return mChannelData[channel] + frame; }

    /// Zeroes every channel's samples.
    void clear() noexcept;
    /// Zeroes `count` samples from `firstFrame` on in every channel; the range is cut at the frame count.
    void clearRange(uint64 firstFrame, uint64 count) noexcept;

protected:
    /// Frees the storage; called when the last reference goes.
    ~SampleData() override;

private:
    uint64 mFrameCount = 0;
    uint32 mChannelCount = 0;
    uint32 mGroupCount = 1;
    float* mChannelData[kMaxChannels] = {};
    unsigned char* mStorage = nullptr;
};

} // namespace engine
