#pragma once

// A struck sine: each trigger restarts a parabolic sine at the top of its cycle with the trigger's amplitude,
// which then decays exponentially to 1 % over the decay time.
//
// Notes
// - Frequency and decay are read every eight frames of the stream (the countdown runs across blocks) and
//   converted only when they change, so the power functions run rarely.
// - An idle resonator (no trigger, amplitude below 2^-23) writes the constant 0 and costs one test per block.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// "sine_resonator_atom": triggers (input 0, {time, float amplitude}), frequency (input 1, Hz or a note number),
/// decay time (input 2, seconds) to one channel.
class SineResonatorAtomProcessor : public LayoutPortsProcessor {
public:
    /// Argument key of "is_freq_exponential_pitch" (a bool).
    static constexpr int32 kExponentialPitchKey = 0;

    /// Ports from `record` (an event input, two audio inputs, one audio output); exponential pitch from the atom.
    /// Throws std::invalid_argument for other shapes.
    explicit SineResonatorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 sets exponential pitch; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Silences the resonator.
    void deactivate() override;
    /// The resonator routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The current amplitude.
    float amplitude() const noexcept { return mAmplitude; }
    /// True while the frequency input is a note number.
    bool isExponentialPitch() const noexcept { return mExponentialPitch; }

private:
    void process(engine::ProcessContext& context) noexcept;

    uint32 mPhase = 0;
    uint32 mIncrement = 0;
    float mAmplitude = 0.0f;
    float mDecayFactor = 0.0f;
    float mFrequencyKey = 0.0f;
    float mDecayKey = 0.0f;
    int32 mCountdown = 0;
    bool mExponentialPitch = false;
};

} // namespace vnl::common_atoms
