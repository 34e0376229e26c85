#pragma once

// The engine classes of the phase-modulation oscillator and bank, the classic band-limited oscillator and the sine
// resonator atoms.

#include "schema/vantel_common_atoms/PhasemodOscillatorAtomBase.h"
#include "schema/vantel_common_atoms/PhasemodOscillatorBankAtomBase.h"
#include "schema/vantel_common_atoms/SineResonatorAtomBase.h"
#include "schema/vantel_common_atoms/SurgeClassicOscillatorAtomBase.h"

namespace vnl::common_atoms {

/// "phasemod_oscillator_atom": runs a PhasemodOscillatorAtomProcessor.
class PhasemodOscillatorAtom : public PhasemodOscillatorAtomBase {
public:
    /// The PhasemodOscillatorAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "phasemod_oscillator_bank_atom": runs a PhasemodOscillatorBankAtomProcessor.
class PhasemodOscillatorBankAtom : public PhasemodOscillatorBankAtomBase {
public:
    /// The PhasemodOscillatorBankAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Refuses (with a log line) a matrix of fewer than 20 values; otherwise stores it and hands it to the node as
    /// five row records.
    void setOperatorMatrix(const std::vector<float>& value) override;
};

/// "surge_classic_oscillator_atom": runs a SurgeClassicOscillatorAtomProcessor.
class SurgeClassicOscillatorAtom : public SurgeClassicOscillatorAtomBase {
public:
    /// The SurgeClassicOscillatorAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "sine_resonator_atom": runs a SineResonatorAtomProcessor.
class SineResonatorAtom : public SineResonatorAtomBase {
public:
    /// The SineResonatorAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the flag, then sends it to the node under key 0 (on every call).
    void setIsFreqExponentialPitch(bool value) override;
};

} // namespace vnl::common_atoms
