#pragma once

// The common part of the polyphase half-band rate converters: the two-path allpass filter they run.

#include "engine/core/HalfbandAllpassDesign.h"
#include "engine/core/Processor.h"

namespace engine {

/// A processor holding a half-band allpass filter; the subclasses own the ports and run the filter.
class HalfratePolyphaseBaseProcessor : public Processor {
public:
    /// The filter (coefficients and states).
    const HalfbandAllpassDesign& filter() const noexcept { return mFilter; }

protected:
    /// A filter of four stages of set 0, states cleared.
    HalfratePolyphaseBaseProcessor() noexcept { mFilter.reset(); }

    /// Coefficients, states and the previous input; they carry across blocks.
    HalfbandAllpassDesign mFilter;
};

} // namespace engine
