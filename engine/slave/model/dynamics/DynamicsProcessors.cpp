/*
 * Turns signal levels into gains, one block at a time. The constructors reject unsuitable port
 * layouts, so the process routines read their inputs without checking them again. A routine copies
 * its smoothed state from a member into a local, updates it frame by frame and stores it back,
 * which keeps a gain or level continuous across blocks. The level detector delivers decibels,
 * which is the domain the dynamics gain computer expects, while the limiter and the feedback
 * compressor work on linear amplitudes. The small helpers at the top hold the guards against
 * division by zero and not-a-number.
 */
#include "engine/slave/model/dynamics/DynamicsProcessors.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/math/PortChecks.h"

#include <cmath>
#include <stdexcept>

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

namespace {

// ln(10) / 20, so that 10^(y / 20) can be computed as e^(y × this): -20 dB becomes e^-2.3026 =
// 0.1.
constexpr float kLn10Over20 = 0.115129255f;
// Keeps the logarithm finite for silence: log10 gives -15 here, so the detector bottoms out at
// -300 dB for peak and -150 dB for RMS.
constexpr float kDecibelFloor = 1e-15f;

/// Throws unless inputs [first, last] are listed mono float audio.
void checkMonoInputs(const engine::ProcessorConstructionRecord& record, int64 first, int64 last,
                     const char* processor) {
    for (int64 i = first; i <= last; ++i) {
        if (checkedAudioChannels(record.mLayouts.mInputs, i, processor) != 1) {
            throw std::invalid_argument(std::string(processor) + ": input " + std::to_string(i) + " must be mono");
        }
    }
}

/// Throws unless output 0 is listed mono float audio.
void checkMonoOutput(const engine::ProcessorConstructionRecord& record, const char* processor) {
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, processor) != 1) {
        throw std::invalid_argument(std::string(processor) + ": output 0 must be mono");
    }
}

/// One knee term: the overshoot, or inside the knee the quadratic 0.25 / k × max(0, k + overshoot)² that joins it.
inline float kneeTerm(float overshoot, float knee) noexcept {
    // With a knee of 6, an overshoot of 0 gives 0.25 / 6 × 36 = 1.5, an overshoot of 6 gives 6 and
    // one of -6 gives 0, so the curve meets both straight parts without a step.
    const float over = overshoot > 0.0f ? overshoot : 0.0f;
    // A knee of 0 or less always returns here, because `over` is never negative; the division
    // below therefore only sees a positive knee.
    if (over >= knee) {
        return over;
    }
    const float inside = knee + overshoot > 0.0f ? knee + overshoot : 0.0f;
    return 0.25f / knee * inside * inside;
}

/// The gain that brings `level` down to `ceiling`: ceiling / max(ceiling, level), 1 when neither is positive,
/// always in 0 … 1.
inline float limitingGain(float ceiling, float level) noexcept {
    // A level below the ceiling selects the ceiling itself and so a gain of 1: ceiling 0.5 with
    // level 0.25 gives 0.5 / 0.5, while level 1 gives 0.5 / 1 = 0.5.
    const float larger = level > ceiling ? level : ceiling;
    // The negated comparison also catches a ceiling that is not a number, which then leaves the
    // signal at gain 1.
    if (!(larger > 0.0f)) {
        return 1.0f;
    }
    const float gain = ceiling / larger;
    // A negative ceiling under a positive level gives a negative quotient, which becomes 0;
    // infinity over infinity fails the first comparison and becomes 0 as well.
    return gain > 0.0f ? (gain < 1.0f ? gain : 1.0f) : 0.0f;
}

/// The largest level the gain detector keeps: far above any signal, and its smoothing stays finite.
constexpr float kLargestLevel = 1e30f;

/// `level` for the gain detector's state: at most kLargestLevel (infinity counts as that), and `previous` for
/// not-a-number, so that one bad sample or time never sticks in the smoothed level.
inline float boundedLevel(float level, float previous) noexcept {
    // Not-a-number fails this comparison and the next one, which is how it ends up at `previous`.
    if (level <= kLargestLevel) {
        return level;
    }
    return level > kLargestLevel ? kLargestLevel : previous;
}

} // namespace

float tenPercentCoefficient(float seconds, double sampleRate) noexcept {
    const auto n = static_cast<float>(static_cast<double>(seconds) * sampleRate);
    // Negated so that a time that is not a number takes the instant path too.
    if (!(n > 0.0f)) {
        return 0.0f;
    }
    // 10 ms at 48000 Hz is n = 480 and a coefficient of about 0.9952; multiplied by itself 480
    // times it leaves 0.1 of the distance.
    return static_cast<float>(std::pow(static_cast<double>(0.1f), 1.0 / static_cast<double>(n)));
}

