/*
 * Splits, joins, selects and scales blocks of audio for the channel and level atoms. Constructors
 * refuse port layouts that the process routines could not handle, and the base class accessors
 * rely on those checks when they cast ports. Each process routine then reads its input buffers and
 * fills the output for one block. Besides the samples it has to leave the output's constant flag
 * right, since the buffer is reused from block to block.
 */
#include "engine/slave/model/atoms/AudioChannelProcessors.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <algorithm>
#include <stdexcept>

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

namespace {

/// Frames an audio output of `record` holds.
int32 blockFrames(const engine::ProcessorConstructionRecord& record) noexcept {
    // Each step of the shift doubles the count: a block of 64 frames with a shift of 1 gives 128
    // frames.
    return engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift;
}

/// Output and input code 0 give the same channel count, which is returned.
int32 matchedChannels(const engine::ProcessorConstructionRecord& record, const char* processor) {
    const int32 channels = checkedAudioChannels(record.mLayouts.mOutputs, 0, processor);
    // The process routines copy or multiply channel by channel, so unequal widths are refused here
    // rather than handled per block.
    if (checkedAudioChannels(record.mLayouts.mInputs, 0, processor) != channels) {
        throw std::invalid_argument(std::string(processor) + ": input and output channel counts differ");
    }
    return channels;
}

} // namespace

// ---- Deinterleave

DeinterleaveProcessor::DeinterleaveProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    // Guards the cast in audioInput. The number of outputs need not match the input's channels,
    // because process silences the surplus.
    checkedAudioChannels(record.mLayouts.mInputs, 0, "DeinterleaveProcessor");
    for (int64 j = 0; j < record.mLayouts.mOutputs.count(); ++j) {
        if (checkedAudioChannels(record.mLayouts.mOutputs, j, "DeinterleaveProcessor") != 1) {
            throw std::invalid_argument("DeinterleaveProcessor: every output is mono");
        }
    }
}

engine::ProcessCallback DeinterleaveProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DeinterleaveProcessor::process>(this);
}

void DeinterleaveProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    const int32 channels = input.channels();
    const bool constant = input.isConstant();
    // A constant input holds the same value in every frame, so one frame is enough to read.
    const int32 frames = constant ? 1 : context.mFrames;
    for (uint32 j = 0; j < outportCount(); ++j) {
        engine::AudioBuffer& output = audioOutput(j);
        // A stereo input with four outputs fills outputs 0 and 1 and leaves 2 and 3 silent.
        if (static_cast<int32>(j) >= channels) {
            writeConstant(output, 0.0f);
            continue;
        }
        float* out = output.samples();
        for (int32 i = 0; i < frames; ++i) {
            out[i] = input.sample(i, static_cast<int32>(j));
        }
        if (constant) {
            writeConstant(output, out[0]);
        } else {
            // Clears a flag that an earlier constant block may have left; otherwise the new
            // samples would be taken for a single value.
            output.setConstant(false);
        }
    }
}

// ---- Interleave

InterleaveProcessor::InterleaveProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "InterleaveProcessor");
    for (int64 i = 0; i < record.mLayouts.mInputs.count(); ++i) {
        if (checkedAudioChannels(record.mLayouts.mInputs, i, "InterleaveProcessor") != 1) {
            throw std::invalid_argument("InterleaveProcessor: every input is mono");
        }
    }
}

engine::ProcessCallback InterleaveProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&InterleaveProcessor::process>(this);
}

void InterleaveProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& output = audioOutput(0);
    const int32 channels = output.channels();
    // Inputs beyond the output's width are ignored, and output channels beyond the inputs are
    // silenced below.
    const int32 sources = std::min(channels, static_cast<int32>(inportCount()));
    bool allConstant = true;
    for (int32 j = 0; j < sources; ++j) {
        // One varying source is enough to make the whole output vary. Missing sources are written
        // as zero and so do not affect the flag.
        allConstant = allConstant && audioInput(static_cast<uint32>(j)).buffer()->isConstant();
    }
    // When every source is constant, one frame with a value per channel describes the block.
    const int32 frames = allConstant ? 1 : context.mFrames;
    float* out = output.samples();
    for (int32 j = 0; j < channels; ++j) {
        if (j >= sources) {
            for (int32 i = 0; i < frames; ++i) {
                out[i * channels + j] = 0.0f;
            }
            continue;
        }
        const engine::AudioBuffer& input = *audioInput(static_cast<uint32>(j)).buffer();
        for (int32 i = 0; i < frames; ++i) {
            // Samples of a frame lie side by side: channel 1 of frame 3 in a stereo output is at 3
            // * 2 + 1 = 7. A constant input may sit beside a varying one, so this depends on
            // sample giving its value for any frame.
            out[i * channels + j] = input.sample(i, 0);
        }
    }
    output.setConstant(allConstant);
}

// ---- Multiplexer

MultiplexerAtomProcessor::MultiplexerAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    // Input 0 is the selector and the rest are audio. Their widths may differ from the output's,
    // since process adapts them.
    checkEventCode(record.mLayouts.mInputs, 0, "MultiplexerAtomProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "MultiplexerAtomProcessor");
    for (int64 i = 1; i < record.mLayouts.mInputs.count(); ++i) {
        checkedAudioChannels(record.mLayouts.mInputs, i, "MultiplexerAtomProcessor");
    }
}

engine::ProcessCallback MultiplexerAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MultiplexerAtomProcessor::process>(this);
}

const engine::AudioBuffer* MultiplexerAtomProcessor::source(int32 index) const noexcept {
    // The selector takes up one port, so four inputs leave the values 0 to 2, which name ports 1
    // to 3. Anything else, as well as an unconnected port, gives null, which process turns into
    // silence.
    if (index < 0 || index >= static_cast<int32>(inportCount()) - 1) {
        return nullptr;
    }
    const engine::AudioInport& input = audioInput(static_cast<uint32>(index) + 1u);
    return input.isConnected() ? input.buffer() : nullptr;
}

void MultiplexerAtomProcessor::process(engine::ProcessContext& context) {
    const engine::EventInport& selector = eventInput(0);
    engine::AudioBuffer& output = audioOutput(0);
    const int32 channels = output.channels();
    if (!selector.hasChangeInBlock()) {
        // Without a change one source serves the whole block. The fallback of -1 names no source,
        // so a selector that has no event gives silence.
        const engine::AudioBuffer* selected = source(lastIntValue(selector, -1));
        if (selected == nullptr) {
            writeConstant(output, 0.0f);
        } else if (selected->channels() == channels) {
            output.copyFrom(*selected, context.mFrames);
        } else {
            // A source of another width: its channels as far as both have them, the rest silent.
            const int32 frames = selected->isConstant() ? 1 : context.mFrames;
            float* out = output.samples();
            for (int32 i = 0; i < frames; ++i) {
                for (int32 c = 0; c < channels; ++c) {
                    out[i * channels + c] = c < selected->channels() ? selected->sample(i, c) : 0.0f;
                }
            }
            if (selected->isConstant()) {
                output.setConstant(true);
            } else {
                output.setConstant(false);
            }
        }
        return;
    }
    // The selector changes inside the block: each frame takes the source its latest event names.
    output.setConstant(false);
    float* out = output.samples();
    const uint32 events = selector.eventCount();
    uint32 next = 0;
    int32 value = -1;
    for (int32 i = 0; i < context.mFrames; ++i) {
        // Event times count 256 units per frame, so an event at 700 takes effect at frame 3, whose
        // time is 768, and not at frame 2 with 512. Several events due at the same frame are all
        // consumed and the last one wins. The loop relies on events being in time order.
        while (next < events && selector.eventAt(next) <= i * 256) {
            value = intEventValue(selector.eventSlot(next));
            ++next;
        }
        // The lookup is repeated for every frame because the value can change between any two of
        // them.
        const engine::AudioBuffer* selected = source(value);
        for (int32 c = 0; c < channels; ++c) {
            out[i * channels + c] =
                selected != nullptr && c < selected->channels() ? selected->sample(i, c) : 0.0f;
        }
    }
}

