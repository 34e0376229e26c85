/*
 * Runs the chains listed in mRunning and keeps their activation in step with the selector's own. A
 * chain drops out of the list during a block, once its process callback turns out empty.
 */
#include "engine/slave/model/chain/RunningChainsSelectorNode.h"

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/chain/SelectorStorage.h"

namespace vnl::core {

// The second refresh is needed because the first ran while the selector was still bypassed.
void RunningChainsSelectorNode::afterListChange() {
    refresh();
    if (isBypassed()) {
        setBypassed(false);
        refresh();
    }
}

bool RunningChainsSelectorNode::runRunningChain(size_t& r, engine::ProcessContext& context, engine::AudioBuffer* out,
                                                int32 frames) noexcept {
    NestedDeviceChainNode* chain = chainAt(mRunning[r]);
    if (chain->processCallback().isEmpty()) {
        chain->deactivate();
        mRunning.erase(mRunning.begin() + static_cast<std::ptrdiff_t>(r));
        return false;
    }
    // The output buffer is looked up only after the chain has run.
    chain->processCallback().invoke(context);
    const auto* audio = static_cast<const engine::AudioBuffer*>(chain->getOutport(0)->chainEndBuffer());
    if (out != nullptr && audio != nullptr) {
        addStereoInto(*out, *audio, frames);
    }
    ++r;
    return true;
}

void RunningChainsSelectorNode::activate() {
    ChainSelectorNode::activate();
    for (int32 index : mRunning) {
        chainAt(index)->activate();
    }
}

void RunningChainsSelectorNode::deactivate() {
    // The reverse of activate(): the chains go first, the selector last.
    for (int32 index : mRunning) {
        chainAt(index)->deactivate();
    }
    ChainSelectorNode::deactivate();
}

} // namespace vnl::core
