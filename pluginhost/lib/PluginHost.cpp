#include "pluginhost/lib/PluginHost.h"

#include "base/core/Thread.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// Restores a counter on every way out of a scope.
class DepthGuard {
public:
    explicit DepthGuard(int32& depth) noexcept : mDepth(depth) { ++mDepth; }
    ~DepthGuard() { --mDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32& mDepth;
};

} // namespace

PluginHost::PluginHost(PluginApi& vst2, PluginApi& vst3)
    : mVst2(vst2), mVst3(vst3), mMainThreadId(base::core::Thread::currentThreadId()) {}

PluginHost::~PluginHost() = default;

SmartPtr<Plugin> PluginHost::getOrLoadPlugin(int32 apiType, const String& path) {
    PluginApi* api = nullptr;
    if (apiType == kVst2ApiType) {
        api = &mVst2;
    } else if (apiType == kVst3ApiType) {
        api = &mVst3;
    } else {
        throw PluginException(String("Unknown plugin API type: " + std::to_string(apiType)));
    }
    for (const SmartPtr<Plugin>& plugin : mPlugins) {
        if (&plugin->api() == api && plugin->path().equals(path)) {
            return plugin;
        }
    }
    SmartPtr<Plugin> plugin = api->loadPlugin(path, *this);
    if (plugin) {
        mPlugins.push_back(plugin);
    }
    return plugin;
}

void PluginHost::addInstance(const SmartPtr<PluginInstance>& instance) {
    const int32 id = instance->id();
    if (id < 0 || (static_cast<std::size_t>(id) < mInstancesById.size() && mInstancesById[id] != nullptr)) {
        throw std::invalid_argument("PluginHost: instance id " + std::to_string(id) + " is negative or in use");
    }
    if (static_cast<std::size_t>(id) >= mInstancesById.size()) {
        mInstancesById.resize(std::max(2 * mInstancesById.size(), static_cast<std::size_t>(id) + 5), nullptr);
    }
    mInstances.push_back(instance);
    mInstancesById[id] = instance.get();
}

PluginInstance* PluginHost::getInstance(int32 id) const noexcept {
    if (id < 0 || static_cast<std::size_t>(id) >= mInstancesById.size()) {
        return nullptr;
    }
    return mInstancesById[id];
}

bool PluginHost::destroyInstance(PluginInstance* instance) {
    const auto held = std::find(mInstances.begin(), mInstances.end(), instance);
    if (instance == nullptr || held == mInstances.end()) {
        return false;
    }
    instance->markBeingDestroyed();
    if (instance->isInsideCall()) {
        if (std::find(mPostponedDestructions.begin(), mPostponedDestructions.end(), instance) ==
            mPostponedDestructions.end()) {
            mPostponedDestructions.push_back(instance);
        }
        return true;
    }
    finishDestruction(instance);
    return true;
}

void PluginHost::finishDestruction(PluginInstance* instance) {
    if (instance->state() == PluginInstance::kProcessing) {
        instance->setStoppingThreadId(base::core::Thread::currentThreadId());
        instance->stopProcessing();
        instance->setState(PluginInstance::kStopped);
        instance->setStoppingThreadId(0);
        instance->setProcessingMark(false);
    }
    instance->close();
    instance->setState(PluginInstance::kClosed);
    const int32 id = instance->id();
    if (id >= 0 && static_cast<std::size_t>(id) < mInstancesById.size() && mInstancesById[id] == instance) {
        mInstancesById[id] = nullptr;
    }
    mPostponedDestructions.erase(std::remove(mPostponedDestructions.begin(), mPostponedDestructions.end(), instance),
                                 mPostponedDestructions.end());
    // Erasing releases the host's reference, which may destroy the instance: nothing touches it afterwards.
    const auto held = std::find(mInstances.begin(), mInstances.end(), instance);
    if (held != mInstances.end()) {
        mInstances.erase(held);
    }
}

void PluginHost::finishPostponedDestructions() {
    for (std::size_t i = 0; i < mPostponedDestructions.size();) {
        PluginInstance* instance = mPostponedDestructions[i];
        if (instance->isInsideCall()) {
            ++i;
        } else {
            finishDestruction(instance); // removes it from the list
        }
    }
}

bool PluginHost::isMainThread() const noexcept {
    return base::core::Thread::currentThreadId() == mMainThreadId;
}

PluginInstance* PluginHost::findInstanceByWindow(WindowHandle window) const {
    for (const SmartPtr<PluginInstance>& instance : mInstances) {
        const PluginEditorWindow* editor = instance->editorWindow();
        if (editor != nullptr && editor->ownsWindow(window)) {
            return instance.get();
        }
    }
    return nullptr;
}

void PluginHost::defer(std::function<void()> call) {
    mDeferredCalls.push_back(std::move(call));
}

void PluginHost::runDeferred() {
    if (mRunningDeferred) {
        return;
    }
    mRunningDeferred = true;
    std::size_t next = 0;
    try {
        // A deque keeps its elements in place while calls append to it.
        for (; next < mDeferredCalls.size(); ++next) {
            mDeferredCalls[next]();
        }
    } catch (...) {
        mDeferredCalls.erase(mDeferredCalls.begin(), mDeferredCalls.begin() + static_cast<std::ptrdiff_t>(next + 1));
        mRunningDeferred = false;
        throw;
    }
    mDeferredCalls.clear();
    mRunningDeferred = false;
}

void PluginHost::beginCall() {
    if (mCallDepth > 0) {
        runDeferred();
    }
    ++mCallDepth;
}

void PluginHost::endCall() {
    try {
        runDeferred();
    } catch (...) {
        --mCallDepth;
        throw;
    }
    --mCallDepth;
}

void PluginHost::runIdle() {
    if (mCallDepth > 0) {
        runDeferred();
    }
    finishPostponedDestructions();
    DepthGuard bracket(mCallDepth);
    // A flush may destroy instances: walk a copy, passing over the ones closed meanwhile.
    const std::vector<SmartPtr<PluginInstance>> instances = mInstances;
    for (const SmartPtr<PluginInstance>& instance : instances) {
        if (instance->state() != PluginInstance::kClosed && instance->hasPendingDeferredMessages()) {
            instance->flushDeferredMessages();
        }
    }
    runDeferred();
}

} // namespace engine
