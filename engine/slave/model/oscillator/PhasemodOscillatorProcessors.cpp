/*
 * Renders a single phase-modulated oscillator and a bank of four that modulate one another, both
 * from wrapping integer phases. The single oscillator picks its path per block: constant inputs go
 * to the vector loops with a remembered step and offset, and varying inputs go through groups of
 * four frames that share one step. Both paths advance the stored phase by the same amount, so
 * blocks can switch between them without a jump. The bank works frame by frame, because an
 * operator's phase depends on the scaled outputs of the frame before. Its matrix can be replaced
 * row by row through setArguments, and process reads the current entries.
 */
#include "engine/slave/model/oscillator/PhasemodOscillatorProcessors.h"

#include "engine/core/core/AlignedClass.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/model/oscillator/PhaseOscillatorMath.h"
#include "engine/slave/model/oscillator/PhasemodOscillatorKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

constexpr double kTwoTo28 = 268435456.0;
constexpr double kTwoTo30 = 1073741824.0;
constexpr double kTwoTo32 = 4294967296.0;

/// The single oscillator's sample at `phase`: the parabolic sine with a soft bend toward a true sine.
float refinedSine(uint32 phase) noexcept {
    // The bend is zero where y is 0 or ±1, so zero crossings and peaks stay put. An eighth of a
    // cycle (phase 0x20000000) gives x = 0.25 and y = 0.75, and the bend lowers that to 0.7078,
    // close to the true sine's 0.7071.
    const float y = parabolicSine(phaseToUnit(phase));
    return y + 0.225f * (y * std::fabs(y) - y);
}

/// refinedSine of four phases, lane by lane the same operations in the same order.
__m128 refinedSine4(__m128i phases) noexcept {
    // Masking off the sign bit gives the absolute value. The order of operations must stay that of
    // refinedSine, since frames at the end of a block use the scalar form and have to match.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(phases), _mm_set1_ps(kPhaseToUnit));
    const __m128 y = _mm_mul_ps(_mm_set1_ps(4.0f), _mm_sub_ps(x, _mm_mul_ps(x, _mm_and_ps(x, magnitude))));
    const __m128 bend = _mm_sub_ps(_mm_mul_ps(y, _mm_and_ps(y, magnitude)), y);
    return _mm_add_ps(y, _mm_mul_ps(_mm_set1_ps(0.225f), bend));
}

// Adds the one-channel limit to the port check; throwing inside a constructor means that no
// processor with such ports comes to exist.
void requireMonoAudio(const engine::PortLayout& layout, int64 index, const char* name) {
    if (checkedAudioChannels(layout, index, name) != 1) {
        throw std::invalid_argument(std::string(name) + ": mono audio ports");
    }
}

} // namespace

void phasemod::heldFrames(float* out, uint32 start, uint32 step, int32 first, int32 frames) noexcept {
    // The product is taken in unsigned arithmetic, so it wraps modulo 2^32 just as the phase does,
    // and a frame's phase is the same wherever `first` lies.
    const auto at = [&](int32 frame) { return static_cast<int32>(start + static_cast<uint32>(frame) * step); };
    __m128i phases = _mm_setr_epi32(at(first), at(first + 1), at(first + 2), at(first + 3));
    // Eight frames a turn in two independent groups of four, then a last group of four, then single frames.
    const __m128i advance = _mm_set1_epi32(static_cast<int32>(8u * step));
    __m128i later = _mm_add_epi32(phases, _mm_set1_epi32(static_cast<int32>(4u * step)));
    int32 i = first;
    for (; i + 8 <= frames; i += 8) {
        _mm_storeu_ps(out + i, refinedSine4(phases));
        _mm_storeu_ps(out + i + 4, refinedSine4(later));
        phases = _mm_add_epi32(phases, advance);
        later = _mm_add_epi32(later, advance);
    }
    // `phases` already stands at frame i here, because the loop moves it on after each turn. With
    // first 0 and 15 frames, the loop writes 8, this group 4 and the scalar loop the last 3.
    if (i + 4 <= frames) {
        _mm_storeu_ps(out + i, refinedSine4(phases));
        i += 4;
    }
    for (; i < frames; ++i) {
        out[i] = refinedSine(start + static_cast<uint32>(i) * step);
    }
}

// ---- Single oscillator

PhasemodOscillatorAtomProcessor::PhasemodOscillatorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    ENGINE_CHECK_ONE_LINE(PhasemodOscillatorAtomProcessor, mFrequencyBuffer, mHeldKnown, true)
    requireMonoAudio(record.mLayouts.mInputs, 0, "PhasemodOscillatorAtomProcessor");
    requireMonoAudio(record.mLayouts.mInputs, 1, "PhasemodOscillatorAtomProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "PhasemodOscillatorAtomProcessor");
    mOutputBuffer = static_cast<engine::AudioOutport*>(getOutport(0))->buffer();
    mWide = engine::AudiobufferOperations::kernelSet() == engine::AudiobufferOperations::KernelSet::Avx2;
}

