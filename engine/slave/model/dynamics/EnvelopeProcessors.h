#pragma once

// The processors of the envelope atoms: the attack-hold-decay-sustain-release envelope, computed once per four
// frames with a linear ramp inside each step, and the retriggerable exponential decay, computed per frame.
//
// Notes
// - Stage times of 0, negative or NaN end their stage within one step at the stage's end value (a decay at the
//   sustain level, a release at 0), so no time gives a non-finite output.
// - An event carried over from before the block (kCarriedOverTime) is the input's standing value, not a new
//   gate or trigger: it is taken only in the first block after construction or (de)activation, which catches a
//   value set before the processor ran, and never restarts a running envelope.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The AHDSR envelope: gate events in, the envelope and its active state out.
class AhdsrAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Stages.
    enum Stage : int32 { kIdle = 0, kAttack = 1, kHold = 2, kDecay = 3, kSustain = 4, kRelease = 5 };
    /// Attack times at or below this are no attack.
    static constexpr float kAttackThreshold = 0.0011f;
    /// Attack increments above this skip the attack.
    static constexpr float kAttackSkipIncrement = 0.1f;

    /// Ports from `record`: input 0 bool events, inputs 1-8 mono audio; output 0 audio, output 1 bool events
    /// (holding false from the start); throws.
    explicit AhdsrAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Back to idle at level 0; a false event ends an active state.
    void deactivate() override;
    /// The envelope routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The current stage.
    int32 stage() const noexcept { return mStage; }
    /// The level reached at the end of the last step.
    float level() const noexcept { return mLevel; }

private:
    void process(engine::ProcessContext& context);
    void openGate(engine::EventTime time, float attackIncrement);
    void closeGate(engine::EventTime time);
    void sendActive(engine::EventTime time, bool active);

    int32 mStage = kIdle;
    float mProgress = 0.0f;
    float mLevel = 0.0f;
    float mReleaseStart = 0.0f;
    bool mActive = false;
    bool mFirstBlock = true;
};

/// An envelope that rises to each trigger's value and then falls to 1 % in the decay time.
class ExponentialDecayAtomProcessor final : public engine::FixedPortsProcessor<ExponentialDecayAtomProcessor> {
public:
    /// Levels below this with no trigger are silence.
    static constexpr float kSilence = 1.1920929e-7f;
    /// The value the attack approaches.
    static constexpr float kAttackGoal = 1.5f;

    /// Ports: float-event trigger, decay and attack times (mono), a mono output.
    explicit ExponentialDecayAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Trigger, decay time, attack time (optional).
    auto inports() { return std::tie(mTrigger, mDecay, mAttack); }
    /// The envelope.
    auto outports() { return std::tie(mOutput); }
    /// True for the attack time.
    bool isInputOptional(uint32 index) const override { return index == 2; }
    /// Level and target 0, decaying.
    void activate() override;
    /// The envelope routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The current level.
    float level() const noexcept { return mLevel; }

private:
    void process(engine::ProcessContext& context);

    engine::EventInport mTrigger;
    engine::AudioInport mDecay;
    engine::AudioInport mAttack;
    engine::AudioOutport mOutput;
    float mLevel = 0.0f;
    float mTarget = 0.0f;
    bool mDecaying = true;
    bool mFirstBlock = true;
};

} // namespace vnl::common_atoms
