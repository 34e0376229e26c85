#pragma once

// The engine classes of the noise, sine oscillator and frequency shifter atoms.

#include "schema/vantel_common_atoms/FrequencyShifterAtomBase.h"
#include "schema/vantel_common_atoms/NoiseAtomBase.h"
#include "schema/vantel_common_atoms/SineOscillatorAtomBase.h"

namespace vnl::common_atoms {

/// "noise_atom": runs a NoiseProcessor.
class NoiseAtom : public NoiseAtomBase {
public:
    /// The NoiseProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "sine_oscillator_atom": runs a SineOscillatorProcessor.
class SineOscillatorAtom : public SineOscillatorAtomBase {
public:
    /// The SineOscillatorProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the flag, then sends it to the node under key 0 (on every call).
    void setHighQuality(bool value) override;
};

/// "frequency_shifter_atom": runs a FrequencyShifterAtomProcessor.
class FrequencyShifterAtom : public FrequencyShifterAtomBase {
public:
    /// The FrequencyShifterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
