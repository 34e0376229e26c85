#include "engine/core/processor/FadingAudioSwitcherProcessor.h"

#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>

namespace engine {

void FadingAudioSwitcherProcessor::deactivate() {
    mJumpPending = 1;
}

ProcessCallback FadingAudioSwitcherProcessor::getProcessCallback() {
    return ProcessCallback::bind<&FadingAudioSwitcherProcessor::process>(this);
}

void FadingAudioSwitcherProcessor::applySelector(uint8 value) noexcept {
    if (mJumpPending != 0) {
        mPosition = value != 0 ? 1.0f : 0.0f;
        mStep = 0.0f;
        mJumpPending = 0;
    } else {
        mStep = value != 0 ? mFadeRate : -mFadeRate;
    }
}

void FadingAudioSwitcherProcessor::process(ProcessContext& context) {
    // Found once: every read below is of the same events.
    const EventBufferBase& selector = *mSelector.buffer();
    // A settled block uses no rate: the rate is taken where a fade starts or runs, before the first step.
    if ((!selector.hasChangeInBlock() && mStep == 0.0f) || mOwnOutput.buffer() == nullptr) {
        // The output is the selected input as it is, so the position is there too: a later change fades from it.
        const uint32 events = selector.count();
        const uint8 selected = events != 0 && boolEventValue(selector, events - 1) != 0 ? 1 : 0;
        mPosition = selected != 0 ? 1.0f : 0.0f;
        passOn(selected, context.mFrames);
        mJumpPending = 0;
        return;
    }

    if (context.mSampleRate > 0.0 && context.mSampleRate != mSampleRate) {
        mSampleRate = context.mSampleRate;
        mFadeRate = static_cast<float>(kFadesPerSecond / mSampleRate);
        if (mStep != 0.0f) {
            mStep = mStep > 0.0f ? mFadeRate : -mFadeRate;
        }
    }
    AudioBuffer* own = mOwnOutput.buffer();
    const AudioBuffer& first = *mFirst.buffer();
    const AudioBuffer& second = *mSecond.buffer();
    float* out = own->samples();
    const uint32 count = selector.count();
    const int32 frames = context.mFrames;
    uint32 next = 0;
    for (int32 f = 0; f < frames; ++f) {
        while (next < count && selector.timeAt(next) <= frameToEventTime(f)) {
            applySelector(boolEventValue(selector, next));
            ++next;
        }
        mPosition = std::clamp(mPosition + mStep, 0.0f, 1.0f);
        for (int32 c = 0; c < mChannels; ++c) {
            out[f * mChannels + c] =
                inputSample(first, f, c) * (1.0f - mPosition) + inputSample(second, f, c) * mPosition;
        }
    }
    if ((mPosition == 0.0f && mStep < 0.0f) || (mPosition == 1.0f && mStep > 0.0f)) {
        mStep = 0.0f;
    }
    own->setConstant(false);
    mOutput.setTarget(&mOwnOutput);
    mJumpPending = 0;
}

} // namespace engine
