/*
 * Reads the POSIX monotonic and realtime clocks and converts between file times, wall-clock
 * nanoseconds and milliseconds. Wall-clock readings go through a file time first, so they move in
 * 100 ns steps, while monotonic readings keep the nanoseconds they were read with. The adapter
 * code measures one fixed offset between two clocks through its virtual readings, and the shared
 * instance is calibrated before a caller can see it.
 */
#include "base/core/Clock.h"

#include <ctime>

namespace base::core {

namespace {

/// File time (100 ns units since 1601-01-01) of the Unix epoch.
constexpr uint64 UNIX_EPOCH_FILE_TIME = 116444736000000000ull;
/// File time of the wall clock's epoch, 2009-04-22 19:24:48 UTC: 30,000,000 in the high 32 bits.
constexpr uint64 WALL_CLOCK_EPOCH_FILE_TIME = 30000000ull << 32;

static_assert(WALL_CLOCK_EPOCH_FILE_TIME == 128849018880000000ull);

timespec readClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

uint64 systemFileTime() {
    const timespec now = readClock(CLOCK_REALTIME);
    return UNIX_EPOCH_FILE_TIME + static_cast<uint64>(now.tv_sec) * 10000000ull +
           static_cast<uint64>(now.tv_nsec) / 100;
}

} // namespace

uint64 getTimeNanos(bool wallClock) {
    if (!wallClock) {
        const timespec now = readClock(CLOCK_MONOTONIC);
        return static_cast<uint64>(now.tv_sec) * 1000000000ull + static_cast<uint64>(now.tv_nsec);
    }
    const uint64 fileTime = systemFileTime();
    return fileTimeToNanos(static_cast<uint32>(fileTime >> 32), static_cast<uint32>(fileTime));
}

uint64 fileTimeToNanos(uint32 high, uint32 low) {
    // The subtraction is unsigned, so a high part below 30,000,000 wraps. High 30,000,000 with low
    // 5 gives 500 ns.
    return (((static_cast<uint64>(high) - 30000000ull) << 32) + low) * 100ull;
}

uint64 nanosToFileTime(uint64 nanos) {
    return nanos / 100 + WALL_CLOCK_EPOCH_FILE_TIME;
}

bool isPreciseSystemTimeAvailable() {
    return true;
}

double getPerformanceCounterPeriod() {
    return 1.0;
}

int64 currentTimeMillis() {
    return static_cast<int64>(systemFileTime() / 10000);
}

void ClockAdapter::calibrate() {
    const int64 t0 = getSourceNanos();
    const int64 w = getTargetNanos();
    const int64 t1 = getSourceNanos();
    // With t0 = 100, w = 1000 and t1 = 110 the middle is 105 and the offset 895.
    mOffset = w - (t0 + (t1 - t0) / 2);
}

int64 TimeGetTimeToFileTimeClockAdapter::getSourceNanos() {
    // The multimedia timer counts milliseconds since boot in 32 bits and wraps after 2^32 ms.
    const timespec now = readClock(CLOCK_MONOTONIC);
    const uint32 millis =
        static_cast<uint32>(static_cast<uint64>(now.tv_sec) * 1000ull + static_cast<uint64>(now.tv_nsec) / 1000000ull);
    // Widened before multiplying: in 32 bits the product would overflow from 4,295 ms on.
    return static_cast<int64>(millis) * 1000000;
}

int64 TimeGetTimeToFileTimeClockAdapter::getTargetNanos() {
    return static_cast<int64>(getTimeNanos(true));
}

TimeGetTimeToFileTimeClockAdapter& timeGetTimeClockAdapter() {
    static TimeGetTimeToFileTimeClockAdapter adapter = [] {
        TimeGetTimeToFileTimeClockAdapter calibrated;
        calibrated.calibrate();
        return calibrated;
    }();
    return adapter;
}

} // namespace base::core
