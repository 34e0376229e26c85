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

    std::vector<int32> mRunning;
};

} // namespace vnl::core
