/*
 * Points one instance's channels, event lists, parameter changes and transport into a block of
 * memory that has the slot layout. The constructor fixes channel counts and capacities from the IO
 * state; pointAt then sets the pointers, first for the optional private block and later whenever a
 * different slot is bound. The add functions hand out records in place and raise the count stored
 * in the same block, so no copy is needed to pass them on. Until a block is set its pointers are
 * null, and the functions that use them return null or zero or pass over them.
 */
#include "pluginhost/lib/PluginAudioContext.h"

#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace engine {

namespace {

// The offset counts bytes, not records, and Record must be the type that slot_layout keeps at that
// place.
template <class Record> Record* recordAt(base::core::uint8* block, std::size_t offset) {
    return reinterpret_cast<Record*>(block + offset);
}

/// The next record of `records` with `capacity` places, counting it in `count`; null at capacity.
template <class Record> Record* nextRecord(Record* records, int32* count, int32 capacity) {
    if (records == nullptr || count == nullptr) {
        return nullptr;
    }
    // The count lives in a block that another process may write, so it is clamped before it
    // becomes an index. With a capacity of 256, a stored 300 gives null, and a stored -5 hands out
    // record 0 and stores 1.
    const int32 used = std::clamp(*count, 0, capacity);
    if (used >= capacity) {
        return nullptr;
    }
    *count = used + 1;
    return &records[used];
}

} // namespace

// A block size of 441 gives a frame capacity of (441 + 3) / 4 * 4 = 444, and 1,022 gives 1,024.
// mBlockSize is declared before mFrameCapacity, so the capacity is worked out from the clamped
// size.
PluginAudioContext::PluginAudioContext(const PluginIOState& state, int32 blockSize, bool privateBlock)
    : mBlockSize(std::clamp(blockSize, 1, PluginNativeAudioContext::kMaxFrames)),
      mFrameCapacity(std::min((mBlockSize + 3) / 4 * 4, PluginNativeAudioContext::kMaxFrames)),
      mOutputEventCapacity(state.mHasNoteOutput ? PluginNativeAudioContext::kMaxEvents : 0) {
    mContext.mInputChannelCount =
        std::min(PluginIOState::channelCount(state.mInputs), PluginNativeAudioContext::kMaxChannels);
    mContext.mOutputChannelCount =
        std::min(PluginIOState::channelCount(state.mOutputs), PluginNativeAudioContext::kMaxChannels);
    // Past the slot's channels: buffers of the context's own, pointed at once and never moved by a binding.
    const int32 ownInputs = std::max(mContext.mInputChannelCount - slot_layout::kChannels, 0);
    const int32 ownOutputs = std::max(mContext.mOutputChannelCount - slot_layout::kChannels, 0);
    // Sized once, because the channel pointers taken below would dangle if the vector reallocated
    // later.
    mOwnChannels.assign(static_cast<std::size_t>(ownInputs + ownOutputs) * static_cast<std::size_t>(mFrameCapacity),
                        0.0f);
    // Inputs come first: with 130 inputs and 129 outputs, buffers 0 and 1 become inputs 128 and
    // 129, and buffer 2 becomes output 128 + 2 - 2 = 128.
    for (int32 c = 0; c < ownInputs + ownOutputs; ++c) {
        float* buffer = mOwnChannels.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(mFrameCapacity);
        if (c < ownInputs) {
            mContext.mInputs[slot_layout::kChannels + c] = buffer;
        } else {
            mContext.mOutputs[slot_layout::kChannels + c - ownInputs] = buffer;
        }
    }
    if (privateBlock) {
        // calloc leaves the pages untouched until they are used: most of a block is room for events and changes.
        mPrivateBlock.reset(static_cast<base::core::uint8*>(std::calloc(1, kPluginAudioSlotBytes)));
        if (!mPrivateBlock) {
            throw std::bad_alloc();
        }
        pointAt(mPrivateBlock.get());
    }
}

