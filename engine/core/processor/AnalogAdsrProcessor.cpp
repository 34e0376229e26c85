/*
 * Generates an envelope from a gate and four control signals, working in steps of four frames. For
 * each block, process first turns the controls into per-step coefficients, then walks the steps:
 * it reads the gate events due, updates the envelope, writes a linear ramp to the new value and
 * reports changes of the sounding flag. Gate level, envelope and flag carry over from block to
 * block until deactivate clears them.
 */
#include "engine/core/processor/AnalogAdsrProcessor.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessorConstruction.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "platform/signal-kit/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine {

namespace {

constexpr int32 kFramesPerStep = 4;
/// Four frames in 24.8 event time.
constexpr EventTime kStepTime = kFramesPerStep * kOneFrame;

enum Signal : int32 { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3, kSignals = 4 };

bool isMonoAudio(const PortLayout& layout, int64 index) {
    return index < layout.count() && layout.code(index) == kMonoAudioCode;
}

bool isEvent(const PortLayout& layout, int64 index) {
    return index < layout.count() && isEventCode(layout.code(index));
}

} // namespace

AnalogAdsrProcessor::AnalogAdsrProcessor(const ProcessorPortLayouts& layouts) {
    const PortLayout& in = layouts.mInputs;
    const PortLayout& out = layouts.mOutputs;
    // The casts below rely on this check, because they turn the generic outports into audio and
    // event ports unchecked.
    if (!isEvent(in, 0) || !isMonoAudio(in, 1) || !isMonoAudio(in, 2) || !isMonoAudio(in, 3) || !isMonoAudio(in, 4) ||
        !isMonoAudio(out, 0) || !isEvent(out, 1)) {
        throw std::invalid_argument("AnalogAdsrProcessor: the layout needs a gate, four mono audio inputs, a mono "
                                    "audio output and a flag output");
    }
    DynamicPortsProcessor::setPortLayouts(layouts);
    mEnvelopeOutput = static_cast<AudioOutport*>(mOutports[0].get());
    mSoundingOutput = static_cast<EventOutport*>(mOutports[1].get());
    // Rounded up so that a partial last step has a slot: 10 frames need (10 + 3) / 4 = 3 steps.
    mMaxSteps = (mEnvelopeOutput->buffer()->maxFrames() + kFramesPerStep - 1) / kFramesPerStep;
    mSteps.allocate(static_cast<uint32>(mMaxSteps * kSignals));
    mSteps.zero();
    mSampleRate = effectiveSampleRate(layouts.mOversamplingShift);
    mSoundingOutput->pushEvent(BoolEvent{0, false});
}

ProcessCallback AnalogAdsrProcessor::getProcessCallback() {
    return ProcessCallback::bind<&AnalogAdsrProcessor::process>(this);
}

void AnalogAdsrProcessor::deactivate() {
    mGateLevel = 0.0f;
    mEnv = 0.0f;
    mPrevEnv = 0.0f;
    mAttackDone = false;
    mLastOut = 0.0f;
    // The flag mirrors the last event pushed, so when it is false the output already says so and
    // nothing is sent.
    if (mSounding) {
        mSoundingOutput->keepLastEvent();
        mSoundingOutput->pushEvent(BoolEvent{0, false});
        mSounding = false;
    }
}

void AnalogAdsrProcessor::computeRates(const AudioBuffer& input, float* rates, int32 steps) noexcept {
    // c = e^(6 − 8x) × 4 / rate: the time constant is e^(8x − 6) seconds.
    const float offset = 6.0f - std::log(mSampleRate / static_cast<float>(kFramesPerStep));
    for (int32 s = 0; s < steps; ++s) {
        // Folding the rate into the offset leaves one exponential per step. At 48000 Hz an input
        // of 0.75 gives e^(−6 + 6) × 4 / 48000 = 1/12000, a time constant of one second.
        rates[s] = input.sample(s, 0) * -8.0f + offset;
    }
    signalkit::vectorExp(rates, rates, steps, signalkit::Accuracy::Bits21);
}

