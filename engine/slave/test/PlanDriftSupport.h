#pragma once

// The death tests of the nodes' held block plans: a change made behind a node's back (as a forgotten call would
// leave it) must stop the next block with the abort that names the node and the field.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vnl::core::test {

/// One change behind a node's back and the message its next block must abort with.
struct PlanDrift {
    const char* label;
    std::function<void()> change;
    const char* message;
};

/// Each drift, made in a child process only, stops the next block (`runBlock`) with its message.
inline void expectEachDriftStopsTheBlock(const std::vector<PlanDrift>& drifts, const std::function<void()>& runBlock) {
    for (const PlanDrift& drift : drifts) {
        SCOPED_TRACE(drift.label);
        EXPECT_DEATH(
            {
                drift.change();
                runBlock();
            },
            drift.message);
    }
}

} // namespace vnl::core::test
