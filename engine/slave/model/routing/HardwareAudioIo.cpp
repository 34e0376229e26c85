/*
 * Runs the document's device audio around the graph: inputs are pulled before it, outputs written
 * after it. The output side makes several passes over one destination list: sum the sources, pick
 * each destination's buffer and count the claims on each device channel, write the channels with
 * one claim, then sum and write those with more. The counts and the chosen buffers made by the
 * second pass steer the two after it, so the passes keep this order. The last two share the
 * scratch buffer and refill it for each channel.
 */
#include "engine/slave/model/routing/HardwareAudioIo.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"

#include <algorithm>

namespace vnl::core {

using base::core::int32;

namespace {

// Frames the mono scratch holds; the loops that fill it clamp their frame count to this so that
// they stay inside it.
constexpr int32 kMixFrames = 1024;

/// The destination's routing entries that the buffer it writes feeds: its channel count, at most the routing's.
int32 usedEntries(const EngineHardwareAudioDestinationNode& destination) noexcept {
    // Depends on the buffer set through setWrittenBuffer, so in a block it is called only after
    // that. Four routing entries with a stereo buffer give 2; one entry with a stereo buffer gives
    // 1.
    return std::min(destination.routingCount(), destination.writtenBuffer().channels());
}

/// Whether `bus` exists and has a source routed into it.
bool hasInput(const AudioDestinationNode* bus) noexcept {
    return bus != nullptr && bus->hasSources();
}

/// Channel `channel` of `source` at `frame`, matched to a signal of `channels` channels: the same count as is, a
/// mono source on every channel, a stereo source's mean into mono; silence for any other combination.
float matched(const engine::AudioBuffer& source, int32 frame, int32 channel, int32 channels) noexcept {
    if (source.channels() == channels)
        return source.sample(frame, channel);
    if (source.channels() == 1 && channels == 2)
        return source.sample(frame, 0);
    // The half keeps the sum of two channels in the range of one: 0.5 and 0.25 give 0.375.
    if (source.channels() == 2 && channels == 1)
        return (source.sample(frame, 0) + source.sample(frame, 1)) * 0.5F;
    return 0.0F;
}

/// The parameter's signal at `frame`, or `fallback` without a node.
float valueAt(const DecimalValueAtomNode* node, int32 frame, float fallback) noexcept {
    // Read at each frame, so a parameter that moves within the block is followed sample by sample.
    return node != nullptr ? node->output().sample(frame, 0) : fallback;
}

} // namespace

HardwareAudioIo::HardwareAudioIo() : mMix(1, kMixFrames) {}

void HardwareAudioIo::readInputs(NodeChildContainer<EngineObjectNode>& sources, engine::IoDevice* device,
                                 engine::ProcessContext& context) noexcept {
    for (EngineObjectNode* node : sources) {
        // The cast gives null for a null entry and for sources of other kinds, and both are passed
        // over. The device is handed on even when it is null.
        if (auto* source = dynamic_cast<EngineHardwareAudioSourceNode*>(node))
            source->readInputs(device, context);
    }
}

int32 HardwareAudioIo::writerCount(int32 channel) const noexcept {
    if (channel < 0 || channel >= kMaxOutputChannels)
        return 0;
    // Counts stay from the last block that had a device, because a block without one returns
    // before they are reset.
    return mWriterCounts[static_cast<size_t>(channel)];
}

const engine::AudioBuffer& HardwareAudioIo::monitored(EngineHardwareAudioDestinationNode& destination,
                                                      const CueAndPreview& monitoring, int32 frames) noexcept {
    const engine::AudioBuffer& own = destination.outputBuffer();
    // A bus without sources counts as absent, so the destination's own sum goes out untouched,
    // with no mix gain, when neither bus has any.
    const bool cue = hasInput(monitoring.cue);
    const bool preview = hasInput(monitoring.preview);
    if (!destination.useForCueAndPreview() || (!cue && !preview))
        return own;
    const int32 channels = cue ? monitoring.cue->outputBuffer().channels() : own.channels();
    // The mix lives in the destination, not in the shared scratch: it has to last until the
    // writing passes read it back through writtenBuffer().
    engine::AudioBuffer& mix = destination.cueAndPreviewMix(channels);
    mix.setConstant(false);
    float* out = mix.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float level = valueAt(monitoring.level, f, 1.0F);
        const float m = valueAt(monitoring.mix, f, 0.0F);
        // Lifts the middle of the crossfade: m = 0 and m = 1 give 1, m = 0.5 gives 1.25, so each
        // side is then scaled by 0.625 instead of 0.5.
        const float gain = 1.0F + m - m * m;
        for (int32 c = 0; c < channels; ++c) {
            float value = matched(own, f, c, channels);
            // The level scales the cue part only. With m = 0.5, level 1, own sample 0.4 and cue
            // sample 0.2 this gives 0.25 + 0.125 = 0.375. Without a cue source the own signal
            // keeps its full strength, whatever the mix parameter says.
            if (cue)
                value = (1.0F - m) * gain * value + m * gain * monitoring.cue->outputBuffer().sample(f, c) * level;
            if (preview)
                value += matched(monitoring.preview->outputBuffer(), f, c, channels) * level;
            // Samples are interleaved: frame 3, channel 1 of a stereo mix lands at index 7.
            out[f * channels + c] = value;
        }
    }
    return mix;
}

