/*
 * Implements a power-of-two ring whose positions are uint32 values masked on access, so wrapping
 * needs no branch. The constructor fixes the mask and clears the storage; write() then appends
 * from mWritePosition, and reset() forgets the history without moving that position. Both end
 * their stores with mirror(), since either may have changed the first floats.
 */
#include "engine/slave/model/atoms/SharedAudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace vnl::common_atoms {

int32 SharedAudioBuffer::sizeFor(double framesPerSecond, double seconds, int32 channels) noexcept {
    const double floats = framesPerSecond * seconds * static_cast<double>(channels);
    // !(x > 0) also catches NaN.
    const double wanted = !(floats > 0.0) ? 0.0 : std::min(std::trunc(floats), static_cast<double>(kMaxSize));
    const auto needed = static_cast<int32>(wanted) + 32;
    int32 size = 1;
    // For 48000 frames per second, 1 second and 2 channels, needed is 96032 and the ring gets
    // 131072 floats. At the limit needed exceeds kMaxSize, and the second test stops the doubling
    // at 2^26.
    while (size < needed && size < kMaxSize) {
        size <<= 1;
    }
    return size;
}

SharedAudioBuffer::SharedAudioBuffer(double framesPerSecond, double seconds, int32 channels)
    : mMask(static_cast<uint32>(sizeFor(framesPerSecond, seconds, channels) - 1)),
      mChannels(channels == 2 ? 2 : 1) {
    mData.allocate(mMask + 1 + kMirrorFloats);
    std::fill(mData.data(), mData.data() + mMask + 1 + kMirrorFloats, 0.0f);
}

void SharedAudioBuffer::write(const engine::AudioBuffer& input, int32 count) noexcept {
    const int32 channels = std::max(input.channels(), 1);
    const float* samples = input.samples();
    float* ring = mData.data();
    uint32 position = static_cast<uint32>(mWritePosition);
    if (input.isConstant()) {
        for (int32 i = 0; i < count; ++i) {
            ring[(position + static_cast<uint32>(i)) & mMask] = samples[i % channels];
        }
    } else {
        count = std::min(count, input.maxFrames() * channels);
        for (int32 i = 0; i < count; ++i) {
            ring[(position + static_cast<uint32>(i)) & mMask] = samples[i];
        }
    }
    // A negative count has stored nothing; raising it to 0 keeps the position and the filled
    // length from moving backwards.
    count = std::max(count, 0);
    mirror();
    position += static_cast<uint32>(count);
    mWritePosition = static_cast<int32>(position & mMask);
    mFilled = static_cast<int32>(std::min<int64_t>(int64_t{mFilled} + count, size()));
}

void SharedAudioBuffer::reset(int32 count) noexcept {
    mFilled = 0;
    count = std::clamp(count, 0, size());
    for (int32 offset = 0; offset < count; ++offset) {
        // The unsigned difference wraps modulo 2^32, a multiple of the ring size: with size 64,
        // position 2 and count 4, the slots cleared are 62, 63, 0 and 1.
        mData[(static_cast<uint32>(mWritePosition) - static_cast<uint32>(count) + static_cast<uint32>(offset)) &
              mMask] = 0.0f;
    }
    mirror();
}

void SharedAudioBuffer::mirror() noexcept {
    float* ring = mData.data();
    for (int32 k = 0; k < kMirrorFloats; ++k) {
        ring[mMask + 1 + static_cast<uint32>(k)] = ring[static_cast<uint32>(k) & mMask];
    }
}

} // namespace vnl::common_atoms
