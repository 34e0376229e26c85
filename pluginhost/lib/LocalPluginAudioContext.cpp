/*
 * Drives a plug-in instance directly from the calling thread. Around start, process and stop a
 * scope object registers that thread with the instance and clears it again on every way out.
 * Processing and stopping do nothing to an instance that is not in the processing state.
 */
#include "pluginhost/lib/LocalPluginAudioContext.h"

#include "base/core/Assert.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginInstance.h"

#include <algorithm>

namespace engine {

namespace {

/// The calling thread's id; asking the system costs a system call per block, so each thread asks once.
base::core::uint32 audioThreadId() {
    thread_local const base::core::uint32 id = base::core::Thread::currentThreadId();
    return id;
}

/// Marks the calling thread as the instance's audio thread for one call.
class AudioThreadScope {
public:
    explicit AudioThreadScope(PluginInstance& instance) : mInstance(instance) {
        if (mInstance.simulatedAudioCrash()) {
            base::core::forceCrash();
        }
        // The destructor sets the id to 0, not to an earlier value, so scopes on one instance must
        // not be nested.
        mInstance.setAudioThreadId(audioThreadId());
    }
    ~AudioThreadScope() { mInstance.setAudioThreadId(0); }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    PluginInstance& mInstance;
};

} // namespace

LocalPluginAudioContext::LocalPluginAudioContext(PluginInstance& instance, PluginIOState& state, int32 blockSize)
    : PluginAudioContext(state, blockSize, true), mInstance(instance) {}

void LocalPluginAudioContext::start() {
    AudioThreadScope audio(mInstance);
    mInstance.startProcessing();
}

int32 LocalPluginAudioContext::process(int32 frames, bool inputActive, bool realTime) {
    if (mInstance.state() != PluginInstance::kProcessing) {
        return PluginInstance::kOutputSilent;
    }
    AudioThreadScope audio(mInstance);
    // The count is reset before each block so that events of the previous block are not reported
    // again.
    if (nativeContext()->mOutputEventCount != nullptr) {
        *nativeContext()->mOutputEventCount = 0;
    }
    // With a block size of 256, a request for 300 frames processes 256 and one for -1 processes 0.
    return mInstance.process(std::clamp(frames, 0, blockSize()), inputActive, realTime);
}

void LocalPluginAudioContext::stop() {
    if (mInstance.state() != PluginInstance::kProcessing) {
        return;
    }
    AudioThreadScope audio(mInstance);
    mInstance.stopProcessing();
    // Back in the open state, a second stop returns early and process reports silence.
    mInstance.setState(PluginInstance::kOpen);
}

} // namespace engine
