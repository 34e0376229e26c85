#pragma once

// Where a JACK server's frames lie on the monotonic clock, from the frame counts its cycles start at and the times
// our process callback ran.
//
// A server's frames need not run at its nominal rate: the dummy backend paces itself by sleeping and falls behind on
// a loaded machine, and a server that waits for a slow client runs slower still. A callback also runs late by
// scheduling, and a client that is late misses cycles. So the map is the least-squares line through the last
// callbacks' (frame count, time): its slope is the server's real rate, and over many callbacks each one's lateness
// averages out. Only a count that does not fit the clock at all (a stalled or restarted server) starts afresh.
//
// Runs on JACK's real-time thread: fixed storage, no lock, no allocation.

#include "base/core/Types.h"

namespace platform::midi {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

class JackMidiFrameClock {
public:
    /// Callbacks the line is fitted to (at 256 frames and 48 kHz, the last 1.4 s).
    static constexpr int32 kCallbacks = 256;
    /// Callbacks before the slope is the measured one rather than the nominal one.
    static constexpr int32 kMinCallbacks = 16;
    /// A callback this far off the line is no scheduling delay: the server stalled or restarted.
    static constexpr double kResetNanos = 250e6;

    /// Frame f of a cycle's buffers lies at mOrigin + f * mNanosPerFrame.
    struct CycleMap {
        int64 mOrigin = 0;
        double mNanosPerFrame = 0.0;
    };

    /// Forgets every callback (a new client, whose server counts afresh).
    void reset() noexcept { mCount = 0; }

    /// Adds the callback of a cycle of `frames` frames that starts at the server's frame `counted` (which wraps at 32
    /// bits) and ran at `nowNanos`; the map of the cycle's buffers, which hold the period before the cycle's start,
    /// at `nominalRate` frames a second until enough callbacks are in.
    CycleMap addCycle(uint32 counted, int64 nowNanos, uint32 frames, double nominalRate) noexcept;

    /// The number of callbacks the line goes through.
    int32 callbacks() const noexcept { return mCount; }

private:
    struct Callback {
        int64 mFrame = 0;
        int64 mTime = 0;
    };

    /// The least-squares line through the callbacks, relative to the latest one: time = mTime + (frame - mFrame) *
    /// slope, with the nominal slope while there are few callbacks or the measured one is far off.
    struct Line {
        double mFrame = 0.0;
        double mTime = 0.0;
        double mSlope = 0.0;

        double timeOf(int64 frame) const noexcept { return mTime + (static_cast<double>(frame) - mFrame) * mSlope; }
    };
    Line fit(double nominalSlope) const noexcept;
    const Callback& latest() const noexcept { return mCallbacks[(mNext + kCallbacks - 1) % kCallbacks]; }

    Callback mCallbacks[kCallbacks];
    int32 mNext = 0;
    int32 mCount = 0;
};

} // namespace platform::midi
