/*
 * Filters audio through delay-line allpasses and chains of one-pole cut sections, and maps biquad
 * type ordinals to the engine's codes. Delay lines and output channel counts are fixed at
 * construction; delay times and cutoffs are then read at a block's first frame and hold for that
 * whole block. The allpass routines leave the filtering to the engine's delay lines and spread the
 * mono result over the output. The cut filters first ask their common base whether the tuning
 * changed, recompute coefficients only then, and run the sections in series.
 */
#include "engine/slave/model/filter/FilterProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/slave/model/filter/FilterAtoms.h"
#include "engine/slave/model/filter/FilterSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

/// The engine's rate at the record's oversampling shift, truncated to an integer.
int32 recordRate(const engine::ProcessorConstructionRecord& record) noexcept {
    return engine::currentSampleRate() << record.mLayouts.mOversamplingShift;
}

/// The owning atom's "max_delay_time", 0.2 s without one.
template <typename A> double maxDelayOf(const engine::ProcessorConstructionRecord& record) noexcept {
    const A* atom = atomOf<A>(record);
    return atom != nullptr ? atom->getMaxDelayTime() : 0.2;
}

/// The output port of an allpass processor: output code 0's channel count, a block of the record's rate.
int32 outputChannels(const engine::ProcessorConstructionRecord& record, const char* processor) {
    return record.mLayouts.mOutputs.count() > 0 ? checkedAudioChannels(record.mLayouts.mOutputs, 0, processor) : 1;
}

} // namespace

// Rounds up to a power of two by doubling: 0.2 s at 48000 asks for 9700 frames and gives 16384.
uint32 allpassLineSize(int32 rate, double maxDelaySeconds) noexcept {
    // A NaN, negative or huge maximum from the peer must not size the allocation.
    const double wanted = static_cast<double>(static_cast<float>(rate)) * maxDelaySeconds + 100.0;
    // NaN is tested apart because the clamp would not filter it out, and converting it to an
    // integer is undefined. A negative request becomes 0 and ends as the minimum of 4.
    const double frames = std::isnan(wanted) ? 0.0 : std::clamp(wanted, 0.0, static_cast<double>(kMaxAllpassLine));
    const auto n = static_cast<uint32>(frames);
    uint32 size = 4;
    while (size < n) {
        size <<= 1;
    }
    return size;
}

int32 allpassDelayFrames(float seconds, double rate, uint32 lineSize) noexcept {
    const double frames = static_cast<double>(seconds) * rate;
    // Below one frame a read would see the line's oldest data; beyond the line, data it no longer holds.
    if (!(frames >= 1.0)) {
        // A NaN delay also lands here, because its comparison with 1.0 is false.
        return 1;
    }
    // The fraction is cut off, not rounded: 0.00105 s at 48000 is 50.4 frames and gives 50.
    return static_cast<int32>(std::min(frames, static_cast<double>(lineSize)));
}

// The block size is shifted like the rate, so that the output port holds a whole oversampled
// block.
AllpassFilterAtomProcessor::AllpassFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mOutput(outputChannels(record, "AllpassFilterAtomProcessor"), engine::runningInternalBlockSize()
                                                                        << record.mLayouts.mOversamplingShift) {
    mLine.init(allpassLineSize(recordRate(record), maxDelayOf<AllpassFilterAtom>(record)));
}

void AllpassFilterAtomProcessor::deactivate() {
    mLine.clear();
}

engine::ProcessCallback AllpassFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AllpassFilterAtomProcessor::process>(this);
}

void AllpassFilterAtomProcessor::process(engine::ProcessContext& context) {
    // A delay beyond the allocated line is shortened to it. mCachedDelay starts at -1, which no
    // result equals, so the first block always sets the delay.
    const int32 delay = allpassDelayFrames(mDelayTime.buffer()->sample(0, 0), context.mSampleRate, mLine.size());
    if (delay != mCachedDelay) {
        mCachedDelay = delay;
        mLine.setDelay(delay);
    }
    engine::AudioBuffer& output = *mOutput.buffer();
    mLine.process(*mCoefficient.buffer(), *mSignal.buffer(), output, context.mFrames);
    spreadChannel0(output, std::min(context.mFrames, output.maxFrames()));
}