// ---- Stereo width

StereoWidthAtomProcessor::StereoWidthAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mSignal(matchedChannels(record, "StereoWidthAtomProcessor")), mWidth(1),
      mOutput(mSignal.channels(), blockFrames(record)) {
    // The loop in process writes exactly two samples per frame, so wider signals are refused. The
    // output takes its width from mSignal, which must therefore be declared before mOutput.
    if (mSignal.channels() > 2) {
        throw std::invalid_argument("StereoWidthAtomProcessor: one or two channels");
    }
}

engine::ProcessCallback StereoWidthAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&StereoWidthAtomProcessor::process>(this);
}

void StereoWidthAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& signal = *mSignal.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    // Silence stays silent at any width, so the block is done without reading the width input.
    if (signal.isConstantZero()) {
        writeConstant(output, 0.0f);
        return;
    }
    // A mono signal has no difference between sides to scale, so it passes unchanged.
    if (signal.channels() == 1) {
        output.copyFrom(signal, context.mFrames);
        return;
    }
    const engine::AudioBuffer& width = *mWidth.buffer();
    float* out = output.samples();
    for (int32 i = 0; i < context.mFrames; ++i) {
        const float left = signal.sample(i, 0);
        const float right = signal.sample(i, 1);
        // The width scales only the difference of the channels. With left 1 and right 0, width 0
        // gives 0.5 on both sides, width 1 gives back 1 and 0, and width 2 gives 1.5 and -0.5. The
        // result is not limited.
        const float side = (left - right) * width.sample(i, 0) * 0.5f;
        const float mid = (left + right) * 0.5f;
        out[2 * i] = mid + side;
        out[2 * i + 1] = mid - side;
    }
    // The loop has written every frame, so the block counts as varying even when both inputs were
    // constant.
    output.setConstant(false);
}

// ---- Velocity amplitude multiplier

VelocityAmpMultiplierAtomProcessor::VelocityAmpMultiplierAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : mSignal(matchedChannels(record, "VelocityAmpMultiplierAtomProcessor")), mVelocity(1), mRange(1),
      mOutput(mSignal.channels(), blockFrames(record)),
      mGain(engine::AudioBuffer::create(blockFrames(record), 1)) {}

engine::ProcessCallback VelocityAmpMultiplierAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&VelocityAmpMultiplierAtomProcessor::process>(this);
}

void VelocityAmpMultiplierAtomProcessor::process(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    // The gain is worked out in a mono buffer allocated at construction, so the input buffers stay
    // untouched and one gain applies to all channels.
    engine::AudioBuffer& gain = *mGain;
    // These four steps compute exp(0.115129254758358 * range * (velocity - 1)) and must keep their
    // order. Velocity 1 gives gain 1 at any range; velocity 0.5 with range 20 gives exp(-1.1513),
    // about 0.316.
    ops::subtractScalar(gain, *mVelocity.buffer(), 1.0f, frames);
    ops::multiplyInPlace(gain, *mRange.buffer(), frames);
    ops::multiplyScalarInPlace(gain, 0.115129254758358f, frames);
    ops::expInPlace(gain, 1, frames);
    const engine::AudioBuffer& signal = *mSignal.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    // The width of the signal picks the operation, because the gain has one channel and has to be
    // spread over a wider signal.
    if (signal.channels() == 2) {
        ops::multiplyWithSilenceCheck(output, gain, signal, context.mFrames);
    } else if (signal.channels() == 1) {
        ops::multiplyBuffers(output, signal, gain, frames);
    } else {
        // Wider signals are copied first and then scaled in place, so the copy has to come before
        // the multiplication.
        output.copyFrom(signal, context.mFrames);
        ops::multiplyInPlace(output, gain, frames);
    }
}

} // namespace vnl::common_atoms
