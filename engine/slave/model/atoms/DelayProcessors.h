#pragma once

// The fixed-delay atom's processor: a delay line of a length given at 44.1 kHz, scaled by the sample-rate class.
// The audio, bool, int and note compensation processors are the runtime's delay processors (engine/core/processor).

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/dsp/Delay.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// Input 0 delayed by a fixed number of frames onto output 0.
class FixedDelayAtomProcessor : public engine::FixedPortsProcessor<FixedDelayAtomProcessor> {
public:
    /// Ports of the channel count of input code 0 (output code 0 the same), a zeroed line of
    /// scaleLengthForSampleRate(record) frames; throws.
    explicit FixedDelayAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with a line of `frames` frames (at least 0).
    FixedDelayAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 frames);
    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// The delayed signal.
    auto outports() { return std::tie(mOutput); }
    /// Restarts the line at its set time.
    void activate() override;
    /// The delay routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The delay in frames.
    int32 length() const noexcept { return mLength; }

    /// The atom's "length_in_samples_at_44khz" times the rate class of the running engine at the record's shift.
    static int32 scaleLengthForSampleRate(const engine::ProcessorConstructionRecord& record) noexcept;
    /// `lengthAt44k` (its low 16 bits, signed; at least 0) times the rate class of `sampleRate` at `shift`.
    static int32 scaleLength(int32 lengthAt44k, int32 shift, double sampleRate) noexcept;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    engine::Delay mLine;
    int32 mLength;
};

} // namespace vnl::common_atoms
