#pragma once

// Aims: the pitch-bend input atom: MIDI pitch bend of the first channel turned into a smoothed control signal of
// ±"range" (semitones), held until the next bend.
//
// Notes:
// - The input carries MIDI messages: MIDI events (code 11) or note events whose wrapped messages are read; bends
//   of other channels and other messages are ignored.
// - "range" reaches the processor when the atom's processor is built again.

#include "engine/core/dsp/ParameterRamp.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "schema/vantel_common_atoms/PitchBendInputAtomBase.h"

namespace vnl::common_atoms {

/// "pitch_bend_input_atom": runs a PitchBendInputProcessor.
class PitchBendInputAtom : public PitchBendInputAtomBase {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// Input 0 MIDI messages, output 0 mono audio: the last bend × range / 8192, smoothed.
class PitchBendInputProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record`, the range from its atom (2 without one); throws std::invalid_argument for other ports.
    explicit PitchBendInputProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with `range`.
    PitchBendInputProcessor(const engine::ProcessorConstructionRecord& record, float range);
    engine::ProcessCallback getProcessCallback() override;

    /// The bend value of a 14-bit pitch-bend message (`data1`, `data2`) at `range`.
    static double bendValue(int32 data1, int32 data2, double range) noexcept;

private:
    void process(engine::ProcessContext& context) noexcept;
    /// Takes the bend of `message` when it is one of the first channel.
    void take(int32 message) noexcept;

    double mRange;
    int32 mOversamplingShift;
    double mRampRate = 0.0;
    double mTarget = 0.0;
    engine::ParameterRamp mRamp;
};

} // namespace vnl::common_atoms
