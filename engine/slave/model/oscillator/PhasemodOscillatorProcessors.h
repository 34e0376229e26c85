#pragma once

// The phase-modulation oscillators: one parabolic sine with a frequency and a phase-modulation input, and a bank
// of four operators that modulate each other (and an external input) through a 5 × 4 matrix.
//
// Notes
// - Phases are wrapping 32-bit integers; frequencies become phase steps by truncation, and a step that does not
//   fit in 32 bits (sample rate / 2 or more) becomes the most negative step.
// - A held pitch and modulation (constant inputs) render through PhasemodOscillatorKernels: 8 frames per vector where
//   the engine's kernels run AVX2, else 4, the same bits either way.
// - The bank's matrix arrives as five row records (key 0: row index, four floats); construction copies the
//   atom's matrix only when it has the full 20 values, otherwise the bank starts unmodulated.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <array>

namespace vnl::common_atoms {

using base::core::uint64;

/// "phasemod_oscillator_atom": frequency (input 0, Hz) and phase modulation (input 1, cycles) to one channel.
class PhasemodOscillatorAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record` (inputs 0 and 1 and output 0 audio); throws std::invalid_argument for other shapes.
    explicit PhasemodOscillatorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Takes no arguments.
    void setArguments(int32, engine::Arguments*) override {}
    /// The oscillator routine.
    engine::ProcessCallback getProcessCallback() override;
    /// Takes the input's buffer as its port cached it, then as the base.
    bool inputConnected(uint32 index) override;
    /// Forgets the input's buffer, then as the base.
    void inputDisconnected(uint32 index) override;
    /// The phase, 2^32 a cycle.
    uint32 phase() const noexcept { return mPhase; }

private:
    void process(engine::ProcessContext& context) noexcept;
    /// Takes input `index`'s cached buffer (null: it reads through a proxy, or nothing).
    void holdInputBuffer(uint32 index) noexcept;

    /// The bits of what a held block's step and offset come from.
    struct HeldInputs {
        uint64 mInverseRate;
        uint32 mFrequency;
        uint32 mModulation;
        bool operator==(const HeldInputs&) const noexcept = default;
    };

    // Everything a block reads of its own, on one cache line (the base's fields end on the line before).
    // The buffers, held here so that a block reaches them without the ports: the inputs' as their ports cached them
    // at connect time (the ports see no other change; null: the block asks the port, which reads through a proxy),
    // the output's, which its port keeps for its whole life.
    alignas(64) const engine::AudioBuffer* mFrequencyBuffer = nullptr;
    const engine::AudioBuffer* mModulationBuffer = nullptr;
    engine::AudioBuffer* mOutputBuffer = nullptr;
    // The last held block's inputs, step and phase offset.
    HeldInputs mHeld{};
    uint32 mHeldStep = 0;
    uint32 mHeldOffset = 0;
    uint32 mPhase = 0;
    /// Held blocks take the AVX2 loop: the engine's kernels run AVX2 (chosen when the processor is made).
    bool mWide = false;
    /// mHeld, mHeldStep and mHeldOffset are those of a held block.
    bool mHeldKnown = false;
};

/// "phasemod_oscillator_bank_atom": four operators with frequencies (inputs 1, 3, 5, 7) and levels (2, 4, 6, 8),
/// modulated by each other's level-scaled previous outputs and by input 0 through the matrix.
class PhasemodOscillatorBankAtomProcessor : public LayoutPortsProcessor {
public:
    /// Argument key of one matrix row: int32 row index 0..4, then four floats.
    static constexpr int32 kMatrixRowKey = 0;
    /// Operators.
    static constexpr int32 kOperators = 4;
    /// Matrix rows: one per operator and the external input.
    static constexpr int32 kRows = 5;
    /// Floats in a full matrix.
    static constexpr int32 kMatrixSize = kRows * kOperators;

    /// Ports from `record` (9 audio inputs, 4 audio outputs); the matrix from the atom when it holds 20 values.
    /// Throws std::invalid_argument for other port shapes.
    explicit PhasemodOscillatorBankAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 replaces one matrix row (rows outside 0..4 are ignored); other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The bank routine.
    engine::ProcessCallback getProcessCallback() override;

    /// Sets the whole matrix (row-major, 20 floats).
    void setMatrix(const float* values) noexcept;
    /// Entry (row, column).
    float matrix(int32 row, int32 column) const noexcept { return mMatrix[static_cast<size_t>(row * kOperators + column)]; }

private:
    void process(engine::ProcessContext& context) noexcept;

    std::array<uint32, kOperators> mPhases{};
    std::array<float, kOperators> mPrevious{};
    std::array<float, kMatrixSize> mMatrix{};
};

} // namespace vnl::common_atoms
