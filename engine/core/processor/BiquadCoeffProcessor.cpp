/*
 * Watches a type and three audio-rate parameters, and pushes a new coefficient set only when a
 * sampled value differs from the last one used. Values are limited before they are compared and
 * stored, so an out-of-range or NaN input that stays put counts as unchanged. process() samples on
 * a countdown that runs on across blocks, maps the type through filterType() and hands the values
 * to computeCoefficients(), which keeps no state. It relies on the port pointers that
 * buildCheckedPorts() caches.
 */
#include "engine/core/processor/BiquadCoeffProcessor.h"

#include "base/core/Assert.h"
#include "base/core/String.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr const char* kName = "BiquadCoeffProcessor";

/// `value` limited to lower..upper; NaN gives lower.
float limit(float value, double lower, double upper) noexcept {
    // Written as a negated comparison because NaN fails every >= and so lands on the lower bound.
    if (!(value >= static_cast<float>(lower))) {
        return static_cast<float>(lower);
    }
    return value > static_cast<float>(upper) ? static_cast<float>(upper) : value;
}

// Sets no upper bound, so an infinite frequency passes; NaN becomes kMinFrequency.
float limitFrequency(float f) noexcept {
    return f >= static_cast<float>(BiquadCoeffProcessor::kMinFrequency)
               ? f
               : static_cast<float>(BiquadCoeffProcessor::kMinFrequency);
}

float limitGain(float gain) noexcept {
    return limit(gain, BiquadCoeffProcessor::kMinGain, BiquadCoeffProcessor::kMaxGain);
}

float limitQ(float q) noexcept {
    return limit(q, BiquadCoeffProcessor::kMinQ, BiquadCoeffProcessor::kMaxQ);
}

/// The int value of the last event of `input`, 0 when it has none (or its slots are too small for one).
int32 lastIntValue(const DiscreteParameterInport& input) noexcept {
    const EventBufferBase* buffer = input.buffer();
    if (buffer->isEmpty() || buffer->eventSize() < sizeof(IntEvent)) {
        return 0;
    }
    IntEvent event;
    std::memcpy(&event, buffer->lastSlot(), sizeof(event));
    return event.mValue;
}

[[noreturn]] void unknownFilterType(int32 type) {
    base::core::abortWithMessage(base::core::String("Illegal state: Unknown FilterType: " + std::to_string(type)),
                                 "engine/core/processor/BiquadCoeffProcessor", __LINE__);
}

} // namespace

BiquadCoeffProcessor::BiquadCoeffProcessor(const ProcessorPortLayouts& layouts) {
    buildCheckedPorts(layouts);
}

void BiquadCoeffProcessor::setPortLayouts(const ProcessorPortLayouts& layouts) {
    buildCheckedPorts(layouts);
}

// The layout tests come before the old ports are cleared, so a layout they reject leaves the
// existing ports in place.
void BiquadCoeffProcessor::buildCheckedPorts(const ProcessorPortLayouts& layouts) {
    const PortLayout& inputs = layouts.mInputs;
    const PortLayout& outputs = layouts.mOutputs;
    if (inputs.count() != 4 || !isDiscreteParameterCode(inputs.code(0)) || outputs.count() != 1 ||
        outputs.code(0) != kBiquadEventCode) {
        throw std::invalid_argument(std::string(kName) + ": needs a type, three audio inputs and a biquad output");
    }
    for (int64 i = 1; i < 4; ++i) {
        if (audioChannelCount(inputs, i, kName) != 1) {
            throw std::invalid_argument(std::string(kName) + ": parameter inputs must be mono");
        }
    }
    mInports.clear();
    mOutports.clear();
    mReady = false;
    // The qualified call is needed: this class's own override would call back into here without
    // end.
    DynamicPortsProcessor::setPortLayouts(layouts);
    mTypeInput = dynamic_cast<DiscreteParameterInport*>(mInports[0].get());
    mFrequency = dynamic_cast<AudioInport*>(mInports[1].get());
    mGain = dynamic_cast<AudioInport*>(mInports[2].get());
    mQ = dynamic_cast<AudioInport*>(mInports[3].get());
    mOutput = dynamic_cast<DiscreteParameterOutport*>(mOutports[0].get());
    if (mTypeInput == nullptr || mFrequency == nullptr || mGain == nullptr || mQ == nullptr || mOutput == nullptr) {
        throw std::invalid_argument(std::string(kName) + ": ports of unexpected kinds");
    }
}

