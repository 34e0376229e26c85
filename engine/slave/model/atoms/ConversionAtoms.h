#pragma once

// The engine classes of the conversion atoms: beat time to time, int to audio, int to bool, key to frequency,
// linear to ranged log.

#include "schema/vantel_common_atoms/BeattimeToTimeAtomBase.h"
#include "schema/vantel_common_atoms/IntToAudioAtomBase.h"
#include "schema/vantel_common_atoms/IntToBoolAtomBase.h"
#include "schema/vantel_common_atoms/KeyToFrequencyAtomBase.h"
#include "schema/vantel_common_atoms/LinearToRangedLogAtomBase.h"

namespace vnl::common_atoms {

/// "beattime_to_time_atom": runs a BeattimeToTimeAtomProcessor.
class BeattimeToTimeAtom : public BeattimeToTimeAtomBase {
public:
    /// The BeattimeToTimeAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "int_to_audio_atom": runs an IntToAudioAtomProcessor and forwards its three settings.
class IntToAudioAtom : public IntToAudioAtomBase {
public:
    /// The IntToAudioAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// When changed: stores it and sends key 0x40000000 + 844; then always key 1 (a double).
    void setMultiplier(double value) override;
    /// When changed: stores it and sends key 0x40000000 + 845; then always key 0 (a double).
    void setOffset(double value) override;
    /// When changed: stores it and sends key 0x40000000 + 846; then always key 2 (a bool).
    void setSmoothing(bool value) override;
};

/// "int_to_bool_atom": runs an IntToBoolAtomProcessor.
class IntToBoolAtom : public IntToBoolAtomBase {
public:
    /// The IntToBoolAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "key_to_frequency_atom": runs a KeyToFrequencyProcessor.
class KeyToFrequencyAtom : public KeyToFrequencyAtomBase {
public:
    /// The KeyToFrequencyProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "linear_to_ranged_log_atom": runs a LinearToRangedLogAtomProcessor (the range is read when it is built).
class LinearToRangedLogAtom : public LinearToRangedLogAtomBase {
public:
    /// The LinearToRangedLogAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
