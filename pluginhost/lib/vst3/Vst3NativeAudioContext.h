#pragma once

// The VST 3 view of an instance's audio context: the ProcessData of every process call, one AudioBusBuffers per
// bus over consecutive runs of the context's channel pointers, the musical context and the two event lists.
//
// Aims
// - Built once per bus layout, off the audio thread; a block only rebinds pointers and clears the lists.

#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"
#include "pluginhost/lib/vst3/Vst3EventList.h"

#include <vector>

namespace engine {

class Vst3NativeAudioContext {
public:
    static constexpr int32 kMaxBuses = 64;

    /// Buses of `state` (at most 64 per direction); the parameter-change lists are the instance's.
    Vst3NativeAudioContext(PluginIOState& state, vst3::IParameterChanges* inputChanges,
                           vst3::IParameterChanges* outputChanges);
    ~Vst3NativeAudioContext();
    Vst3NativeAudioContext(const Vst3NativeAudioContext&) = delete;
    Vst3NativeAudioContext& operator=(const Vst3NativeAudioContext&) = delete;

    /// Points the bus buffers at `context`'s channels, unless they already do; channels beyond the context's
    /// count are left null.
    void bind(PluginNativeAudioContext* context) noexcept;

    vst3::ProcessData mProcessData{};
    std::vector<vst3::AudioBusBuffers> mInputBuses;
    std::vector<vst3::AudioBusBuffers> mOutputBuses;
    vst3::ProcessContext mProcessContext{};
    Vst3EventList* mInputEvents;
    Vst3EventList* mOutputEvents;
    bool mNoteInput;
    bool mNoteOutput;
    int32 mLatency;

private:
    PluginNativeAudioContext* mBound = nullptr;
    std::vector<int32> mInputChannelCounts;
    std::vector<int32> mOutputChannelCounts;
};

} // namespace engine
