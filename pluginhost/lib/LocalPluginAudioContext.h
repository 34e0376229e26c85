#pragma once

// The audio context of an instance that runs inside the engine: buffers on the heap for the instance's channels
// and a block of the host's size, and the calls that start, run and stop its processing.

#include "base/core/SmartPtr.h"
#include "pluginhost/lib/PluginAudioContext.h"

#include <vector>

namespace engine {

class PluginInstance;
class PluginIOState;

/// An in-process audio context.
class LocalPluginAudioContext : public PluginAudioContext {
public:
    /// Buffers for `state`'s channels, `blockSize` frames each (at most the slot's 1,024).
    LocalPluginAudioContext(PluginInstance& instance, PluginIOState& state, int32 blockSize);
    PluginNativeAudioContext* nativeContext() override { return &mContext; }

    /// Starts the instance's processing on the calling (audio) thread.
    void startProcessing();
    /// Processes one block of `frames` (clamped to the buffers); a PluginInstance::ProcessResult.
    int32 process(int32 frames, bool inputActive, bool realTime);
    /// Stops the instance's processing.
    void stopProcessing();
    /// The frames each channel holds.
    int32 blockSize() const { return mBlockSize; }

private:
    PluginInstance& mInstance;
    int32 mBlockSize;
    std::vector<float> mSamples;
    std::vector<PluginAudioEvent> mEvents;
    std::vector<PluginParameterChange> mChanges;
    int32 mCounts[3] = {};
    PluginNativeAudioContext mContext;
};

} // namespace engine
