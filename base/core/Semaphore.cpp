#include "base/core/Semaphore.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define BASE_CORE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BASE_CORE_THREAD_SANITIZER 1
#endif
#endif

#ifdef BASE_CORE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
#endif

namespace base::core {

namespace {

/// ThreadSanitizer sees sem_post as a release of the semaphore but does not intercept sem_clockwait: a wait that
/// succeeded through it acquires the semaphore explicitly, so what the poster wrote before posting is ordered.
void acquiredThroughClockWait([[maybe_unused]] sem_t* handle) {
#ifdef BASE_CORE_THREAD_SANITIZER
    __tsan_acquire(handle);
#endif
}

} // namespace

namespace {

constexpr int64 kNanosPerSecond = 1'000'000'000;

/// The Unix time of the wall clock's origin, 2009-04-22 19:24:48 UTC: the file time 30,000,000 × 2^32 × 100 ns
/// after 1601-01-01, less the 11,644,473,600 seconds from 1601 to 1970.
constexpr int64 kWallClockOriginUnixSeconds = 1'240'428'288;

/// The longest relative wait honoured (about 31 years); longer ones are cut to it so the deadline cannot overflow.
constexpr double kMaxWaitMillis = 1e12;

} // namespace

Semaphore::Semaphore() : mHandle(&mUnnamed), mKind(Unnamed) {
    if (sem_init(&mUnnamed, 0, 0) != 0)
        throw IOException("Could not initialize semaphore");
}

Semaphore::Semaphore(sem_t* handle, String name, std::string posixName, Kind kind)
    : mHandle(handle), mName(std::move(name)), mKind(kind), mPosixName(std::move(posixName)) {}

Semaphore::~Semaphore() {
    if (mKind == Unnamed) {
        sem_destroy(mHandle);
        return;
    }
    sem_close(mHandle);
    if (mKind == CreatedNamed)
        sem_unlink(mPosixName.c_str());
}

void Semaphore::acquire() {
    while (sem_wait(mHandle) != 0 && errno == EINTR) {
    }
}

bool Semaphore::tryAcquire(double seconds) {
    // Whole milliseconds, truncated; NaN and negative waits do not wait.
    const double millis = std::trunc(seconds * 1000.0);
    if (!(millis >= 1.0)) {
        while (sem_trywait(mHandle) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    const int64 waitNanos = static_cast<int64>(std::fmin(millis, kMaxWaitMillis)) * 1'000'000;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64 nanos = deadline.tv_nsec + waitNanos % kNanosPerSecond;
    deadline.tv_sec += static_cast<time_t>(waitNanos / kNanosPerSecond + nanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return acquireBefore(CLOCK_MONOTONIC, deadline);
}

bool Semaphore::acquireUntil(uint64 deadlineNanos) {
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(kWallClockOriginUnixSeconds + deadlineNanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(deadlineNanos % kNanosPerSecond);
    return acquireBefore(CLOCK_REALTIME, deadline);
}

bool Semaphore::acquireUntilMonotonic(uint64 deadlineNanos) {
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(deadlineNanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(deadlineNanos % kNanosPerSecond);
    return acquireBefore(CLOCK_MONOTONIC, deadline);
}

bool Semaphore::acquireBefore(clockid_t clock, const struct timespec& deadline) {
    for (;;) {
        if (sem_clockwait(mHandle, clock, &deadline) == 0) {
            acquiredThroughClockWait(mHandle);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

void Semaphore::release(int32 count) {
    if (!tryRelease(count))
        BASE_ABORT("Fatal state: Failed to release semaphore");
}

bool Semaphore::tryRelease(int32 count) {
    // sem_post adds one at a time: check the room first so that a refused release adds nothing.
    int value = 0;
    if (count < 1 || sem_getvalue(mHandle, &value) != 0 || value > INT_MAX - count)
        return false;
    for (int32 i = 0; i < count; ++i) {
        if (sem_post(mHandle) != 0)
            return false;
    }
    return true;
}

} // namespace base::core