void AnalogAdsrProcessor::process(ProcessContext& context) {
    AudioBuffer& out = *mEnvelopeOutput->buffer();
    // The clamp keeps steps within mMaxSteps, so the four arrays, which lie back to back in
    // mSteps, cannot run into each other.
    const int32 frames = std::clamp(context.mFrames, 0, out.maxFrames());
    const int32 steps = (frames + kFramesPerStep - 1) / kFramesPerStep;
    float* attack = mSteps.data();
    float* decay = attack + mMaxSteps;
    float* sustain = decay + mMaxSteps;
    float* release = sustain + mMaxSteps;
    computeRates(*static_cast<AudioInport*>(mInports[1].get())->buffer(), attack, steps);
    computeRates(*static_cast<AudioInport*>(mInports[2].get())->buffer(), decay, steps);
    computeRates(*static_cast<AudioInport*>(mInports[4].get())->buffer(), release, steps);
    const AudioBuffer& sustainInput = *static_cast<AudioInport*>(mInports[3].get())->buffer();
    for (int32 s = 0; s < steps; ++s) {
        const float level = sustainInput.sample(s, 0);
        // Squaring makes the control finer near silence: 0.5 sustains at 0.25.
        sustain[s] = level * level;
    }

    const auto& gate = *static_cast<const EventInport*>(mInports[0].get());
    const uint32 gateEvents = gate.eventCount();
    uint32 nextGate = 0;
    // Must precede the pushes below, so that the flag's current value stays readable in a block
    // without a change.
    mSoundingOutput->keepLastEvent();
    out.setConstant(false);
    float* samples = out.samples();

    for (int32 s = 0; s < steps; ++s) {
        // The first gate event read for a step decides its gate, so a pulse shorter than a step still counts.
        float g = mGateLevel;
        bool first = true;
        while (nextGate < gateEvents && gate.eventAt(nextGate) < (s + 1) * kStepTime) {
            mGateLevel = boolEventValue(gate, nextGate) != 0 ? kGateOnLevel : 0.0f;
            if (first) {
                // When a held gate goes off and on again within one step, g is 0 here, which
                // clears mAttackDone, while mGateLevel is back at 1.5 for the next step. The
                // attack thus restarts.
                g = mGateLevel;
                first = false;
            }
            ++nextGate;
        }

        // Tested before mPrevEnv is refreshed, so it sees the envelope from before the previous
        // update. If step n lifts the envelope past 1, step n + 1 still attacks and step n + 2
        // starts the decay. A gate of 0 clears the state at once.
        mAttackDone = (mAttackDone || mPrevEnv > 1.0f) && g > 0.0f;
        mPrevEnv = mEnv;
        const float attackTarget = mAttackDone ? 0.0f : g;
        const float decayTarget = mAttackDone ? sustain[s] : kGateOnLevel;
        // Attack can only raise the value, decay and release only lower it. With the value between
        // 0 and 1.5, the targets leave one term active per phase: at 0.5 in the attack, a
        // coefficient of 0.1 adds (1.5 − 0.5) × 0.1 = 0.1. A sustain level above the current value
        // does not lift it, as the decay term is then 0.
        mEnv = mEnv + std::max(0.0f, attackTarget - mEnv) * attack[s] + std::min(0.0f, decayTarget - mEnv) * decay[s] +
               std::min(0.0f, g - mEnv) * release[s];

        const int32 first4 = s * kFramesPerStep;
        const int32 count = std::min(kFramesPerStep, frames - first4);
        const float delta = mEnv - mLastOut;
        for (int32 k = 0; k < count; ++k) {
            // The factors 0.25 to 1 tie this to four frames per step. Going from 0 to 0.4 writes
            // 0.1, 0.2, 0.3 and 0.4, so a full step ends on the new value.
            samples[first4 + k] = mLastOut + delta * (static_cast<float>(k + 1) * 0.25f);
        }
        mLastOut = mEnv;

        // Once the attack is over the level counts as 1, so a held gate with a sustain of 0 still
        // sounds.
        const float level = mAttackDone ? 1.0f : mEnv;
        const EventTime time = s * kStepTime;
        // Switching off needs both a faded envelope and a closed gate, so the release tail still
        // counts as sounding.
        if (mSounding && !(level > kSoundingThreshold) && mGateLevel == 0.0f) {
            mSoundingOutput->pushEvent(BoolEvent{time, false});
            mSounding = false;
        } else if (!mSounding && (level > kSoundingThreshold || mGateLevel > 0.0f)) {
            mSoundingOutput->pushEvent(BoolEvent{time, true});
            mSounding = true;
        }
    }
    // Events after the last step only set the level.
    for (; nextGate < gateEvents; ++nextGate) {
        mGateLevel = boolEventValue(gate, nextGate) != 0 ? kGateOnLevel : 0.0f;
    }
}

} // namespace engine
