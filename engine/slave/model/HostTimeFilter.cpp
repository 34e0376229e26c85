/*
 * Predicts each block's time from the previous result and the block length, then corrects it by
 * part of the measured error, so every update depends on the one before.
 */
#include "engine/slave/model/HostTimeFilter.h"

#include "base/core/Clock.h"

#include <numbers>

namespace vnl::preferences {

using base::core::int64;
using base::core::uint64;

int64 HostTimeFilter::update(uint64 frames, uint64 sampleRate, bool hasTime, int64 timeNs) noexcept {
    const int64 t = hasTime ? timeNs : static_cast<int64>(base::core::getTimeNanos(false));
    // A zero rate also takes this branch, which keeps the divisions below from dividing by zero.
    if (mReset || sampleRate == 0) {
        mReset = false;
        mLastTimeNs = t;
        return mLastTimeNs;
    }
    const int64 predicted = static_cast<int64>(static_cast<uint64>(mLastTimeNs) + frames * 1000000000ULL / sampleRate);
    const int64 error = t - predicted;
    if (error > 50000000 || error < -50000000) {
        mLastTimeNs = t;
    } else {
        // 480 frames at 48000 give x = 0.0314, so about 3 % of the error is corrected.
        const double x = static_cast<double>(frames) * std::numbers::pi / static_cast<double>(sampleRate);
        mLastTimeNs = predicted + static_cast<int64>(x / (x + 1.0) * static_cast<double>(error));
    }
    return mLastTimeNs;
}

} // namespace vnl::preferences
