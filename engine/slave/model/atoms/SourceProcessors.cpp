/*
 * Generates noise and sine signals and shifts the frequencies of an input. Each processor checks
 * its channel layout and prepares its state in the constructor, and getProcessCallback() binds the
 * routine that then runs for each block. The noise state and the sine phase are carried from one
 * block to the next in members, so consecutive blocks join without a break. Both sources turn a
 * 32-bit integer into a sample with phaseToX(), which reads it as signed.
 */
#include "engine/slave/model/atoms/SourceProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/SourceAtoms.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vnl::common_atoms {

using base::core::uint32;

namespace {

/// The next seed of the process-wide sequence (a Weyl sequence through a mixing step, never 0).
uint32 nextSeed() noexcept {
    // Relaxed order is enough: fetch_add alone gives concurrent callers different counter values,
    // and no other data depends on the counter.
    static std::atomic<uint32> counter{0x9E3779B9u};
    uint32 x = counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    // Zero has to be avoided because a xorshift generator that starts at 0 stays there.
    return x != 0 ? x : 1u;
}

/// The phase as a signed fraction of half a cycle: [−1, 1).
inline float phaseToX(uint32 phase) noexcept {
    // The factor is 2^-31, so phase 0x40000000, a quarter of a cycle, gives 0.5. Phases from
    // 0x80000000 upwards turn negative and form the second half of the cycle.
    return static_cast<float>(static_cast<int32>(phase)) * 4.656612873077392578125e-10f;
}

/// The parabola through 0 and ±1 peaking at ±1 for x = ±0.5, refined towards a sine when `HighQuality`.
template <bool HighQuality> inline float shape(float x) noexcept {
    const float y = 4.0f * (x - x * std::fabs(x));
    if constexpr (HighQuality) {
        // Keeps 0 and the peaks in place and pulls the values between them towards the sine. At x
        // = 0.25 the parabola gives 0.75 and this gives 0.7078, where the sine is 0.7071.
        return 0.22499999403953552f * (y * std::fabs(y) - y) + y;
    } else {
        return y;
    }
}

} // namespace

// ---- Noise

NoiseProcessor::NoiseProcessor(const engine::ProcessorConstructionRecord& record)
    : NoiseProcessor(record, nextSeed()) {}

// The port has room for an oversampled block: a block size of 64 with a shift of 1 makes 128
// frames.
NoiseProcessor::NoiseProcessor(const engine::ProcessorConstructionRecord& record, uint32 seed)
    : mOutput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "NoiseProcessor"),
              engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift),
      mSeed(seed != 0 ? seed : 1u) {}

engine::ProcessCallback NoiseProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoiseProcessor::process>(this);
}

void NoiseProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& output = *mOutput.buffer();
    float* out = output.samples();
    const int32 count = context.mFrames * output.channels();
    uint32 state = mSeed;
    // Each float takes a new generator step, so the channels of a frame get different values. From
    // state 1 the three shifts lead to 270369, which is output as about 0.000126.
    for (int32 i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = phaseToX(state);
    }
    mSeed = state;
    // The samples differ within the block, so the buffer must not be marked as one repeated frame.
    output.setConstant(false);
}

// ---- Sine oscillator

SineOscillatorProcessor::SineOscillatorProcessor(const engine::ProcessorConstructionRecord& record)
    : SineOscillatorProcessor(record, [&record] {
          // Without an atom of this type in the record, the oscillator starts with the plain
          // routine.
          const SineOscillatorAtom* atom = atomOf<SineOscillatorAtom>(record);
          return atom != nullptr && atom->getHighQuality();
      }()) {}

SineOscillatorProcessor::SineOscillatorProcessor(const engine::ProcessorConstructionRecord& record,
                                                 bool highQuality)
    : LayoutPortsProcessor(record), mHighQuality(highQuality) {
    if (checkedAudioChannels(record.mLayouts.mInputs, 0, "SineOscillatorProcessor") != 1 ||
        checkedAudioChannels(record.mLayouts.mOutputs, 0, "SineOscillatorProcessor") != 1) {
        throw std::invalid_argument("SineOscillatorProcessor: mono frequency input and output");
    }
}

void SineOscillatorProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kHighQualityKey && arguments != nullptr && arguments->count() > 0) {
        // The flag has to change before refresh(), because getProcessCallback() selects the
        // routine by it and a callback bound earlier keeps its own template version.
        mHighQuality = arguments->boolAt(0);
        refresh();
    }
}

engine::ProcessCallback SineOscillatorProcessor::getProcessCallback() {
    return mHighQuality ? engine::ProcessCallback::bind<&SineOscillatorProcessor::process<true>>(this)
                        : engine::ProcessCallback::bind<&SineOscillatorProcessor::process<false>>(this);
}

