/*
 * Produces modulation signals: an LFO with tempo sync and retriggers, one with two outputs a phase
 * offset apart, and a triangle integrated frame by frame. The first two compute a phase and a
 * shape value once per kStep frames and ramp linearly in between; countdown, phase and ramp are
 * members, so a step can run across a block border. The random shapes read LfoRandomState, which
 * must advance by one point at each phase wrap for their values to change.
 */
#include "engine/slave/model/filter/LfoProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/filter/FilterSupport.h"
#include "engine/slave/model/filter/LfoAtoms.h"
#include "platform/signal-kit/UniformRandom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

/// `value` modulo `n` in 0 to n - 1, also for a negative value.
int32 wrapIndex(int32 value, int32 n) noexcept {
    const int32 r = value % n;
    // The remainder of a negative value is negative or 0: -1 with n = 6 leaves -1, which becomes
    // 5.
    return r < 0 ? r + n : r;
}

/// Writes `value` to every channel of frame `frame` of a full buffer.
void writeFrame(engine::AudioBuffer& output, int32 frame, float value) noexcept {
    const int32 channels = output.channels();
    float* samples = output.samples() + frame * channels;
    for (int32 c = 0; c < channels; ++c) {
        samples[c] = value;
    }
}

/// Output code 0's channel count, 1 without one.
int32 outputChannels(const engine::ProcessorConstructionRecord& record) {
    return record.mLayouts.mOutputs.count() > 0 ? checkedAudioChannels(record.mLayouts.mOutputs, 0, "LfoAtomProcessor")
                                                : 1;
}

/// The song position of the frame `lookback` frames before the block's last one.
engine::BeatTime positionBack(const engine::ProcessContext& context, int32 lookback) noexcept {
    // With 64 frames and a lookback of 70 this is frame -7, seven frames before the block. The
    // table is used only inside the block, so such a frame is extrapolated from the first position
    // at the current beats per frame.
    const int32 frame = context.mFrames - 1 - lookback;
    if (context.mPositionTable != nullptr && frame >= 0 && frame < context.mFrames) {
        return context.mPositionTable[frame];
    }
    const engine::BeatTime first = context.mPositionTable != nullptr ? context.mPositionTable[0] : context.mPosition;
    return first + static_cast<engine::BeatTime>(frame) * context.mBeatsPerFrame;
}

/// True when the transport played at the frame `lookback` frames before the block's last one.
bool playedBack(const engine::ProcessContext& context, int32 lookback) noexcept {
    const engine::TransportRing<engine::uint8>* ring = context.mPlayingHistory;
    if (ring == nullptr || ring->mEntries == nullptr || ring->mCapacity <= 0) {
        return false;
    }
    // A lookback beyond the recorded history reads its oldest entry.
    const int32 back = std::min(lookback, ring->mCapacity - 1);
    return (ring->mEntries[wrapIndex(ring->mNewest - back, ring->mCapacity)] & 1u) != 0;
}

} // namespace

std::uint32_t nextLfoSeed() noexcept {
    static std::atomic<std::uint32_t> counter{0};
    // The multiplier is odd, so seeds stay distinct until the 32-bit counter wraps, and LFOs built
    // one after another start from different seeds. Relaxed order is enough because no other data
    // depends on the counter.
    return 0x9E3779B9u * (counter.fetch_add(1, std::memory_order_relaxed) + 1u);
}

void LfoRandomState::reset(std::uint32_t seed) noexcept {
    *this = LfoRandomState{};
    mRandom = seed;
    for (int32 i = 0; i < 6; ++i) {
        mPoints[mRing] = draw();
        mRing = (mRing + 1) % 6;
    }
    // Six draws bring mRing round to the oldest point again. The three segments start at that
    // point and the two after it, and each uses four points, so they overlap.
    for (int32 k = 0; k < 3; ++k) {
        buildSegment((mSegmentBase + k) % 3, mRing + k);
    }
}

