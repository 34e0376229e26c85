/*
 * Checks port layouts when a processor is built, then computes its effect one block at a time in a
 * process routine that getProcessCallback hands to the engine. Samples lie interleaved, at frame
 * times channel count plus channel. The delay, the follower and the slew limiter carry state from
 * block to block, while bend, pan and mix work from the current inputs alone. The mixer also
 * differs in its output, a proxy that is pointed in each block at its own buffer, at a source or
 * at silence.
 */
#include "engine/slave/model/effects/AudioEffectProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/core/ProcessorConstruction.h"
#include "engine/core/dsp/SharedConstants.h"
#include "engine/slave/model/dynamics/DynamicsProcessors.h"
#include "engine/slave/model/effects/AudioEffectAtoms.h"
#include "engine/slave/model/math/PortChecks.h"

#include <cmath>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

/// The channel count of output 0, which must equal input 0's; inputs [firstControl, lastControl] must be mono.
int32 signalChannels(const engine::ProcessorConstructionRecord& record, int64 firstControl, int64 lastControl,
                     const char* processor) {
    const int32 channels = checkedAudioChannels(record.mLayouts.mOutputs, 0, processor);
    checkMatchingInput(record, 0, channels, processor);
    // The routines read a control from channel 0 only, so a control with more channels is refused
    // here instead of being silently cut down. The delay, for example, has inputs 1 to 3 checked.
    for (int64 i = firstControl; i <= lastControl; ++i) {
        if (inputChannels(record, i, 1, processor) != 1) {
            throw std::invalid_argument(std::string(processor) + ": control input " + std::to_string(i) +
                                        " must be mono");
        }
    }
    return channels;
}

/// The frames of this block that fit `buffer`.
inline int32 framesIn(const engine::ProcessContext& context, const engine::AudioBuffer& buffer) noexcept {
    // A block longer than the buffer is cut to the buffer's length, so the sample loops do not
    // write past its end.
    return context.mFrames < buffer.maxFrames() ? context.mFrames : buffer.maxFrames();
}

} // namespace

// ---- Audio delay

AudioDelayProcessor::AudioDelayProcessor(const engine::ProcessorConstructionRecord& record)
    : AudioDelayProcessor(record, [&record] {
          const auto* atom = atomOf<AudioDelayAtom>(record);
          return atom != nullptr ? atom->getMaxDelayTime() : 1.0;
      }(), static_cast<double>(engine::effectiveSampleRate(0))) {}

AudioDelayProcessor::AudioDelayProcessor(const engine::ProcessorConstructionRecord& record, double maxDelaySeconds,
                                         double sampleRate)
    : LayoutPortsProcessor(record),
      mChannels(static_cast<uint32>(signalChannels(record, 1, 3, "AudioDelayProcessor"))) {
    // A NaN or negative time fails the first comparison and becomes 0.
    const double longest = maxDelaySeconds > 0.0 ? (maxDelaySeconds < kMaxDelaySeconds ? maxDelaySeconds
                                                                                        : kMaxDelaySeconds)
                                                 : 0.0;
    // A rate outside the range becomes 0 before the cast, which keeps the conversion to an integer
    // defined. Oversampling then scales it: 48000 with a shift of 1 gives 96000.
    const int32 rate = (sampleRate > 0.0 && sampleRate < 1e7 ? static_cast<int32>(sampleRate) : 0)
                       << record.mLayouts.mOversamplingShift;
    const auto samples = static_cast<uint32>(static_cast<double>(static_cast<float>(rate)) * longest *
                                             static_cast<double>(mChannels));
    const uint32 needed = 3 * samples + kHeadroom;
    // The size must be a power of two because process wraps its indices with a mask. One second of
    // stereo at 48000 Hz gives 96000 samples and 288032 needed floats, so the ring grows to
    // 524288.
    while (mSize < needed) {
        mSize <<= 1;
    }
    mRing.allocate(mSize + 4);
    mRing.zero();
    engine::SharedConstants::initInterpolationTable();
}

void AudioDelayProcessor::deactivate() {
    // Without this, sound from before the deactivation would return as an echo after the next
    // start. In a ring of zeros the write position makes no difference.
    mRing.zero();
}

engine::ProcessCallback AudioDelayProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioDelayProcessor::process>(this);
}

