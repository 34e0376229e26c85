#include "engine/core/processor/AudioSwitcherProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"

namespace engine {

namespace {

constexpr const char* kName = "AudioSwitcherProcessor";

} // namespace

AudioSwitcherProcessor::AudioSwitcherProcessor(const ProcessorPortLayouts& layouts)
    : mChannels(audioChannelCount(layouts.mOutputs, 0, kName)), mFirst(mChannels), mSecond(mChannels),
      mOwnOutput(mChannels, runningInternalBlockSize() << layouts.mOversamplingShift) {
    // The silent outport is made on first use; make sure that is not on the audio thread.
    AudioOutport::silence(mChannels);
}

ProcessCallback AudioSwitcherProcessor::getProcessCallback() {
    return ProcessCallback::bind<&AudioSwitcherProcessor::process>(this);
}

AudioOutport& AudioSwitcherProcessor::sourceOf(uint8 which) noexcept {
    const AudioInport& input = which != 0 ? mSecond : mFirst;
    return input.isConnected() ? *static_cast<AudioOutport*>(input.outport()) : AudioOutport::silence(mChannels);
}

void AudioSwitcherProcessor::passOn(uint8 which, int32 frames) noexcept {
    AudioOutport& source = sourceOf(which);
    // A proxy (a device's inner output port) has no buffer of its own: its width is at the chain's end.
    const AudioBuffer* input = source.chainEndAudioBuffer();
    // The own buffer (a line of its own) is looked at only when the input is to be widened into it.
    if (input == nullptr || input->channels() >= mChannels) {
        mOutput.setTarget(&source);
        return;
    }
    const bool fullMono = mChannels == 2 && input->channels() == 1 && !input->isConstant();
    AudioBuffer* own = fullMono && mPassesMonoOn ? nullptr : mOwnOutput.buffer();
    if (own == nullptr) {
        mOutput.setTarget(&source);
        return;
    }
    float* out = own->samples();
    if (fullMono) {
        // The common widening, a mono device into a stereo chain.
        AudioBuffer::monoToStereo(*own, *input, frames);
    } else {
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < mChannels; ++c) {
                out[f * mChannels + c] = inputSample(*input, f, c);
            }
        }
    }
    own->setConstant(false);
    mOutput.setTarget(&mOwnOutput);
}

void AudioSwitcherProcessor::process(ProcessContext& context) {
    // Found once: every read below is of the same events.
    const EventBufferBase& selector = *mSelector.buffer();
    const uint32 count = selector.count();
    if (!selector.hasChangeInBlock() || mOwnOutput.buffer() == nullptr) {
        // The value in force at time 0: the last event not after it, else the first.
        for (uint32 i = 0; i < count; ++i) {
            if (i == 0 || selector.timeAt(i) <= 0) {
                mSelection = boolEventValue(selector, i) != 0 ? 1 : 0;
            }
        }
        passOn(mSelection, context.mFrames);
        return;
    }

    const AudioBuffer* inputs[2] = {mFirst.buffer(), mSecond.buffer()};
    float* out = mOwnOutput.buffer()->samples();
    const int32 frames = context.mFrames;
    uint32 next = 0;
    for (int32 f = 0; f < frames; ++f) {
        while (next < count && selector.timeAt(next) <= frameToEventTime(f)) {
            mSelection = boolEventValue(selector, next) != 0 ? 1 : 0;
            ++next;
        }
        const AudioBuffer& in = *inputs[mSelection];
        for (int32 c = 0; c < mChannels; ++c) {
            out[f * mChannels + c] = inputSample(in, f, c);
        }
    }
    mOwnOutput.buffer()->setConstant(false);
    mOutput.setTarget(&mOwnOutput);
}

} // namespace engine
