/*
 * Connects an analysis node to the helper node it owns and keeps its enabled state, delay and
 * keep-awake flag up to date. The constructor takes the initial values from the atom and the
 * helper; later changes arrive through setArguments.
 */
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

#include "engine/slave/model/analysis/AnalysisAtom.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"

namespace vnl::core {

// mEnabled is read from mHelper, so mHelper must stay declared before it in the class: members are
// initialised in declaration order.
SharedMemoryAnalysisAtomNode::SharedMemoryAnalysisAtomNode(AnalysisAtom* atom)
    : ComponentNode(atom), mHelper(adoptHelperNode(atom->sharedMemoryHelper(), this)),
      mEnabled(mHelper != nullptr && mHelper->isEnabled()), mDelay(atom->getAbsoluteDelayRelativeToInput()),
      mKeepAwake(atom->getPreventParentFromSleeping()) {
    updateKeepAwakeFlag();
}

SharedMemoryAnalysisAtomNode::~SharedMemoryAnalysisAtomNode() {
    delete mHelper;
}

void SharedMemoryAnalysisAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if ((key != kEnabledKey && key != kDelayKey) || arguments == nullptr || arguments->count() < 1) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    if (key == kDelayKey) {
        mDelay = arguments->intAt(0);
        return;
    }
    mEnabled = arguments->boolAt(0);
    updateKeepAwakeFlag();
    // The hook runs after the flag and the keep-awake bit are updated, so an override sees the new
    // state.
    enabledChanged();
    refresh();
}

bool SharedMemoryAnalysisAtomNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mHelper) {
        return ComponentNode::forgetChild(child);
    }
    mHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

void SharedMemoryAnalysisAtomNode::enabledChanged() {}

void SharedMemoryAnalysisAtomNode::updateKeepAwakeFlag() noexcept {
    if (mEnabled && mKeepAwake) {
        mNodeFlags |= kKeepParentAwakeFlag;
    } else {
        mNodeFlags &= static_cast<base::core::uint8>(~kKeepParentAwakeFlag);
    }
}

} // namespace vnl::core
