#pragma once

// Combines up to four boolean control inputs through an expression text and publishes the result.
//
// The inputs' events are merged in time order; whenever the result changes an event is appended with the exact
// time of the input event that changed it. The output keeps its last event, stamped as carried over, at the start
// of every block. The expression is set on the model thread before the processor reaches the audio thread;
// evaluation allocates nothing.

#include "base/core/Types.h"
#include "engine/core/processor/BoolExpression.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

#include <atomic>
#include <memory>

namespace engine {

using base::core::uint8;

/// A boolean expression over its inputs ('a' names input 0), published on output 0.
class BoolExpressionProcessor : public DynamicPortsProcessor {
public:
    /// Entries of the value table: the most inputs an expression can name.
    static constexpr int32 kMaxValues = 8;

    /// Builds the ports from `layouts` (bool discrete parameters in and out); no expression yet. Throws
    /// std::bad_alloc.
    explicit BoolExpressionProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit BoolExpressionProcessor(const ProcessorConstructionRecord& record)
        : BoolExpressionProcessor(record.mLayouts) {}
    /// Destroys the tree.
    ~BoolExpressionProcessor() override;

    /// Replaces the ports by ports built from `layouts`, before any connection.
    void setPortLayouts(const ProcessorPortLayouts& layouts) override;

    /// Parses `text` into a new tree that replaces the old one, evaluates it on the current values and appends
    /// {time 0, result} to output 0. Identifiers may name only existing inputs (at most kMaxValues). Throws
    /// BoolExpressionException for a refused text, keeping the old tree; std::bad_alloc.
    void setExpression(const char* text);

    /// The callback while every input is connected and the ports are bool event ports; else the empty one.
    ProcessCallback getProcessCallback() override;
    /// Takes the input's buffer as cached at connect time, then as DynamicPortsProcessor.
    bool inputConnected(uint32 index) override;
    /// Forgets the input's buffer, then as DynamicPortsProcessor.
    void inputDisconnected(uint32 index) override;
    /// Refreshes: every input is connected now.
    void onReady() override;
    /// Refreshes: an input was disconnected.
    void onNotReady() override;

    /// The result last evaluated.
    bool result() const noexcept { return mResult != 0; }
    /// The current value of input `index` (< kMaxValues).
    bool value(int32 index) const noexcept { return mValues[index] != 0; }
    /// Asks for the line a block with no changed input reads of its own (reads none).
    void prefetchBlock() const noexcept { __builtin_prefetch(mValues); }
    /// Whether a block now would change nothing and read no input: the output carried over, every input watched and
    /// none changed since a block last read them. It stays so until one of the inputs' buffers changes.
    bool rests() const noexcept {
        return mOutputCarried != 0 && mInputsWatched && mInputsChanged.load(std::memory_order_relaxed) == 0;
    }

private:
    void process(ProcessContext& context);
    /// Looks up the event ports among the built ones.
    void findEventPorts();
    /// The number of inputs an identifier may name.
    int32 nameableInputs() const noexcept;
    /// Caches and watches input `index`'s buffer (null: none); notes whether every input is watched now.
    void holdInput(uint32 index, const EventBufferBase* buffer) noexcept;
    /// Publishes `result` at `time` when it differs from the last one.
    void publish(EventTime time, uint8 result);
    /// The events input `index` reads this block: the cached buffer, else through its port.
    const EventBufferBase& inputEvents(uint32 index) const noexcept {
        return mInputBuffers[index] != nullptr ? *mInputBuffers[index] : *mEventInputs[index]->buffer();
    }

    // What a block reads when no input changed (the flags, the values, the input count, the buffers of the output
    // and of up to four inputs) comes first, on a cache line of its own after the port lists; the ports are read
    // only for an input connected to a proxy, the tree and the watches only when an input changes.
    alignas(64) uint8 mValues[kMaxValues] = {};
    uint8 mResult = 0;
    /// 1 once the output's last event is carried over: until the next publication a block need not look at it (the
    /// processor is its output's only writer).
    uint8 mOutputCarried = 0;
    /// Raised by the inputs' buffers when their events change; down while every input is watched and held a
    /// steady value (none, or one carried over) when it was last read, so that a block need not read them again.
    std::atomic<uint8> mInputsChanged{1};
    /// True while every input's buffer is cached, and so watched.
    bool mInputsWatched = false;
    /// The number of built inports.
    uint32 mInputCount = 0;
    /// The buffer of output 0, or null: an outport keeps its buffer for its whole life.
    EventBufferBase* mOutputBuffer = nullptr;
    /// Each input's buffer as its port cached it at connect time (the port sees no other change); null for an
    /// input that reads through a proxy or is not connected.
    const EventBufferBase* mInputBuffers[kMaxValues] = {};
    /// Output 0 as an event port, or null.
    EventOutport* mEventOutput = nullptr;
    /// The inputs as event ports; null where a built port is none.
    EventInport* mEventInputs[kMaxValues] = {};
    /// A watch on each cached input buffer, raising mInputsChanged.
    EventBufferWatch mInputWatches[kMaxValues];
    std::unique_ptr<BoolExpression> mTree;
};

/// a & b.
class BoolAndProcessor : public BoolExpressionProcessor {
public:
    /// Builds the ports and sets "a&b"; throws as BoolExpressionProcessor::setExpression for fewer than two inputs.
    explicit BoolAndProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit BoolAndProcessor(const ProcessorConstructionRecord& record) : BoolAndProcessor(record.mLayouts) {}
};

/// a | b.
class BoolOrProcessor : public BoolExpressionProcessor {
public:
    /// Builds the ports and sets "a|b"; throws as BoolExpressionProcessor::setExpression for fewer than two inputs.
    explicit BoolOrProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit BoolOrProcessor(const ProcessorConstructionRecord& record) : BoolOrProcessor(record.mLayouts) {}
};

} // namespace engine
