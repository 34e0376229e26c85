#include "engine/slave/model/device/BlockPlanCheck.h"

#include "base/core/Environment.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vnl::core {
namespace {

std::atomic<bool> gPlanCheck{!base::core::getEnvironmentBool("OSTREL_ENGINE_PLAN_CHECK_OFF")};

} // namespace

bool blockPlanCheckEnabled() noexcept {
    return gPlanCheck.load(std::memory_order_relaxed);
}

void setBlockPlanCheckEnabled(bool enabled) noexcept {
    gPlanCheck.store(enabled, std::memory_order_relaxed);
}

void checkBlockPlan(const char* kind, const void* node, const char* drift) noexcept {
    if (drift == nullptr)
        return;
    std::fprintf(stderr, "%s %p: the held block plan's %s differs from a fresh computation\n", kind, node, drift);
    std::abort();
}

} // namespace vnl::core
