#include "engine/slave/model/chain/RunningChainsSelectorNode.h"

namespace vnl::core {

void RunningChainsSelectorNode::afterListChange() {
    refresh();
    if (isBypassed()) {
        setBypassed(false);
        refresh();
    }
}

void RunningChainsSelectorNode::activate() {
    ChainSelectorNode::activate();
    for (int32 index : mRunning) {
        chainAt(index)->activate();
    }
}

void RunningChainsSelectorNode::deactivate() {
    for (int32 index : mRunning) {
        chainAt(index)->deactivate();
    }
    ChainSelectorNode::deactivate();
}

} // namespace vnl::core
