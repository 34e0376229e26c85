/*
 * Generates two envelopes from events: a gated one with attack, hold, decay, sustain and release
 * stages, and a triggered one that rises to a target and then decays exponentially. The gated
 * envelope advances in steps of four frames and ramps linearly between step values, while the
 * decay runs per frame. Event times count 256 units per frame. Both keep their level between
 * blocks and ignore carried-over events after the first block, so an old gate or trigger does not
 * fire again. When nothing is sounding and no event is pending, they write a constant and skip the
 * loop.
 */
#include "engine/slave/model/dynamics/EnvelopeProcessors.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/slave/model/math/PortChecks.h"

#include <cmath>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

// The two weights add up to 1 in each frame and the last pair is 1 and 0, so a group ends exactly
// on its new value and the next one continues from there.
constexpr float kRampUp[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr float kRampDown[4] = {0.75f, 0.5f, 0.25f, 0.0f};

/// c(t, N) = t × (1 + N × (1 − t)), applied twice.
inline float shape(float t, float n) noexcept {
    // A curve of 0 leaves t linear, and 0 and 1 map to themselves for any finite curve. With t =
    // 0.5 and N = 1 the first pass gives 0.75 and the second 0.9375.
    const float once = t * (1.0f + n * (1.0f - t));
    return once * (1.0f + n * (1.0f - once));
}

/// The per-step increment of a stage of `seconds`: 4 frames' worth, or 1 (one step) for a time that is not positive.
inline float stepIncrement(float k, float seconds) noexcept {
    // With k = 4 / 48000, a stage of 10 ms advances by 1 / 120 per step and so takes 120 steps, or
    // 480 frames.
    return seconds > 0.0f ? k / seconds : 1.0f;
}

/// The power 1 / (seconds × rate) of `base`, 0 when seconds × rate is not positive.
float perFrameFactor(double base, float seconds, double rate) noexcept {
    // `base` is the fraction left after `seconds`: multiplying by the factor once per frame for n
    // frames gives exactly `base`.
    const double n = static_cast<double>(seconds) * rate;
    return n > 0.0 ? static_cast<float>(std::pow(base, 1.0 / n)) : 0.0f;
}

} // namespace

// ---- AHDSR

AhdsrAtomProcessor::AhdsrAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "AhdsrAtomProcessor");
    for (int64 i = 1; i <= 8; ++i) {
        if (checkedAudioChannels(record.mLayouts.mInputs, i, "AhdsrAtomProcessor") != 1) {
            throw std::invalid_argument("AhdsrAtomProcessor: the time, curve and level inputs are mono");
        }
    }
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "AhdsrAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 1, "AhdsrAtomProcessor");
    // Announces the inactive state at construction, so the event output has a value before the
    // first gate arrives.
    sendActive(0, false);
}

void AhdsrAtomProcessor::sendActive(engine::EventTime time, bool active) {
    eventOutput(1).buffer()->pushBoolEvent(time, active);
    // Remembers what was last sent; the callers test it so that a retriggered gate does not repeat
    // the same state.
    mActive = active;
}

void AhdsrAtomProcessor::deactivate() {
    mStage = kIdle;
    mProgress = 0.0f;
    mLevel = 0.0f;
    // After a restart a gate that is still held arrives as a carried-over event and has to count
    // again.
    mFirstBlock = true;
    if (mActive) {
        eventOutput(1).keepLastEvent();
        sendActive(0, false);
    }
}

engine::ProcessCallback AhdsrAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AhdsrAtomProcessor::process>(this);
}

void AhdsrAtomProcessor::openGate(engine::EventTime time, float attackIncrement) {
    if (!mActive) {
        sendActive(time, true);
    }
    // The level is not reset, so a retriggered envelope ramps from where it stands over the first
    // four frames instead of jumping to 0. A very short attack goes straight to hold.
    mStage = attackIncrement > kAttackSkipIncrement ? kHold : kAttack;
    mProgress = 0.0f;
}

void AhdsrAtomProcessor::closeGate(engine::EventTime time) {
    mProgress = 0.0f;
    // Release starts from the level reached so far, even in the middle of the attack. A level that
    // is not a number has no usable start and ends the envelope at once.
    if (mLevel != 0.0f && !std::isnan(mLevel)) {
        mStage = kRelease;
        mReleaseStart = mLevel;
        return;
    }
    // Nothing to release: the envelope is over now.
    mStage = kIdle;
    mReleaseStart = 0.0f;
    if (mActive) {
        sendActive(time, false);
    }
}

