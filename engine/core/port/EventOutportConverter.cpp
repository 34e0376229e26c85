/*
 * Converts events between oversampling orders with a single owned resampler, which the constructor
 * creates, connects to the source and gives buffer room. Its output and callback are handed out
 * directly, so no chain has to be walked per block.
 */
#include "engine/core/port/EventOutportConverter.h"

#include "engine/core/core/ProcessorCreator.h"

namespace engine {

EventOutportConverter::EventOutportConverter(Outport* source, int32 sourceOrder, int32 targetOrder,
                                             int32 targetCode)
    : OutportConverter(source, kEvents) {
    const auto& creator = ProcessorCreatorSingleton<EventResamplerProcessor>::instance();
    const ProcessorConstructionRecord record(sourceOrder, &creator, PortLayout{targetCode}, PortLayout{targetCode});
    mResampler.reset(static_cast<EventResamplerProcessor*>(creator.create(record, ProcessorVoice{})));
    // Signed: from order 2 to order 0 the difference is -2, from 0 to 1 it is 1.
    mResampler->setOrderDifference(targetOrder - sourceOrder);
    mResampler->connectInput(0, source);
    // Made on the model thread: the copy gets the room of what it copies, as a port gets its room when connected.
    auto* output = static_cast<EventOutport*>(mResampler->getOutport(0))->buffer();
    // Looks along the forwarding chain because a proxy source has no buffer of its own. The cast
    // requires any non-null source to be an EventOutport.
    const auto* input = source != nullptr ? static_cast<EventOutport*>(source)->chainEndEventBuffer() : nullptr;
    // Without a source buffer there is no capacity to match, and the output keeps the room it was
    // made with.
    if (output != nullptr && input != nullptr) {
        output->reserve(input->capacity());
    }
    mResampler->setParent(this);
    updateProcessCallback();
}

EventOutportConverter::~EventOutportConverter() = default;

Outport* EventOutportConverter::getOutport(uint32 index) {
    return index == 0 ? mResampler->getOutport(0) : nullptr;
}

ProcessCallback EventOutportConverter::getProcessCallback() {
    return mResampler->processCallback();
}

} // namespace engine
