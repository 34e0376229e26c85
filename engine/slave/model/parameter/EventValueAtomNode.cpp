/*
 * Shared plumbing for event-output parameter nodes: one output, one input, the choice of driving
 * events and the test for going idle. Connecting or disconnecting wakes the node, because the idle
 * test depends on the input's state.
 */
#include "engine/slave/model/parameter/EventValueAtomNode.h"

namespace vnl::core {

template <typename T> engine::Outport* EventValueAtomNode<T>::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

template <typename T> bool EventValueAtomNode<T>::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    if (source != nullptr) {
        mInput.connect(source);
    } else {
        mInput.disconnect();
    }
    // An idle node would otherwise not act on the changed connection.
    this->leaveIdle();
    return true;
}

// Null covers three cases alike: no events, an empty buffer and manual override, so a caller needs
// a single check.
template <typename T> const engine::EventBufferBase* EventValueAtomNode<T>::drivingEvents() const noexcept {
    const engine::EventBufferBase* events = this->blockEvents();
    return events != nullptr && !events->isEmpty() && !this->mManualOverride ? events : nullptr;
}

// A lone event at any time other than kCarriedOverTime is a fresh change, so the node stays active
// for another block.
template <typename T> void EventValueAtomNode<T>::goIdleWhenSettled() noexcept {
    const engine::EventBufferBase& out = *mOutput.buffer();
    if (this->mLaneChain == nullptr && !mInput.isConnected() && this->mPendingInput == nullptr &&
        (out.isEmpty() || (out.count() == 1 && out.timeAt(0) == engine::kCarriedOverTime))) {
        this->goIdle();
    }
}

// The member bodies live in this source file, so a node with another value type needs its own
// instantiation here to link.
template class EventValueAtomNode<bool>;
template class EventValueAtomNode<int32>;

} // namespace vnl::core
