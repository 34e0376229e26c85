/*
 * Emits time-stamped events at the frequency given by a pitch signal. Each block clears the
 * output, turns pitch into a bounded frequency and lets fire() push the events due, then lowers
 * the phase by the distance covered. A constant pitch is handled in one call for the whole block,
 * a varying one frame by frame. mPhase carries the remaining distance to the next event into the
 * following block.
 */
#include "engine/core/processor/TimerProcessor.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/ProcessorConstruction.h"
#include "engine/core/dsp/SharedConstants.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

namespace {

/// The frequency of a key, with NaN giving 0 and the rest limited to [0, kMaxFrequency].
float boundedFrequency(float key) noexcept {
    const float frequency = noteToFrequency(key);
    return std::isnan(frequency) ? 0.0f : std::clamp(frequency, 0.0f, TimerProcessor::kMaxFrequency);
}

/// `x` truncated towards zero, saturated to the int32 range; NaN gives 0.
EventTime truncatedTime(double x) noexcept {
    // NaN passes through clamp unchanged, and converting it or an out-of-range value to an integer
    // is undefined, hence the test and the limits before the cast.
    if (std::isnan(x)) {
        return 0;
    }
    return static_cast<EventTime>(std::clamp(x, -2147483648.0, 2147483647.0));
}

} // namespace

TimerProcessor::TimerProcessor(const ProcessorPortLayouts& layouts) {
    const PortLayout& in = layouts.mInputs;
    const PortLayout& out = layouts.mOutputs;
    if (in.count() < 1 || out.count() < 1 || in.code(0) != kMonoAudioCode || !isEventCode(out.code(0))) {
        throw std::invalid_argument("TimerProcessor: the layout needs a mono audio input and an event output");
    }
    DynamicPortsProcessor::setPortLayouts(layouts);
    mSampleRate = effectiveSampleRate(layouts.mOversamplingShift);
}

ProcessCallback TimerProcessor::getProcessCallback() {
    return ProcessCallback::bind<&TimerProcessor::process>(this);
}

void TimerProcessor::fire(float limit, float frequency, int32 offset) {
    auto& output = *static_cast<EventOutport*>(mOutports[0].get());
    // At frequency 0 the limit is 0 too, so a phase of 0 or more skips the loop and its division.
    while (mPhase < limit) {
        if (!output.pushEvent(Event{truncatedTime((offset + static_cast<double>(mPhase / frequency)) * 256.0)})) {
            // The buffer is full: the events still due are dropped at once rather than one by one.
            mPhase += mSampleRate * std::ceil((limit - mPhase) / mSampleRate);
            return;
        }
        mPhase += mSampleRate;
    }
}

void TimerProcessor::process(ProcessContext& context) {
    static_cast<EventOutport*>(mOutports[0].get())->clear();
    // A rate of 0 would leave fire() looping without advancing the phase; the negated test catches
    // NaN as well.
    if (!(mSampleRate > 0.0f)) {
        return;
    }
    const AudioBuffer& pitch = *static_cast<const AudioInport*>(mInports[0].get())->buffer();
    const int32 frames = std::max(context.mFrames, 0);
    if (pitch.isConstant()) {
        const float frequency = boundedFrequency(pitch.samples()[0]);
        const float span = static_cast<float>(frames) * frequency;
        // At rate 48000 and 1000 Hz, 64 frames span 64000: from phase 0, events fall at frames 0
        // and 48, and the remaining 32000 puts the next at frame 32 of the following block.
        fire(span, frequency, 0);
        mPhase -= span;
        return;
    }
    const int32 available = std::min(frames, pitch.maxFrames());
    const float* keys = pitch.samples();
    for (int32 i = 0; i < available; ++i) {
        const float frequency = boundedFrequency(keys[i]);
        fire(frequency, frequency, i);
        mPhase -= frequency;
    }
}

} // namespace engine
