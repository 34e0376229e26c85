/*
 * Steps a shared atomic counter and scrambles its value into a nonzero seed.
 */
#include "engine/slave/model/oscillator/ProcessorSeed.h"

#include <atomic>

namespace vnl::common_atoms {

using base::core::uint32;

uint32 nextProcessorSeed() noexcept {
    static std::atomic<uint32> counter{0x2545F491u};
    // Relaxed order is enough: the atomic addition alone keeps concurrent callers from drawing the
    // same counter value.
    uint32 x = counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x != 0 ? x : 1u;
}

} // namespace vnl::common_atoms
