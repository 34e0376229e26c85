#pragma once

// The graph node of a data-array component: carries an array of 32-bit values between the model and the graph in
// both directions. It emits the model's array as one event on its output, and hands every event that reaches its
// input back to the component, which stores it and sends it down again.
//
// Notes
// - An event carries the array as its payload: the component's "data_size" floats at the node's creation, limited
//   to the largest payload an event code can name (8,191 floats). A shorter array is padded with zeros, a longer
//   one cut to the payload.
// - Nothing is allocated or freed on the audio thread: a new array arrives in a DataArrayArguments record and the
//   old one leaves in it; an input event is copied into one of kCopyBlocks blocks made with the node, which its
//   message hands back when the model is done with it. An event that finds no free block is dropped and counted.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeMessage.h"
#include "engine/core/port/Outport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/ComponentNode.h"

#include <array>
#include <atomic>
#include <vector>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

class DataArrayComponent;

/// The record of key 0: a new array (entry 0 its float count, entry 1 its data), taken over by the node, which
/// leaves its old array here to be freed with the record.
class DataArrayArguments final : public engine::Arguments {
public:
    /// A record carrying a 32-byte aligned copy of `values`. Throws std::bad_alloc.
    explicit DataArrayArguments(const std::vector<float>& values);
    /// The array carried (the old one once a node took the new).
    engine::FloatArray& values() noexcept { return mValues; }
    /// The float count carried.
    int32 count() const noexcept { return mCount; }
    /// Audio thread: `values` (of `count` floats) are swapped in for the record's.
    void exchange(engine::FloatArray& values, int32& count) noexcept;

private:
    engine::FloatArray mValues;
    int32 mCount;
};

/// The payload of message 0: one input event's array, in a copy block of the node; the block is free again when
/// the payload is deleted (on whichever thread).
class DataArrayMessage final : public engine::NodeMessagePayload {
public:
    /// A message over `values` (`bytes` bytes) whose block is free again once `inUse` is cleared.
    DataArrayMessage(const float* values, int32 bytes, std::atomic<bool>* inUse) noexcept
        : mValues(values), mBytes(bytes), mInUse(inUse) {}
    /// Frees the block.
    ~DataArrayMessage() override { mInUse->store(false, std::memory_order_release); }
    /// The array's bytes.
    int32 bytes() const noexcept { return mBytes; }
    /// The array.
    const float* values() const noexcept { return mValues; }

private:
    const float* mValues;
    int32 mBytes;
    std::atomic<bool>* mInUse;
};

/// The node of a DataArrayComponent (see the top of this header).
class alignas(64) DataArrayComponentNode : public vnl::core::ComponentNode {
public:
    /// Copy blocks of input events in flight to the model at once.
    static constexpr int32 kCopyBlocks = 8;
    /// Events the output holds per block.
    static constexpr uint32 kOutputCapacity = 32;
    /// The largest payload in bytes an event code names (a multiple of 4).
    static constexpr int32 kMaxPayloadBytes = 0x7FFC;
    /// The argument key of a new array.
    static constexpr int32 kDataKey = 0;
    /// The message id of an input event.
    static constexpr int32 kDataMessage = 0;

    /// A node for `component` whose events carry `payloadFloats` floats (limited to 1..kMaxPayloadBytes / 4).
    /// Throws std::bad_alloc.
    DataArrayComponentNode(DataArrayComponent* component, int32 payloadFloats);

    /// The output for index 0, else null.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0 is the event source (null, or an outport of no events, disconnects); other indexes are ignored. True
    /// when it changed.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Key 0 takes a DataArrayArguments array and emits it in the next block; other keys go to the base.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The routine while the node holds an array or has an input.
    engine::ProcessCallback getProcessCallback() override;

    /// The bytes each event carries.
    int32 payloadBytes() const noexcept { return mPayloadBytes; }
    /// Input events dropped because every copy block was still with the model.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    void process(engine::ProcessContext& context);
    /// Writes min(bytes, payload) bytes of `data` into the event payload at `payload`, zero-padded.
    void fillPayload(void* payload, const void* data, std::size_t bytes) const noexcept;
    /// Copies `event`'s payload into a free block and posts it to the component; false when no block was free.
    bool forward(const void* event, uint32 eventSize) noexcept;

    engine::FloatArray mData;
    /// Floats in mData.
    int32 mCount = 0;
    bool mPending = false;
    int32 mPayloadBytes;
    engine::EventOutport* mInput = nullptr;
    engine::DiscreteParameterOutport mOutput;
    std::array<engine::FloatArray, kCopyBlocks> mCopies;
    std::array<std::atomic<bool>, kCopyBlocks> mCopyInUse{};
    uint64 mDroppedEvents = 0;
};

} // namespace vnl::common_atoms