void LfoRandomState::advance() noexcept {
    mPoints[mRing] = draw();
    mRing = (mRing + 1) % 6;
    mSegmentBase = (mSegmentBase + 1) % 3;
    // The new point replaced the oldest one. Ring and segment base moved on together, so two
    // segments are still valid and only the last is built, from points mRing + 2 to mRing + 5, the
    // new one.
    buildSegment((mSegmentBase + 2) % 3, mRing + 2);
}

float LfoRandomState::draw() noexcept {
    // The shift leaves 15 bits of a 32-bit draw, 0 to 32767, so the result runs from 0 to 1 with
    // both ends possible.
    return static_cast<float>(signalkit::nextRandomBits(mRandom) >> 17) * (1.0f / 32767.0f);
}

// Builds a cubic from y1 at x = 0 to y2 at x = 1 with end slopes y2 - y0 and y3 - y1, so
// successive segments join without a kink. It can overshoot its points: 0, 1, 1, 0 gives -x^2 + x
// + 1, which is 1.25 at x = 0.5.
void LfoRandomState::buildSegment(int32 segment, int32 first) noexcept {
    const float y0 = mPoints[first % 6];
    const float y1 = mPoints[(first + 1) % 6];
    const float y2 = mPoints[(first + 2) % 6];
    const float y3 = mPoints[(first + 3) % 6];
    float* s = mSegments[segment];
    s[0] = y3 - y2 - y0 + y1;
    s[1] = y0 - y1 - s[0];
    s[2] = y2 - y0;
    s[3] = y1;
}

float lfoShapeValue(double t, int32 shape, const LfoRandomState& state) noexcept {
    switch (shape) {
    case kLfoSine:
        return static_cast<float>((std::sin(2.0 * std::numbers::pi * t) + 1.0) * 0.5);
    case kLfoTriangle:
        return static_cast<float>(t > 0.5 ? 2.0 * (1.0 - t) : 2.0 * t);
    case kLfoSquare:
        return t >= 0.5 ? 1.0f : 0.0f;
    case kLfoRampUp:
        return static_cast<float>(t);
    case kLfoRampDown:
        return static_cast<float>(1.0 - t);
    case kLfoSampleAndHold:
        // This point is also where the slide segment below starts. An offset of 1 reads the point
        // that becomes current after the next advance, so a phase shifted past 1 gets its new
        // value early.
        return state.mPoints[wrapIndex(state.mRing + 2 + state.mPointOffset, 6)];
    case kLfoSampleAndSlide: {
        const float* s = state.mSegments[wrapIndex(state.mSegmentBase + 1 + state.mPointOffset, 3)];
        const auto x = static_cast<float>(t);
        return (s[0] * x + s[1]) * x * x + s[2] * x + s[3];
    }
    default:
        return 0.0f;
    }
}

LfoAtomProcessor::LfoAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mOutput(outputChannels(record), engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift) {
    if (const LfoAtom* atom = atomOf<LfoAtom>(record)) {
        mBipolar = atom->getBipolar();
        mAlignmentDelay = atom->getTransportTimeAlignmentDelay();
    }
    mRandom.reset(nextLfoSeed());
}

void LfoAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    if (key == LfoAtom::kBipolarKey) {
        mBipolar = (arguments->intAt(0) & 0xFF) != 0;
    } else if (key == LfoAtom::kAlignmentDelayKey) {
        mAlignmentDelay = arguments->intAt(0);
    }
}

engine::ProcessCallback LfoAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&LfoAtomProcessor::process>(this);
}