void AudioDelayProcessor::process(engine::ProcessContext& context) {
    using engine::SharedConstants;
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = framesIn(context, out);
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const engine::AudioBuffer& time = *audioInput(1).buffer();
    const engine::AudioBuffer& mix = *audioInput(2).buffer();
    const engine::AudioBuffer& feedback = *audioInput(3).buffer();
    const float* table = SharedConstants::interpolationTable();
    // Delays are counted in 1/1024 frames, which leaves ten bits for the fraction. At 48000 Hz a
    // time of 0.25 s becomes 12288000, or 12000 whole frames.
    const auto perSecond = static_cast<float>(context.mSampleRate * 1024.0);
    // The taps start kLead frames further back than the delay's whole frames, so that the point read lies exactly
    // the delay behind; a delay below kLead frames is read as kLead, the shortest the taps allow.
    constexpr uint32 kLead = SharedConstants::kInterpolationTapLead;
    // The longest readable delay in 1/1024 frames: the ring's frames less the lead, so the float-to-integer step
    // stays defined.
    const float ringDelay = static_cast<float>(mSize / mChannels - kLead) * 1024.0f;
    // The cap of 4.2e9 lies just below 2^32, about 4.295e9, so the cast to uint32 below cannot
    // overflow even with a very large ring.
    const float longest = ringDelay < 4.2e9f ? ringDelay : 4.2e9f;
    const uint32 mask = mSize - 1;
    const uint32 channels = mChannels;
    float* ring = mRing.data();
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        float delay = time.sample(f, 0) * perSecond;
        // The order of the comparisons matters: NaN fails the first one and so becomes 0 before
        // the cast.
        delay = delay > 0.0f ? (delay < longest ? delay : longest) : 0.0f;
        const auto d = static_cast<uint32>(delay);
        uint32 whole = d >> 10;
        // The current frame is stored only after the taps are read, so the taps must stay on older
        // frames. Holding the delay to the lead and then adding the lead again keeps them there.
        whole = (whole < kLead ? kLead : whole) + kLead;
        // Moves the ten fraction bits to the top of the word and inverts them, because the taps
        // run forward in time while a delay counts backward. For 100.25 frames the fraction is
        // 256, the word is 0xBFFFFFFF, the row is 191 and the sub-phase 65535, so the point lies
        // about 0.75 of the way through the table.
        const uint32 phaseWord = ~(d << 22);
        const float* row = table + (phaseWord >> 24) * SharedConstants::kInterpolationRowLength;
        const auto subPhase = static_cast<float>((phaseWord >> 8) & 0xFFFFu);
        // This may pass below 0 and wrap as an unsigned number, which the mask puts right. With
        // mWrite 0, two channels and whole 16, start is 2^32 - 32, and in a ring of 64 floats that
        // is slot 32.
        const uint32 start = mWrite - channels * whole;
        const float wet = mix.sample(f, 0);
        const float gain = feedback.sample(f, 0);
        for (uint32 c = 0; c < channels; ++c) {
            float y = 0.0f;
            for (uint32 k = 0; k < 16; ++k) {
                // A row holds 16 base coefficients followed by 16 slopes, so the weight is
                // interpolated linearly between table phases.
                const float coefficient = row[k] + subPhase * row[16 + k];
                y += coefficient * ring[(start + k * channels + c) & mask];
            }
            const float x = signal.sample(f, static_cast<int32>(c));
            // Must follow the tap loop: at the longest delay the oldest tap can be this very slot.
            // What is stored is the input plus the fed-back delayed sound, not the mixed output,
            // so the mix control does not change the echoes.
            ring[(mWrite + c) & mask] = x + gain * y;
            samples[f * static_cast<int32>(channels) + static_cast<int32>(c)] = x * (1.0f - wet) + y * wet;
        }
        for (uint32 i = 0; i < 4; ++i) {
            ring[mSize + i] = ring[i];
        }
        mWrite = (mWrite + channels) & mask;
    }
    out.setConstant(false);
}

// ---- Bend curve

BendCurveAtomProcessor::BendCurveAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    signalChannels(record, 1, 1, "BendCurveAtomProcessor");
}

engine::ProcessCallback BendCurveAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&BendCurveAtomProcessor::process>(this);
}

void BendCurveAtomProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const engine::AudioBuffer& bend = *audioInput(1).buffer();
    const int32 channels = out.channels();
    // When both inputs are constant, one computed frame stands for the whole block, and the flag
    // set at the end tells readers so. If either input varies, every frame is computed.
    const bool constant = signal.isConstant() && bend.isConstant();
    const int32 frames = constant ? 1 : framesIn(context, out);
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float b = bend.sample(f, 0);
        for (int32 c = 0; c < channels; ++c) {
            const float x = signal.sample(f, c);
            // The same curve is applied twice, the second time to its own result. With b 0.5 and x
            // 0.5, t is 0.625 and the output 0.7421875; with b 0 the signal passes unchanged.
            const float t = x * (1.0f + b - b * x);
            samples[f * channels + c] = t * (1.0f + b - b * t);
        }
    }
    out.setConstant(constant);
}

