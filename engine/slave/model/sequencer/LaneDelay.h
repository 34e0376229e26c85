#pragma once

// Aims: the delay a note-lane player applies to its gain envelope, so the gains meet the audio of its stretch
// engines, which run the same number of frames late.
//
// Notes
// - A track's delay setting arrives on the audio thread, so the ring (sized for the longest delay a track can ask
//   for) is made on the model thread and handed to setDelay with the first non-zero delay; until then the line
//   holds none. A later change only moves the read distance; a delay of 0 keeps the ring. Longer delays are
//   clamped; a non-zero delay that finds no ring passes the gains undelayed and is counted.
// - While the line fills after a change, it answers 0 (silence), as a fresh delay line would, without clearing the
//   ring: what was written before the change is never read.

#include "base/core/Types.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

using base::core::int32;
using base::core::uint64;

/// A one-channel delay of gain values.
class LaneDelay {
public:
    /// The longest delay in frames.
    static constexpr int32 kMaxDelay = 16384;
    /// The storage of the line.
    using Ring = std::unique_ptr<float[]>;

    /// A ring for any delay up to kMaxDelay (model thread; throws std::bad_alloc).
    static Ring makeRing() { return std::make_unique<float[]>(kRingSize); }

    /// The delay in frames, clamped to 0 … kMaxDelay; the line starts empty. A delay of at least 1 takes `ring`
    /// when the line has none yet (leaving `ring` empty). Allocates nothing.
    void setDelay(int32 frames, Ring& ring) noexcept {
        if (mRing == nullptr && frames > 0 && ring != nullptr)
            mRing = std::move(ring);
        mDelay = std::clamp(frames, 0, kMaxDelay);
        if (mDelay > 0 && mRing == nullptr) {
            ++mMissingRings;
            mDelay = 0;
        }
        mFilled = 0;
    }
    /// The same without a ring to offer.
    void setDelay(int32 frames) noexcept {
        Ring none;
        setDelay(frames, none);
    }
    int32 delay() const noexcept { return mDelay; }
    bool hasRing() const noexcept { return mRing != nullptr; }
    /// Non-zero delays that found no ring, since construction.
    uint64 missingRings() const noexcept { return mMissingRings; }

    /// Writes `gain` and answers the value written `delay()` frames ago (0 while the line fills).
    float process(float gain) noexcept {
        if (mDelay == 0)
            return gain;
        mRing[static_cast<std::size_t>(mWrite)] = gain;
        int32 read = mWrite - mDelay;
        if (read < 0)
            read += kRingSize;
        mWrite = mWrite + 1 == kRingSize ? 0 : mWrite + 1;
        if (mFilled < mDelay) {
            ++mFilled;
            return 0.0f;
        }
        return mRing[static_cast<std::size_t>(read)];
    }

private:
    static constexpr int32 kRingSize = kMaxDelay + 1;

    Ring mRing;
    int32 mWrite = 0;
    int32 mDelay = 0;
    /// Frames written since the last change, up to the delay.
    int32 mFilled = 0;
    uint64 mMissingRings = 0;
};

} // namespace vnl::core
