/*
 * Turns each start, process and stop of an instance into one blocking command on a worker borrowed
 * from the host proxy. bindToSlot has to succeed first, because it takes the worker that every
 * later command looks up, and unbind or the destructor gives it back. The noexcept try forms do
 * the work and, on failure, leave a text and the kind of failure in members; the throwing forms
 * wrap them and choose the exception from that kind.
 */
#include "pluginhost/lib/protocol/RemotePluginAudioContextProxy.h"

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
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

// Binding again while bound keeps the worker already taken. If the base class refuses the slot,
// unbind() also returns a worker left from an earlier binding; if no worker is free, mWorker is
// already -1 and undoing the base binding is enough.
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

PluginAudioThreadProxy* RemotePluginAudioContextProxy::worker(const char* action) noexcept {
    PluginAudioThreadProxy* taken = mWorker >= 0 && currentSlot() >= 0 ? mProxy->worker(mWorker) : nullptr;
    if (taken == nullptr) {
        const base::core::RealtimeAllocationAllowed failing;
        try {
            // Building the text can throw, and an exception leaving a noexcept function would end
            // the engine, hence the catch.
            mLastFailure =
                base::core::String(std::string("Could not ") + action + " instance " + std::to_string(mInstanceId) +
                                   ": its audio context is not bound to a slot with a worker");
        } catch (...) {
            // Out of memory on a failure path: the result still says it failed.
        }
        // Set outside the try, so the exception type is right even when the text could not be
        // built.
        mUnbound = true;
    }
    return taken;
}

void RemotePluginAudioContextProxy::failed(const char* prefix, const PluginAudioThreadProxy& worker) noexcept {
    // A dead host, once: its report is the round trip's only heap use.
    const base::core::RealtimeAllocationAllowed failing;
    // Clears the mark of an earlier unbound call; otherwise this broken command would surface as
    // PluginException instead of IOException.
    mUnbound = false;
    try {
        mLastFailure =
            base::core::String(std::string(prefix) + std::to_string(currentSlot()) + " using remote audio thread " +
                               std::to_string(mWorker) + ": " + worker.failure().toStdString());
        mProxy->hostDied(mLastFailure, false);
    } catch (...) {
        // Out of memory on a failure path: the result still says it failed.
    }
}

bool RemotePluginAudioContextProxy::tryStart() noexcept {
    PluginAudioThreadProxy* taken = worker("start");
    if (taken == nullptr) {
        return false;
    }
    if (!taken->sendStart(currentSlot(), mInstanceId)) {
        failed("Could not start audio processing on client audio thread ", *taken);
        return false;
    }
    return true;
}

bool RemotePluginAudioContextProxy::tryProcess(int32 frames, bool inputActive, bool realTime, int32& result) noexcept {
    // Set before the first exit, so result has a defined value even when false is returned.
    result = PluginInstance::kKeepProcessing;
    PluginAudioThreadProxy* taken = worker("process");
    if (taken == nullptr) {
        return false;
    }
    // In real time the answer is due within the block's own duration; offline it may take up to the death limit.
    const base::core::int64 rate = std::max(mProxy->sampleRate(), 1);
    // For 480 frames at 48000 Hz this gives 480 * 1000000000 / 48000 = 10000000 ns, or 10 ms. The
    // cast comes before the multiplication because the product does not fit 32 bits, and the lower
    // limits of 1 prevent a division by zero and a wait of zero.
    const base::core::int64 waitNanos = realTime
                                            ? static_cast<base::core::int64>(std::max(frames, 1)) * 1000000000 / rate
                                            : PluginAudioThreadProxy::kDeadAfterNanos;
    int32 answer = kNoAnswer;
    if (!taken->sendProcess(currentSlot(), mInstanceId, frames, inputActive, realTime, waitNanos, answer)) {
        failed("Could not process audio on client audio thread ", *taken);
        return false;
    }
    // A late answer is not a failure: the call returns true, the host stays alive and process()
    // does not throw.
    if (answer == kNoAnswer) {
        mProxy->countLateAnswer();
        result = kNoAnswer;
        return true;
    }
    // The number comes from another process, so only the three known results pass; a 7, for
    // example, becomes kKeepProcessing.
    const bool known = answer == PluginInstance::kOutputSilent || answer == PluginInstance::kKeepProcessing ||
                       answer == PluginInstance::kTail;
    result = known ? answer : PluginInstance::kKeepProcessing;
    return true;
}

bool RemotePluginAudioContextProxy::tryStop() noexcept {
    PluginAudioThreadProxy* taken = worker("stop");
    if (taken == nullptr) {
        return false;
    }
    if (!taken->sendStop(currentSlot(), mInstanceId)) {
        failed("Could not stop audio processing on client audio thread ", *taken);
        return false;
    }
    return true;
}

void RemotePluginAudioContextProxy::throwLastFailure() const {
    if (mUnbound) {
        throw PluginException(mLastFailure);
    }
    throw base::core::IOException(mLastFailure);
}

void RemotePluginAudioContextProxy::start() {
    if (!tryStart()) {
        throwLastFailure();
    }
}

int32 RemotePluginAudioContextProxy::process(int32 frames, bool inputActive, bool realTime) {
    int32 result = kNoAnswer;
    if (!tryProcess(frames, inputActive, realTime, result)) {
        throwLastFailure();
    }
    return result;
}

void RemotePluginAudioContextProxy::stop() {
    if (!tryStop()) {
        throwLastFailure();
    }
}

} // namespace engine::protocol
