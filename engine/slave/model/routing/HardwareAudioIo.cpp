#include "engine/slave/model/routing/HardwareAudioIo.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"

#include <algorithm>

namespace vnl::core {

using base::core::int32;

namespace {

constexpr int32 kMixFrames = 1024;

/// The destination's routing entries that the buffer feeds: its channel count, at most the routing's.
int32 usedEntries(const EngineHardwareAudioDestinationNode& destination) noexcept {
    return std::min(destination.routingCount(), destination.outputBuffer().channels());
}

} // namespace

HardwareAudioIo::HardwareAudioIo() : mMix(1, kMixFrames) {}

void HardwareAudioIo::readInputs(NodeChildContainer<EngineObjectNode>& sources, engine::IoDevice* device,
                                 engine::ProcessContext& context) noexcept {
    for (EngineObjectNode* node : sources) {
        if (auto* source = dynamic_cast<EngineHardwareAudioSourceNode*>(node))
            source->readInputs(device, context);
    }
}

int32 HardwareAudioIo::writerCount(int32 channel) const noexcept {
    if (channel < 0 || channel >= kMaxOutputChannels)
        return 0;
    return mWriterCounts[static_cast<size_t>(channel)];
}

void HardwareAudioIo::writeOutputs(NodeChildContainer<EngineObjectNode>& destinations, engine::IoDevice* device,
                                   engine::ProcessContext& context) noexcept {
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination != nullptr && destination->isActive())
            destination->collectInputs(context);
    }
    if (device == nullptr)
        return;
    const int32 outputs = std::min(device->outputChannelCount(), kMaxOutputChannels);
    mWriterCounts.fill(0);
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination == nullptr || !destination->isActive() || !destination->hasChannels())
            continue;
        for (int32 j = 0; j < usedEntries(*destination); ++j) {
            const int32 channel = destination->channels()[static_cast<size_t>(j)];
            if (channel >= 0 && channel < outputs && mWriterCounts[static_cast<size_t>(channel)] < 255)
                ++mWriterCounts[static_cast<size_t>(channel)];
        }
    }
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination != nullptr && destination->isActive() && destination->hasChannels())
            writeAlone(*destination, *device, context, outputs);
    }
    // Shared channels: the sum of every output that names the channel, written once.
    const int32 frames = std::min(context.mFrames, kMixFrames);
    engine::AudioBuffer& mix = *mMix.buffer();
    for (int32 channel = 0; channel < outputs; ++channel) {
        if (mWriterCounts[static_cast<size_t>(channel)] < 2)
            continue;
        mix.setConstant(false);
        float* target = mix.samples();
        std::fill(target, target + std::max(frames, 8), 0.0F);
        for (EngineObjectNode* node : destinations) {
            auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
            if (destination == nullptr || !destination->isActive() || !destination->hasChannels())
                continue;
            const engine::AudioBuffer& buffer = destination->outputBuffer();
            const int32 stride = buffer.frameStride();
            for (int32 j = 0; j < usedEntries(*destination); ++j) {
                if (destination->channels()[static_cast<size_t>(j)] != channel)
                    continue;
                const float* samples = buffer.samples() + j;
                for (int32 f = 0; f < frames; ++f)
                    target[f] += samples[f * stride];
            }
        }
        const int32 map[1] = {channel};
        device->writeOutputs(mix, map, 1, frames, context.mBlockOffset);
    }
}

void HardwareAudioIo::writeAlone(EngineHardwareAudioDestinationNode& destination, engine::IoDevice& device,
                                 engine::ProcessContext& context, int32 outputs) noexcept {
    const engine::AudioBuffer& buffer = destination.outputBuffer();
    const int32 entries = usedEntries(destination);
    bool whole = entries == buffer.channels();
    for (int32 j = 0; j < entries && whole; ++j) {
        const int32 channel = destination.channels()[static_cast<size_t>(j)];
        whole = channel >= 0 && channel < outputs && mWriterCounts[static_cast<size_t>(channel)] < 2;
    }
    if (whole) {
        device.writeOutputs(buffer, destination.channels().data(), entries, context.mFrames, context.mBlockOffset);
        return;
    }
    // Some entries are shared or outside the device: write the others one channel at a time through the scratch.
    const int32 frames = std::min(context.mFrames, kMixFrames);
    engine::AudioBuffer& mono = *mMix.buffer();
    const int32 stride = buffer.frameStride();
    for (int32 j = 0; j < entries; ++j) {
        const int32 channel = destination.channels()[static_cast<size_t>(j)];
        if (channel < 0 || channel >= outputs || mWriterCounts[static_cast<size_t>(channel)] != 1)
            continue;
        mono.setConstant(false);
        float* target = mono.samples();
        const float* samples = buffer.samples() + j;
        for (int32 f = 0; f < frames; ++f)
            target[f] = samples[f * stride];
        const int32 map[1] = {channel};
        device.writeOutputs(mono, map, 1, frames, context.mBlockOffset);
    }
}

} // namespace vnl::core
