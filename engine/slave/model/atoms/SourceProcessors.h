#pragma once

// Signal sources and the frequency shifter: white noise, a parabolic sine oscillator driven by an audio-rate
// frequency, and a single-sideband (Weaver) shifter that moves every partial by a number of hertz.
//
// Notes
// - Each noise processor owns its generator (a 32-bit xorshift seeded from a process-wide sequence), so two
//   processors never share or race on a state and a run is reproducible.
// - The shifter's working buffers, oscillators and filters are made at construction; its routine allocates nothing.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/dsp/HalfbandFilter.h"
#include "engine/core/dsp/QuadratureOscillator.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// Uniform white noise in [−1, 1) on every channel of output 0.
class NoiseProcessor : public engine::FixedPortsProcessor<NoiseProcessor> {
public:
    /// Output of the channel count of output code 0; seeded from the process-wide seed sequence. Throws.
    explicit NoiseProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with the generator seeded with `seed` (0 is replaced by 1).
    NoiseProcessor(const engine::ProcessorConstructionRecord& record, base::core::uint32 seed);
    /// No inputs.
    auto inports() { return std::tuple<>(); }
    /// The noise.
    auto outports() { return std::tie(mOutput); }
    /// The noise routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The generator's state.
    base::core::uint32 seed() const noexcept { return mSeed; }

private:
    void process(engine::ProcessContext& context);

    engine::AudioOutport mOutput;
    base::core::uint32 mSeed;
};

/// A sine approximation (parabola, optionally refined) at the frequency of input 0, phase in 32-bit integers.
class SineOscillatorProcessor : public LayoutPortsProcessor {
public:
    /// Argument key of the "high_quality" flag (a bool).
    static constexpr int32 kHighQualityKey = 0;

    /// Ports from `record` (input 0 and output 0 mono audio), "high_quality" from its atom; throws.
    explicit SineOscillatorProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with `highQuality`.
    SineOscillatorProcessor(const engine::ProcessorConstructionRecord& record, bool highQuality);
    /// Key 0 switches the routine; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The refined routine while high quality is on, else the plain one.
    engine::ProcessCallback getProcessCallback() override;
    /// The phase, 2^32 a cycle.
    base::core::uint32 phase() const noexcept { return mPhase; }

    /// The phase step of `frequency` hertz for `phaseScale` = 2^32 / sample rate; −2^31 outside the int32 range.
    static int32 phaseIncrement(float frequency, double phaseScale) noexcept;

private:
    template <bool HighQuality> void process(engine::ProcessContext& context);

    base::core::uint32 mPhase = 0;
    bool mHighQuality;
};

/// Moves every partial of input 0 by input 1's hertz (one or two channels, shifted independently).
class FrequencyShifterAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record` (input 0 and output 0 audio of one or two equal channels, input 1 audio); the
    /// oscillators, filters and working buffers. Throws.
    explicit FrequencyShifterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The shift routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::QuadratureOscillator mModulator;
    engine::QuadratureOscillator mDemodulator;
    engine::HalfbandFilter mInPhaseFilter;
    engine::HalfbandFilter mQuadratureFilter;
    engine::OwnedAudioBuffer mInPhase;
    engine::OwnedAudioBuffer mQuadrature;
};

} // namespace vnl::common_atoms