NestedAllpassFilterAtomProcessor::NestedAllpassFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mOutput(outputChannels(record, "NestedAllpassFilterAtomProcessor"), engine::runningInternalBlockSize()
                                                                              << record.mLayouts.mOversamplingShift) {
    mLines.init(allpassLineSize(recordRate(record), maxDelayOf<NestedAllpassFilterAtom>(record)));
}

engine::ProcessCallback NestedAllpassFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NestedAllpassFilterAtomProcessor::process>(this);
}

void NestedAllpassFilterAtomProcessor::process(engine::ProcessContext& context) {
    const int32 outer = allpassDelayFrames(mOuterDelay.buffer()->sample(0, 0), context.mSampleRate, mLines.size());
    const int32 inner = allpassDelayFrames(mInnerDelay.buffer()->sample(0, 0), context.mSampleRate, mLines.size());
    // The line takes both delays together, so a change of either one sends the pair.
    if (outer != mCachedOuterDelay || inner != mCachedInnerDelay) {
        mCachedOuterDelay = outer;
        mCachedInnerDelay = inner;
        mLines.setDelays(outer, inner);
    }
    engine::AudioBuffer& output = *mOutput.buffer();
    mLines.process(*mSignal.buffer(), output, *mOuterCoefficient.buffer(), *mInnerCoefficient.buffer(),
                   context.mFrames);
    spreadChannel0(output, std::min(context.mFrames, output.maxFrames()));
}

LowOrHighCutAtomProcessor::LowOrHighCutAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record), mCachedW(std::nanf("")) {
    const char* name = "LowOrHighCutAtomProcessor";
    mChannels = checkedAudioChannels(record.mLayouts.mInputs, 0, name);
    checkedAudioChannels(record.mLayouts.mInputs, 1, name);
    // The process routines index input and output with the one mChannels, so both must have that
    // width.
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, name) != mChannels) {
        throw std::invalid_argument("LowOrHighCutAtomProcessor: signal and output channel counts differ");
    }
    const LowOrHighCutAtom* atom = atomOf<LowOrHighCutAtom>(record);
    // The lower limit keeps the division in sectionPowerAtCutoff valid; the upper one keeps the
    // section index inside the state arrays.
    mPoleCount = std::clamp(atom != nullptr ? atom->getPoleCount() : 1, 1, kMaxPoles);
}

void LowOrHighCutAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == LowOrHighCutAtom::kPoleCountKey && arguments != nullptr && arguments->count() > 0) {
        mPoleCount = std::clamp(arguments->intAt(0), 1, kMaxPoles);
        // The cutoff may stay the same: without this flag cutoffChanged would return false and the
        // chain would keep the tuning of the old pole count.
        mPolesChanged = true;
    }
}

// Reports each change once: a true result also stores the new cutoff and clears the pole flag, so
// the caller has to compute its coefficients right then.
bool LowOrHighCutAtomProcessor::cutoffChanged(const engine::ProcessContext& context) noexcept {
    const double cutoff = audioInput(1).buffer()->sample(0, 0);
    const auto w = static_cast<float>(cutoff * 2.0 * std::numbers::pi * context.mInverseSampleRate);
    // NaN equals nothing, not even a cached NaN, so a NaN cutoff is recomputed in each block, with
    // mLimitedW at 0.
    if (w == mCachedW && !mPolesChanged) {
        return false;
    }
    mCachedW = w;
    mPolesChanged = false;
    const double x = static_cast<double>(w);
    mLimitedW = x > 0.0 ? std::min(x, 2.0 * std::numbers::pi) : 0.0;
    return true;
}

double LowOrHighCutAtomProcessor::sectionPowerAtCutoff() const noexcept {
    // The powers of sections in series multiply, so each takes an equal root of one half: 0.5 for
    // one pole, about 0.707 for two and 0.841 for four.
    return std::pow(2.0, -1.0 / mPoleCount);
}

HighCutAtomProcessor::HighCutAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LowOrHighCutAtomProcessor(record) {}

engine::ProcessCallback HighCutAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&HighCutAtomProcessor::process>(this);
}

