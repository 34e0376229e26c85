#pragma once

// The check of the nodes' held block plans. A node that holds what it would otherwise look up (a callback, a buffer
// pointer, "this step rests") holds it in one plan that one function computes afresh; builds with the allocation
// trap compare the plan in use with a fresh computation at the start of each block and abort naming the node and
// the field that differs. "OSTREL_ENGINE_PLAN_CHECK_OFF" set to "true" turns the check off (benchmarks).

#include <atomic>

namespace vnl::core {

/// Read by every node's block: the switch of blockPlanCheckEnabled().
extern std::atomic<bool> gBlockPlanCheck;

/// Whether the plans are checked (any thread).
inline bool blockPlanCheckEnabled() noexcept {
    return gBlockPlanCheck.load(std::memory_order_relaxed);
}
void setBlockPlanCheckEnabled(bool enabled) noexcept;
/// When `drift` (the first field of `node`'s plan that differs from a fresh computation, or null) names a field:
/// prints "<kind> <node>: the held block plan's <drift> differs from a fresh computation" and aborts.
void checkBlockPlan(const char* kind, const void* node, const char* drift) noexcept;

} // namespace vnl::core
