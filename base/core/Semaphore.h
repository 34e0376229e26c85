#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <semaphore.h>
#include <string>

namespace base::core {

/// A counting semaphore, unnamed (this process only) or named (shared between processes, see NamedSemaphore).
///
/// Every operation may be called from any thread. The count never exceeds 0x7FFFFFFF. Waits report no errors: a
/// wait that fails returns as if it had ended, and the timed ones answer false.
class Semaphore : public NonCopyable, public NonMovable {
public:
    /// What a semaphore is (`mKind`).
    enum Kind : int32 {
        /// A named semaphore this process created; its name is removed when it is destroyed.
        CreatedNamed = 0,
        /// A named semaphore this process opened.
        OpenedNamed = 1,
        /// A semaphore of this process only.
        Unnamed = 2,
    };

    /// An unnamed semaphore with count 0. Throws IOException "Could not initialize semaphore" on failure.
    Semaphore();
    /// Closes the semaphore; a created named one also loses its name.
    ~Semaphore();

    /// Takes one count, waiting as long as it takes.
    void acquire();
    /// Takes one count, waiting at most `seconds` (in whole milliseconds, truncated); true when taken.
    bool tryAcquire(double seconds);
    /// Takes one count, waiting at most until `deadlineNanos` on the wall clock (getTimeNanos(true)); true when
    /// taken. A deadline in the past still takes a count that is free now.
    bool acquireUntil(uint64 deadlineNanos);
    /// The same with the deadline on the monotonic clock (getTimeNanos(false)): a waiter that keeps one deadline
    /// across many waits reads no clock per wait, and clock steps do not move it.
    bool acquireUntilMonotonic(uint64 deadlineNanos);
    /// Adds `count` (at least 1); a failure ends the process.
    void release(int32 count);
    /// Adds `count` unless it is below 1 or the count would pass 0x7FFFFFFF; false (nothing added) when refused.
    /// For counts that come from outside, where a refusal is an error to report rather than a fatal state.
    bool tryRelease(int32 count);

    /// The name a named semaphore was created or opened with; empty for an unnamed one.
    const String& getName() const { return mName; }
    /// What this semaphore is.
    Kind getKind() const { return mKind; }

private:
    friend class NamedSemaphore;

    /// Wraps a named semaphore that NamedSemaphore created or opened.
    Semaphore(sem_t* handle, String name, std::string posixName, Kind kind);

    /// Waits until the absolute time `deadline` on `clock`; true when a count was taken.
    bool acquireBefore(clockid_t clock, const struct timespec& deadline);

    sem_t* mHandle;
    String mName;
    Kind mKind;
    /// The POSIX name a created named semaphore is unlinked under.
    std::string mPosixName;
    /// The storage of an unnamed semaphore (mHandle points here).
    sem_t mUnnamed;
};

} // namespace base::core
