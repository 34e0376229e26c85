/*
 * Keeps the newest source frames of two channels in power-of-two rings and serves them by frame
 * number. Each read first calls fillTo, which pulls whole chunks from the TimeStretchReader until
 * the last frame needed is held; frameAt then maps frame numbers to slots. A failed fill gives
 * zeros.
 */
#include "engine/slave/stretch/BufferingTimeStretchReader.h"

#include "engine/core/dsp/SincInterpolator.h"

#include <cstring>

namespace engine {

template <int32 N> BufferingTimeStretchReader<N>::BufferingTimeStretchReader() {
    for (auto& ring : mRings) {
        ring = std::make_unique<float[]>(N); // value-initialised: zeros
    }
}

template <int32 N> bool BufferingTimeStretchReader<N>::fillChunk(TimeStretchReader& reader) noexcept {
    const float* left = nullptr;
    const float* right = nullptr;
    // N is a multiple of the chunk and every fill adds one chunk, so a chunk never wraps.
    const size_t slot = static_cast<size_t>(mFill & (N - 1));
    if (reader.read(kChunkFrames, left, right)) {
        std::memcpy(mRings[0].get() + slot, left, sizeof(float) * kChunkFrames);
        std::memcpy(mRings[1].get() + slot, right, sizeof(float) * kChunkFrames);
    } else if (mSkipsUnloaded) {
        reader.skip(kChunkFrames);
        std::memset(mRings[0].get() + slot, 0, sizeof(float) * kChunkFrames);
        std::memset(mRings[1].get() + slot, 0, sizeof(float) * kChunkFrames);
    } else {
        return false;
    }
    const int64 first = mFill;
    mFill += kChunkFrames;
    // Called after mFill has advanced, so an override already sees the chunk as buffered.
    onChunkAppended(first, kChunkFrames);
    return true;
}

template <int32 N> bool BufferingTimeStretchReader<N>::fillTo(TimeStretchReader& reader, int64 frame) noexcept {
    // Frame 5000 from an empty ring takes three chunks, leaving 6144 buffered.
    while (mFill <= frame) {
        if (!fillChunk(reader)) {
            return false;
        }
    }
    return true;
}

template <int32 N>
void BufferingTimeStretchReader<N>::readChannel(TimeStretchReader& reader, int64 position, int32 count,
                                                int32 channel, float* out) noexcept {
    if (!fillTo(reader, position + count - 1)) {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    for (int32 k = 0; k < count; ++k) {
        out[k] = frameAt(channel, position + k);
    }
}

template <int32 N>
float BufferingTimeStretchReader<N>::interpolate(TimeStretchReader& reader, int64 position, int32 channel) noexcept {
    const int64 whole = position >> 32;
    // The 16 taps run from whole - 7 to whole + 8, so the last one must be held.
    if (!fillTo(reader, whole + 8)) {
        return 0.0f;
    }
    float taps[16];
    const int64 first = whole - 7;
    const size_t slot = static_cast<size_t>(first & (N - 1));
    // One copy suffices when the taps neither precede the start nor cross the ring's end;
    // otherwise frameAt handles both cases.
    if (first >= 0 && slot + 16 <= static_cast<size_t>(N)) {
        std::memcpy(taps, mRings[channel].get() + slot, sizeof(taps));
    } else {
        for (int32 k = 0; k < 16; ++k) {
            taps[k] = frameAt(channel, first + k);
        }
    }
    float out = 0.0f;
    // The low 32 bits are the fraction between two frames.
    SincInterpolator::interpolateMono(&out, taps, static_cast<uint32>(position & 0xFFFFFFFF));
    return out;
}

template class BufferingTimeStretchReader<4096>;
template class BufferingTimeStretchReader<65536>;

} // namespace engine
