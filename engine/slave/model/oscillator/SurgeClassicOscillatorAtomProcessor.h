#pragma once

// The processor of "surge_classic_oscillator_atom": drives one osc_super block by block in chunks of at most 32
// frames, cut at reset events, with the voice count and detune from its inputs.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "engine/slave/model/oscillator/ClassicOscillator.h"

namespace vnl::common_atoms {

/// Inputs: 0 pitch (semitones), 1 morph, 2 duty A, 3 duty B, 4 octave-down mix, 5 sync offset (semitones),
/// 6 unison detune (semitones), 7 unison voices (discrete int), 8 reset events. Output 0: stereo audio.
class SurgeClassicOscillatorAtomProcessor : public LayoutPortsProcessor {
public:
    /// Frames rendered per oscillator call at most.
    static constexpr int32 kChunkFrames = 32;

    /// Ports from `record` (8 audio inputs, input 7 a discrete parameter, input 8 events, a stereo output); the
    /// oscillator at the processor's rate, one voice, initialised at pitch 50. Throws std::invalid_argument for
    /// other shapes and std::bad_alloc.
    explicit SurgeClassicOscillatorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Takes no arguments.
    void setArguments(int32, engine::Arguments*) override {}
    /// The next block re-initialises the oscillator.
    void deactivate() override;
    /// The oscillator routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The oscillator (tests).
    const osc_super& oscillatorState() const noexcept { return mOscillator; }

private:
    void process(engine::ProcessContext& context) noexcept;
    int32 nextResetFrame(uint32& index, int32 frames) const noexcept;

    osc_super mOscillator;
    int32 mOversamplingShift;
    bool mReinitialise = true;
};

} // namespace vnl::common_atoms
