#pragma once

// A clipped input stage followed by four one-pole stages; the output mixes the five taps (input stage, poles 1 to
// 4) by five weight signals, so one ladder gives low-pass, band-pass, high-pass and their blends.
//
// The input stage is limited to ±12 before the cubic clipper and the poles are one-pole low-passes of it, so the
// state stays finite for any input.

#include "engine/core/processor/LadderFilterProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// The multimode ladder: signal, cutoff, resonance and five tap weights in, the mix out.
class MultimodeFilterProcessor : public LadderFilterProcessor {
public:
    /// Input 0 the signal (1, 2, 4 or 8 channels), inputs 1 and 2 cutoff and resonance, inputs 3 to 7 the weights
    /// w0 to w4 (mono); output 0 the signal's channel count. Throws std::invalid_argument for a layout that does
    /// not fit, std::bad_alloc.
    explicit MultimodeFilterProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit MultimodeFilterProcessor(const ProcessorConstructionRecord& record)
        : MultimodeFilterProcessor(record.mLayouts) {}

    /// Signal, cutoff, resonance, w0 to w4.
    Inport* inport(uint32 index) override;
    /// 8.
    uint32 inportCount() const override { return 8; }
    /// The stereo variant for a two-channel output, else the variant of the channel count.
    ProcessCallback getProcessCallback() override;

    /// Tap weights.
    static constexpr int32 kWeights = 5;

private:
    template <int32 Channels> void process(ProcessContext& context);

    AudioInport mWeights[kWeights] = {AudioInport(1), AudioInport(1), AudioInport(1), AudioInport(1), AudioInport(1)};
};

} // namespace engine
