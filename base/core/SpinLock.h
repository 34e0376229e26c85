#pragma once

#include "base/core/Types.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace base::core {

/// A one-byte lock that spins instead of sleeping; for very short sections that may not block in the kernel.
///
/// Not recursive. Waiting threads read the byte with the processor's pause hint and try the compare-and-swap
/// only once they saw it free, so the cache line is not hammered with writes.
class SpinLock {
public:
    /// A free lock.
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    /// Spins until the calling thread holds the lock.
    void lock() {
        for (;;) {
            while (mState.load(std::memory_order_relaxed) != 0)
                pause();
            uint8 expected = 0;
            if (mState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }

    /// Frees the lock.
    void unlock() { mState.exchange(0, std::memory_order_release); }

private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }

    std::atomic<uint8> mState{0};
};

static_assert(sizeof(SpinLock) == 1);

} // namespace base::core
