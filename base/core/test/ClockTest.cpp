/*
 * Checks the wall, monotonic and multimedia timer clocks, the conversion between file times and
 * nanoseconds, and the calibration of clock adapters. Conversions are compared with fixed numbers,
 * while live clocks are compared with a second reading within a tolerance, so the system time must
 * not be stepped in between. Calibration runs on an adapter with scripted readings, which makes
 * the expected offset exact.
 */
#include "base/core/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace base::core;

namespace {

TEST(ClockTest, MonotonicClockNeverDecreases) {
    uint64 previous = getTimeNanos(false);
    for (int i = 0; i < 100000; ++i) {
        const uint64 now = getTimeNanos(false);
        // Equal readings pass, as two calls may fall within one tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(ClockTest, WallClockEpochAndConversions) {
    // 2009-04-22 19:24:48 UTC is file time 30,000,000 << 32.
    EXPECT_EQ(fileTimeToNanos(30000000u, 0u), 0u);
    EXPECT_EQ(fileTimeToNanos(30000000u, 1u), 100u);
    // One step of the high word is 2^32 units of 100 ns, hence 4294967296 * 100 = 429496729600.
    EXPECT_EQ(fileTimeToNanos(30000001u, 0u), 429496729600u);
    EXPECT_EQ(nanosToFileTime(0), 128849018880000000ull);
    for (const uint64 fileTime :
         {128849018880000000ull, 128849018880000001ull, 133000000000000000ull, 0x01DA000012345678ull,
          // the last file time whose nanoseconds fit in 64 bits (year 2593)
          128849018880000000ull + 184467440737095515ull}) {
        const uint64 nanos = fileTimeToNanos(static_cast<uint32>(fileTime >> 32), static_cast<uint32>(fileTime));
        EXPECT_EQ(nanosToFileTime(nanos), fileTime) << fileTime;
    }
}

TEST(ClockTest, WallClockAndMillisFollowTheSystemTime) {
    const int64 unixSeconds = static_cast<int64>(std::time(nullptr));
    // Wall nanoseconds count from file time 30,000,000 << 32, which is 12,884,901,888 s after
    // 1601; less 11,644,473,600 s that is Unix second 1,240,428,288.
    const int64 wallSeconds = static_cast<int64>(getTimeNanos(true) / 1000000000ull) + 1240428288;
    EXPECT_NEAR(static_cast<double>(wallSeconds), static_cast<double>(unixSeconds), 5.0);
    // Milliseconds since 1601: 11,644,473,600 seconds before the Unix epoch.
    const int64 millisUnixSeconds = currentTimeMillis() / 1000 - 11644473600ll;
    EXPECT_NEAR(static_cast<double>(millisUnixSeconds), static_cast<double>(unixSeconds), 5.0);
    EXPECT_TRUE(isPreciseSystemTimeAvailable());
    EXPECT_GT(getPerformanceCounterPeriod(), 0.0);
}

/// An adapter over scripted readings.
class ScriptedAdapter : public ClockAdapter {
public:
    ScriptedAdapter(int64 first, int64 second, int64 target) : mSource{first, second}, mTarget(target) {}
    // There are just two readings, so a third call would index past the array; an adapter serves a
    // single calibration.
    int64 getSourceNanos() override { return mSource[mReads++]; }
    int64 getTargetNanos() override { return mTarget; }

private:
    int64 mSource[2];
    int64 mTarget;
    int mReads = 0;
};

TEST(ClockTest, CalibrationTakesTheMiddleOfTheSourceReadings) {
    ScriptedAdapter adapter(1000, 2001, 10000);
    adapter.calibrate();
    // The middle is 1000 + (2001 - 1000) / 2 = 1500, with the odd half dropped.
    EXPECT_EQ(adapter.getOffset(), 10000 - 1500);
    EXPECT_EQ(adapter.toTarget(1500), 10000);
    // A wrapped source (second reading below the first) halves towards zero as signed division does.
    ScriptedAdapter wrapped(5000, 2001, 0);
    wrapped.calibrate();
    // (2001 - 5000) / 2 is -1499, so the middle is 3501 and the offset -3501; rounding down would
    // give -3500.
    EXPECT_EQ(wrapped.getOffset(), -(5000 + (2001 - 5000) / 2));
}

TEST(ClockTest, MultimediaTimerAdapterMapsOntoTheWallClock) {
    TimeGetTimeToFileTimeClockAdapter& adapter = timeGetTimeClockAdapter();
    EXPECT_EQ(&adapter, &timeGetTimeClockAdapter());
    EXPECT_EQ(adapter.getSourceNanos() % 1000000, 0) << "millisecond resolution";
    const int64 mapped = adapter.toTarget(adapter.getSourceNanos());
    const int64 wall = static_cast<int64>(getTimeNanos(true));
    EXPECT_NEAR(static_cast<double>(mapped), static_cast<double>(wall), 1e9);
}

} // namespace
