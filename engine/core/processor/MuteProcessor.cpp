#include "engine/core/processor/MuteProcessor.h"

#include "engine/core/core/AlignedClass.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {

constexpr const char* kName = "MuteProcessor";

} // namespace

MuteProcessor::MuteProcessor(const ProcessorPortLayouts& layouts)
    : mSignal(audioChannelCount(layouts.mInputs, 0, kName)), mChannels(audioChannelCount(layouts.mOutputs, 0, kName)),
      mOwnOutput(mChannels, runningInternalBlockSize() << layouts.mOversamplingShift) {
    ENGINE_CHECK_ONE_LINE(MuteProcessor, mControlChanged, mHoldsControl, true)
    // The signal is passed on as it is, so it must have the output's layout.
    if (mSignal.channels() != mChannels) {
        throw std::invalid_argument("MuteProcessor: the signal and the output must have the same channel count");
    }
    // The silent outport is made on first use; make sure that is not on the audio thread.
    AudioOutport::silence(mChannels);
}

void MuteProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key == kPassValueKey && arguments != nullptr && arguments->count() > 0) {
        mPassValue = arguments->boolAt(0) ? 1 : 0;
        mResting = 0;
    }
}

bool MuteProcessor::inputConnected(uint32 index) {
    if (index == 1) {
        watchControl();
    } else {
        mResting = 0;
    }
    return false;
}

void MuteProcessor::inputDisconnected(uint32 index) {
    inputConnected(index);
}

void MuteProcessor::holdControl() noexcept {
    mHoldsControl = 1;
    watchControl();
}

void MuteProcessor::watchControl() noexcept {
    const void* buffer = mHoldsControl != 0 ? mControl.cachedBuffer() : nullptr;
    mControlWatch.watch(static_cast<const EventBufferBase*>(buffer), &mControlChanged);
    // A control read through a proxy may end elsewhere unseen: its flag stays raised.
    mControlHeld = mHoldsControl != 0 && (buffer != nullptr || mControl.outport() == nullptr) ? 1 : 0;
}

ProcessCallback MuteProcessor::getProcessCallback() {
    if ((mChannels != 1 && mChannels != 2) || mOwnOutput.buffer() == nullptr) {
        return {};
    }
    return ProcessCallback::bind<&MuteProcessor::process>(this);
}

inline void MuteProcessor::applyControl(uint8 value, bool jump) noexcept {
    const float target = value == mPassValue ? 1.0f : 0.0f;
    if (jump) {
        mRamp.reset(target);
    } else if (target != mRamp.mTargetGain) {
        // The ramp keeps an unchanged target as it is: a settled mute does not call it.
        mRamp.setTarget(target);
    }
}

void MuteProcessor::renderSegment(const AudioBuffer& signal, int32 first, int32 end) noexcept {
    if (end <= first) {
        return;
    }
    AudioBuffer& own = *mOwnOutput.buffer();
    const int32 channels = own.channels();
    const int32 stride = signal.frameStride();
    mRamp.process(signal.samples() + first * stride, stride, own.samples() + first * channels, end - first, channels);
}

void MuteProcessor::process(ProcessContext& context) {
    const bool newRate = context.mSampleRate > 0.0 && context.mSampleRate != mSampleRate;
    // At rest with the control as it was, the block would change nothing: a jump would set the settled gain again.
    if (mResting != 0 && !newRate && mControlChanged.load(std::memory_order_relaxed) == 0) {
        mLastBlock = context.mBlockCounter;
        return;
    }
    if (newRate) {
        mSampleRate = context.mSampleRate;
        mRamp.init(mSampleRate, mRamp.mCurrentGain, mRamp.mTargetGain);
    }
    // A block was skipped (or this is the first): the gain jumps to where the control says.
    const bool jump = mLastBlock == 0 || mLastBlock + 1 < context.mBlockCounter;
    mLastBlock = context.mBlockCounter;
    if (mControlHeld != 0) {
        mControlChanged.store(0, std::memory_order_relaxed);
    }
    mResting = 0;

    const uint32 count = mControl.eventCount();
    uint32 next = 0;
    uint8 start = 0;
    if (count > 0 && mControl.eventAt(0) == kCarriedOverTime) {
        start = boolEventValue(mControl, 0);
        next = 1;
    }
    applyControl(start, jump);

    const bool connected = mSignal.isConnected();
    if ((!connected || next >= count) && !mRamp.isFading()) {
        AudioOutport* target = start == mPassValue && connected ? static_cast<AudioOutport*>(mSignal.outport())
                                                                : &AudioOutport::silence(mChannels);
        mOutput.setTarget(target);
        mResting = 1;
        return;
    }

    mOutput.setTarget(&mOwnOutput);
    mOwnOutput.buffer()->setConstant(false);
    const AudioBuffer& signal = *mSignal.buffer();
    const int32 frames = context.mFrames;
    int32 frame = 0;
    for (; next < count; ++next) {
        const int32 at = std::clamp(eventTimeToFrame(mControl.eventAt(next)), frame, frames);
        renderSegment(signal, frame, at);
        frame = at;
        applyControl(boolEventValue(mControl, next), jump && at == 0);
    }
    renderSegment(signal, frame, frames);
}

} // namespace engine
