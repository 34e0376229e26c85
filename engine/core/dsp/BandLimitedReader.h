#pragma once

// Band-limited reads of one frame of a streamed sample at a 32.32 fixed-point position.
//
// The kernel follows the playback rate (SharedConstants::indexForRate): 16 taps and the full band below rate
// 1.0625, above it 32 or 64 taps with a cut-off at the reciprocal of the rate's 1/16-octave step, so that faster
// playback does not alias. The phase is the
// top 10 bits of the position's fraction. Samples come through a per-caller cache of 128 frames per channel that
// is refilled from the stream only when the kernel leaves it.
//
// The stream type supplies the reader count it shares with the media thread (-1000 while the media thread changes
// the stream) and a read of 128 frames of one channel from a first frame, zeros outside its data:
//     std::atomic<int32>& readerCount();
//     void readRing(float* window, int32 channel, int64 firstFrame);
// Reads allocate nothing; a refill waits only while the media thread holds the stream.

#include "base/core/Types.h"
#include "engine/core/dsp/SharedConstants.h"

#include <atomic>
#include <concepts>
#include <emmintrin.h>
#include <limits>

namespace engine {

using base::core::int32;
using base::core::int64;

/// A caller's window onto a stream: the first frame held, then 128 frames of channel 0 and of channel 1 (the mono
/// read uses channel 0 only). The smallest int64 as first frame means empty.
struct BandLimitedReadCache {
    /// Frames per channel window.
    static constexpr int32 kWindowLength = 128;
    /// The first frame held, or the smallest int64 for an empty cache.
    int64 mFirstFrame = std::numeric_limits<int64>::min();
    /// The windows of channels 0 and 1.
    float mWindows[2][kWindowLength] = {};
};
static_assert(sizeof(BandLimitedReadCache) == 1032);

/// What a band-limited read needs of a stream.
template <typename Stream>
concept BandLimitedSource = requires(Stream& stream, float* window, int32 channel, int64 firstFrame) {
    { stream.readerCount() } -> std::same_as<std::atomic<int32>&>;
    stream.readRing(window, channel, firstFrame);
};

namespace bandlimited {

/// The reader count a stream holds while the media thread changes it.
inline constexpr int32 kStreamBeingChanged = -1000;

/// The coefficient row of `kernel` for the phase of a 32.32 position.
inline const float* kernelRow(int32 kernel, int64 position) noexcept {
    const auto phase = static_cast<int32>((static_cast<base::core::uint64>(position) >> 22) & 1023u);
    return SharedConstants::sincTables() + SharedConstants::sincTableOffset(kernel, phase);
}

/// Σ coefficients[j] × window[j] over `taps` (a multiple of 8) in four lanes, combined as (s0 + s1) + (s2 + s3).
float dot(const float* coefficients, const float* window, int32 taps) noexcept;

/// Makes sure the cache holds the frames first … first + taps − 1 of the first `channels` channels.
template <BandLimitedSource Stream>
void fill(Stream& stream, BandLimitedReadCache& cache, int64 first, int32 taps, int32 channels) noexcept {
    if (first >= cache.mFirstFrame && first + taps <= cache.mFirstFrame + BandLimitedReadCache::kWindowLength) {
        return;
    }
    std::atomic<int32>& readers = stream.readerCount();
    int32 seen = readers.load(std::memory_order_acquire);
    for (;;) {
        if (seen == kStreamBeingChanged) {
            _mm_pause();
            seen = readers.load(std::memory_order_acquire);
        } else if (readers.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                 std::memory_order_acquire)) {
            break;
        }
    }
    for (int32 channel = 0; channel < channels; ++channel) {
        stream.readRing(cache.mWindows[channel], channel, first);
    }
    readers.fetch_sub(1, std::memory_order_release);
    cache.mFirstFrame = first;
}

} // namespace bandlimited

/// Channels 0 and 1 of `stream` at a 32.32 position into out[0] and out[1]; `rate` is the magnitude of the
/// playback step in 32.32, also when playing backwards.
template <BandLimitedSource Stream>
void readBandLimited(Stream& stream, float* out, int64 position, int64 rate, BandLimitedReadCache& cache) noexcept {
    const int32 kernel = SharedConstants::indexForRate(static_cast<base::core::uint64>(rate));
    const int32 taps = SharedConstants::tapsForIndex(kernel);
    const int64 first = (position >> 32) + SharedConstants::firstTapOffset(taps);
    bandlimited::fill(stream, cache, first, taps, 2);
    const float* row = bandlimited::kernelRow(kernel, position);
    const int64 offset = first - cache.mFirstFrame;
    out[0] = bandlimited::dot(row, cache.mWindows[0] + offset, taps);
    out[1] = bandlimited::dot(row, cache.mWindows[1] + offset, taps);
}

/// Channel 0 of `stream` at a 32.32 position; `rate` as for readBandLimited.
template <BandLimitedSource Stream>
float readBandLimitedMono(Stream& stream, int64 position, int64 rate, BandLimitedReadCache& cache) noexcept {
    const int32 kernel = SharedConstants::indexForRate(static_cast<base::core::uint64>(rate));
    const int32 taps = SharedConstants::tapsForIndex(kernel);
    const int64 first = (position >> 32) + SharedConstants::firstTapOffset(taps);
    bandlimited::fill(stream, cache, first, taps, 1);
    return bandlimited::dot(bandlimited::kernelRow(kernel, position), cache.mWindows[0] + (first - cache.mFirstFrame),
                            taps);
}

} // namespace engine
