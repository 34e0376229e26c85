#include "onset-marker/ValueHistory.h"

#include <bit>

namespace onsetmarker {

namespace {

/// The ring length for `capacity` values: the smallest power of two that holds them, at least 8.
uint32 ringLength(int32 capacity) noexcept {
    return capacity <= 8 ? 8u : std::bit_ceil(static_cast<uint32>(capacity));
}

} // namespace

ValueHistory::ValueHistory(int32 capacity, int32 delay)
    : mValues(std::make_unique<float[]>(ringLength(capacity))), mMask(ringLength(capacity) - 1),
      mDelay(static_cast<uint32>(delay)) {}

MovingAverage::MovingAverage(int32 length, int32 capacity)
    : mHistory(capacity, length), mScale(1.0f / static_cast<float>(length)) {}

} // namespace onsetmarker