engine::ProcessCallback PhasemodOscillatorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PhasemodOscillatorAtomProcessor::process>(this);
}

bool PhasemodOscillatorAtomProcessor::inputConnected(uint32 index) {
    holdInputBuffer(index);
    return LayoutPortsProcessor::inputConnected(index);
}

void PhasemodOscillatorAtomProcessor::inputDisconnected(uint32 index) {
    holdInputBuffer(index);
    LayoutPortsProcessor::inputDisconnected(index);
}

// Runs on both connect and disconnect because process prefers the held pointer to the port, and a
// pointer left from an earlier connection would go on being read. Indices above 1 have no held
// buffer.
void PhasemodOscillatorAtomProcessor::holdInputBuffer(uint32 index) noexcept {
    if (index > 1) {
        return;
    }
    const auto* buffer = static_cast<const engine::AudioBuffer*>(audioInput(index).cachedBuffer());
    (index == 0 ? mFrequencyBuffer : mModulationBuffer) = buffer;
}

void PhasemodOscillatorAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::AudioBuffer& output = *mOutputBuffer;
    output.setConstant(false);
    if (output.channels() != 1) {
        return;
    }
    const engine::AudioBuffer& frequency = mFrequencyBuffer != nullptr ? *mFrequencyBuffer : *audioInput(0).buffer();
    const engine::AudioBuffer& modulation =
        mModulationBuffer != nullptr ? *mModulationBuffer : *audioInput(1).buffer();
    const int32 frames = context.mFrames;
    const double scale = context.mInverseSampleRate * kTwoTo32;
    float* out = output.samples();
    uint32 phase = mPhase;
    const bool constantModulation = modulation.isConstant();
    const auto offsetAt = [&](int32 frame) {
        // Modulation is in cycles: scaling by 2^28 and shifting by 4 makes 1.0 a full turn, which
        // wraps to 0. A value of 0.25 becomes 0x4000000 and then 0x40000000, a quarter cycle.
        // Rounding happens before the shift, so offsets move in steps of 16 phase units.
        return wrappedPhase(static_cast<double>(modulation.sample(frame, 0)) * kTwoTo28, true) << 4;
    };
    // The frequency is read every fourth frame and the phase advances by whole groups of four, a short last group
    // included.
    const auto stepAt = [&](int32 frame) {
        // At 48000 Hz a frequency of 440 gives 440 · 2^32 / 48000, truncated to 39370533 phase
        // units a frame. A negative frequency gives a negative step, which runs the phase backward
        // through the unsigned wrap.
        return static_cast<uint32>(truncatedStep(static_cast<double>(frequency.sample(frame, 0)) * scale));
    };
    if (frequency.isConstant() && constantModulation) {
        // Held pitch and modulation: frame i sits at phase + offset + i·step. Step and offset are worked out again
        // only when the frequency, the modulation or the rate differ (bit for bit) from the last held block's.
        const HeldInputs inputs{std::bit_cast<uint64>(context.mInverseSampleRate),
                                std::bit_cast<uint32>(frequency.sample(0, 0)),
                                std::bit_cast<uint32>(modulation.sample(0, 0))};
        // mHeldKnown covers the time before the first held block, when mHeld has only its initial
        // zeros. Since bits are compared, an unchanged NaN input also counts as equal.
        if (!mHeldKnown || !(inputs == mHeld)) {
            mHeld = inputs;
            mHeldKnown = true;
            mHeldStep = stepAt(0);
            mHeldOffset = offsetAt(0);
        }
        const uint32 step = mHeldStep;
        const uint32 start = phase + mHeldOffset;
        // The wide loop stops at a multiple of 16 frames, and heldFrames goes on from there. A
        // block of 30 frames gets 16 from the first and 14 from the second.
        const int32 done = mWide ? phasemod::heldFramesAvx2(out, start, step, frames) : 0;
        if (done < frames) {
            phasemod::heldFrames(out, start, step, done, frames);
        }
        // The advance is rounded up to whole groups of four to agree with the path below: 10
        // frames move the phase by 12 steps in either.
        mPhase = phase + static_cast<uint32>((frames + 3) / 4) * 4u * step;
        return;
    }
    // An unmodulated oscillator (a constant modulation input) has one phase offset for the whole block.
    const uint32 constantOffset = offsetAt(0);
    for (int32 i = 0; i < frames; i += 4) {
        const uint32 step = stepAt(i);
        const int32 lanes = std::min(4, frames - i);
        for (int32 k = 0; k < lanes; ++k) {
            // The offset is added to the frame's phase only and never stored in mPhase, so
            // modulation shifts the wave without making the pitch drift.
            const uint32 offset = constantModulation ? constantOffset : offsetAt(i + k);
            out[i + k] = refinedSine(phase + static_cast<uint32>(k) * step + offset);
        }
        phase += 4u * step;
    }
    mPhase = phase;
}