void AhdsrAtomProcessor::process(engine::ProcessContext& context) {
    eventOutput(1).keepLastEvent();
    const engine::EventInport& gate = eventInput(0);
    const uint32 gateEvents = gate.eventCount();
    // A carried-over gate value counts only in the first block; afterwards it is no change.
    uint32 next = 0;
    if (!mFirstBlock) {
        while (next < gateEvents && gate.eventAt(next) == engine::kCarriedOverTime) {
            ++next;
        }
    }
    mFirstBlock = false;
    const engine::AudioBuffer& sustain = *audioInput(6).buffer();
    engine::AudioBuffer& out = audioOutput(0);
    // The shortcuts apply only without a pending gate change, since opening or closing the gate
    // needs the step loop; sustain also needs an input that is constant over the block.
    if (next == gateEvents) {
        if (mStage == kIdle) {
            writeConstant(out, 0.0f);
            return;
        }
        if (mStage == kSustain && sustain.isConstant()) {
            writeConstant(out, sustain.sample(0, 0));
            return;
        }
    }

    // The duration of one four-frame step in seconds. Times and curves are read once per block,
    // the sustain level once per step.
    const auto k = static_cast<float>(4.0 / context.mSampleRate);
    const float attackTime = audioInput(1).buffer()->sample(0, 0);
    const float attackIncrement = attackTime > kAttackThreshold ? k / attackTime : 1.0f;
    const float attackCurve = audioInput(2).buffer()->sample(0, 0);
    const float holdIncrement = stepIncrement(k, audioInput(3).buffer()->sample(0, 0));
    const float decayIncrement = stepIncrement(k, audioInput(4).buffer()->sample(0, 0));
    const float decayCurve = audioInput(5).buffer()->sample(0, 0);
    const float releaseIncrement = stepIncrement(k, audioInput(7).buffer()->sample(0, 0));
    const float releaseCurve = audioInput(8).buffer()->sample(0, 0);

    const int32 channels = out.channels();
    const int32 capacity = out.maxFrames();
    const int32 frames = context.mFrames < capacity ? context.mFrames : capacity;
    float* samples = out.samples();
    for (int32 j = 0; j < frames; j += 4) {
        // One gate event at most is taken per step, at the start of its group: an event at frame 5
        // has time 1280, below 2048, and acts from frame 4. A second event in the same group waits
        // for the next step.
        if (next < gateEvents && gate.eventAt(next) < (j + 4) * 256) {
            if (engine::boolEventValue(gate, next) != 0) {
                openGate(j * 256, attackIncrement);
            } else {
                closeGate(j * 256);
            }
            ++next;
        }
        float value = 0.0f;
        switch (mStage) {
        case kAttack:
            mProgress = std::fmin(mProgress + attackIncrement, 1.0f);
            value = shape(mProgress, attackCurve);
            break;
        case kHold:
            mProgress = std::fmin(mProgress + holdIncrement, 1.0f);
            value = 1.0f;
            break;
        case kDecay: {
            mProgress = std::fmin(mProgress + decayIncrement, 1.0f);
            const float s = sustain.sample(j, 0);
            // Falls from 1 to the sustain level, which is read live so that the decay follows its
            // changes. At sustain 0.5, curve 0 and progress 0.25 the value is 0.5 + 0.5 × 0.75 =
            // 0.875.
            value = s + (1.0f - s) * shape(1.0f - mProgress, decayCurve);
            break;
        }
        case kSustain:
            value = sustain.sample(j, 0);
            break;
        case kRelease:
            mProgress = std::fmin(mProgress + releaseIncrement, 1.0f);
            value = mReleaseStart * shape(1.0f - mProgress, releaseCurve);
            break;
        default:
            break;
        }
        // A whole group is written even if the block ends inside it; the capacity check keeps that
        // from running past the buffer.
        for (int32 i = 0; i < 4 && j + i < capacity; ++i) {
            const float ramp = mLevel * kRampDown[i] + value * kRampUp[i];
            for (int32 c = 0; c < channels; ++c) {
                samples[(j + i) * channels + c] = ramp;
            }
        }
        mLevel = value;
        // The stage changes after its final value has been written. Idle and sustain leave the
        // progress at 0, so they never get here and last until a gate event.
        if (mProgress >= 1.0f) {
            mProgress = 0.0f;
            switch (mStage) {
            case kAttack: mStage = kHold; break;
            case kHold: mStage = kDecay; break;
            case kDecay: mStage = kSustain; break;
            case kRelease:
                mStage = kIdle;
                sendActive(j * 256, false);
                break;
            default: break;
            }
        }
    }
    out.setConstant(false);
    // Events the loop did not reach still change the stage, so none is lost; their effect on the
    // samples begins with the next block.
    for (; next < gateEvents; ++next) {
        if (engine::boolEventValue(gate, next) != 0) {
            openGate(gate.eventAt(next), attackIncrement);
        } else {
            closeGate(gate.eventAt(next));
        }
    }
}

