#pragma once

// Aims: a band-limited oscillator built from edges. Each voice produces four edges per cycle of two periods; every
// edge goes into short rings as a 12-tap windowed-sinc step scaled by its height and the voice's pan gains, and a
// leaky integrator per channel turns the steps into the waveform after the voices' running DC is removed. A morph
// value, two duty values and an octave-down mix set the edge heights and spacing (saw, pulse and octave-down
// forms); hard sync restarts the cycle from a second phase; up to 16 detuned unison voices spread across the
// stereo field.
//
// Notes
// - The class chain oscillator → oscillator_BLIT → osc_super keeps the rate, the voices and rings, and the
//   waveform state apart. Everything is allocated at construction; render, insertEdge and reset allocate nothing.
// - The rate is one float: the block's sample rate shifted left by the oversampling order, never truncated.
// - The rings hold 64 frames and a 12-tap overhang; a render call never crosses the ring's wrap, so an edge never
//   writes past the 76 entries. Callers render at most 32 frames at a time.
// - Start phases come from the oscillator's own 15-bit generator (the range of the C library's rand()).
// - The step and pitch tables are built once per process, on first construction (model thread).

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/oscillator/ProcessorSeed.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// The shared tables: the band-limited step (257 phases × 12 taps, then 12 differences) and the pitch ratios.
struct ClassicOscillatorTables {
    static constexpr int32 kStepRows = 257;
    static constexpr int32 kTaps = 12;
    static constexpr int32 kPitchEntries = 512;

    float mStep[kStepRows][2 * kTaps];
    float mPitch[kPitchEntries];        ///< 2^((i − 256)/12)
    float mInversePitch[kPitchEntries]; ///< 1 / mPitch[i]

    /// The process-wide tables.
    static const ClassicOscillatorTables& instance();
    /// Linear interpolation of `table` at `x` (clamped into the table).
    static float lookup(const float* table, float x) noexcept;
};

/// The rate of an oscillator.
class oscillator {
public:
    /// At `sampleRate` frames per second.
    explicit oscillator(float sampleRate) noexcept { setSampleRate(sampleRate); }
    virtual ~oscillator() = default;
    oscillator(const oscillator&) = delete;
    oscillator& operator=(const oscillator&) = delete;
    /// Restarts the oscillator at `pitch`; does nothing here.
    virtual void init(float /*pitch*/) {}
    /// Takes a new rate (the caller re-initialises).
    void setSampleRate(float sampleRate) noexcept;
    /// The rate.
    float sampleRate() const noexcept { return mSampleRate; }

protected:
    float mSampleRate = 0.0f;
    float mSampleRateInverse = 0.0f;
};

/// The unison voices and the step rings of an edge oscillator.
class oscillator_BLIT : public oscillator {
public:
    /// Voices at most.
    static constexpr int32 kMaxVoices = 16;
    /// Frames of the rings.
    static constexpr int32 kBlockLength = 64;
    /// Floats of each ring: the frames and the overhang of the step taps.
    static constexpr int32 kRingLength = 76;

    /// Allocates the rings (std::bad_alloc on failure); one voice.
    explicit oscillator_BLIT(float sampleRate);
    ~oscillator_BLIT() override;

