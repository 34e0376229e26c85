#pragma once

// The common part of the polyphase half-band rate converters: their one audio inport and outport, and the two-path
// allpass filter they run.

#include "engine/core/dsp/HalfbandAllpassDesign.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/Processor.h"

namespace engine {

/// A processor holding the ports and the half-band allpass filter of a polyphase rate converter; the subclasses
/// run the filter.
class HalfratePolyphaseBaseProcessor : public Processor {
public:
    /// The filter (coefficients and states).
    const HalfbandAllpassDesign& filter() const noexcept { return mFilter; }

    /// The input for index 0, else null.
    Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    /// The output for index 0, else null.
    Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    /// 1.
    uint32 inportCount() const override { return 1; }
    /// 1.
    uint32 outportCount() const override { return 1; }

protected:
    /// Ports of the channel counts of the first input and output codes (32-bit audio), the outport holding the
    /// running block size shifted by the layouts' oversampling shift; a filter of `stages` stages of set 1, states
    /// cleared. Throws std::invalid_argument naming `processor`, std::bad_alloc.
    HalfratePolyphaseBaseProcessor(const ProcessorPortLayouts& layouts, const char* processor, uint32 stages);

    /// The signal at the rate the converter reads.
    AudioInport mInput;
    /// The signal at the rate the converter writes.
    AudioOutport mOutput;
    /// The rate factor.
    int32 mFactor = 2;
    /// Coefficients, states and the previous input; they carry across blocks.
    HalfbandAllpassDesign mFilter;
};

} // namespace engine