ProcessCallback BiquadCoeffProcessor::getProcessCallback() {
    return ProcessCallback::bind<&BiquadCoeffProcessor::process>(this);
}

BiquadCoefficients BiquadCoeffProcessor::computeCoefficients(int32 type, double f, double gain, double q,
                                                             double sampleRate) noexcept {
    if (type < kLowPass || type > kHighShelf) {
        unknownFilterType(type);
    }
    constexpr double pi = std::numbers::pi;
    // Angle per sample, where pi stands for half the sample rate: 12000 Hz at 48000 Hz gives pi /
    // 2.
    double w = 2.0 * pi * f / sampleRate;
    // These types stop at half the sample rate; the low-pass, high-pass and all-pass handle a
    // larger w in their own case.
    if (type == kBandPass || type == kPeaking || type == kPeaking2 || type == kLowShelf || type == kHighShelf) {
        w = std::min(w, pi);
    }
    if ((type == kPeaking || type == kPeaking2 || type == kLowShelf || type == kHighShelf) && gain == 1.0) {
        return BiquadCoefficients::passThrough();
    }
    const double sinW = std::sin(w);
    const double cosW = std::cos(w);
    const double alphaQ = sinW * 0.5 / q;
    // 0.5·sin ω / ((sin ω / ω)·Q) reduces to ω / (2Q), which stays defined at ω = 0.
    const double alphaB = w / (2.0 * q);
    // The root splits the gain between numerator and denominator: a peaking filter of gain 4 has a
    // = 2, and at its centre alphaQ * a over alphaQ / a gives 4 again.
    const double a = std::sqrt(gain);
    BiquadCoefficients c;
    switch (type) {
    case kLowPass: {
        if (w > pi) {
            return BiquadCoefficients::passThrough();
        }
        // Dividing by 1 + alphaQ makes the leading denominator coefficient 1, so it needs no
        // field. With w = pi / 2 and q = 0.5, alphaQ is 1 and m is 0.5, giving b0 = b2 = 0.25 and
        // b1 = 0.5, which sum to a gain of 1 at 0 Hz.
        const double m = 1.0 / (1.0 + alphaQ);
        c.mB0 = (1.0 - cosW) / 2.0 * m;
        c.mB2 = c.mB0;
        c.mB1 = (1.0 - cosW) * m;
        c.mA1 = -2.0 * cosW * m;
        c.mA2 = (1.0 - alphaQ) * m;
        break;
    }
    case kHighPass: {
        // A cutoff above half the sample rate leaves nothing to pass, so the result is the default
        // set here and not the pass-through one.
        if (w > pi) {
            return BiquadCoefficients{};
        }
        const double m = 1.0 / (1.0 + alphaQ);
        c.mB0 = (1.0 + cosW) / 2.0 * m;
        c.mB2 = c.mB0;
        c.mB1 = -(1.0 + cosW) * m;
        c.mA1 = -2.0 * cosW * m;
        c.mA2 = (1.0 - alphaQ) * m;
        break;
    }
    case kBandPass: {
        const double m = 1.0 / (1.0 + alphaB);
        c.mB0 = alphaB * m;
        c.mB1 = 0.0;
        c.mB2 = -alphaB * m;
        c.mA1 = -2.0 * cosW * m;
        c.mA2 = (1.0 - alphaB) * m;
        break;
    }
    case kAllPass: {
        if (w < 0.0 || w > pi) {
            return BiquadCoefficients::passThrough();
        }
        // The numerator is the denominator reversed (mB2 comes out as 1), which gives gain 1 at
        // every frequency and shifts only the phase.
        const double m = 1.0 / (1.0 + alphaB);
        c.mB0 = (1.0 - alphaB) * m;
        c.mA2 = c.mB0;
        c.mB1 = -2.0 * cosW * m;
        c.mA1 = c.mB1;
        c.mB2 = (1.0 + alphaB) * m;
        break;
    }
    case kPeaking:
    case kPeaking2: {
        const double m = 1.0 / (1.0 + alphaQ / a);
        c.mB0 = (1.0 + alphaQ * a) * m;
        c.mB1 = -2.0 * cosW * m;
        c.mA1 = c.mB1;
        c.mB2 = (1.0 - alphaQ * a) * m;
        c.mA2 = (1.0 - alphaQ / a) * m;
        break;
    }
    case kNotch: {
        const double m = 1.0 / (1.0 + alphaB);
        c.mB0 = m;
        c.mB2 = m;
        c.mB1 = -2.0 * cosW * m;
        c.mA1 = c.mB1;
        c.mA2 = (1.0 - alphaB) * m;
        break;
    }
    case kLowShelf: {
        // At 0 Hz the terms below reduce to a * a, the full gain, and at half the sample rate to
        // 1.
        const double beta = 2.0 * std::sqrt(a) * alphaB;
        const double a0 = (a + 1.0) + (a - 1.0) * cosW + beta;
        c.mB0 = a * ((a + 1.0) - (a - 1.0) * cosW + beta) / a0;
        c.mB1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW) / a0;
        c.mB2 = a * ((a + 1.0) - (a - 1.0) * cosW - beta) / a0;
        c.mA1 = (-2.0 * (a - 1.0) - 2.0 * (a + 1.0) * cosW) / a0;
        c.mA2 = ((a + 1.0) + (a - 1.0) * cosW - beta) / a0;
        break;
    }
    default: { // kHighShelf
        // The low shelf with the sign of cosW turned, which puts the gain at the high end and 1 at
        // 0 Hz.
        const double beta = 2.0 * std::sqrt(a) * alphaB;
        const double a0 = (a + 1.0) - (a - 1.0) * cosW + beta;
        c.mB0 = a * ((a + 1.0) + (a - 1.0) * cosW + beta) / a0;
        c.mB1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW) / a0;
        c.mB2 = a * ((a + 1.0) + (a - 1.0) * cosW - beta) / a0;
        c.mA1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW) / a0;
        c.mA2 = ((a + 1.0) - (a - 1.0) * cosW - beta) / a0;
        break;
    }
    }
    return c.isFinite() ? c : BiquadCoefficients::passThrough();
}

