/*
 * Renders each event of a block by adding a table kernel, scaled by the event's amplitude, into an
 * output buffer that is kTaps frames longer than the block. The block lies at the front of that
 * buffer and the overhang behind it. Each process() call first moves the previous overhang to the
 * front, then adds the new kernels and records where the next overhang begins, so the buffer must
 * keep its samples between calls.
 */
#include "engine/core/processor/BandlimitedImpulseProcessor.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/dsp/SharedConstants.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace engine {

BandlimitedImpulseProcessor::BandlimitedImpulseProcessor(const ProcessorPortLayouts& layouts) {
    const PortLayout& in = layouts.mInputs;
    const PortLayout& out = layouts.mOutputs;
    if (in.count() < 1 || out.count() < 1 || !isEventCode(in.code(0)) ||
        (out.code(0) != kMonoAudioCode && out.code(0) != kStereoAudioCode)) {
        throw std::invalid_argument("BandlimitedImpulseProcessor: the layout needs an event input and a mono or "
                                    "stereo audio output");
    }
    // Built first off the audio thread.
    SharedConstants::initInterpolationTable();
    DynamicPortsProcessor::setPortLayouts(layouts);
}

ProcessCallback BandlimitedImpulseProcessor::getProcessCallback() {
    return ProcessCallback::bind<&BandlimitedImpulseProcessor::process>(this);
}

uint32 BandlimitedImpulseProcessor::outportFrames(uint32, uint32 frames) {
    return frames + kTaps;
}

int32 BandlimitedImpulseProcessor::impulseDelay() const {
    return 8;
}

void BandlimitedImpulseProcessor::process(ProcessContext& context) {
    const auto& input = *static_cast<const EventInport*>(mInports[0].get());
    AudioBuffer& out = *static_cast<AudioOutport*>(mOutports[0].get())->buffer();
    const int32 channels = out.channels();
    // Keeps kTaps frames free behind the block, so a kernel that starts on the last frame still
    // fits: with 512 frames it covers 511 to 526 of 528.
    const int32 frames = std::clamp(context.mFrames, 0, out.maxFrames() - kTaps);
    const uint32 count = input.eventCount();
    out.setConstant(false);
    if (count == 0 && mTailOffset == 0) {
        out.clear();
        return;
    }
    float* samples = out.samples();
    const std::size_t tailFloats = static_cast<std::size_t>(kTaps * channels);
    const std::size_t blockFloats = static_cast<std::size_t>(frames * channels);
    if (mTailOffset != 0) {
        // The two regions overlap when the previous block was shorter than the tail, hence
        // memmove.
        std::memmove(samples, samples + mTailOffset, tailFloats * sizeof(float));
        std::memset(samples + tailFloats, 0, blockFloats * sizeof(float));
    } else {
        std::memset(samples, 0, (blockFloats + tailFloats) * sizeof(float));
    }

    const float* table = SharedConstants::interpolationTable();
    for (uint32 i = 0; i < count; ++i) {
        const EventTime time = input.eventAt(i);
        // The time counts 1/256 frames: 2600 is frame 10 with fraction 40, which picks table row
        // 40.
        const int32 frame = time >> 8;
        // An event outside the block (or a carried-over value) has no place to start its kernel.
        if (frame < 0 || frame >= frames) {
            continue;
        }
        float amplitude;
        std::memcpy(&amplitude, static_cast<const char*>(input.eventSlot(i)) + sizeof(EventTime), sizeof(amplitude));
        const float* row = table + (time & 255) * SharedConstants::kInterpolationRowLength;
        float* at = samples + static_cast<std::size_t>(frame * channels);
        for (int32 k = 0; k < kTaps; ++k) {
            const float value = amplitude * row[k];
            for (int32 c = 0; c < channels; ++c) {
                at[k * channels + c] += value;
            }
        }
    }
    // For 512 stereo frames this is 1024, with the tail in floats 1024 to 1055.
    mTailOffset = static_cast<uint32>(blockFloats);
}

} // namespace engine