// ---- Envelope follower

EnvelopeFollowerProcessor::EnvelopeFollowerProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record), mAttack(engine::AudioBuffer::create(blockFrames(record), 1)),
      mRelease(engine::AudioBuffer::create(blockFrames(record), 1)) {
    signalChannels(record, 1, 2, "EnvelopeFollowerProcessor");
}

engine::ProcessCallback EnvelopeFollowerProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&EnvelopeFollowerProcessor::process>(this);
}

void EnvelopeFollowerProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = framesIn(context, out);
    const auto rate = static_cast<float>(context.mSampleRate);
    // Both times are turned into one coefficient per frame before the sample loop, so they may
    // change within a block. The results go to the buffers made in the constructor.
    oneOverECoefficients(*mAttack, *audioInput(1).buffer(), rate, static_cast<uint32>(frames));
    oneOverECoefficients(*mRelease, *audioInput(2).buffer(), rate, static_cast<uint32>(frames));
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const int32 channels = out.channels();
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float attack = mAttack->sample(f, 0);
        const float release = mRelease->sample(f, 0);
        for (int32 c = 0; c < channels; ++c) {
            const float x = signal.sample(f, c);
            const float power = x * x;
            // The coefficient is the share of the old power that is kept: attack while the power
            // rises, release when it falls or stays level. With k 0.9, a state of 0 and an input
            // of 1, the new state is 0.1 and the output about 0.316.
            const float k = mState[c] < power ? attack : release;
            mState[c] = mState[c] * k + power * (1.0f - k);
            samples[f * channels + c] = std::sqrt(mState[c] > 0.0f ? mState[c] : 0.0f);
        }
    }
    out.setConstant(false);
}

// ---- Mix

MixAtomProcessor::MixAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mFirst(checkedAudioChannels(record.mLayouts.mInputs, 0, "MixAtomProcessor")), mSecond(mFirst.channels()),
      mAmount(1), mOutput(mFirst.channels(), blockFrames(record)), mChannels(mFirst.channels()) {
    checkMatchingInput(record, 1, mChannels, "MixAtomProcessor");
    if (inputChannels(record, 2, 1, "MixAtomProcessor") != 1) {
        throw std::invalid_argument("MixAtomProcessor: the mix amount is mono");
    }
    if (record.mLayouts.mOutputs.count() > 0 &&
        checkedAudioChannels(record.mLayouts.mOutputs, 0, "MixAtomProcessor") != mChannels) {
        throw std::invalid_argument("MixAtomProcessor: input and output channel counts differ");
    }
    const auto* atom = atomOf<MixAtom>(record);
    // Without an atom or a mode the mixer starts linear. Later changes arrive through
    // setArguments.
    mEqualPower = atom != nullptr && atom->getMixMode() != nullptr && atom->getMixMode()->getOrdinal() == 1;
    engine::AudioOutport::silence(mChannels);
    mProxy.setTarget(&mOutput);
}

engine::Inport* MixAtomProcessor::inport(uint32 index) {
    return index == 0 ? &mFirst : index == 1 ? &mSecond : index == 2 ? &mAmount : nullptr;
}

void MixAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kMixModeKey || arguments == nullptr || arguments->count() == 0) {
        return;
    }
    // Must be set before refresh, since getProcessCallback picks the routine from this flag.
    mEqualPower = arguments->intAt(0) == 1;
    refresh();
}

engine::ProcessCallback MixAtomProcessor::getProcessCallback() {
    // Each mode has its own instance of the routine, so a change of mode needs a new binding to
    // take effect.
    return mEqualPower ? engine::ProcessCallback::bind<&MixAtomProcessor::process<true>>(this)
                       : engine::ProcessCallback::bind<&MixAtomProcessor::process<false>>(this);
}

engine::AudioOutport* MixAtomProcessor::sourceOf(const engine::AudioInport& input) const noexcept {
    auto* connected = static_cast<engine::AudioOutport*>(input.outport());
    // An unconnected input has no outport to pass on, so a silent one with the same channel count
    // takes its place.
    return connected != nullptr ? connected : &engine::AudioOutport::silence(mChannels);
}

