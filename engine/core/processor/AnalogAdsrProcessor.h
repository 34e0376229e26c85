#pragma once

// An attack-decay-sustain-release envelope with exponential segments, in the manner of analogue envelope
// generators: the value chases 1.5 during the attack (so the attack ends on passing 1 in finite time), then the
// sustain level, then 0. It is updated once every four frames and interpolated in between.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace engine {

/// Input 0 the gate (bool parameter), inputs 1-4 attack, decay, sustain, release (mono audio, normally 0 to 1);
/// output 0 the envelope (mono audio), output 1 the sounding flag (bool parameter).
class AnalogAdsrProcessor : public DynamicPortsProcessor {
public:
    /// The gate level while the gate is on: the attack's target.
    static constexpr float kGateOnLevel = 1.5f;
    /// The level above which the envelope counts as sounding.
    static constexpr float kSoundingThreshold = 0.00001f;

    /// Builds the ports from the layouts and pushes the initial {0, false} on output 1; throws
    /// std::invalid_argument for layouts that do not have these ports, std::bad_alloc.
    explicit AnalogAdsrProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit AnalogAdsrProcessor(const ProcessorConstructionRecord& record) : AnalogAdsrProcessor(record.mLayouts) {}

    /// Always the envelope callback.
    ProcessCallback getProcessCallback() override;
    /// Resets the envelope to silence; a sounding flag is switched off at time 0.
    void deactivate() override;

    /// The envelope value after the last step.
    float envelope() const noexcept { return mEnv; }
    /// True while the attack is over and the gate stays on.
    bool isAttackDone() const noexcept { return mAttackDone; }
    /// The value last sent on output 1.
    bool isSounding() const noexcept { return mSounding; }

private:
    void process(ProcessContext& context);
    /// Fills `rates` with c = e^(6 − 8x − ln(rate / 4)) for the values of `input` at frames 0 … steps − 1.
    void computeRates(const AudioBuffer& input, float* rates, int32 steps) noexcept;

    AudioOutport* mEnvelopeOutput = nullptr;
    EventOutport* mSoundingOutput = nullptr;
    /// Per-step coefficients of attack, decay and release and the sustain levels; sized for the largest block.
    FloatArray mSteps;
    /// Steps the arrays hold per signal.
    int32 mMaxSteps = 0;
    /// The effective sample rate.
    float mSampleRate = 0.0f;
    /// 1.5 while the gate is on, 0 while off.
    float mGateLevel = 0.0f;
    /// The envelope value.
    float mEnv = 0.0f;
    /// The envelope before the previous update.
    float mPrevEnv = 0.0f;
    /// The attack passed 1 while the gate stayed on.
    bool mAttackDone = false;
    /// The previous step's envelope value, where the next interpolation starts.
    float mLastOut = 0.0f;
    /// The value last sent on output 1.
    bool mSounding = false;
};

} // namespace engine
