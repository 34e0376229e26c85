#include "engine/core/dsp/Delay.h"

#include "base/core/Assert.h"

#include <cstdint>
#include <emmintrin.h>
#include <new>
#include <stdexcept>
#include <utility>

namespace engine {

using base::core::uint64;

void Delay::setTime(int32 time) {
    // Stored first: a time past the buffer still works, as the time modulo the length.
    mTime = time;
    static bool skipAlways = false;
    if (base::core::gAssertionsEnabled && !skipAlways && !(time <= mCbufLen)) {
        const base::core::String condition("time <= _cbufLen");
        const base::core::String message;
        base::core::assertionFailed(condition, message, __FILE__, __LINE__, skipAlways);
        if (skipAlways) {
            base::core::assertionIgnored(condition, message, __FILE__, __LINE__);
        }
    }
}

void Delay::init(int32 maxDelay, int32 channels) {
    if (channels < 1) {
        throw std::invalid_argument("a delay needs at least one channel");
    }
    if (maxDelay > kMaximumLength) {
        throw std::bad_array_new_length();
    }
    int32 length = kMinimumLength;
    while (length < maxDelay) {
        length <<= 1;
    }
    const uint64 floats = uint64(length) * uint64(channels) + kSpareFloats;
    if (floats > UINT32_MAX) {
        throw std::bad_array_new_length();
    }
    // Built aside so that a failed allocation leaves the delay as it was.
    FloatArray buffer;
    buffer.allocate(static_cast<uint32>(floats));
    buffer.clearGroups();
    mBuffer = std::move(buffer);
    mCbufLen = length;
    mChannels = channels;
    mTime = 0;
    mWriteIndex = 0;
    mMuteFrames = 0;
}

void Delay::mirrorStart() noexcept {
    float* buffer = mBuffer.data();
    float* spare = buffer + mCbufLen * mChannels;
    for (int32 i = 0; i < kSpareFloats; ++i) {
        spare[i] = buffer[i];
    }
}

void Delay::processFrame(const float* input, float* output, bool mute) noexcept {
    float* buffer = mBuffer.data();
    const float* delayed = buffer + readIndex() * mChannels;
    float* written = buffer + mWriteIndex * mChannels;
    for (int32 c = 0; c < mChannels; ++c) {
        output[c] = mute ? 0.0f : delayed[c];
        written[c] = input[c];
    }
    if (mWriteIndex * mChannels < kSpareFloats) {
        mirrorStart();
    }
    mWriteIndex = (mWriteIndex + 1) & (mCbufLen - 1);
}

template <int32 kChannels> void Delay::processGroup(const float* input, float* output) noexcept {
    constexpr int32 kFrames = 4 / kChannels;
    float* buffer = mBuffer.data();
    // The read may reach into the spare floats; they mirror the start of the circle.
    _mm_storeu_ps(output, _mm_loadu_ps(buffer + readIndex() * kChannels));
    _mm_store_ps(buffer + mWriteIndex * kChannels, _mm_loadu_ps(input));
    if (mWriteIndex == 0) {
        mirrorStart();
    }
    mWriteIndex = (mWriteIndex + kFrames) & (mCbufLen - 1);
}

template <int32 kChannels>
void Delay::processGrouped(const float* input, int32 inputStride, float* output, int32 frames) noexcept {
    constexpr int32 kFrames = 4 / kChannels;
    int32 frame = 0;
    while (frame < frames) {
        // A constant input holds its frame repeated over the first group, so a group read of it is valid too.
        if ((mWriteIndex & (kFrames - 1)) == 0 && frames - frame >= kFrames) {
            processGroup<kChannels>(input + frame * inputStride, output + frame * kChannels);
            frame += kFrames;
        } else {
            processFrame(input + frame * inputStride, output + frame * kChannels, false);
            ++frame;
        }
    }
}

void Delay::process(const AudioBuffer& input, AudioBuffer& output, int32 frames) noexcept {
    output.setConstant(false);
    if (frames <= 0 || mCbufLen == 0) {
        return;
    }
    const float* in = input.samples();
    const int32 inStride = input.frameStride();
    float* out = output.samples();
    int32 frame = 0;
    for (; frame < frames && mMuteFrames > 0; ++frame, --mMuteFrames) {
        processFrame(in + frame * inStride, out + frame * mChannels, true);
    }
    in += frame * inStride;
    out += frame * mChannels;
    frames -= frame;
    // Groups of frames are read before any of them is written, which matches frame by frame only when the
    // effective delay (a multiple of the length counting as the length) spans a whole group.
    const uint32 mask = static_cast<uint32>(mCbufLen - 1);
    const int32 effectiveTime = static_cast<int32>(((static_cast<uint32>(mTime) - 1) & mask) + 1);
    if (effectiveTime >= 4 && mChannels == 1) {
        processGrouped<1>(in, inStride, out, frames);
    } else if (effectiveTime >= 4 && mChannels == 2) {
        processGrouped<2>(in, inStride, out, frames);
    } else {
        for (int32 i = 0; i < frames; ++i) {
            processFrame(in + i * inStride, out + i * mChannels, false);
        }
    }
}

} // namespace engine
