/*
 * Builds a stereo unison waveform from band-limited steps that a leaky integrator adds up. For
 * each voice, render has insertEdge add steps to the rings until the next edge lies beyond the
 * frames asked for; renderWithinRing then integrates those frames and clears them. Phases count
 * periods from the first frame of the current call to the voice's next edge, so they are moved
 * back once the edges are placed. Call init before the first render, because construction leaves
 * the pan gains and the leak at zero.
 */
#include "engine/slave/model/oscillator/ClassicOscillator.h"

#include "platform/signal-kit/AlignedMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <xmmintrin.h>

namespace vnl::common_atoms {

namespace {

/// The processor's reciprocal estimate (relative error up to 1.5 × 2^-12).
inline float approximateReciprocal(float x) noexcept {
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}

/// Edges a voice may place in one render call: far more than any duty setting needs, so a NaN or a degenerate
/// input can never keep the loop going.
constexpr int32 kMaxEdgesPerCall = 8192;

ClassicOscillatorTables makeTables() {
    ClassicOscillatorTables tables{};
    using T = ClassicOscillatorTables;
    for (int32 j = 0; j < T::kStepRows; ++j) {
        for (int32 i = 0; i < T::kTaps; ++i) {
            // Tap i of row j samples the kernel at this t, so the peak lies j/256 of a frame past
            // tap 5. For j = 0 and i = 5, t is 0 and the window is 0.3822 + 0.455 + 0.0728 = 0.91.
            // The window falls to zero at t = 6 and t = -6, the two ends of the taps.
            const double t = 5.0 - i + j / 256.0;
            const double g = t - 6.0;
            const double window =
                0.3822 - 0.455 * std::cos(g * std::numbers::pi / 6.0) + 0.0728 * std::cos(g * std::numbers::pi / 3.0);
            const double a = 0.91 * t * std::numbers::pi;
            // At t = 0 the quotient would be 0 / 0, so its limit 1 is used.
            const double sinc = 0.91 * t == 0.0 ? 1.0 : std::sin(a) / a;
            tables.mStep[j][i] = static_cast<float>(window * sinc);
        }
    }
    // Row 256 equals row 0 moved by one tap; it gives row 255 a neighbour to interpolate towards.
    // The factor 1/65536 belongs to the fraction in insertEdge, which runs from 0 to 65520, so the
    // two must change together.
    for (int32 j = 0; j < T::kStepRows - 1; ++j) {
        for (int32 i = 0; i < T::kTaps; ++i) {
            tables.mStep[j][T::kTaps + i] = (tables.mStep[j + 1][i] - tables.mStep[j][i]) * (1.0f / 65536.0f);
        }
    }
    for (int32 i = 0; i < T::kPitchEntries; ++i) {
        tables.mPitch[i] = std::exp2(static_cast<float>(i - 256) / 12.0f);
        tables.mInversePitch[i] = 1.0f / tables.mPitch[i];
    }
    return tables;
}

void freeRing(float*& ring) noexcept {
    signalkit::freeAligned(ring);
    ring = nullptr;
}

} // namespace

const ClassicOscillatorTables& ClassicOscillatorTables::instance() {
    static const ClassicOscillatorTables tables = makeTables();
    return tables;
}

float ClassicOscillatorTables::lookup(const float* table, float x) noexcept {
    // Out-of-range and NaN arguments stay inside the table.
    if (!(x > 0.0f)) {
        // NaN fails every comparison, so the negated test above sends it here; testing x <= 0
        // instead would let it reach the integer conversion.
        x = 0.0f;
    } else if (x > 511.0f) {
        x = 511.0f;
    }
    const auto whole = static_cast<int32>(x);
    const float fraction = x - static_cast<float>(whole);
    // Keeps n + 1 a valid index when x is at the upper limit.
    const int32 n = std::min(whole, kPitchEntries - 2);
    return (1.0f - fraction) * table[n] + fraction * table[n + 1];
}

// ---- oscillator

void oscillator::setSampleRate(float sampleRate) noexcept {
    // Zero, negative and NaN rates fall back to 48000, so the inverse stays finite. A derived
    // class's mMaxLeak is not refreshed here; init does that.
    mSampleRate = sampleRate > 0.0f ? sampleRate : 48000.0f;
    mSampleRateInverse = 1.0f / mSampleRate;
}

// ---- oscillator_BLIT

oscillator_BLIT::oscillator_BLIT(float sampleRate) : oscillator(sampleRate) {
    try {
        mRingLeft = signalkit::allocateFloats(kRingLength);
        mRingRight = signalkit::allocateFloats(kRingLength);
        mRingDc = signalkit::allocateFloats(kRingLength);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the rings already allocated
        // are released here.
        freeRing(mRingLeft);
        freeRing(mRingRight);
        freeRing(mRingDc);
        throw;
    }
    std::fill(mRingLeft, mRingLeft + kRingLength, 0.0f);
    std::fill(mRingRight, mRingRight + kRingLength, 0.0f);
    std::fill(mRingDc, mRingDc + kRingLength, 0.0f);
    // The cap on the integrator coefficient; at 48000 it is (1 - 40/48000)^2, about 0.99833.
    const float leak = 1.0f - 40.0f * mSampleRateInverse;
    mMaxLeak = leak * leak;
}

oscillator_BLIT::~oscillator_BLIT() {
    freeRing(mRingLeft);
    freeRing(mRingRight);
    freeRing(mRingDc);
}

// ---- osc_super

osc_super::osc_super(float sampleRate, uint32 seed) : oscillator_BLIT(sampleRate), mRandom(seed) {
    // Forces the tables to be built now, so that the first render does not have to compute them.
    ClassicOscillatorTables::instance();
}

void osc_super::setInputs(const engine::AudioBuffer* morph, const engine::AudioBuffer* dutyA,
                          const engine::AudioBuffer* dutyB, const engine::AudioBuffer* octaveMix,
                          const engine::AudioBuffer* sync) noexcept {
    // Only the pointers are kept, so the buffers must stay valid for as long as render may read
    // them.
    mMorphInput = morph;
    mDutyAInput = dutyA;
    mDutyBInput = dutyB;
    mOctaveMixInput = octaveMix;
    mSyncInput = sync;
}

float osc_super::inputAt(const engine::AudioBuffer* buffer, int32 frame, float fallback) const noexcept {
    return buffer != nullptr ? buffer->sample(mInputOffset + frame, 0) : fallback;
}

float osc_super::syncFirstValue() const noexcept {
    return mSyncInput != nullptr ? mSyncInput->sample(mInputOffset, 0) : 0.0f;
}

bool osc_super::isSyncActive() const noexcept {
    return mSyncInput != nullptr && !(mSyncInput->isConstant() && mSyncInput->isConstantZero());
}

void osc_super::startPhase(int32 v) noexcept {
    const int32 r = mRandom.next();
    mRandom.next(); // a second value is drawn and dropped
    // Index 244 is twelve semitones below the tables' unity entry 256, so the inverse ratio is 2
    // without detune. With the largest 15-bit value, 32767, the phase is then 2 × 32767 ×
    // 7.6296e-6 = 0.5 periods. Both draws above advance the generator, so removing one changes the
    // phases that follow for a given seed.
    const float detuned = detuneFactor(v) * mDetune + 244.0f;
    const auto phase = static_cast<float>(
        static_cast<double>(ClassicOscillatorTables::lookup(ClassicOscillatorTables::instance().mInversePitch, detuned)) *
        r * 7.629627368999298e-6);
    mPhase[v] = phase;
    mSyncPhase[v] = phase;
}

void osc_super::setUpUnison() noexcept {
    const int32 n = mVoiceCount;
    mAttenuationRoot = std::sqrt(static_cast<float>(n));
    mOutputAttenuation = 1.0f / mAttenuationRoot;
    if (n == 1) {
        mDetuneBias = 1.0f;
        mDetuneOffset = 0.0f;
        mPanLeft[0] = 1.0f;
        mPanRight[0] = 1.0f;
    } else {
        // Spreads the detune factors evenly from -1 to 1: four voices get -1, -1/3, 1/3 and 1. One
        // voice is handled apart because n - 1 and c would both be zero divisors.
        mDetuneOffset = -1.0f;
        mDetuneBias = 2.0f / static_cast<float>(n - 1);
        const auto c = static_cast<float>(n * 0.5 - 0.5);
        for (int32 i = 0; i < n; ++i) {
            float e = std::fabs(static_cast<float>(i) - c) / c;
            // With an odd count, voices at equal distance from the centre have the same parity and
            // would land on the same side; the flip separates them. For n = 3 the left gains
            // become 0, 1 and 2, the right gains 2, 1 and 0.
            if ((n & 1) != 0 && i >= n / 2) {
                e = -e;
            }
            if ((i & 1) != 0) {
                e = -e;
            }
            mPanLeft[i] = 1.0f - e;
            mPanRight[i] = 1.0f + e;
        }
    }
    for (int32 i = 0; i < n; ++i) {
        startPhase(i);
        mVoiceDcLevel[i] = 0.0f;
        mHeldLevel[i] = 0.0f;
        mEdgeState[i] = 0;
    }
    mDcLevel = 0.0f;
}

void osc_super::setUnisonVoices(int32 count) noexcept {
    count = std::clamp(count, 1, kMaxVoices);
    // An unchanged count returns early, so repeated calls do not restart the phases.
    if (count != mVoiceCount) {
        mVoiceCount = count;
        setUpUnison();
    }
}

void osc_super::clearLevels() noexcept {
    std::fill(mRingLeft, mRingLeft + kRingLength, 0.0f);
    std::fill(mRingRight, mRingRight + kRingLength, 0.0f);
    std::fill(mRingDc, mRingDc + kRingLength, 0.0f);
    std::fill(std::begin(mVoiceDcLevel), std::end(mVoiceDcLevel), 0.0f);
    std::fill(std::begin(mHeldLevel), std::end(mHeldLevel), 0.0f);
    std::fill(std::begin(mDutyA), std::end(mDutyA), 0.0f);
    std::fill(std::begin(mDutyB), std::end(mDutyB), 0.0f);
    mDcLevel = 0.0f;
    mIntegratorLeft = 0.0f;
    mIntegratorRight = 0.0f;
}

void osc_super::init(float pitch) {
    const float leak = 1.0f - 40.0f * mSampleRateInverse;
    mMaxLeak = leak * leak;
    mIntegratorLeft = 0.0f;
    mIntegratorRight = 0.0f;
    mBufferPosition = 0;
    mDcLevel = 0.0f;
    setUpUnison();
    clearLevels();
    mPitch = pitch;
    // Needs both mMaxLeak and mPitch, so it follows their assignments.
    updateLeak();
    for (int32 i = 0; i < mVoiceCount; ++i) {
        // Replaces the phases setUpUnison has just drawn. The duties must be set after
        // clearLevels, which zeroes them.
        startPhase(i);
        mDutyA[i] = 0.5f;
        mDutyB[i] = 0.5f;
    }
}

void osc_super::updateLeak() noexcept {
    const float f = ClassicOscillatorTables::lookup(ClassicOscillatorTables::instance().mPitch, mPitch + 256.0f) *
                    8.175798915f * mSampleRateInverse;
    // The lower of the cap and a pitch-dependent value wins. At 48000, note 69 gives f = 440/48000
    // and about 0.99926, so the cap of 0.99833 applies; above roughly 990 Hz the power term takes
    // over. render does not call this, so a pitch change alters the leak only when updateLeak,
    // reset or init runs.
    mLeak = std::min(mMaxLeak, std::pow(0.98f, 4.0f * std::min(1.0f, f)));
}

void osc_super::reset() noexcept {
    updateLeak();
    for (int32 i = 0; i < kMaxVoices; ++i) {
        mPhase[i] = 0.0f;
        mSyncPhase[i] = 0.0f;
        mEdgeState[i] = 0;
    }
    // Zeroed duties do no harm here: every voice is back in state 0, and that edge reloads them.
    clearLevels();
}

void osc_super::render(float pitch, int32 frames, float* out) noexcept {
    frames = std::clamp(frames, 0, kBlockLength);
    // Splits a call that would cross the ring's end. At position 48 with 32 frames, 16 are
    // rendered first and the other 16 go to out + 32 floats. The input offset moves along so that
    // edges read the right frames, and is restored afterwards.
    if (mBufferPosition + frames > kBlockLength) {
        const int32 first = kBlockLength - mBufferPosition;
        const int32 offset = mInputOffset;
        render(pitch, first, out);
        mInputOffset = offset + first;
        render(pitch, frames - first, out + 2 * first);
        mInputOffset = offset;
        return;
    }
    const auto& tables = ClassicOscillatorTables::instance();
    mPitch = std::min(pitch, 148.0f);
    // Sample rate divided by frequency, as 0.122312196 is 1 / 8.175798915; note 69 at 48000 gives
    // about 109.09 samples. The floor of 1 bounds the inverse.
    mPeriod = std::max(1.0f, ClassicOscillatorTables::lookup(tables.mInversePitch, mPitch + 256.0f) * mSampleRate *
                                 0.122312196f);
    mPeriodInverse = 1.0f / mPeriod;
    if (frames > 0) {
        const float a = static_cast<float>(frames) * mPeriodInverse;
        const bool syncing = syncFirstValue() > 0.0f;
        for (int32 v = 0; v < mVoiceCount; ++v) {
            for (int32 guard = 0; guard < kMaxEdgesPerCall && ((syncing && mSyncPhase[v] < a) || mPhase[v] < a);
                 ++guard) {
                insertEdge(v);
            }
        }
        for (int32 v = 0; v < mVoiceCount; ++v) {
            // Makes the phases relative to the next call's first frame.
            mPhase[v] -= a;
            if (syncing) {
                mSyncPhase[v] -= a;
            }
        }
    }
    renderWithinRing(frames, out);
}

void osc_super::renderWithinRing(int32 frames, float* out) noexcept {
    const int32 p = mBufferPosition;
    const float dcScale = mOutputAttenuation * mPeriodInverse;
    for (int32 k = 0; k < frames; ++k) {
        mDcLevel += mRingDc[p + k];
        const float dc = dcScale * mDcLevel;
        // The steps alone would sum to a rising staircase; subtracting the voices' mean slope for
        // each sample turns it into falling ramps.
        mIntegratorLeft = mIntegratorLeft * mLeak + (mRingLeft[p + k] - dc);
        mIntegratorRight = mIntegratorRight * mLeak + (mRingRight[p + k] - dc);
        out[2 * k] = mIntegratorLeft;
        out[2 * k + 1] = mIntegratorRight;
    }
    std::fill(mRingLeft + p, mRingLeft + p + frames, 0.0f);
    std::fill(mRingRight + p, mRingRight + p + frames, 0.0f);
    std::fill(mRingDc + p, mRingDc + p + frames, 0.0f);
    mBufferPosition += frames;
    if (mBufferPosition >= kBlockLength) {
        mBufferPosition -= kBlockLength;
        if (mBufferPosition == 0) {
            constexpr int32 kTail = kRingLength - kBlockLength;
            for (float* ring : {mRingLeft, mRingRight, mRingDc}) {
                // The ring has been read to its end, so the step tails in the 12 overhang entries
                // become the start of the next pass. Without the move, edges near the end would
                // lose their last taps.
                std::memmove(ring, ring + kBlockLength, kTail * sizeof(float));
                std::fill(ring + kBlockLength, ring + kRingLength, 0.0f);
            }
        }
    }
}

void osc_super::insertEdge(int32 v) noexcept {
    const auto& tables = ClassicOscillatorTables::instance();
    const float b = mVoiceCount > 1 ? detuneFactor(v) * mDetune : 0.0f;
    if (isSyncActive() && mSyncPhase[v] < mPhase[v]) {
        mEdgeState[v] = 0;
        // The held level was projected to the old edge position. The edge now comes earlier, so
        // the part of the ramp that will not run is added back.
        mHeldLevel[v] += (mPhase[v] - mSyncPhase[v]) * mVoiceDcLevel[v];
        mPhase[v] = mSyncPhase[v];
        // The four-edge cycle spans two periods, so the next restart is two detuned periods away,
        // without the sync shift.
        mSyncPhase[v] = std::max(0.0f, mSyncPhase[v] + 2.0f * ClassicOscillatorTables::lookup(tables.mInversePitch,
                                                                                               b + 256.0f));
    }
    const float c = mPhase[v] * mPeriod;
    // Fixed point with 20 fraction bits: the whole part is the frame, the next 8 bits the table
    // row, the low 12 the position between rows. For c = 10.3 that is frame 10, row 76 and about
    // 0.8 of the way to row 77.
    const auto x = static_cast<int64_t>(c * 1048576.0f);
    // The edge lies inside this call (phase < frames / period); the clamp only guards the rings.
    const auto e = static_cast<int32>(std::clamp<int64_t>(x >> 20, 0, kBlockLength - 1 - mBufferPosition));
    const auto row = static_cast<int32>((x >> 12) & 255);
    const float fraction = static_cast<float>(x & 4095) * 16.0f;

    const float s = std::clamp(inputAt(mMorphInput, e, 0.0f), -1.0f, 1.0f);
    const float u = std::clamp(inputAt(mOctaveMixInput, e, 0.0f), -1.0f, 1.0f);
    const float bLevel = 1.0f - u;
    const float eLevel = (s + 1.0f) * bLevel;
    // Length of this voice's period relative to mPeriod: a sync value of 12 without detune gives
    // 0.5. The minimum keeps pitch plus sync shift at 135 or below, before detune.
    const float m = ClassicOscillatorTables::lookup(tables.mInversePitch,
                                                    std::min(syncFirstValue(), 135.0f - mPitch) + b + 256.0f);
    const float w = approximateReciprocal(m);

    float height = 0.0f;
    const int32 state = mEdgeState[v];
    // mHeldLevel predicts the level just before the next edge: the step, less the ramp over the
    // coming interval. With morph 0, no octave mix and duties 0.5, it runs 0, -0.5, 0, -0.5 while
    // the steps are 0 and 1 in turn, a saw.
    switch (state) {
    case 0: {
        const float w1 = std::clamp(inputAt(mDutyAInput, e, 0.5f), 0.001f, 0.999f);
        const float w2 = 2.0f * std::clamp(inputAt(mDutyBInput, e, 0.5f), 0.001f, 0.999f);
        mDutyA[v] = w1;
        mDutyB[v] = w2;
        height = ((w1 - 0.5f) * s + 0.5f) * bLevel + (2.0f - w2) * u * 0.5f;
        const float previous = mHeldLevel[v];
        mHeldLevel[v] = height - eLevel * w1 * w2;
        // State 0 aims at an absolute level and steps from the predicted one, so deviations do not
        // build up from cycle to cycle.
        height -= previous;
        break;
    }
    case 1:
        height = bLevel * s - u;
        mHeldLevel[v] += height - (2.0f - mDutyB[v]) * (1.0f - mDutyA[v]) * eLevel;
        break;
    case 2:
        height = bLevel;
        mHeldLevel[v] += bLevel - (2.0f - mDutyB[v]) * mDutyA[v] * eLevel;
        break;
    default:
        height = bLevel * s + u;
        mHeldLevel[v] += height - (1.0f - mDutyA[v]) * mDutyB[v] * eLevel;
        break;
    }

    const float gain = height * mOutputAttenuation;
    const float left = gain * mPanLeft[v];
    const float right = gain * mPanRight[v];
    const float* step = tables.mStep[row];
    float* ringLeft = mRingLeft + mBufferPosition + e;
    float* ringRight = mRingRight + mBufferPosition + e;
    for (int32 i = 0; i < ClassicOscillatorTables::kTaps; ++i) {
        const float k = step[i] + fraction * step[ClassicOscillatorTables::kTaps + i];
        ringLeft[i] += k * left;
        ringRight[i] += k * right;
    }
    const float d = (s + 1.0f) * w * bLevel;
    // The ring carries only the change in slope, which mDcLevel accumulates. Offset 6 is the first
    // whole frame after the step's centre, which lies between taps 5 and 6.
    mRingDc[mBufferPosition + e + 6] += d - mVoiceDcLevel[v];
    mVoiceDcLevel[v] = d;

    const float dutyB = mDutyB[v];
    const float dutyA = mDutyA[v];
    // The four intervals add up to 2 × m whatever the duties are, so duty changes shape and not
    // pitch. The products must match the ramp terms in the switch above, or the held level drifts
    // from the real one.
    const float interval = ((state == 1 || state == 2) ? 2.0f - dutyB : dutyB) *
                           ((state & 1) != 0 ? 1.0f - dutyA : dutyA) * m;
    mEdgeInterval[v] = interval;
    mEdgeState[v] = (state + 1) & 3;
    mPhase[v] = std::max(0.0f, mPhase[v] + interval);
}

} // namespace vnl::common_atoms
