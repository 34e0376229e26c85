#include "engine/core/core/Processable.h"

namespace engine {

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
        mProcessCallback = callback;
        processCallbackChanged(callback);
    }
}

void Processable::refresh() {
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
