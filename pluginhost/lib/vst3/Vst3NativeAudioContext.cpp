/*
 * Builds a ProcessData whose pointers lead into this object's own vectors and musical context,
 * then redirects the bus buffers at each new audio context. The constructor fixes the bus count
 * and the wanted channels per bus; bind() decides how many of them the plug-in really sees. The
 * bus vectors must not be resized after construction, as ProcessData holds their addresses.
 */
#include "pluginhost/lib/vst3/Vst3NativeAudioContext.h"

#include <algorithm>

namespace engine {

using namespace vst3;

namespace {

// Keeps the wanted channel counts apart from the buffers, because bindBuses() overwrites
// numChannels with 0 for a bus that does not fit and needs the true count at the next bind.
void layOut(const std::vector<base::core::SmartPtr<PluginAudioBus>>& buses, std::vector<AudioBusBuffers>& buffers,
            std::vector<int32>& counts) {
    const std::size_t count = std::min<std::size_t>(buses.size(), Vst3NativeAudioContext::kMaxBuses);
    buffers.assign(count, AudioBusBuffers{});
    counts.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        counts[i] = static_cast<int32>(buses[i]->mChannels.size());
        buffers[i].numChannels = counts[i];
    }
}

/// Binds consecutive runs of `channels` (with `available` usable ones) to the buses; a bus reaching past them gets
/// null pointers and no channels, so the plug-in never reads beyond the context.
void bindBuses(std::vector<AudioBusBuffers>& buffers, const std::vector<int32>& counts, float** channels,
               int32 available) {
    int32 first = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // With counts {2, 2} and 3 channels available, bus 0 gets channels 0 and 1, while bus 1
        // would need 2 + 2 = 4 and gets none. The run still advances, so later buses do not slide
        // into channels meant for an earlier one.
        const bool fits = first + counts[i] <= available;
        buffers[i].numChannels = fits ? counts[i] : 0;
        buffers[i].channelBuffers32 = fits && counts[i] > 0 ? channels + first : nullptr;
        first += counts[i];
    }
}

} // namespace

Vst3NativeAudioContext::Vst3NativeAudioContext(PluginIOState& state, IParameterChanges* inputChanges,
                                               IParameterChanges* outputChanges)
    : mInputEvents(new Vst3EventList()), mOutputEvents(new Vst3EventList()), mNoteInput(state.mHasNoteInput),
      mNoteOutput(state.mHasNoteOutput), mLatency(state.mLatency) {
    layOut(state.mInputs, mInputBuses, mInputChannelCounts);
    layOut(state.mOutputs, mOutputBuses, mOutputChannelCounts);
    mProcessData.numInputs = static_cast<int32>(mInputBuses.size());
    mProcessData.numOutputs = static_cast<int32>(mOutputBuses.size());
    mProcessData.inputs = mInputBuses.empty() ? nullptr : mInputBuses.data();
    mProcessData.outputs = mOutputBuses.empty() ? nullptr : mOutputBuses.data();
    mProcessData.inputParameterChanges = inputChanges;
    mProcessData.outputParameterChanges = outputChanges;
    mProcessData.symbolicSampleSize = kSample32;
    mProcessContext.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                            ProcessContext::kProjectTimeMusicValid;
    mProcessData.processContext = &mProcessContext;
}

Vst3NativeAudioContext::~Vst3NativeAudioContext() {
    // Released instead of deleted: a plug-in may still hold a reference of its own.
    mInputEvents->release();
    mOutputEvents->release();
}

void Vst3NativeAudioContext::bind(PluginNativeAudioContext* context) noexcept {
    // Compares the address alone: new channel pointers or counts inside the same context are not
    // picked up until another context, or null, has been bound in between.
    if (context == mBound) {
        return;
    }
    mBound = context;
    if (!context) {
        bindBuses(mInputBuses, mInputChannelCounts, nullptr, 0);
        bindBuses(mOutputBuses, mOutputChannelCounts, nullptr, 0);
        return;
    }
    bindBuses(mInputBuses, mInputChannelCounts, context->mInputs,
              std::clamp(context->mInputChannelCount, 0, PluginNativeAudioContext::kMaxChannels));
    bindBuses(mOutputBuses, mOutputChannelCounts, context->mOutputs,
              std::clamp(context->mOutputChannelCount, 0, PluginNativeAudioContext::kMaxChannels));
}

} // namespace engine
