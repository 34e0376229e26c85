#pragma once

// The processors of the audio-effect atoms: an interpolating feedback delay, a bend curve, an envelope follower,
// a two-input crossfader, a mono-to-stereo panner and a slew-rate limiter.
//
// Notes
// - Control inputs (time, mix, feedback, bend, attack, release, rate) are read from their first channel frame by
//   frame and apply to every channel of the frame; every output channel is computed, whatever the channel count.
// - Out-of-range controls are held to what the processors can do: a delay time is read as 0 … the ring's length
//   (NaN as 0), a negative slew rate as 0 (no movement), and the follower's coefficients stay in 0 … 1 (a
//   negative time is instant). The ring is sized for "max_delay_time" held to 0 … kMaxDelaySeconds.

#include "engine/core/core/Processor.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// A delay read through the shared 16-tap interpolation table, with feedback and a wet/dry mix: the signal is heard
/// the named time later, and at least 8 frames later.
class AudioDelayProcessor final : public LayoutPortsProcessor {
public:
    /// The longest "max_delay_time" a ring is sized for, in seconds.
    static constexpr double kMaxDelaySeconds = 20.0;
    /// Frames added to the ring beyond three times the longest delay.
    static constexpr uint32 kHeadroom = 32;

    /// Ports from `record` (signal, time, mix, feedback; output of the signal's channel count), the ring sized
    /// from the atom's "max_delay_time" (1 s without one) at the running engine's rate; throws.
    explicit AudioDelayProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above for `maxDelaySeconds` at `sampleRate`.
    AudioDelayProcessor(const engine::ProcessorConstructionRecord& record, double maxDelaySeconds, double sampleRate);
    /// Clears the ring (the write position stays).
    void deactivate() override;
    /// The delay routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The ring's size in floats (a power of two).
    uint32 ringSize() const noexcept { return mSize; }

private:
    void process(engine::ProcessContext& context);

    engine::FloatArray mRing;
    uint32 mChannels;
    uint32 mSize = 1;
    uint32 mWrite = 0;
};

/// y = t × (1 + b − b t) with t = x × (1 + b − b x): keeps 0 and 1, bends the values between.
class BendCurveAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record` (signal, bend; output of the signal's channel count); throws.
    explicit BendCurveAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The bend routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// The square root of the smoothed power of each channel, with attack and release times.
class EnvelopeFollowerProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record` (signal, attack, release; output of the signal's channel count); throws.
    explicit EnvelopeFollowerProcessor(const engine::ProcessorConstructionRecord& record);
    /// The follower routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::OwnedAudioBuffer mAttack;
    engine::OwnedAudioBuffer mRelease;
    float mState[8] = {};
};

/// A crossfade of A and B by m, equal gain or equal power; passes A or B (or silence) on without copying when m
/// (or both signals) allow it.
class MixAtomProcessor final : public engine::Processor {
public:
    /// Argument key of the mix mode ordinal (int32; 1 is equal power).
    static constexpr int32 kMixModeKey = 0;

    /// Ports of the channel count of input code 0; the mode from the atom's "mix_mode"; throws.
    explicit MixAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The proxy outport for 0, else null.
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mProxy : nullptr; }
    /// A, B, the mix amount.
    engine::Inport* inport(uint32 index) override;
    /// 3.
    uint32 inportCount() const override { return 3; }
    /// 1.
    uint32 outportCount() const override { return 1; }
    /// Key 0 sets the mode and re-publishes the routine; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The routine of the mode.
    engine::ProcessCallback getProcessCallback() override;
    /// True in equal-power mode.
    bool isEqualPower() const noexcept { return mEqualPower; }

private:
    template <bool EqualPower> void process(engine::ProcessContext& context);
    engine::AudioOutport* sourceOf(const engine::AudioInport& input) const noexcept;

    engine::AudioInport mFirst;
    engine::AudioInport mSecond;
    engine::AudioInport mAmount;
    engine::ProxyAudioOutport mProxy;
    engine::AudioOutport mOutput;
    int32 mChannels;
    bool mEqualPower;
};

/// A mono signal placed in a stereo field: position −1 left, 0 centre, +1 right.
class PanAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record` (signal, position; a stereo output); throws.
    explicit PanAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The pan routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// The signal with its change limited to R per second.
class SlewRateProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record` (signal, rate; output of the signal's channel count); throws.
    explicit SlewRateProcessor(const engine::ProcessorConstructionRecord& record);
    /// The next block starts from the input's own value.
    void deactivate() override;
    /// The slew routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    float mState[8] = {};
    bool mPrime = true;
};

} // namespace vnl::common_atoms