    /// The voice count, 1..16.
    int32 voiceCount() const noexcept { return mVoiceCount; }
    /// Pan gains of voice `v`.
    float panLeft(int32 v) const noexcept { return mPanLeft[v]; }
    float panRight(int32 v) const noexcept { return mPanRight[v]; }
    /// The per-voice output gain 1/√n.
    float outputAttenuation() const noexcept { return mOutputAttenuation; }
    /// The detune factor of voice `v` (multiplies the detune in semitones).
    float detuneFactor(int32 v) const noexcept { return static_cast<float>(v) * mDetuneBias + mDetuneOffset; }
    /// The period in samples of the last render.
    float period() const noexcept { return mPeriod; }
    /// The ring position, 0..63.
    int32 bufferPosition() const noexcept { return mBufferPosition; }

protected:
    float mIntegratorLeft = 0.0f;
    float mIntegratorRight = 0.0f;
    float mMaxLeak = 0.0f;
    float mPeriodInverse = 0.0f;
    float mPeriod = 0.0f;
    int32 mVoiceCount = 1;
    int32 mBufferPosition = 0;
    float mOutputAttenuation = 1.0f;
    float mAttenuationRoot = 1.0f;
    float mDetuneBias = 1.0f;
    float mDetuneOffset = 0.0f;
    float mPhase[kMaxVoices] = {};
    float mSyncPhase[kMaxVoices] = {};
    float mEdgeInterval[kMaxVoices] = {};
    float mPanLeft[kMaxVoices] = {};
    float mPanRight[kMaxVoices] = {};
    int32 mEdgeState[kMaxVoices] = {};
    float* mRingLeft = nullptr;
    float* mRingRight = nullptr;
    float* mRingDc = nullptr;
};

/// The morphing four-edge waveform.
class osc_super : public oscillator_BLIT {
public:
    /// At `sampleRate`; one voice, detune 0. Throws std::bad_alloc.
    osc_super(float sampleRate, uint32 seed);

    /// Clears the state, sets up the unison voices with random start phases, and the leak for `pitch`.
    void init(float pitch) override;
    /// Recomputes gains, detune spread and pans for the voice count, with new random start phases.
    void setUpUnison() noexcept;
    /// Clamps `count` to 1..16; on a change stores it and sets up the unison again.
    void setUnisonVoices(int32 count) noexcept;
    /// Renders `frames` (at most 64) stereo pairs at `pitch` (semitones, note 0 = 8.1758 Hz) into `out`.
    void render(float pitch, int32 frames, float* out) noexcept;
    /// Places voice `v`'s next edge into the rings and moves its phase past it.
    void insertEdge(int32 v) noexcept;
    /// The integrator coefficient for the current pitch.
    void updateLeak() noexcept;
    /// Hard restart of every voice at phase 0.
    void reset() noexcept;

    /// The parameter inputs, read at each edge's frame (any may be null: read as 0, duties as 0.5).
    void setInputs(const engine::AudioBuffer* morph, const engine::AudioBuffer* dutyA, const engine::AudioBuffer* dutyB,
                   const engine::AudioBuffer* octaveMix, const engine::AudioBuffer* sync) noexcept;
    /// The block frame of the next render call's first frame (where the inputs are read from).
    void setInputOffset(int32 frame) noexcept { mInputOffset = frame; }
    /// Unison detune in semitones.
    void setDetune(float detune) noexcept { mDetune = detune; }
    /// The integrator coefficient.
    float leak() const noexcept { return mLeak; }

private:
    void renderWithinRing(int32 frames, float* out) noexcept;
    void startPhase(int32 v) noexcept;
    float inputAt(const engine::AudioBuffer* buffer, int32 frame, float fallback) const noexcept;
    float syncFirstValue() const noexcept;
    bool isSyncActive() const noexcept;
    void clearLevels() noexcept;

    float mDcLevel = 0.0f;
    float mVoiceDcLevel[kMaxVoices] = {};
    float mHeldLevel[kMaxVoices] = {};
    float mDutyA[kMaxVoices] = {};
    float mDutyB[kMaxVoices] = {};
    float mDetune = 0.0f;
    const engine::AudioBuffer* mMorphInput = nullptr;
    const engine::AudioBuffer* mDutyAInput = nullptr;
    const engine::AudioBuffer* mDutyBInput = nullptr;
    const engine::AudioBuffer* mOctaveMixInput = nullptr;
    const engine::AudioBuffer* mSyncInput = nullptr;
    float mPitch = 0.0f;
    float mLeak = 0.0f;
    int32 mInputOffset = 0;
    SmallRandom mRandom;
};

} // namespace vnl::common_atoms