void LfoAtomProcessor::advancePhase(const engine::ProcessContext& context, int32 frame, double rate, bool tempoSync,
                                    bool freeRunning) noexcept {
    const double step = kStep * context.mInverseSampleRate;
    if (!tempoSync) {
        mPhase += rate * step;
        return;
    }
    // Frame 10 of 64 with a delay of 20 gives 73, which positionBack turns into frame -10. The
    // 64-bit sum and the cap keep a huge delay from overflowing, and a negative one cannot reach
    // past the block's last frame.
    const int64 back = std::max<int64>(0, int64{context.mFrames} - 1 - frame + mAlignmentDelay);
    const auto lookback = static_cast<int32>(std::min<int64>(back, 1 << 30));
    if (playedBack(context, lookback) && !freeRunning) {
        if (rate > 0.0) {
            const double position = engine::beatsToDouble(positionBack(context, lookback)) * rate;
            const double fraction = position - std::floor(position);
            // A fraction below the present phase means a new cycle or a jump in the song. Adding 1
            // makes the caller see a wrap, take the 1 off again and draw a random point: at phase
            // 0.98, a fraction of 0.03 is stored as 1.03.
            mPhase = fraction < mPhase ? fraction + 1.0 : fraction;
        }
        return;
    }
    const double tempo = context.mTempo != nullptr ? *context.mTempo : 120.0;
    // With sync on, rate counts cycles per beat: 0.5 at tempo 120 makes one cycle per second.
    mPhase += rate * step * tempo / 60.0;
}

void LfoAtomProcessor::process(engine::ProcessContext& context) {
    const int32 shape = lastIntValue(mShape, kLfoSine);
    const bool tempoSync = mTempoSync.isConnected() && lastBoolValue(mTempoSync, false);
    const bool freeRunning = mFreeRunning.isConnected() && lastBoolValue(mFreeRunning, false);
    const engine::AudioBuffer& rate = *mRate.buffer();
    const engine::AudioBuffer& offset = *mPhaseOffset.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    const int32 frames = framesWithin(context.mFrames, output, {&rate, &offset});
    const uint32 retriggers = mRetrigger.isConnected() ? mRetrigger.eventCount() : 0;
    uint32 nextRetrigger = 0;

    output.setConstant(false);
    for (int32 f = 0; f < frames; ++f) {
        bool reset = false;
        // An event's frame sits above its low 8 bits. All events due by this frame are consumed,
        // but several together cause one reset.
        while (nextRetrigger < retriggers && (mRetrigger.eventAt(nextRetrigger) >> 8) <= f) {
            ++nextRetrigger;
            if (!reset) {
                reset = true;
                mPhase = 0.0;
                mRandom.advance();
                // Forces a new value on this frame instead of at the end of the running step. In
                // synced playback advancePhase then takes the phase from the song position again,
                // so the zero above does not last.
                mCountdown = 0;
            }
        }
        if (mCountdown == 0) {
            advancePhase(context, f, static_cast<double>(rate.sample(f, 0)), tempoSync, freeRunning);
            if (mPhase >= 1.0) {
                mPhase -= 1.0;
                mRandom.advance();
            }
            const double x = static_cast<double>(static_cast<float>(offset.sample(f, 0) + mPhase));
            const double whole = std::floor(x);
            // Whole cycles select the random point: 1.25 gives offset 1 and t = 0.25. Converting a
            // non-finite or huge value to int32 would be undefined, hence the test and the clamp.
            mRandom.mPointOffset = std::isfinite(whole) ? static_cast<int32>(std::clamp(whole, -1e6, 1e6)) : 0;
            float value = lfoShapeValue(x - whole, shape, mRandom);
            if (mBipolar) {
                value = 2.0f * value - 1.0f;
            }
            if (reset) {
                // A retrigger jumps to its value and holds it for one step, with no ramp from the
                // old cycle.
                mCurrent = value;
                mIncrement = 0.0f;
            } else {
                // The ramp arrives at value on the first frame of the next step, so the output
                // trails the shape by kStep frames.
                mIncrement = (value - mCurrent) * (1.0f / kStep);
            }
            mCountdown = kStep;
        }
        writeFrame(output, f, mCurrent);
        mCurrent += mIncrement;
        --mCountdown;
    }
}