int32 SineOscillatorProcessor::phaseIncrement(float frequency, double phaseScale) noexcept {
    // At 48000 Hz the scale is about 89478.485, so 440 Hz gives a step of 39370533. A negative
    // frequency gives a negative step and runs the phase backwards.
    const double step = std::trunc(static_cast<double>(frequency) * phaseScale);
    // NaN fails both comparisons and lands here too.
    if (!(step >= -2147483648.0 && step <= 2147483647.0)) {
        return INT32_MIN;
    }
    return static_cast<int32>(step);
}

template <bool HighQuality> void SineOscillatorProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& frequency = *audioInput(0).buffer();
    engine::AudioBuffer& output = audioOutput(0);
    float* out = output.samples();
    // A sample rate of zero or less makes the scale 0, so the phase stands still for finite
    // frequencies instead of dividing by zero.
    const double phaseScale = context.mSampleRate > 0.0 ? 4294967296.0 / context.mSampleRate : 0.0;
    uint32 phase = mPhase;
    if (frequency.isConstant()) {
        const auto step = static_cast<uint32>(phaseIncrement(frequency.samples()[0], phaseScale));
        for (int32 j = 0; j < context.mFrames; ++j) {
            // Unsigned arithmetic wraps modulo 2^32, exactly one cycle, so phase + j × step equals
            // j separate additions and no iteration depends on the one before.
            out[j] = shape<HighQuality>(phaseToX(phase + static_cast<uint32>(j) * step));
        }
        phase += static_cast<uint32>(context.mFrames) * step;
    } else {
        const float* in = frequency.samples();
        for (int32 j = 0; j < context.mFrames; ++j) {
            // The sample is taken before the phase advances, so in[j] first affects sample j + 1,
            // in the same order as the constant branch.
            out[j] = shape<HighQuality>(phaseToX(phase));
            phase += static_cast<uint32>(phaseIncrement(in[j], phaseScale));
        }
    }
    mPhase = phase;
    output.setConstant(false);
}

// ---- Frequency shifter

FrequencyShifterAtomProcessor::FrequencyShifterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    const int32 channels = checkedAudioChannels(record.mLayouts.mOutputs, 0, "FrequencyShifterAtomProcessor");
    if (channels > 2 || checkedAudioChannels(record.mLayouts.mInputs, 0, "FrequencyShifterAtomProcessor") != channels) {
        throw std::invalid_argument("FrequencyShifterAtomProcessor: one or two equal channels");
    }
    // The channel count is not kept: process() accepts a mono shift input for both channels.
    checkedAudioChannels(record.mLayouts.mInputs, 1, "FrequencyShifterAtomProcessor");
    const int32 frames = engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift;
    // The filters and working buffers are sized for the largest oversampled block, which process()
    // must not exceed.
    mInPhaseFilter.init(static_cast<uint32>(frames));
    mQuadratureFilter.init(static_cast<uint32>(frames));
    mInPhase.reset(engine::AudioBuffer::create(frames, channels));
    mQuadrature.reset(engine::AudioBuffer::create(frames, channels));
}

engine::ProcessCallback FrequencyShifterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&FrequencyShifterAtomProcessor::process>(this);
}

void FrequencyShifterAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    const engine::AudioBuffer& shift = *audioInput(1).buffer();
    engine::AudioBuffer& output = audioOutput(0);
    const auto frames = static_cast<uint32>(context.mFrames);
    const double radiansPerHertz = 2.0 * std::numbers::pi * context.mInverseSampleRate;
    // Only the first frame of the shift input is read, so the shift holds for the whole block and
    // changes at block boundaries.
    const double theta0 = static_cast<double>(shift.sample(0, 0)) * radiansPerHertz;
    const double theta1 =
        shift.channels() >= 2 ? static_cast<double>(shift.sample(0, 1)) * radiansPerHertz : theta0;
    const double quarter = std::numbers::pi / 2.0;
    // Both carriers sit near a quarter of the rate; their difference is the shift.
    mModulator.setFrequencies(quarter - std::min(theta0, 0.0), quarter - std::min(theta1, 0.0));
    // A positive shift raises this carrier and a negative one raises the modulator's, so neither
    // falls below a quarter of the rate. At 48000 Hz, +100 Hz uses 12000 and 12100 Hz, and -100 Hz
    // uses 12100 and 12000 Hz.
    mDemodulator.setFrequencies(quarter + std::max(theta0, 0.0), quarter + std::max(theta1, 0.0));
    mModulator.multiply(input, *mInPhase, *mQuadrature, context.mFrames);
    // Filtering has to come between the two multiplications: it removes the sum frequencies made
    // by the first, which the second would otherwise move back into the output. Each path has its
    // own filter, so their histories stay separate.
    mInPhaseFilter.process(*mInPhase, frames);
    mQuadratureFilter.process(*mQuadrature, frames);
    mDemodulator.multiplyInPlace(*mInPhase, *mQuadrature, context.mFrames);
    // Adding the paths cancels the unwanted sideband. Mixing and filtering leave the wanted one at
    // half its amplitude, which the doubling restores.
    engine::AudiobufferOperations::addBuffersDoubled(output, *mInPhase, *mQuadrature, frames);
}

} // namespace vnl::common_atoms
