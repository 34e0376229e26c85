#pragma once

// A stereo signal scaled by a mono one, sample by sample (a send's gain, for instance).

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// Output = stereo input 0 × mono input 1; constant zero at once when either input is constant zero.
class MultiplicationProcessor21 : public FixedPortsProcessor<MultiplicationProcessor21> {
public:
    /// Ports for a stereo output (output code 0); throws std::invalid_argument for another layout, std::bad_alloc.
    explicit MultiplicationProcessor21(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit MultiplicationProcessor21(const ProcessorConstructionRecord& record)
        : MultiplicationProcessor21(record.mLayouts) {}

    /// The stereo signal and the mono factor.
    auto inports() { return std::tie(mSignal, mFactor); }
    /// The product.
    auto outports() { return std::tie(mOutput); }

    /// Always the multiplying callback.
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);

    AudioInport mSignal;
    AudioInport mFactor;
    AudioOutport mOutput;
};

} // namespace engine
