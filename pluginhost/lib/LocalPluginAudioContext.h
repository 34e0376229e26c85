#pragma once

// The audio context of an instance that runs in this process: in the engine for an in-process instance, in a host
// process for every instance it hosts (the host's audio threads bind it to the slot a worker command names). It
// calls the instance directly, marking the calling thread as the instance's audio thread around each call.

#include "base/core/SmartPtr.h"
#include "pluginhost/lib/PluginAudioContext.h"

namespace engine {

class PluginInstance;
class PluginIOState;

/// An audio context that drives its instance directly.
class LocalPluginAudioContext : public PluginAudioContext {
public:
    /// A context for `instance` (not held) with `state`'s channels and blocks of `blockSize` frames.
    LocalPluginAudioContext(PluginInstance& instance, PluginIOState& state, int32 blockSize);

    void start() override;
    int32 process(int32 frames, bool inputActive, bool realTime) override;
    void stop() override;

private:
    PluginInstance& mInstance;
};

/// The host process's context of an instance it hosts: the same calls, reached through a worker pipe.
using RemotePluginAudioContext = LocalPluginAudioContext;

} // namespace engine
