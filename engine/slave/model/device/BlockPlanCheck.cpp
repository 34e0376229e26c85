/*
 * Holds the process-wide switch for block plan checks and turns a reported mismatch into a line on
 * stderr and an abort.
 */
#include "engine/slave/model/device/BlockPlanCheck.h"

#include "base/core/Environment.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vnl::core {

std::atomic<bool> gBlockPlanCheck{!base::core::getEnvironmentBool("OSTREL_ENGINE_PLAN_CHECK_OFF")};

void setBlockPlanCheckEnabled(bool enabled) noexcept {
    // Relaxed order is enough because the flag publishes no other data.
    gBlockPlanCheck.store(enabled, std::memory_order_relaxed);
}

void checkBlockPlan(const char* kind, const void* node, const char* drift) noexcept {
    if (drift == nullptr)
        return;
    std::fprintf(stderr, "%s %p: the held block plan's %s differs from a fresh computation\n", kind, node, drift);
    std::abort();
}

} // namespace vnl::core
