#pragma once

// The event converter: one event resampler between two oversampling orders.

#include "engine/core/processor/EventResamplerProcessor.h"
#include "engine/core/port/OutportConverter.h"

#include <memory>

namespace engine {

/// Adapts events between oversampling orders through an owned EventResamplerProcessor.
class EventOutportConverter : public OutportConverter {
public:
    /// A resampler at `sourceOrder` with one input and one output of `targetCode`, its order difference
    /// `targetOrder` − `sourceOrder`, its input connected to `source`. Throws std::bad_alloc,
    /// std::invalid_argument for a code that is no event code.
    EventOutportConverter(Outport* source, int32 sourceOrder, int32 targetOrder, int32 targetCode);
    /// Destroys the resampler.
    ~EventOutportConverter() override;

    /// Index 0: the resampler's output 0; else null.
    Outport* getOutport(uint32 index) override;
    /// The resampler's own callback.
    ProcessCallback getProcessCallback() override;

    /// The resampler.
    EventResamplerProcessor& resampler() const noexcept { return *mResampler; }

private:
    std::unique_ptr<EventResamplerProcessor> mResampler;
};

} // namespace engine
