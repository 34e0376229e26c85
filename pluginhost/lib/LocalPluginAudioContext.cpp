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
    : mInstance(instance), mBlockSize(std::clamp(blockSize, 1, PluginNativeAudioContext::kMaxFrames)) {
    const int32 inputs = std::min(PluginIOState::channelCount(state.mInputs), PluginNativeAudioContext::kMaxChannels);
    const int32 outputs =
        std::min(PluginIOState::channelCount(state.mOutputs), PluginNativeAudioContext::kMaxChannels);
    mSamples.assign(static_cast<std::size_t>(inputs + outputs) * static_cast<std::size_t>(mBlockSize), 0.0f);
    for (int32 c = 0; c < inputs; ++c) {
        mContext.mInputs[c] = mSamples.data() + static_cast<std::size_t>(c) * mBlockSize;
    }
    for (int32 c = 0; c < outputs; ++c) {
        mContext.mOutputs[c] = mSamples.data() + static_cast<std::size_t>(inputs + c) * mBlockSize;
    }
    mContext.mInputChannelCount = inputs;
    mContext.mOutputChannelCount = outputs;
    mEvents.resize(2 * PluginNativeAudioContext::kMaxEvents);
    mContext.mInputEvents = mEvents.data();
    mContext.mOutputEvents = mEvents.data() + PluginNativeAudioContext::kMaxEvents;
    mChanges.resize(PluginNativeAudioContext::kMaxParameterChanges);
    mContext.mParameterChanges = mChanges.data();
    mContext.mInputEventCount = &mCounts[0];
    mContext.mParameterChangeCount = &mCounts[1];
    mContext.mOutputEventCount = &mCounts[2];
}

void LocalPluginAudioContext::startProcessing() {
    AudioThreadScope audio(mInstance);
    mInstance.startProcessing();
}

int32 LocalPluginAudioContext::process(int32 frames, bool inputActive, bool realTime) {
    if (mInstance.state() != PluginInstance::kProcessing) {
        return PluginInstance::kOutputSilent;
    }
    AudioThreadScope audio(mInstance);
    mCounts[2] = 0;
    return mInstance.process(std::clamp(frames, 0, mBlockSize), inputActive, realTime);
}

void LocalPluginAudioContext::stopProcessing() {
    if (mInstance.state() != PluginInstance::kProcessing) {
        return;
    }
    AudioThreadScope audio(mInstance);
    mInstance.stopProcessing();
    mInstance.setState(PluginInstance::kOpen);
}

} // namespace engine
