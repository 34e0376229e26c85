/*
 * Runs both directions of the array exchange around one process routine. Downward, setArguments
 * swaps the new array in and sets mPending, and the next process call writes it out as an event.
 * Upward, process walks the connected input's events and forward copies each into a free block,
 * whose message reaches the component's receiveNodeMessage. A block's flag in mCopyInUse is set
 * here and cleared by the message's destructor, which is how blocks circulate without allocation.
 */
#include "engine/slave/model/atoms/DataArrayComponentNode.h"

#include "engine/core/port/PortCode.h"
#include "engine/slave/model/atoms/DataArrayComponent.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vnl::common_atoms {

// The pushed pointer refers to this record's own storage, so it describes the new array only until
// exchange swaps that storage away.
DataArrayArguments::DataArrayArguments(const std::vector<float>& values)
    : mCount(static_cast<int32>(values.size())) {
    mValues.allocate(static_cast<uint32>(values.size()));
    std::copy(values.begin(), values.end(), mValues.data());
    pushInt(mCount);
    pushPointer(mValues.data());
}

// Swapping moves ownership without copying or freeing: the node's previous array leaves in the
// record and is released when the record is destroyed.
void DataArrayArguments::exchange(engine::FloatArray& values, int32& count) noexcept {
    std::swap(mValues, values);
    std::swap(mCount, count);
}

namespace {

// Bounds the float count first, then converts to bytes: 0 becomes 1 float or 4 bytes, and 10000
// becomes 8191 floats or 32764 bytes.
int32 payloadBytesFor(int32 floats) noexcept {
    return std::clamp(floats, 1, DataArrayComponentNode::kMaxPayloadBytes / 4) * 4;
}

} // namespace

DataArrayComponentNode::DataArrayComponentNode(DataArrayComponent* component, int32 payloadFloats)
    : ComponentNode(component), mPayloadBytes(payloadBytesFor(payloadFloats)),
      mOutput(engine::makeGenericCode(0, payloadBytesFor(payloadFloats)), kOutputCapacity) {
    for (engine::FloatArray& copy : mCopies) {
        copy.allocate(static_cast<uint32>(mPayloadBytes / 4));
    }
}

engine::Outport* DataArrayComponentNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

bool DataArrayComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    // Anything but an event source reads as no input: its buffer is no event buffer.
    auto* input = dynamic_cast<engine::EventOutport*>(source);
    // Compared after the cast, so replacing no input with a source of another kind counts as no
    // change and skips the refresh.
    if (input == mInput) {
        return false;
    }
    mInput = input;
    refresh();
    return true;
}

void DataArrayComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kDataKey) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    auto* record = dynamic_cast<DataArrayArguments*>(arguments);
    if (record == nullptr) {
        return; // only the component's own record says who frees the array
    }
    record->exchange(mData, mCount);
    // One flag covers however many arrays arrive between two blocks, so only the latest is
    // emitted.
    mPending = true;
    refresh();
}

engine::ProcessCallback DataArrayComponentNode::getProcessCallback() {
    // Both values tested here change in connectInput and setArguments, and each calls refresh()
    // after changing them; a new way to change either needs the same call.
    if (mCount == 0 && mInput == nullptr) {
        return {};
    }
    return engine::ProcessCallback::bind<&DataArrayComponentNode::process>(this);
}

void DataArrayComponentNode::fillPayload(void* payload, const void* data, std::size_t bytes) const noexcept {
    const std::size_t size = static_cast<std::size_t>(mPayloadBytes);
    bytes = std::min(bytes, size);
    if (bytes > 0) {
        std::memcpy(payload, data, bytes);
    }
    // Clears the tail so that a short array does not leave old bytes in a reused slot or block: 3
    // floats in a 16-byte payload are followed by 4 zero bytes.
    std::memset(static_cast<char*>(payload) + bytes, 0, size - bytes);
}

bool DataArrayComponentNode::forward(const void* event, uint32 eventSize) noexcept {
    for (int32 i = 0; i < kCopyBlocks; ++i) {
        bool expected = false;
        // Claims the block in one atomic step. The acquire pairs with the release in the message's
        // destructor, so the model's reads of the block are finished before it is overwritten.
        if (!mCopyInUse[static_cast<std::size_t>(i)].compare_exchange_strong(expected, true,
                                                                              std::memory_order_acquire)) {
            continue;
        }
        float* copy = mCopies[static_cast<std::size_t>(i)].data();
        // The payload follows the 32-bit time; an input of smaller events gives what it has, zero-padded.
        const std::size_t available = eventSize > sizeof(engine::EventTime) ? eventSize - sizeof(engine::EventTime) : 0;
        fillPayload(copy, static_cast<const char*>(event) + sizeof(engine::EventTime), available);
        // The payload comes from the block pools; the message deletes it wherever it ends.
        postMessageToObject(kDataMessage,
                            new DataArrayMessage(copy, mPayloadBytes, &mCopyInUse[static_cast<std::size_t>(i)]));
        return true;
    }
    return false;
}

void DataArrayComponentNode::process(engine::ProcessContext&) {
    mOutput.keepLastEvent();
    if (mPending) {
        mPending = false;
        if (void* slot = mOutput.append()) {
            // Time 0 places the event at the start of the block; the payload begins directly after
            // it in the slot.
            const engine::EventTime time = 0;
            std::memcpy(slot, &time, sizeof(time));
            fillPayload(static_cast<char*>(slot) + sizeof(time), mData.data(),
                        static_cast<std::size_t>(mCount) * sizeof(float));
        }
    }
    if (mInput == nullptr) {
        return;
    }
    const engine::EventBufferBase* input = mInput->chainEndEventBuffer();
    if (input == nullptr) {
        return;
    }
    for (uint32 i = 0; i < input->count(); ++i) {
        // A failed copy costs just that event: the loop goes on, as a block may come free before
        // the next one is tried.
        if (!forward(input->slot(i), input->eventSize())) {
            ++mDroppedEvents;
        }
    }
}

} // namespace vnl::common_atoms
