#pragma once

// A four-pole ladder low-pass with a soft-clipping first stage.
//
// The first stage's value is limited to ±12 before the cubic clipper u - u³/3456, so s1 stays within ±11.5 and
// the later poles, one-pole low-passes of it, stay bounded too: no input (NaN and infinities included) leaves a
// non-finite state behind.

#include "engine/core/processor/LadderFilterProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// The Moog-style ladder low-pass: signal, cutoff pitch and resonance in, filtered signal out.
class MoogFilterProcessor : public LadderFilterProcessor {
public:
    /// Input 0 the signal (1, 2, 4 or 8 channels), inputs 1 and 2 cutoff and resonance (mono), output 0 the
    /// signal's channel count. Throws std::invalid_argument for a layout that does not fit, std::bad_alloc.
    explicit MoogFilterProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit MoogFilterProcessor(const ProcessorConstructionRecord& record) : MoogFilterProcessor(record.mLayouts) {}

    /// Signal, cutoff, resonance.
    Inport* inport(uint32 index) override { return ladderInport(index); }
    /// 3.
    uint32 inportCount() const override { return 3; }
    /// The ladder.
    ProcessCallback getProcessCallback() override;

private:
    template <int32 Channels> void run(int32 frames);
    void process(ProcessContext& context);
};

} // namespace engine