// ---- Bank

PhasemodOscillatorBankAtomProcessor::PhasemodOscillatorBankAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    // Input 0 is the external modulator; after it come four pairs of frequency and level, one pair
    // per operator.
    for (int64 i = 0; i < 9; ++i) {
        requireMonoAudio(record.mLayouts.mInputs, i, "PhasemodOscillatorBankAtomProcessor");
    }
    for (int64 i = 0; i < kOperators; ++i) {
        requireMonoAudio(record.mLayouts.mOutputs, i, "PhasemodOscillatorBankAtomProcessor");
    }
    if (const auto* atom = atomOf<PhasemodOscillatorBankAtom>(record); atom != nullptr) {
        const std::vector<float>& values = atom->getOperatorMatrix();
        // A shorter matrix is left unread, because setMatrix copies kMatrixSize floats without a
        // bounds check.
        if (values.size() >= static_cast<size_t>(kMatrixSize)) {
            setMatrix(values.data());
        }
    }
}

void PhasemodOscillatorBankAtomProcessor::setMatrix(const float* values) noexcept {
    std::copy(values, values + kMatrixSize, mMatrix.begin());
}

void PhasemodOscillatorBankAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    // The count is tested before an argument is read, so a short record leaves the row untouched
    // rather than half replaced.
    if (key != kMatrixRowKey || arguments == nullptr || arguments->count() < 1 + kOperators) {
        return;
    }
    const int32 row = arguments->intAt(0);
    if (row < 0 || row >= kRows) {
        return;
    }
    for (int32 j = 0; j < kOperators; ++j) {
        mMatrix[static_cast<size_t>(row * kOperators + j)] = arguments->floatAt(1 + j);
    }
}

engine::ProcessCallback PhasemodOscillatorBankAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PhasemodOscillatorBankAtomProcessor::process>(this);
}

void PhasemodOscillatorBankAtomProcessor::process(engine::ProcessContext& context) noexcept {
    const engine::AudioBuffer* inputs[9];
    for (uint32 i = 0; i < 9; ++i) {
        inputs[i] = audioInput(i).buffer();
    }
    float* outputs[kOperators];
    for (uint32 j = 0; j < kOperators; ++j) {
        engine::AudioBuffer& output = audioOutput(j);
        output.setConstant(false);
        outputs[j] = output.samples();
    }
    // The scale is narrowed to single precision and widened again, so a bank operator's step can
    // differ slightly from the single oscillator's at the same frequency.
    const auto scale = static_cast<double>(static_cast<float>(context.mInverseSampleRate * kTwoTo32));
    for (int32 i = 0; i < context.mFrames; ++i) {
        const float external = inputs[0]->sample(i, 0);
        // Results wait here until the four operators are done. Updating mPrevious inside the loop
        // would let later operators hear this frame's output and earlier ones the last frame's.
        float y[kOperators];
        for (int32 j = 0; j < kOperators; ++j) {
            const double frequency = inputs[1 + 2 * j]->sample(i, 0);
            // The phase moves before it is used, so a fresh operator's first sample lies one step
            // past zero.
            mPhases[static_cast<size_t>(j)] += static_cast<uint32>(truncatedStep(frequency * scale));
            float pm = external * mMatrix[static_cast<size_t>(4 * kOperators + j)];
            for (int32 k = 0; k < kOperators; ++k) {
                // A row is the source and a column the operator being modulated: entry 2 · 4 + 1 =
                // 9 feeds operator 2 into operator 1. Row 4 belongs to the external input.
                pm += mPrevious[static_cast<size_t>(k)] * mMatrix[static_cast<size_t>(k * kOperators + j)];
            }
            // A modulation sum of 1.0 shifts the phase by 2^30, a quarter cycle, and 4.0 by a full
            // one.
            const uint32 phase = wrappedPhase(static_cast<double>(pm) * kTwoTo30, false) + mPhases[static_cast<size_t>(j)];
            y[j] = parabolicSine(phaseToUnit(phase));
        }
        for (int32 j = 0; j < kOperators; ++j) {
            outputs[j][i] = y[j];
            // The level scales only what is fed back through the matrix; the output port gets the
            // operator at full amplitude.
            mPrevious[static_cast<size_t>(j)] = inputs[2 + 2 * j]->sample(i, 0) * y[j];
        }
    }
}

} // namespace vnl::common_atoms