template <bool EqualPower> void MixAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& a = *mFirst.buffer();
    const engine::AudioBuffer& b = *mSecond.buffer();
    const engine::AudioBuffer& m = *mAmount.buffer();
    if (a.isConstantZero() && b.isConstantZero()) {
        mProxy.setTarget(&engine::AudioOutport::silence(mChannels));
        return;
    }
    // Passing a source on matches the sum in both modes: an amount of 0 gives gains of 1 and 0, an
    // amount of 1 the reverse. Only a constant amount qualifies, as a varying one needs the loop
    // below.
    if (m.isConstantZero()) {
        mProxy.setTarget(sourceOf(mFirst));
        return;
    }
    if (m.isConstantValue(1.0f)) {
        mProxy.setTarget(sourceOf(mSecond));
        return;
    }
    engine::AudioBuffer& out = *mOutput.buffer();
    const int32 frames = framesIn(context, out);
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float amount = m.sample(f, 0);
        float gainA;
        float gainB;
        if constexpr (EqualPower) {
            // A polynomial in place of sines or roots. At amount 0.5, g is -1.25 and both gains
            // are 0.625, against 0.5 in linear mode; at 0 and 1, g is -1 and the gains are exactly
            // 1 and 0.
            const float g = amount * amount - amount - 1.0f;
            gainA = (amount - 1.0f) * g;
            gainB = -amount * g;
        } else {
            gainA = 1.0f - amount;
            gainB = amount;
        }
        for (int32 c = 0; c < mChannels; ++c) {
            samples[f * mChannels + c] = a.sample(f, c) * gainA + b.sample(f, c) * gainB;
        }
    }
    out.setConstant(false);
    // Needed after every computed block, because an earlier one may have left the proxy on a
    // source or on silence.
    mProxy.setTarget(&mOutput);
}

// ---- Pan

PanAtomProcessor::PanAtomProcessor(const engine::ProcessorConstructionRecord& record) : LayoutPortsProcessor(record) {
    // The count is not compared with the output's, unlike in the other effects, since process
    // reads only channel 0 and spreads it over two channels.
    checkedAudioChannels(record.mLayouts.mInputs, 0, "PanAtomProcessor");
    if (inputChannels(record, 1, 1, "PanAtomProcessor") != 1 ||
        checkedAudioChannels(record.mLayouts.mOutputs, 0, "PanAtomProcessor") != 2) {
        throw std::invalid_argument("PanAtomProcessor: a mono position and a stereo output");
    }
}

engine::ProcessCallback PanAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PanAtomProcessor::process>(this);
}

void PanAtomProcessor::process(engine::ProcessContext& context) {
    constexpr float kLinear = 1.18051207f;
    constexpr float kSquare = -0.180356f;
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = framesIn(context, out);
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const engine::AudioBuffer& position = *audioInput(1).buffer();
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float x = signal.sample(f, 0);
        const float p = position.sample(f, 0);
        const float left = 1.0f - p;
        const float right = 1.0f + p;
        // Each side's gain is a quadratic in its distance from the opposite edge. At the centre
        // both gains are about 1.0; at position 1 the right gain is about 1.64 and the left 0.
        samples[2 * f] = x * (kLinear * left + kSquare * left * left);
        samples[2 * f + 1] = x * (kLinear * right + kSquare * right * right);
    }
    out.setConstant(false);
}

// ---- Slew rate

SlewRateProcessor::SlewRateProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    signalChannels(record, 1, 1, "SlewRateProcessor");
}

void SlewRateProcessor::deactivate() {
    // The old state is kept but no longer used, as the next block overwrites it before reading it.
    mPrime = true;
}

engine::ProcessCallback SlewRateProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&SlewRateProcessor::process>(this);
}

void SlewRateProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = framesIn(context, out);
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const engine::AudioBuffer& rate = *audioInput(1).buffer();
    const int32 channels = out.channels();
    // Starting from the first input frame makes the first output equal the input, where a state of
    // 0 would cause a ramp up from silence.
    if (mPrime) {
        for (int32 c = 0; c < channels; ++c) {
            mState[c] = signal.sample(0, c);
        }
        mPrime = false;
    }
    const auto period = static_cast<float>(context.mInverseSampleRate);
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        float step = period * rate.sample(f, 0);
        // A negative step would put the upper bound below the lower one. The comparison also turns
        // NaN into 0, which holds the output still.
        step = step > 0.0f ? step : 0.0f;
        for (int32 c = 0; c < channels; ++c) {
            const float x = signal.sample(f, c);
            const float upper = mState[c] + step;
            const float lower = mState[c] - step;
            // Limits the input to within one step of the last output. At 48000 Hz a rate of 4800
            // per second gives a step of 0.1, so a jump from 0 to 1 comes out as 0.1, 0.2 and so
            // on.
            const float y = x < upper ? x : upper;
            mState[c] = y > lower ? y : lower;
            samples[f * channels + c] = mState[c];
        }
    }
    out.setConstant(false);
}

} // namespace vnl::common_atoms
