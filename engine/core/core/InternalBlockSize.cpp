/*
 * Holds one process-wide block size in a relaxed atomic, which orders no other memory between
 * threads.
 */
#include "engine/core/core/InternalBlockSize.h"

#include <atomic>

namespace engine {

namespace {

std::atomic<int32> gInternalBlockSize{kMaxInternalBlockSize};

} // namespace

int32 runningInternalBlockSize() noexcept {
    return gInternalBlockSize.load(std::memory_order_relaxed);
}

void setRunningInternalBlockSize(int32 frames) noexcept {
    // Refusing 0 or 1025 keeps the previous size, so readers always get 1 to 1024.
    if (frames >= 1 && frames <= kMaxInternalBlockSize) {
        gInternalBlockSize.store(frames, std::memory_order_relaxed);
    }
}

} // namespace engine