// ---- Dynamics gain computer

DynamicsGainComputerAtomProcessor::DynamicsGainComputerAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkMonoInputs(record, 0, 6, "DynamicsGainComputerAtomProcessor");
    checkMonoOutput(record, "DynamicsGainComputerAtomProcessor");
}

void DynamicsGainComputerAtomProcessor::setParent(engine::Processable* parent) {
    // The cast result is kept so that the audio routine needs no type test; a parent of another
    // type yields null, and then no range is published.
    LayoutPortsProcessor::setParent(parent);
    mSource = dynamic_cast<const LevelRangeSource*>(parent);
}

void DynamicsGainComputerAtomProcessor::deactivate() {
    // The target is fetched again on each use and not cached, as the record may have moved;
    // without a source the default target has a null record and nothing is written.
    const LevelRangeTarget target = mSource != nullptr ? mSource->levelRangeTarget() : LevelRangeTarget{};
    if (target.mRecord != nullptr) {
        target.mRecord[0] = 0.0f;
        target.mRecord[1] = 0.0f;
    }
}

engine::ProcessCallback DynamicsGainComputerAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DynamicsGainComputerAtomProcessor::process>(this);
}

void DynamicsGainComputerAtomProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    // The block never runs past the output's capacity, even if the context asks for more frames.
    const int32 frames = context.mFrames < out.maxFrames() ? context.mFrames : out.maxFrames();
    const engine::AudioBuffer& level = *audioInput(0).buffer();
    const engine::AudioBuffer& lowerThreshold = *audioInput(1).buffer();
    const engine::AudioBuffer& lowerSlope = *audioInput(2).buffer();
    const engine::AudioBuffer& lowerKnee = *audioInput(3).buffer();
    const engine::AudioBuffer& upperThreshold = *audioInput(4).buffer();
    const engine::AudioBuffer& upperSlope = *audioInput(5).buffer();
    const engine::AudioBuffer& upperKnee = *audioInput(6).buffer();
    float* gain = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float x = level.sample(f, 0);
        // The lower term measures how far the level lies below its threshold, the upper one how
        // far it lies above. At level -10 dB, upper threshold -20, slope 0.5 and knee 0, the upper
        // term is 10 and, with no lower term, the gain is -5 dB, or about 0.56 once converted
        // below.
        const float lower = kneeTerm(lowerThreshold.sample(f, 0) - x, lowerKnee.sample(f, 0));
        const float upper = kneeTerm(x - upperThreshold.sample(f, 0), upperKnee.sample(f, 0));
        gain[f] = lower * lowerSlope.sample(f, 0) - upper * upperSlope.sample(f, 0);
    }
    out.setConstant(false);

    const LevelRangeTarget target = mSource != nullptr ? mSource->levelRangeTarget() : LevelRangeTarget{};
    // The range is gathered over several blocks and handed out on a tick; while it is disabled the
    // extremes are held at their start values, so enabling it later does not show old levels.
    if (target.mEnabled) {
        // Only whole groups of four frames count towards the published range.
        for (int32 f = 0; f < (frames & ~3); ++f) {
            const float x = level.sample(f, 0);
            // Both comparisons are false for not-a-number, so such a frame leaves the range alone.
            mMinimum = x < mMinimum ? x : mMinimum;
            mMaximum = x > mMaximum ? x : mMaximum;
        }
        // While the record is unresolved the extremes are not reset, so the first tick with a
        // record publishes everything gathered until then.
        if (context.mTick && target.mRecord != nullptr) {
            target.mRecord[0] = mMinimum;
            target.mRecord[1] = mMaximum;
            mMinimum = kNoMinimum;
            mMaximum = kNoMaximum;
        }
    } else {
        mMinimum = kNoMinimum;
        mMaximum = kNoMaximum;
    }

    // The output holds decibels up to this point; scaling and then taking the exponential turns
    // them into linear gain in place.
    ops::multiplyScalarInPlace(out, kLn10Over20, static_cast<uint32>(frames));
    ops::exp(out, out, static_cast<uint32>(frames));
}

// ---- Limiter gain computer

LimiterGainComputerAtomProcessor::LimiterGainComputerAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkMonoInputs(record, 0, 2, "LimiterGainComputerAtomProcessor");
    checkMonoOutput(record, "LimiterGainComputerAtomProcessor");
}

engine::ProcessCallback LimiterGainComputerAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&LimiterGainComputerAtomProcessor::process>(this);
}

void LimiterGainComputerAtomProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = context.mFrames < out.maxFrames() ? context.mFrames : out.maxFrames();
    const engine::AudioBuffer& level = *audioInput(0).buffer();
    const engine::AudioBuffer& ceiling = *audioInput(1).buffer();
    // The release time is sampled at the first frame and holds for the whole block, unlike the
    // ceiling, which is read per frame.
    const float release = tenPercentCoefficient(audioInput(2).buffer()->sample(0, 0), context.mSampleRate);
    const float rise = 1.0f - release;
    float g = mGain;
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float target = limitingGain(ceiling.sample(f, 0), level.sample(f, 0));
        // One smoothing step towards 1: with g = 0.5 and a release coefficient of 0.99 it gives
        // 0.495 + 0.01 = 0.505.
        const float recovered = release * g + rise;
        // Taking the smaller value makes the attack immediate and keeps the recovery from rising
        // above what the current level permits. A release coefficient of 0 makes `recovered` 1, so
        // the gain follows the target exactly.
        g = target < recovered ? target : recovered;
        samples[f] = g;
    }
    out.setConstant(false);
    mGain = g;
}

// ---- Gain detector

GainDetectorAtomProcessor::GainDetectorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record), mAttack(engine::AudioBuffer::create(blockFrames(record), 1)),
      mRelease(engine::AudioBuffer::create(blockFrames(record), 1)) {
    // The process routine reads channels 0 and 1 at most, so a wider signal is refused here.
    if (checkedAudioChannels(record.mLayouts.mInputs, 0, "GainDetectorAtomProcessor") > 2) {
        throw std::invalid_argument("GainDetectorAtomProcessor: the signal has one or two channels");
    }
    checkMonoInputs(record, 1, 2, "GainDetectorAtomProcessor");
    checkEventCode(record.mLayouts.mInputs, 3, "GainDetectorAtomProcessor");
    checkMonoOutput(record, "GainDetectorAtomProcessor");
}

void GainDetectorAtomProcessor::deactivate() {
    mLevel = 0.0f;
}

engine::ProcessCallback GainDetectorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&GainDetectorAtomProcessor::process>(this);
}

void oneOverECoefficients(engine::AudioBuffer& coefficients, const engine::AudioBuffer& times, float rate,
                          uint32 frames) noexcept {
    // The buffer passes through t × rate, its reciprocal, the negation and the exponential, all in
    // place, so the order matters. A time of 480 frames gives e^(-1 / 480), about 0.9979. Without
    // the lower bound a negative time would give a positive exponent, be clamped to 1 and freeze
    // the level.
    ops::multiplyScalar(coefficients, times, rate, frames);
    // A negative time counts as 0: 1/0 = inf gives e^-inf = 0, the instant coefficient.
    ops::maxScalarInPlace(coefficients, 0.0f, frames);
    ops::reciprocalInPlace(coefficients, frames);
    ops::multiplyScalarInPlace(coefficients, -1.0f, frames);
    ops::exp(coefficients, coefficients, frames);
    // The smoothing below is a weighted mean of old and new level, which stays between the two
    // only for weights in 0 … 1.
    ops::clampInPlace(coefficients, 0.0f, 1.0f, frames);
}

void GainDetectorAtomProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = audioOutput(0);
    const int32 frames = context.mFrames < out.maxFrames() ? context.mFrames : out.maxFrames();
    const auto count = static_cast<uint32>(frames);
    const auto rate = static_cast<float>(context.mSampleRate);
    // Attack and release are converted for the whole block first, because the loop may pick either
    // one at any frame.
    oneOverECoefficients(*mAttack, *audioInput(1).buffer(), rate, count);
    oneOverECoefficients(*mRelease, *audioInput(2).buffer(), rate, count);
    const engine::EventInport& modeInput = eventInput(3);
    // Only the last event counts and it applies to the whole block, wherever in the block it lies;
    // a value other than kRms selects peak detection.
    if (const void* last = modeInput.lastEvent(); last != nullptr) {
        const int32 mode = intEventValue(last);
        mMode = mode == kRms ? kRms : kPeak;
    }

    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const bool stereo = signal.channels() == 2;
    const bool rms = mMode == kRms;
    float e = mLevel;
    float* samples = out.samples();
    for (int32 f = 0; f < frames; ++f) {
        float v;
        if (stereo) {
            const float left = signal.sample(f, 0);
            const float right = signal.sample(f, 1);
            // RMS smooths the mean power of both channels, peak takes the louder one: 0.6 and 0.8
            // give a power of 0.5 or a peak of 0.8.
            v = rms ? (left * left + right * right) * 0.5f
                    : (std::fabs(left) > std::fabs(right) ? std::fabs(left) : std::fabs(right));
        } else {
            const float x = signal.sample(f, 0);
            v = rms ? x * x : std::fabs(x);
        }
        v = boundedLevel(v, e);
        // A rising level uses the attack coefficient, a falling or equal one the release.
        const float c = e < v ? mAttack->sample(f, 0) : mRelease->sample(f, 0);
        // The second bound guards the result: a coefficient that is not a number would otherwise
        // stay in the level for good.
        e = boundedLevel(e * c + v * (1.0f - c), e);
        samples[f] = e;
    }
    out.setConstant(false);
    // The state is stored in the linear domain; the conversion to decibels below touches just the
    // output buffer.
    mLevel = e;

    ops::maxScalarInPlace(out, kDecibelFloor, count);
    ops::log10InPlace(out, count);
    // 20 log10 of an amplitude; a power's 20 log10 halved is its 10 log10.
    ops::multiplyScalarInPlace(out, rms ? 10.0f : 20.0f, count);
}

