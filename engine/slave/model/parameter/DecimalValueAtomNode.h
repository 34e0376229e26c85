#pragma once

// The node of a decimal parameter: a one-channel signal of the block size, smoothed towards the value, following
// automation ramps sample by sample, clamped to the parameter's range.
//
// Notes
// - Smoothing: a jump is chased along ParameterRamp's curve (a gap closes per sample by gap × e^7 / (rate ×
//   range), at least by 0.1 × range / rate); with "parameter_smoothing" off the signal follows the target at once.
// - A range with max <= min is treated as empty: the value sits at min and normalizes to 0, never inf or NaN.
// - The output holds the largest internal block size at the atom's oversampling; a longer block is cut to it.
// - Domains: the value lives in the parameter's domain; when the engine's domain differs, the block is rendered,
//   modulated and clamped in a buffer of its own and converted into the output, so the voice processors add their
//   modulation to the signal before conversion.

#include "engine/core/dsp/ParameterRamp.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/parameter/TypedValueAtomNode.h"

#include <atomic>

namespace vnl::core {

class DecimalValueAtom;

/// The node of a DecimalValueAtom.
class alignas(64) DecimalValueAtomNode : public TypedValueAtomNode<float> {
public:
    /// The start and reset value of the published automation value.
    static constexpr float kResetValue = -9999.123F;

    /// A node reading `atom`'s value type (model thread).
    explicit DecimalValueAtomNode(DecimalValueAtom* atom);

    /// The ramp configured, then the atom's value.
    void initialize() override;
    /// Output 0: the signal.
    engine::Outport* getOutport(uint32 index) override;
    /// Key 2 {double, preset flag}, 3/4 range, 5-7 domains and origin; then the common keys.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    AutomationLaneChain* createLaneChain() override;
    /// The automation base, the range and the origin.
    bool laneCombination(double& base, double& min, double& max, double& origin) const override;
    /// v = min + (max − min) · x, clamped, in double precision.
    void setFromNormalized(double x, EngineObjectNode* source, int32 time) override;
    /// (v − min) / (max − min) in [0, 1]; 0 for an empty range.
    double normalize(float value) const override;

    /// The frames a parameter signal holds at oversampling order `shift`: the running internal block size (or the
    /// largest one) shifted by it.
    static int32 signalFrames(int32 shift) noexcept;

    /// The plain routine: the value or the block's events, clamped and converted; idle once settled.
    void process(engine::ProcessContext& context) noexcept;
    /// The routine with monophonic mappings: their signals added before clamping.
    void processModulated(engine::ProcessContext& context) noexcept;
    /// The routine with polyphonic mappings: the modulated one, then the voice processors.
    void processPolyphonic(engine::ProcessContext& context) noexcept;
    /// The polyphony hook: the routine flag only with one voice; voices pass the output through without a
    /// polyphonic mapping.
    void voiceModeChanged(bool polyphonic) override;

    /// The output signal (the engine's domain).
    const engine::AudioBuffer& output() const noexcept { return *mOutput.buffer(); }
    /// The signal in the parameter's domain, clamped: the output itself unless the domains differ.
    const engine::AudioBuffer& domainSignal() const noexcept {
        return convertsDomain() ? *mDomainSignal : *mOutput.buffer();
    }
    /// True when the output is converted from the parameter's domain into the engine's.
    bool convertsDomain() const noexcept { return mDomain != mEngineDomain; }
    /// The frames of the last block rendered.
    int32 renderedFrames() const noexcept { return mRenderedFrames; }
    /// The rate of the signal (the ramp's: the sample rate at the atom's oversampling).
    float signalRate() const noexcept { return static_cast<float>(mRamp.mSampleRate); }
    /// The upper end of the range (min for an empty range).
    double upper() const noexcept { return mMax > mMin ? mMax : mMin; }
    double min() const noexcept { return mMin; }
    double max() const noexcept { return mMax; }
    int32 domain() const noexcept { return mDomain; }
    int32 engineDomain() const noexcept { return mEngineDomain; }
    bool automationActive() const noexcept { return mAutomationActive; }
    const engine::ParameterRamp& ramp() const noexcept { return mRamp; }
    /// `flag` (null: none) is raised, a relaxed store of 1, after every block that writes the output, so that the
    /// one reader holding the output's value between writes knows when to read it again (model thread). The output
    /// is written only there.
    void watchOutput(std::atomic<base::core::uint8>* flag) noexcept { mOutputWatch = flag; }

protected:
    engine::ProcessCallback routine() override;
    bool outputMustChange() const override;
    ValueAtomUserInputBuffer::List userInputList() const override { return ValueAtomUserInputBuffer::kFloatList; }
    void takeLaneValues(const AutomationLaneChain& chain) override;
    void writeDisplay(float value) noexcept override;
    /// True while an input keeps the node awake (the settable node's port).
    virtual bool keepsAwake() const noexcept;
    /// Hook before the signal is rendered (the settable node reads its port).
    virtual void readInput() noexcept;

private:
    /// Stores the range and updates the inverse range and the ramp's curve.
    void setRange(double min, double max) noexcept;
    /// The origin the multiplicative lane scales around.
    double origin() const noexcept;
    /// Renders the block from the events of `events` into `signal`.
    void renderEvents(engine::AudioBuffer& signal, const engine::EventBufferBase& events,
                      const engine::ProcessContext& context, int32 frames) noexcept;
    /// The block: base signal, monophonic modulation when `modulated`, display, clamp, conversion.
    void render(engine::ProcessContext& context, bool modulated) noexcept;
    /// The value shown: the voices' mean with polyphonic modulation, else the first sample of `signal`.
    float displayValue(const engine::AudioBuffer& signal) const noexcept;

    engine::AudioOutport mOutput;
    /// The signal in the parameter's domain while the domains differ.
    engine::OwnedAudioBuffer mDomainSignal;
    engine::ParameterRamp mRamp;
    double mMin = 0.0;
    double mMax = 0.0;
    double mInverseRange = 0.0;
    /// Raised after every write of the output (watchOutput()), or null.
    std::atomic<base::core::uint8>* mOutputWatch = nullptr;
    int32 mDomain = 0;
    int32 mEngineDomain = 0;
    int32 mValueOrigin = 0;
    bool mSmoothing = true;
    bool mAutomationActive = false;
    base::core::int64 mLastBlockCounter = -2;
    int32 mRenderedFrames = 0;
};

} // namespace vnl::core
