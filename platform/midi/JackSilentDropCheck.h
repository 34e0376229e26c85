#pragma once

// Tells a JACK server that dropped our client without a word from one that is only stalled. libjack normally
// says so through the shutdown callback; when it does not, the server goes on running cycles (its frame time,
// read from shared memory without a call to the server, moves on) while our process callback is never entered
// again. A stalled server moves no frames, and a callback of ours that is stuck inside a cycle is not a drop. A
// server that resumes after a stall may move its frame time by the whole stall just before it calls us, so one
// interval without our cycles is not enough: two in a row are. The engine's audio client and its MIDI client are
// each watched by one.

#include "base/core/Types.h"

namespace platform::midi {

/// Asked now and then about one client; compares each sample with the one before.
class JackSilentDropCheck {
public:
    /// A sample older than this starts the comparison over. The audio watchdog asks about every six seconds of
    /// silence (five of silence, one more before the question) and the MIDI service about every second, so this
    /// is well above both.
    static constexpr base::core::int64 kStaleMillis = 20000;

    /// True when, in each of the last two intervals between samples, the server ran at least half a second of
    /// frames at `rate` while our callback was neither entered nor inside a cycle. The frame time wraps, as JACK's
    /// does.
    bool dropped(base::core::uint32 serverFrame, base::core::uint64 cyclesEntered, bool inCycle, double rate,
                 base::core::int64 nowMillis) noexcept {
        const bool fresh = mHaveSample && nowMillis - mSampleMillis <= kStaleMillis;
        const auto ran = static_cast<base::core::uint32>(serverFrame - mServerFrame);
        const bool without = fresh && rate > 0.0 && ran >= static_cast<base::core::uint32>(rate / 2.0) &&
                             cyclesEntered == mCyclesEntered && !inCycle;
        mIntervalsWithout = without ? mIntervalsWithout + 1 : 0;
        mHaveSample = true;
        mServerFrame = serverFrame;
        mCyclesEntered = cyclesEntered;
        mSampleMillis = nowMillis;
        return mIntervalsWithout >= 2;
    }
    void reset() noexcept {
        mHaveSample = false;
        mIntervalsWithout = 0;
    }

private:
    bool mHaveSample = false;
    base::core::uint32 mServerFrame = 0;
    base::core::uint64 mCyclesEntered = 0;
    base::core::int64 mSampleMillis = 0;
    base::core::int32 mIntervalsWithout = 0;
};

} // namespace platform::midi