// ---- Exponential decay

ExponentialDecayAtomProcessor::ExponentialDecayAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mDecay(1), mAttack(1), mOutput(1, blockFrames(record)) {}

void ExponentialDecayAtomProcessor::activate() {
    mLevel = 0.0f;
    mTarget = 0.0f;
    // Decaying from level 0 is the resting state, which the silence shortcut in process also
    // restores.
    mDecaying = true;
    mFirstBlock = true;
}

engine::ProcessCallback ExponentialDecayAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&ExponentialDecayAtomProcessor::process>(this);
}

void ExponentialDecayAtomProcessor::process(engine::ProcessContext& context) {
    const uint32 events = mTrigger.eventCount();
    uint32 next = 0;
    if (!mFirstBlock) {
        while (next < events && mTrigger.eventAt(next) == engine::kCarriedOverTime) {
            ++next;
        }
    }
    mFirstBlock = false;
    engine::AudioBuffer& out = *mOutput.buffer();
    // Exponential decay never reaches 0 by itself, so a level under kSilence is set to 0 and the
    // block becomes constant.
    if (mLevel < kSilence && next == events) {
        mLevel = 0.0f;
        mTarget = 0.0f;
        mDecaying = true;
        writeConstant(out, 0.0f);
        return;
    }
    const double rate = context.mSampleRate;
    // The decay time is the time to fall to 1 % of the level.
    const float decay = perFrameFactor(0.01, mDecay.buffer()->sample(0, 0), rate);
    const float fall = 1.0f - decay;
    // Without a connected attack input the rise is 1, which covers the whole distance in a single
    // frame. Otherwise about a third of the distance to kAttackGoal is left after the attack time.
    const float rise = mAttack.isConnected() ? 1.0f - perFrameFactor(0.333333, mAttack.buffer()->sample(0, 0), rate)
                                             : 1.0f;
    const int32 frames = context.mFrames < out.maxFrames() ? context.mFrames : out.maxFrames();
    float* samples = out.samples();
    float c = mLevel;
    for (int32 f = 0; f < frames; ++f) {
        // A trigger acts on the first frame at or after its time: time 300 lies past frame 1 (256)
        // and is taken at frame 2 (512).
        if (next < events && mTrigger.eventAt(next) <= f * 256) {
            engine::FloatEvent trigger;
            std::memcpy(&trigger, mTrigger.eventSlot(next), sizeof(trigger));
            mTarget = trigger.mValue;
            mDecaying = false;
            ++next;
        }
        if (mDecaying) {
            c = c - c * fall;
        } else {
            const float towards = kAttackGoal - c > 0.0f ? kAttackGoal - c : 0.0f;
            const float raised = c + rise * towards;
            // The rise aims at kAttackGoal but is cut off at the target. A trigger weaker than the
            // current level pulls it down at once: from 0.8 a target of 0.5 gives 0.5 in the same
            // frame.
            c = raised < mTarget ? raised : mTarget;
        }
        samples[f] = c;
        // The peak frame is written before the switch, so the decay begins with the following
        // frame.
        if (mTarget <= c) {
            mDecaying = true;
        }
    }
    out.setConstant(false);
    mLevel = c;
}

} // namespace vnl::common_atoms
