#pragma once

// Carrying events across oversampling orders: the events are copied and their times scaled by the orders'
// difference.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Copies the events of input 0 to output 0 and shifts their times by the order difference.
class EventResamplerProcessor : public DynamicPortsProcessor {
public:
    /// Builds one event input and one event output from the layouts; throws std::invalid_argument unless both
    /// first codes are event codes, std::bad_alloc.
    explicit EventResamplerProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit EventResamplerProcessor(const ProcessorConstructionRecord& record)
        : EventResamplerProcessor(record.mLayouts) {}

    /// Stores target order − source order.
    void setOrderDifference(int32 difference) noexcept { mOrderDifference = difference; }
    /// Target order − source order.
    int32 orderDifference() const noexcept { return mOrderDifference; }

    /// Always the resampling callback.
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);

    /// Target order − source order; a positive difference doubles the times per step, a negative one halves them.
    int32 mOrderDifference = 0;
};

} // namespace engine
