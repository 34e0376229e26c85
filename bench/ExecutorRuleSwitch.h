#pragma once

// Switches executor rules off for one benchmark run, from OSTREL_EXECUTOR_RULE_OFF (the names
// ParallelComponentExecutor::switchRulesOff takes), so that each rule is weighed against the same binary without it.
// An unknown name ends the run.

#include "engine/core/core/ParallelComponentExecutor.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

/// Applies OSTREL_EXECUTOR_RULE_OFF; true.
inline bool switchExecutorRulesFromEnvironment() {
    const char* off = std::getenv("OSTREL_EXECUTOR_RULE_OFF");
    if (off == nullptr) {
        return true;
    }
    if (!engine::ParallelComponentExecutor::switchRulesOff(off)) {
        std::fprintf(stderr, "OSTREL_EXECUTOR_RULE_OFF: unknown rule in \"%s\"\n", off);
        std::exit(2);
    }
    std::fprintf(stderr, "executor rules off: %s\n", off);
    return true;
}

/// Set before any benchmark runs.
inline const bool kExecutorRulesSwitched = switchExecutorRulesFromEnvironment();

} // namespace bench