void HardwareAudioIo::writeOutputs(NodeChildContainer<EngineObjectNode>& destinations, const CueAndPreview& monitoring,
                                   engine::IoDevice* device, engine::ProcessContext& context) noexcept {
    // All sums are made before any buffer is chosen, because monitored() reads the destination's
    // sum and both buses' sums.
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination != nullptr && destination->isActive())
            destination->collectInputs(context);
    }
    for (AudioDestinationNode* bus : {monitoring.preview, monitoring.cue}) {
        if (bus != nullptr)
            bus->collectInputs(context);
    }
    if (device == nullptr)
        return;
    // Both limits guard fixed storage: the channel limit keeps indexes inside mWriterCounts, the
    // frame limit keeps the loops inside the scratch.
    const int32 outputs = std::min(device->outputChannelCount(), kMaxOutputChannels);
    const int32 frames = std::min(context.mFrames, kMixFrames);
    mWriterCounts.fill(0);
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination == nullptr || !destination->isActive() || !destination->hasChannels())
            continue;
        // Must come before usedEntries(), which reads the channel count of this buffer; the mix
        // may have another count than the destination's own sum.
        destination->setWrittenBuffer(monitored(*destination, monitoring, frames));
        for (int32 j = 0; j < usedEntries(*destination); ++j) {
            const int32 channel = destination->channels()[static_cast<size_t>(j)];
            // Counted per routing entry: one destination that names channel 3 twice gives it 2,
            // and the channel is then summed as a shared one. The count stops at 255 so that the
            // 8-bit value can't wrap to 0; later passes only tell 1 from more.
            if (channel >= 0 && channel < outputs && mWriterCounts[static_cast<size_t>(channel)] < 255)
                ++mWriterCounts[static_cast<size_t>(channel)];
        }
    }
    // Starts only when the counts are complete, since a later destination can still turn a channel
    // into a shared one.
    for (EngineObjectNode* node : destinations) {
        auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
        if (destination != nullptr && destination->isActive() && destination->hasChannels())
            writeAlone(*destination, *device, context, outputs);
    }
    // Shared channels: the sum of every output that names the channel, written once.
    engine::AudioBuffer& mix = *mMix.buffer();
    for (int32 channel = 0; channel < outputs; ++channel) {
        if (mWriterCounts[static_cast<size_t>(channel)] < 2)
            continue;
        mix.setConstant(false);
        float* target = mix.samples();
        // The loop below adds into the scratch, which still holds the previous channel's samples,
        // so it starts from zero. At least 8 samples are cleared, even for a shorter block.
        std::fill(target, target + std::max(frames, 8), 0.0F);
        for (EngineObjectNode* node : destinations) {
            auto* destination = dynamic_cast<EngineHardwareAudioDestinationNode*>(node);
            if (destination == nullptr || !destination->isActive() || !destination->hasChannels())
                continue;
            const engine::AudioBuffer& buffer = destination->writtenBuffer();
            const int32 stride = buffer.frameStride();
            for (int32 j = 0; j < usedEntries(*destination); ++j) {
                if (destination->channels()[static_cast<size_t>(j)] != channel)
                    continue;
                // Entry j of the routing takes channel j of the buffer. With a stride of 2, entry
                // 1 reads samples 1, 3, 5 and so on.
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
    const engine::AudioBuffer& buffer = destination.writtenBuffer();
    const int32 entries = usedEntries(destination);
    // The direct write needs an entry for every buffer channel, each inside the device and claimed
    // once. A stereo buffer with one entry fails here and goes channel by channel.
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
        // Shared channels are left to the summing pass. With entries {0, 5} and channel 5 also
        // named elsewhere, only channel 0 is written here.
        if (channel < 0 || channel >= outputs || mWriterCounts[static_cast<size_t>(channel)] != 1)
            continue;
        mono.setConstant(false);
        float* target = mono.samples();
        const float* samples = buffer.samples() + j;
        for (int32 f = 0; f < frames; ++f)
            target[f] = samples[f * stride];
        const int32 map[1] = {channel};
        // The scratch is refilled for the next entry, so the device has to take the samples during
        // this call.
        device.writeOutputs(mono, map, 1, frames, context.mBlockOffset);
    }
}

} // namespace vnl::core
