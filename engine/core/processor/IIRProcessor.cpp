/*
 * Filters audio with a biquad whose coefficients arrive as events and can glide to a new set frame
 * by frame. For each block, prepareBlock first takes the enable flag and the newest set, and
 * either copies the input or leaves the block to the loop in process. Both paths move the same
 * ramp, the copy through skipRamp in one step and the loop one frame at a time, so mCurrent and
 * mRampRemaining stay in step.
 */
#include "engine/core/processor/IIRProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr const char* kName = "IIRProcessor";

int32 checkedOutputChannels(const ProcessorPortLayouts& layouts) {
    const int32 input = audioChannelCount(layouts.mInputs, 0, kName);
    const int32 output = audioChannelCount(layouts.mOutputs, 0, kName);
    if (input != output) {
        throw std::invalid_argument(std::string(kName) + ": input and output channel counts differ");
    }
    return output;
}

} // namespace

// mChannels reads mInput, which is declared before it and so is already built.
IIRProcessor::IIRProcessor(const ProcessorPortLayouts& layouts)
    : mInput(audioChannelCount(layouts.mInputs, 0, kName)),
      mOutput(checkedOutputChannels(layouts), runningInternalBlockSize() << layouts.mOversamplingShift),
      mChannels(mInput.channels()) {}

ProcessCallback IIRProcessor::getProcessCallback() {
    if (mChannels == 2) {
        return ProcessCallback::bind<&IIRProcessor::process<2>>(this);
    }
    return ProcessCallback::bind<&IIRProcessor::process<1>>(this);
}

// Stops at the ramp's end: with 100 frames to go, a block of 64 adds 64 increments and leaves 36.
void IIRProcessor::skipRamp(int32 frames) noexcept {
    const int32 steps = std::min(frames, mRampRemaining);
    if (steps <= 0) {
        return;
    }
    const double n = steps;
    mCurrent.mA1 += mIncrement.mA1 * n;
    mCurrent.mA2 += mIncrement.mA2 * n;
    mCurrent.mB0 += mIncrement.mB0 * n;
    mCurrent.mB1 += mIncrement.mB1 * n;
    mCurrent.mB2 += mIncrement.mB2 * n;
    mRampRemaining -= steps;
}

bool IIRProcessor::prepareBlock(int32 frames) {
    if (mEnable.isConnected() && mEnable.hasChangeInBlock()) {
        mEnabled = lastBoolEventValue(mEnable) != 0;
    }
    const EventBufferBase* events = mCoefficients.buffer();
    // Only the last event counts, and its set or ramp starts at the first frame of the block. The
    // size test keeps the memcpy within the slot.
    if (!events->isEmpty() && events->hasChangeInBlock() && events->eventSize() >= sizeof(BiquadEvent)) {
        BiquadEvent event;
        std::memcpy(&event, events->lastSlot(), sizeof(event));
        const BiquadCoefficients target = event.coefficients();
        if (target.isFinite()) {
            mRampRemaining = std::max(event.mRampFrames, 0);
            if (mRampRemaining == 0) {
                mCurrent = target;
                mIncrement = BiquadCoefficients{};
            } else {
                const double n = event.mRampFrames;
                // Starting from the coefficients reached so far lets a new set replace a running
                // ramp without a jump. For example, mB0 going from 1.0 to 0.5 over 100 frames
                // changes by -0.005 per frame.
                mIncrement = {(target.mA1 - mCurrent.mA1) / n, (target.mA2 - mCurrent.mA2) / n,
                              (target.mB0 - mCurrent.mB0) / n, (target.mB1 - mCurrent.mB1) / n,
                              (target.mB2 - mCurrent.mB2) / n};
            }
            // Describes the target, not the coefficients in force, so the bypass below also waits
            // for the ramp to end.
            mIdentity = target == BiquadCoefficients::passThrough();
        }
    }
    if (!mEnabled || (mIdentity && mRampRemaining == 0)) {
        mOutput.buffer()->copyFrom(*mInput.buffer(), frames);
        skipRamp(frames);
        return true;
    }
    return false;
}

template <int32 Channels> void IIRProcessor::process(ProcessContext& context) {
    AudioBuffer& output = *mOutput.buffer();
    const int32 frames = std::min(context.mFrames, output.maxFrames());
    // prepareBlock stands first so that events are taken, and a bypassed block copied, whatever
    // the channel count.
    if (prepareBlock(frames) || mChannels != Channels) {
        return;
    }
    const AudioBuffer& input = *mInput.buffer();
    float* out = output.samples();
    BiquadCoefficients c = mCurrent;
    double z1[Channels];
    double z2[Channels];
    for (int32 ch = 0; ch < Channels; ++ch) {
        z1[ch] = mZ1[ch];
        z2[ch] = mZ2[ch];
    }
    for (int32 f = 0; f < frames; ++f) {
        if (mRampRemaining > 0) {
            --mRampRemaining;
            c.mA1 += mIncrement.mA1;
            c.mA2 += mIncrement.mA2;
            c.mB0 += mIncrement.mB0;
            c.mB1 += mIncrement.mB1;
            c.mB2 += mIncrement.mB2;
        }
        for (int32 ch = 0; ch < Channels; ++ch) {
            const double x = input.sample(f, ch);
            const double y = x * c.mB0 + z1[ch];
            // Needs the previous frame's z2, so it must run before z2 is overwritten.
            z1[ch] = x * c.mB1 - y * c.mA1 + z2[ch];
            z2[ch] = x * c.mB2 - y * c.mA2;
            out[f * Channels + ch] = static_cast<float>(y);
        }
    }
    mCurrent = c;
    for (int32 ch = 0; ch < Channels; ++ch) {
        // The two states feed each other, so one bad value clears both, for that channel only.
        const bool finite = std::isfinite(z1[ch]) && std::isfinite(z2[ch]);
        mZ1[ch] = finite ? z1[ch] : 0.0;
        mZ2[ch] = finite ? z2[ch] : 0.0;
    }
    output.setConstant(false);
}

} // namespace engine
