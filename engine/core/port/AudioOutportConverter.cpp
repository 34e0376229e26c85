/*
 * Converts audio between oversampling orders and channel codes by building a chain of owned
 * processors once, in the constructor, and running it per block. Each new stage reads output 0 of
 * the one before it, so samples flow from the source through the chain to the outport that
 * getOutport(0) returns. Two parallel vectors hold the stages and the order each runs at, and
 * process() uses the order to pick the context for its stage.
 */
#include "engine/core/port/AudioOutportConverter.h"

#include "engine/core/processor/DownsamplingProcessor.h"
#include "engine/core/processor/PolyphaseDownsamplingProcessor.h"
#include "engine/core/processor/PolyphaseUpsamplingProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/processor/UpsamplingProcessor.h"
#include "engine/core/processor/ChannelConverterProcessor.h"

namespace engine {

AudioOutportConverter::AudioOutportConverter(Outport* source, int32 sourceOrder, int32 targetOrder,
                                             int32 sourceCode, int32 targetCode, bool polyphase)
    : OutportConverter(source, kAudio) {
    // The conditional needs one common type, so one branch is cast to the creator base and the
    // other converts to it.
    const ProcessorCreatorSingletonBase& downsampler =
        polyphase ? static_cast<const ProcessorCreatorSingletonBase&>(
                        ProcessorCreatorSingleton<PolyphaseDownsamplingProcessor>::instance())
                  : ProcessorCreatorSingleton<DownsamplingProcessor>::instance();
    const ProcessorCreatorSingletonBase& upsampler =
        polyphase ? static_cast<const ProcessorCreatorSingletonBase&>(
                        ProcessorCreatorSingleton<PolyphaseUpsamplingProcessor>::instance())
                  : ProcessorCreatorSingleton<UpsamplingProcessor>::instance();
    int32 order = sourceOrder;
    // A downsampling stage runs at the higher order it reads from: 2 to 0 appends stages at orders
    // 2 and 1, leaving order at 0.
    while (targetOrder < order) {
        appendStage(downsampler, order, sourceCode, sourceCode);
        --order;
    }
    // Sits between the two loops, so it runs at the lower of both orders, where a block has the
    // fewest frames.
    if (sourceCode != targetCode) {
        appendStage(ProcessorCreatorSingleton<ChannelConverterProcessor>::instance(), order, sourceCode, targetCode);
    }
    while (order < targetOrder) {
        // Raised before the append because an upsampling stage runs at the order it produces: 0 to
        // 2 gives stages at 1 and 2.
        ++order;
        appendStage(upsampler, order, targetCode, targetCode);
    }
    // Comes after the last append, since getProcessCallback() chooses by the finished chain.
    updateProcessCallback();
}

AudioOutportConverter::~AudioOutportConverter() = default;

void AudioOutportConverter::appendStage(const ProcessorCreatorSingletonBase& creator, int32 order, int32 inputCode,
                                        int32 outputCode) {
    const ProcessorConstructionRecord record(order, &creator, PortLayout{inputCode}, PortLayout{outputCode});
    std::unique_ptr<Processor> stage(creator.create(record, ProcessorVoice{}));
    // Must precede the push below: back() is still the predecessor here, and afterwards it would
    // be the stage itself.
    stage->connectInput(0, mStages.empty() ? mSource : mStages.back()->getOutport(0));
    mStageOrders.push_back(order);
    mStages.push_back(std::move(stage));
    mStages.back()->setParent(this);
}

Outport* AudioOutportConverter::getOutport(uint32 index) {
    if (index != 0) {
        return nullptr;
    }
    return mStages.empty() ? mSource : mStages.back()->getOutport(0);
}

ProcessCallback AudioOutportConverter::getProcessCallback() {
    if (mStages.empty()) {
        return {};
    }
    // A lone stage at another order still goes through process(), which swaps in the context for
    // that order.
    if (mStages.size() == 1 && mStageOrders[0] == 0) {
        return mStages[0]->processCallback();
    }
    return ProcessCallback::bind<&AudioOutportConverter::process>(this);
}

void AudioOutportConverter::process(ProcessContext& context) {
    for (std::size_t i = 0; i < mStages.size(); ++i) {
        const int32 order = mStageOrders[i];
        ProcessContext* stageContext = nullptr;
        if (order == 0) {
            stageContext = &context;
        } else if (order > 0 && order <= ProcessContext::kMaxOversamplingShift) {
            // Order 0 has no entry in the array, so order 1 reads element 0 and order 2 element 1.
            stageContext = context.mOversampled[order - 1];
        }
        if (stageContext != nullptr) {
            mStages[i]->processCallback().invoke(*stageContext);
        }
    }
}

} // namespace engine