MultiphaseLfoAtomProcessor::MultiphaseLfoAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    const char* name = "MultiphaseLfoAtomProcessor";
    checkedAudioChannels(record.mLayouts.mInputs, 0, name);
    checkEventCode(record.mLayouts.mInputs, 1, name);
    checkedAudioChannels(record.mLayouts.mInputs, 2, name);
    checkedAudioChannels(record.mLayouts.mOutputs, 0, name);
    checkedAudioChannels(record.mLayouts.mOutputs, 1, name);
    // Each output gets its own seed, so their random points do not run in parallel.
    mRandom[0].reset(nextLfoSeed());
    mRandom[1].reset(nextLfoSeed());
}

engine::ProcessCallback MultiphaseLfoAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MultiphaseLfoAtomProcessor::process>(this);
}

void MultiphaseLfoAtomProcessor::process(engine::ProcessContext& context) {
    const int32 shape = lastIntValue(eventInput(1), kLfoSine);
    const engine::AudioBuffer& rate = *audioInput(0).buffer();
    const engine::AudioBuffer& offset = *audioInput(2).buffer();
    engine::AudioBuffer* outputs[2] = {&audioOutput(0), &audioOutput(1)};
    const int32 frames =
        std::min(framesWithin(context.mFrames, *outputs[0], {&rate, &offset}), outputs[1]->maxFrames());
    const double step = kStep * context.mInverseSampleRate;
    outputs[0]->setConstant(false);
    outputs[1]->setConstant(false);
    for (int32 f = 0; f < frames; ++f) {
        if (mCountdown == 0) {
            mPhase += static_cast<double>(rate.sample(f, 0)) * step;
            if (mPhase >= 1.0) {
                mPhase -= 1.0;
            }
            double ahead = static_cast<double>(offset.sample(f, 0)) + mPhase;
            // One subtraction is enough for offsets from 0 to 1.
            if (ahead >= 1.0) {
                ahead -= 1.0;
            }
            const double phases[2] = {mPhase, ahead};
            for (int32 o = 0; o < 2; ++o) {
                // A new random point each time an output's cycle wraps (its phase falls by over half a cycle).
                if (phases[o] < mLastPhase[o] - 0.5) {
                    // A fall from 0.98 to 0.01 counts as a wrap; a slight step back caused by a
                    // changing offset does not.
                    mRandom[o].advance();
                }
                mLastPhase[o] = phases[o];
                const float value = 2.0f * lfoShapeValue(phases[o], shape, mRandom[o]) - 1.0f;
                mIncrement[o] = (value - mCurrent[o]) * (1.0f / kStep);
            }
            mCountdown = kStep;
        }
        for (int32 o = 0; o < 2; ++o) {
            writeFrame(*outputs[o], f, mCurrent[o]);
            mCurrent[o] += mIncrement[o];
        }
        --mCountdown;
    }
}

TriangleLfoProcessor::TriangleLfoProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkedAudioChannels(record.mLayouts.mInputs, 0, "TriangleLfoProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "TriangleLfoProcessor");
}

engine::ProcessCallback TriangleLfoProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&TriangleLfoProcessor::process>(this);
}

// Adds up the frequency at each frame, with no kStep countdown, so a changing input acts at once;
// mValue and mDirection carry the ramp from block to block.
void TriangleLfoProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& frequency = *audioInput(0).buffer();
    engine::AudioBuffer& output = audioOutput(0);
    const int32 frames = framesWithin(context.mFrames, output, {&frequency});
    // Two units (-1 to 1) per cycle half: 2 / rate per frame and Hz.
    const float step = 2.0f * static_cast<float>(context.mInverseSampleRate);
    output.setConstant(false);
    for (int32 f = 0; f < frames; ++f) {
        mValue += mDirection * step * frequency.sample(f, 0);
        if (mValue >= 1.0f || !(mValue > -1.0f)) {
            mDirection = -mDirection;
        }
        // A non-finite frequency must not stick the ramp at NaN.
        if (!std::isfinite(mValue)) {
            mValue = 0.0f;
        }
        writeFrame(output, f, mValue);
    }
}

} // namespace vnl::common_atoms
