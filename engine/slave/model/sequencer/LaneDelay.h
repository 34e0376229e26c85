#pragma once

// Aims: the delay a note-lane player applies to its gain envelope, so the gains meet the audio of its stretch
// engines, which run the same number of frames late.
//
// Notes
// - The ring is allocated once for the longest delay a track can ask for; setDelay only moves the read distance,
//   so it may run on the audio thread (a track's delay setting arrives there). Longer delays are clamped.
// - While the line fills after a change, it answers 0 (silence), as a fresh delay line would.

#include "base/core/Types.h"

#include <algorithm>
#include <vector>

namespace vnl::core {

using base::core::int32;

/// A one-channel delay of gain values.
class LaneDelay {
public:
    /// The longest delay in frames.
    static constexpr int32 kMaxDelay = 16384;

    LaneDelay() : mRing(kMaxDelay + 1, 0.0f) {}

    /// The delay in frames, clamped to 0 … kMaxDelay; the line starts empty.
    void setDelay(int32 frames) noexcept {
        mDelay = std::clamp(frames, 0, kMaxDelay);
        std::fill(mRing.begin(), mRing.end(), 0.0f);
        mWrite = 0;
    }
    int32 delay() const noexcept { return mDelay; }

    /// Writes `gain` and answers the value written `delay()` frames ago.
    float process(float gain) noexcept {
        if (mDelay == 0)
            return gain;
        const auto size = static_cast<int32>(mRing.size());
        mRing[static_cast<std::size_t>(mWrite)] = gain;
        int32 read = mWrite - mDelay;
        if (read < 0)
            read += size;
        mWrite = mWrite + 1 == size ? 0 : mWrite + 1;
        return mRing[static_cast<std::size_t>(read)];
    }

private:
    std::vector<float> mRing;
    int32 mWrite = 0;
    int32 mDelay = 0;
};

} // namespace vnl::core
