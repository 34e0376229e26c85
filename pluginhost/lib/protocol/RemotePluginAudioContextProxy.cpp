#include "pluginhost/lib/protocol/RemotePluginAudioContextProxy.h"

#include "base/core/Exception.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginInstance.h"

#include <algorithm>
#include <string>

namespace engine::protocol {

RemotePluginAudioContextProxy::RemotePluginAudioContextProxy(RemotePluginHostProxy& proxy, int32 instanceId,
                                                             const PluginIOState& state)
    : PluginAudioContext(state, proxy.blockSize(), false), mProxy(&proxy), mInstanceId(instanceId) {}

RemotePluginAudioContextProxy::~RemotePluginAudioContextProxy() {
    if (mWorker >= 0) {
        mProxy->releaseWorker(mWorker);
    }
}

bool RemotePluginAudioContextProxy::bindToSlot(int32 slot) {
    if (!PluginAudioContext::bindToSlot(slot)) {
        unbind();
        return false;
    }
    if (mWorker < 0) {
        mWorker = mProxy->takeWorker();
    }
    if (mWorker < 0) {
        PluginAudioContext::unbind();
        return false;
    }
    return true;
}

void RemotePluginAudioContextProxy::unbind() {
    PluginAudioContext::unbind();
    if (mWorker >= 0) {
        mProxy->releaseWorker(mWorker);
        mWorker = -1;
    }
}

PluginAudioThreadProxy& RemotePluginAudioContextProxy::worker(const char* action) {
    PluginAudioThreadProxy* taken = mWorker >= 0 && currentSlot() >= 0 ? mProxy->worker(mWorker) : nullptr;
    if (taken == nullptr) {
        throw PluginException(base::core::String(std::string("Could not ") + action + " instance " +
                                                 std::to_string(mInstanceId) +
                                                 ": its audio context is not bound to a slot with a worker"));
    }
    return *taken;
}

void RemotePluginAudioContextProxy::failed(const char* prefix, const base::core::Exception& failure) {
    const base::core::String text(std::string(prefix) + std::to_string(currentSlot()) + " using remote audio thread " +
                                  std::to_string(mWorker) + ": " + failure.getMessage().toStdString());
    mProxy->hostDied(text, false);
    throw base::core::IOException(text);
}

void RemotePluginAudioContextProxy::start() {
    PluginAudioThreadProxy& taken = worker("start");
    try {
        taken.sendStart(currentSlot(), mInstanceId);
    } catch (const base::core::IOException& failure) {
        failed("Could not start audio processing on client audio thread ", failure);
    }
}

int32 RemotePluginAudioContextProxy::process(int32 frames, bool inputActive, bool realTime) {
    PluginAudioThreadProxy& taken = worker("process");
    int32 result = PluginInstance::kKeepProcessing;
    // In real time the answer is due within the block's own duration; offline it may take up to the death limit.
    const base::core::int64 rate = std::max(mProxy->sampleRate(), 1);
    const base::core::int64 waitNanos = realTime
                                            ? static_cast<base::core::int64>(std::max(frames, 1)) * 1000000000 / rate
                                            : PluginAudioThreadProxy::kDeadAfterNanos;
    try {
        result = taken.sendProcess(currentSlot(), mInstanceId, frames, inputActive, realTime, waitNanos);
    } catch (const base::core::IOException& failure) {
        failed("Could not process audio on client audio thread ", failure);
    }
    if (result == kNoAnswer) {
        mProxy->countLateAnswer();
        return kNoAnswer;
    }
    const bool known = result == PluginInstance::kOutputSilent || result == PluginInstance::kKeepProcessing ||
                       result == PluginInstance::kTail;
    return known ? result : PluginInstance::kKeepProcessing;
}

void RemotePluginAudioContextProxy::stop() {
    PluginAudioThreadProxy& taken = worker("stop");
    try {
        taken.sendStop(currentSlot(), mInstanceId);
    } catch (const base::core::IOException& failure) {
        failed("Could not stop audio processing on client audio thread ", failure);
    }
}

} // namespace engine::protocol
