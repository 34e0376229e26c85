#pragma once

// The base of the selectors that keep several chains running at once (the effect and instrument selectors): the
// list of running chains, which activation and deactivation follow, and the refresh after a change of the chains.

#include "engine/slave/model/chain/ChainSelector.h"

#include <vector>

namespace vnl::core {

class RunningChainsSelectorNode : public ChainSelectorNode {
public:
    explicit RunningChainsSelectorNode(ChainSelector* selector) : ChainSelectorNode(selector) {}

    /// Activates the selector and every running chain.
    void activate() override;
    /// Deactivates every running chain, then the selector.
    void deactivate() override;

    /// The indexes of the running chains.
    const std::vector<int32>& running() const noexcept { return mRunning; }

protected:
    /// After chains were inserted, removed or cleared: refresh, and a selector bypassed for lack of chains runs again.
    void afterListChange();
    /// Runs the running chain at position `r`, its inputs set: a chain with nothing to run is deactivated and leaves
    /// the list (false, `r` then names the next one); otherwise its output is added into `out` (when both exist),
    /// `r` moves on and true comes back. Audio thread.
    bool runRunningChain(size_t& r, engine::ProcessContext& context, engine::AudioBuffer* out, int32 frames) noexcept;

    std::vector<int32> mRunning;
};

} // namespace vnl::core