// Sets pointers only and writes nothing to the block, so the counts and samples already in it show
// through unchanged.
void PluginAudioContext::pointAt(base::core::uint8* block) noexcept {
    for (int32 c = 0; c < std::min(mContext.mInputChannelCount, slot_layout::kChannels); ++c) {
        mContext.mInputs[c] = recordAt<float>(block, slot_layout::kInputChannels + c * slot_layout::kChannelBytes);
    }
    for (int32 c = 0; c < std::min(mContext.mOutputChannelCount, slot_layout::kChannels); ++c) {
        mContext.mOutputs[c] = recordAt<float>(block, slot_layout::kOutputChannels + c * slot_layout::kChannelBytes);
    }
    mContext.mInputEvents = recordAt<PluginAudioEvent>(block, slot_layout::kInputEvents);
    // Without an event output both pointers stay null, which makes addOutputEvent return null and
    // outputEventCount return 0.
    if (mOutputEventCapacity > 0) {
        mContext.mOutputEvents = recordAt<PluginAudioEvent>(block, slot_layout::kOutputEvents);
        mContext.mOutputEventCount = recordAt<int32>(block, slot_layout::kOutputEventCount);
    }
    mContext.mParameterChanges = recordAt<PluginParameterChange>(block, slot_layout::kParameterChanges);
    mContext.mInputEventCount = recordAt<int32>(block, slot_layout::kInputEventCount);
    mContext.mParameterChangeCount = recordAt<int32>(block, slot_layout::kParameterChangeCount);
    mContext.mTransport = recordAt<PluginTransportBlock>(block, slot_layout::kTransport);
}

bool PluginAudioContext::bindToSlot(int32 slot) {
    base::core::uint8* block = pluginAudioSlots().slot(slot);
    if (block == nullptr) {
        // mLastSlot keeps its value here, since the pointers have not moved from that slot.
        mCurrentSlot = -1;
        return false;
    }
    mCurrentSlot = slot;
    if (slot != mLastSlot) {
        mLastSlot = slot;
        pointAt(block);
    }
    return true;
}

// Because mLastSlot is kept, binding the same slot again skips pointAt.
void PluginAudioContext::unbind() {
    mCurrentSlot = -1;
}

PluginAudioEvent* PluginAudioContext::addInputEvent() noexcept {
    return nextRecord(mContext.mInputEvents, mContext.mInputEventCount, PluginNativeAudioContext::kMaxEvents);
}

PluginAudioEvent* PluginAudioContext::addOutputEvent() noexcept {
    return nextRecord(mContext.mOutputEvents, mContext.mOutputEventCount, mOutputEventCapacity);
}

PluginParameterChange* PluginAudioContext::addParameterChange() noexcept {
    return nextRecord(mContext.mParameterChanges, mContext.mParameterChangeCount,
                      PluginNativeAudioContext::kMaxParameterChanges);
}

PluginParameterChange* PluginAudioContext::lastParameterChange() noexcept {
    if (mContext.mParameterChanges == nullptr || mContext.mParameterChangeCount == nullptr) {
        return nullptr;
    }
    const int32 count = std::clamp(*mContext.mParameterChangeCount, 0, PluginNativeAudioContext::kMaxParameterChanges);
    // The count is one past the last index: a count of 3 gives record 2.
    return count == 0 ? nullptr : &mContext.mParameterChanges[count - 1];
}

void PluginAudioContext::clearInputEvents() noexcept {
    if (mContext.mInputEventCount != nullptr) {
        *mContext.mInputEventCount = 0;
    }
}

int32 PluginAudioContext::outputEventCount() const noexcept {
    return mContext.mOutputEventCount == nullptr
               ? 0
               : std::clamp(*mContext.mOutputEventCount, 0, mOutputEventCapacity);
}

void PluginAudioContext::clearOutputChannels() noexcept {
    for (int32 c = 0; c < mContext.mOutputChannelCount; ++c) {
        if (mContext.mOutputs[c] != nullptr) {
            // Covers the capacity, not just the block size, so the frames added by rounding are
            // zero too: 444 samples for a block of 441.
            std::memset(mContext.mOutputs[c], 0, sizeof(float) * static_cast<std::size_t>(mFrameCapacity));
        }
    }
}

} // namespace engine