void BiquadCoeffProcessor::process(ProcessContext& context) {
    mOutput->keepLastEvent();
    const AudioBuffer& frequency = *mFrequency->buffer();
    const AudioBuffer& gain = *mGain->buffer();
    const AudioBuffer& q = *mQ->buffer();
    const int32 typeValue = lastIntValue(*mTypeInput);
    // The last values start at -1, which no limited value equals, so the first block never takes
    // this path.
    if (frequency.isConstant() && gain.isConstant() && q.isConstant() && mTypeInput->eventCount() == 1 &&
        limitFrequency(frequency.sample(0, 0)) == mLastFrequency && limitGain(gain.sample(0, 0)) == mLastGain &&
        limitQ(q.sample(0, 0)) == mLastQ && filterType(typeValue) == mLastType) {
        // A zero countdown lets the next block with a change sample at its frame 0.
        mCountdown = 0;
        return;
    }
    // Read once per block, so a type change counts from the block's first sampled frame, whatever
    // its event's time. filterType() must return 0 to 8, or computeCoefficients() ends the
    // process.
    const int32 type = filterType(typeValue);
    const int32 frames = context.mFrames;
    for (int32 i = 0; i < frames; ++i) {
        // After a sample the next 512 frames are skipped: frames 0, 513 and 1026 are read, and
        // blocks of 256 reach 513 as frame 1 of the third block.
        if (mCountdown > 0) {
            --mCountdown;
            continue;
        }
        const float f = limitFrequency(frequency.sample(i, 0));
        const float g = limitGain(gain.sample(i, 0));
        const float qValue = limitQ(q.sample(i, 0));
        if (f != mLastFrequency || g != mLastGain || qValue != mLastQ || type != mLastType) {
            mLastFrequency = f;
            mLastGain = g;
            mLastQ = qValue;
            mLastType = type;
            const BiquadCoefficients c = computeCoefficients(type, f, g, qValue, context.mSampleRate);
            // Event times count 1/256 frames, so frame 3 is stamped 768.
            const BiquadEvent event{i * 256, mForceJump ? 0 : mUpdateInterval, c.mA1, c.mA2, c.mB0, c.mB1, c.mB2};
            mForceJump = false;
            if (!mOutput->pushEvent(event)) {
                ++mDroppedEvents;
            }
        }
        mCountdown = mUpdateInterval;
    }
}

} // namespace engine