// ---- Feedback compressor

FeedbackCompressorAtomProcessor::FeedbackCompressorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mSignal(inputChannels(record, 0, 1, "FeedbackCompressorAtomProcessor")), mThreshold(1), mAmount(1),
      mUnused3(1), mUnused4(1), mAttack(1), mRelease(1),
      mOutput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "FeedbackCompressorAtomProcessor"),
              blockFrames(record)),
      mGainOutput(checkedAudioChannels(record.mLayouts.mOutputs, 1, "FeedbackCompressorAtomProcessor"),
                  blockFrames(record)) {
    const int32 channels = mOutput.buffer()->channels();
    // The stereo routine reads signal channel 1, so two output channels need a two-channel signal.
    // A mono output accepts a stereo signal and uses its first channel.
    if (channels > 2 || (channels == 2 && mSignal.channels() != 2)) {
        throw std::invalid_argument("FeedbackCompressorAtomProcessor: a mono output, or stereo from a stereo signal");
    }
}

engine::ProcessCallback FeedbackCompressorAtomProcessor::getProcessCallback() {
    // The channel count is fixed at construction, so the choice is made once here and the frame
    // loop carries no branch for it.
    if (mOutput.buffer()->channels() == 1) {
        return engine::ProcessCallback::bind<&FeedbackCompressorAtomProcessor::process<false>>(this);
    }
    return engine::ProcessCallback::bind<&FeedbackCompressorAtomProcessor::process<true>>(this);
}

template <bool Stereo> void FeedbackCompressorAtomProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = *mOutput.buffer();
    engine::AudioBuffer& gainOut = *mGainOutput.buffer();
    int32 frames = context.mFrames < out.maxFrames() ? context.mFrames : out.maxFrames();
    // Both outputs are written in the same loop, so the smaller capacity limits it.
    frames = frames < gainOut.maxFrames() ? frames : gainOut.maxFrames();
    const float attack = tenPercentCoefficient(mAttack.buffer()->sample(0, 0), context.mSampleRate);
    const float release = tenPercentCoefficient(mRelease.buffer()->sample(0, 0), context.mSampleRate);
    const engine::AudioBuffer& signal = *mSignal.buffer();
    const engine::AudioBuffer& threshold = *mThreshold.buffer();
    const engine::AudioBuffer& amount = *mAmount.buffer();
    const int32 gainChannels = gainOut.channels();
    float* samples = out.samples();
    float* gains = gainOut.samples();
    float g = mGain;
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < gainChannels; ++c) {
            // The gain output carries the gain from before this frame's update, which is also the
            // one the detector uses; the signal below is scaled with the updated gain.
            gains[f * gainChannels + c] = g;
        }
        const float left = signal.sample(f, 0);
        const float right = Stereo ? signal.sample(f, 1) : 0.0f;
        const float detected = Stereo ? (std::fabs(left) + std::fabs(right)) * 0.5f * g : std::fabs(left) * g;
        const float a = amount.sample(f, 0);
        // The amount blends the limiting gain with unity: 0 always aims at 1, and 1 applies the
        // full limiting gain.
        const float target = a * limitingGain(threshold.sample(f, 0), detected) + (1.0f - a);
        const float coefficient = target < g ? attack : release;
        g = target * (1.0f - coefficient) + g * coefficient;
        // The detector sees |x| × g, so at amount 1 the gain settles where g = T / (|x| × g), that
        // is g² = T / |x|. Applying g² therefore brings the signal to the threshold: x = 1 and T =
        // 0.25 settle at g = 0.5 and an output of 0.25.
        const float squared = g * g;
        if constexpr (Stereo) {
            samples[2 * f] = squared * left;
            samples[2 * f + 1] = squared * right;
        } else {
            samples[f] = squared * left;
        }
    }
    out.setConstant(false);
    gainOut.setConstant(false);
    mGain = g;
}

} // namespace vnl::common_atoms