void HighCutAtomProcessor::process(engine::ProcessContext& context) {
    if (cutoffChanged(context)) {
        // |H|^2 = (1 - a)^2 / (1 - 2a cos w + a^2) = r at the cutoff: a = t - sqrt(t^2 - 1), t = (1 - r cos w)/(1 - r).
        const double r = sectionPowerAtCutoff();
        const double t = (1.0 - r * std::cos(mLimitedW)) / (1.0 - r);
        // The two roots have the product 1; this is the one not above 1, which keeps the recursion
        // from growing. One pole at a quarter of the rate has r = 0.5 and cos w = 0, so t = 2 and
        // a is about 0.268. A cutoff of 0 gives a = 1, and the output holds its state.
        mCoefficient = static_cast<float>(t - std::sqrt(t * t - 1.0));
    }
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    engine::AudioBuffer& output = audioOutput(0);
    const int32 frames = framesWithin(context.mFrames, output, {&input});
    // The loop below reads mChannels channels per frame, so a buffer of another width gives
    // silence instead; the filter state stays as it was.
    if (input.channels() != mChannels) {
        output.clear();
        return;
    }
    // A constant buffer is read at its first frame only, so the flag must be off for per-frame
    // output.
    output.setConstant(false);
    const float a = mCoefficient;
    const float b = 1.0f - a;
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < mChannels; ++c) {
            float value = input.sample(f, c);
            for (int32 p = 0; p < mPoleCount; ++p) {
                mState[c][p] = b * value + a * mState[c][p];
                value = mState[c][p];
            }
            out[f * mChannels + c] = value;
        }
    }
}

LowCutAtomProcessor::LowCutAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LowOrHighCutAtomProcessor(record) {}

engine::ProcessCallback LowCutAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&LowCutAtomProcessor::process>(this);
}

void LowCutAtomProcessor::process(engine::ProcessContext& context) {
    if (cutoffChanged(context)) {
        // Bilinear s / (s + g) per section with |H|^2 = r at the cutoff: g = tan(w / 2) sqrt((1 - r) / r). The
        // tangent is held below half the rate.
        const double r = sectionPowerAtCutoff();
        // Past pi / 2 the tangent would turn negative, hence the limit. One pole at a quarter of
        // the rate has r = 0.5 and w / 2 = pi / 4, so g = 1, mGainB = 0.5 and mCoefficient = 0.
        const double g = std::tan(std::min(mLimitedW, 0.999 * std::numbers::pi) * 0.5) * std::sqrt((1.0 - r) / r);
        mGainB = static_cast<float>(1.0 / (1.0 + g));
        mCoefficient = static_cast<float>((1.0 - g) / (1.0 + g));
    }
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    engine::AudioBuffer& output = audioOutput(0);
    const int32 frames = framesWithin(context.mFrames, output, {&input});
    if (input.channels() != mChannels) {
        output.clear();
        return;
    }
    output.setConstant(false);
    const float a = mCoefficient;
    const float b = mGainB;
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < mChannels; ++c) {
            float value = input.sample(f, c);
            for (int32 p = 0; p < mPoleCount; ++p) {
                const float y = b * (value - mPreviousInput[c][p]) + a * mPreviousOutput[c][p];
                // The section's input must be saved before value becomes its output, which is the
                // next section's input.
                mPreviousInput[c][p] = value;
                mPreviousOutput[c][p] = y;
                value = y;
            }
            out[f * mChannels + c] = value;
        }
    }
}

int32 BiquadCoefficientAtomProcessor::filterType(int32 inputValue) {
    // lowpass, highpass, bandpass, peak, notch, loshelf, hishelf, allpass.
    constexpr int32 kCodes[] = {kLowPass, kHighPass, kBandPass, kPeaking, kNotch, kLowShelf, kHighShelf, kAllPass};
    // The ordinal indexes the table: 3 gives kPeaking and 4 gives kNotch, while -1 or 8 falls back
    // to the low-pass instead of reading outside it.
    return inputValue >= 0 && inputValue < 8 ? kCodes[inputValue] : kLowPass;
}

} // namespace vnl::common_atoms
