#pragma once

// Clocks.
//
// Two time lines exist: the monotonic one (CLOCK_MONOTONIC, arbitrary origin) used for intervals and deadlines, and
// the wall clock in nanoseconds since 2009-04-22 19:24:48 UTC, derived from a file time (100-nanosecond units
// since 1601-01-01) so that both convert into each other exactly. Every function may be called from any thread and
// never fails.

#include "base/core/Types.h"

namespace base::core {

/// Nanoseconds: the monotonic clock when wallClock is false, else the wall clock (nanoseconds since the epoch above).
uint64 getTimeNanos(bool wallClock);

/// Wall-clock nanoseconds of a file time: ((high - 30,000,000) * 2^32 + low) * 100, wrapping in 64 bits.
uint64 fileTimeToNanos(uint32 high, uint32 low);

/// The file time of wall-clock nanoseconds: nanos / 100 + 128,849,018,880,000,000.
uint64 nanosToFileTime(uint64 nanos);

/// Whether the wall clock is read at full precision (always true here: CLOCK_REALTIME).
bool isPreciseSystemTimeAvailable();

/// Nanoseconds per tick of the monotonic counter (1.0: the counter counts nanoseconds); 0.0 without a counter.
double getPerformanceCounterPeriod();

/// The system time in milliseconds since 1601-01-01 UTC.
int64 currentTimeMillis();

/// Maps readings of one clock onto another by a fixed offset measured once.
class ClockAdapter {
public:
    /// An adapter with offset 0 until calibrated.
    ClockAdapter() = default;
    /// Adapters are used through the base.
    virtual ~ClockAdapter() = default;

    /// A reading of the source clock in nanoseconds.
    virtual int64 getSourceNanos() = 0;
    /// A reading of the target clock in nanoseconds.
    virtual int64 getTargetNanos() = 0;

    /// Measures the offset: target minus the middle of two source readings taken around it.
    void calibrate();

    /// Target time minus source time.
    int64 getOffset() const { return mOffset; }
    /// A source reading converted to the target clock.
    int64 toTarget(int64 sourceNanos) const { return sourceNanos + mOffset; }

protected:
    /// Target time minus source time.
    int64 mOffset = 0;
};

/// Source: the millisecond multimedia timer (milliseconds since boot, wrapping after 2^32 ms) times 1,000,000;
/// target: the wall clock (getTimeNanos(true)).
class TimeGetTimeToFileTimeClockAdapter : public ClockAdapter {
public:
    /// The multimedia timer in nanoseconds (millisecond resolution).
    int64 getSourceNanos() override;
    /// The wall clock in nanoseconds.
    int64 getTargetNanos() override;
};

/// The process-wide adapter, created and calibrated on first use (thread-safe), destroyed at exit.
TimeGetTimeToFileTimeClockAdapter& timeGetTimeClockAdapter();

} // namespace base::core
