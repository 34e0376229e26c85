/*
 * Publishes each node's callback and carries changes up the graph. A refresh recomputes the
 * callback, and a changed one makes the parent refresh in turn, so the climb ends at the first
 * node whose callback stays equal.
 */
#include "engine/core/core/Processable.h"

#include <atomic>

namespace engine {

namespace {

// One count shared by all graph objects; the acquire load pairs with the releasing increment.
std::atomic<uint64> gEmptinessChanges{0};

} // namespace

uint64 Processable::emptinessChanges() noexcept {
    return gEmptinessChanges.load(std::memory_order_acquire);
}

Processable::~Processable() = default;

void Processable::initialize() {}

void Processable::setParent(Processable* parent) {
    mParent = parent;
    updateProcessCallback();
}

void Processable::processCallbackChanged(const ProcessCallback&) {}

void Processable::activate() {
    mActive = true;
}

void Processable::deactivate() {
    mActive = false;
}

void Processable::childChanged(Processable*) {
    refresh();
}

ProcessCallback Processable::getProcessCallback() {
    return {};
}

void Processable::updateProcessCallback() {
    ProcessCallback callback = mBypassed ? ProcessCallback() : getProcessCallback();
    if (callback != mProcessCallback) {
        // Compared before the assignment below overwrites the old callback. Swapping one non-empty
        // callback for another leaves the count alone.
        const bool emptinessChanged = callback.isEmpty() != mProcessCallback.isEmpty();
        mProcessCallback = callback;
        // Counted once published: a parent that read the count before it reads the callback sees the change.
        if (emptinessChanged) {
            gEmptinessChanges.fetch_add(1, std::memory_order_acq_rel);
        }
        processCallbackChanged(callback);
    }
}

void Processable::refresh() {
    // A copy, because the update overwrites the member it is compared with.
    ProcessCallback previous = mProcessCallback;
    updateProcessCallback();
    if (mParent != nullptr && mProcessCallback != previous) {
        mParent->childChanged(this);
    }
}

void Processable::setBypassed(bool bypassed) {
    mBypassed = bypassed;
    refresh();
}

} // namespace engine
