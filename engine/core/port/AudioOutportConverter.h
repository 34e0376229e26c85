#pragma once

// The audio converter: a chain of rate stages (one per factor of two) and at most one channel stage.

#include "engine/core/port/OutportConverter.h"
#include "engine/core/core/Processor.h"
#include "engine/core/core/ProcessorCreator.h"

#include <memory>
#include <vector>

namespace engine {

/// Adapts audio between oversampling orders and channel forms through owned stage processors.
class AudioOutportConverter : public OutportConverter {
public:
    /// Builds the chain from `sourceOrder` down to `targetOrder` (downsampling stages for the source code), then a
    /// channel stage when the codes differ, then up to `targetOrder` (upsampling stages for the target code); each
    /// stage reads its predecessor's output 0, the first reads `source`. Throws std::bad_alloc,
    /// std::invalid_argument for codes no stage can be built for.
    AudioOutportConverter(Outport* source, int32 sourceOrder, int32 targetOrder, int32 sourceCode, int32 targetCode,
                          bool polyphase);
    /// Destroys the stages.
    ~AudioOutportConverter() override;

    /// Index 0: the last stage's output 0, or the source itself when no stage is needed; else null.
    Outport* getOutport(uint32 index) override;
    /// A single stage at the block's own order: that stage's callback; no stage: the empty one; else the chain.
    ProcessCallback getProcessCallback() override;

    /// The number of stages.
    uint32 stageCount() const noexcept { return static_cast<uint32>(mStages.size()); }
    /// Stage `index` (< stageCount()).
    Processor& stage(uint32 index) const noexcept { return *mStages[index]; }
    /// The oversampling order at which stage `index` (< stageCount()) runs.
    int32 stageOrder(uint32 index) const noexcept { return mStageOrders[index]; }

private:
    /// Creates the stage `creator` builds at `order`, connects it to the chain's end and records it.
    void appendStage(const ProcessorCreatorSingletonBase& creator, int32 order, int32 inputCode, int32 outputCode);
    /// Runs every stage in order, each with the context of its order (stages whose context is missing are skipped).
    void process(ProcessContext& context);

    /// The stages in chain order; owned.
    std::vector<std::unique_ptr<Processor>> mStages;
    /// The order each stage runs at: 0 the block's own context, n the one derived for order n.
    std::vector<int32> mStageOrders;
};

} // namespace engine
