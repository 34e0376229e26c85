#pragma once

// The LFO processors: control signals as audio-rate buffers.
//
// Aims
// - The LFO evaluates its shape once per 64 frames (the multiphase LFO once per 128) and ramps linearly to each
//   new value, so a shape costs one evaluation per step; a retrigger jumps to the new value at once.
// - Random shapes draw from a generator each processor owns, so voices and workers never share random state.
//
// Notes
// - Tempo sync locks the phase to the song position of the frame that lies the transport alignment delay back;
//   the context carries this block's positions, and a frame before the block is reached back from its first
//   position at the current beats per frame.
// - Outputs carry one signal: every channel of a frame holds the same value.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <cstdint>
#include <tuple>

namespace vnl::common_atoms {

/// The ordinals of the model's "lfo_shape" values.
enum LfoShapeOrdinal : int32 {
    kLfoSine = 0,
    kLfoTriangle = 1,
    kLfoSquare = 2,
    kLfoRampUp = 3,
    kLfoRampDown = 4,
    kLfoSampleAndHold = 5,
    kLfoSampleAndSlide = 6,
};

/// The random source of the sample-and-hold and cubic shapes: six points and the three cubic segments through
/// them (segment base + k runs from point (ring + k + 1) to point (ring + k + 2)).
struct LfoRandomState {
    float mPoints[6] = {};
    int32 mRing = 0;
    float mSegments[3][4] = {};
    int32 mSegmentBase = 0;
    /// Whole cycles the phase offset adds, set before each evaluation.
    int32 mPointOffset = 0;
    /// The generator's state.
    std::uint32_t mRandom = 0;

    /// Seeds the generator with `seed`, draws six points and builds the segments.
    void reset(std::uint32_t seed) noexcept;
    /// Draws one point in place of the oldest and rebuilds the segment that covers it.
    void advance() noexcept;

private:
    /// A point from 0 to 1 in steps of 1/32767.
    float draw() noexcept;
    /// Segment `segment` from the four points starting at `first` (modulo 6).
    void buildSegment(int32 segment, int32 first) noexcept;
};

/// The value from 0 to 1 of `shape` at phase `t` (0 to 1); 0 for an unknown shape.
float lfoShapeValue(double t, int32 shape, const LfoRandomState& state) noexcept;

/// A seed for a new processor's generator: different for every call.
std::uint32_t nextLfoSeed() noexcept;

/// The LFO: rate (cycles per second, or per beat with tempo sync), shape, retrigger, tempo sync, phase offset
/// (cycles) and free running.
class LfoAtomProcessor : public engine::FixedPortsProcessor<LfoAtomProcessor> {
public:
    /// Frames between two evaluations.
    static constexpr int32 kStep = 64;

    /// The output of output code 0's channel count, bipolar and the delay from the atom (true and 0 without one),
    /// a seeded random state; throws std::invalid_argument for another layout, std::bad_alloc.
    explicit LfoAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Rate, shape, retrigger, tempo sync, phase offset, free running.
    auto inports() { return std::tie(mRate, mShape, mRetrigger, mTempoSync, mPhaseOffset, mFreeRunning); }
    /// The control signal.
    auto outports() { return std::tie(mOutput); }
    /// Key 0 sets bipolar, key 1 the transport alignment delay; others are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The LFO routine.
    engine::ProcessCallback getProcessCallback() override;
    /// Inputs 2 to 5 may stay unconnected.
    bool isInputOptional(uint32 index) const override { return index >= 2; }

    /// True when the output runs from -1 to 1.
    bool isBipolar() const noexcept { return mBipolar; }
    /// The transport alignment delay in frames.
    int32 alignmentDelay() const noexcept { return mAlignmentDelay; }
    /// The phase (cycles).
    double phase() const noexcept { return mPhase; }

private:
    void process(engine::ProcessContext& context);
    /// The phase locked to the song position, or advanced freely, for frame `frame` at `rate`.
    void advancePhase(const engine::ProcessContext& context, int32 frame, double rate, bool tempoSync,
                      bool freeRunning) noexcept;

    engine::AudioInport mRate{1};
    engine::DiscreteParameterInport mShape;
    engine::EventInport mRetrigger;
    engine::DiscreteParameterInport mTempoSync;
    engine::AudioInport mPhaseOffset{1};
    engine::DiscreteParameterInport mFreeRunning;
    engine::AudioOutport mOutput;

    bool mBipolar = true;
    double mPhase = 0.0;
    float mCurrent = 0.0f;
    float mIncrement = 0.0f;
    int32 mAlignmentDelay = 0;
    int32 mCountdown = 0;
    LfoRandomState mRandom;
};

/// Two LFO outputs, the second ahead by the phase-offset input, evaluated every 128 frames, always bipolar.
class MultiphaseLfoAtomProcessor : public LayoutPortsProcessor {
public:
    /// Frames between two evaluations.
    static constexpr int32 kStep = 128;

    /// Ports from `record` (audio rate, event shape, audio offset; two audio outputs), both random states
    /// seeded; throws std::invalid_argument for other layouts, std::bad_alloc.
    explicit MultiphaseLfoAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The multiphase routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    LfoRandomState mRandom[2];
    float mCurrent[2] = {};
    float mIncrement[2] = {};
    /// Each output's phase at its last evaluation: a smaller one means the output's cycle wrapped.
    double mLastPhase[2] = {};
    int32 mCountdown = 0;
    double mPhase = 0.0;
};

/// A per-sample bouncing ramp between -1 and 1.
class TriangleLfoProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record` (audio frequency; one audio output); throws std::invalid_argument, std::bad_alloc.
    explicit TriangleLfoProcessor(const engine::ProcessorConstructionRecord& record);
    /// The triangle routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The current value.
    float value() const noexcept { return mValue; }

private:
    void process(engine::ProcessContext& context);

    float mValue = 0.0f;
    /// +1 while rising, -1 while falling.
    float mDirection = 1.0f;
};

} // namespace vnl::common_atoms
