/*
 * Hands changed parameter values from the audio thread to the main thread through a pending and a
 * ready batch. push() marks a parameter in the pending batch, publish() turns that batch into the
 * ready one and raises mReady, and drain() reports the ready batch and lowers the flag. While a
 * batch still waits, publish() does nothing and changes go on gathering. The pending state is
 * plain memory, so reset() must not run while the audio thread is pushing or publishing.
 */
#include "pluginhost/lib/vst3/ProcessorToEditorParamUpdateQueue.h"

#include <bit>

namespace engine {

namespace {
constexpr int32 kSlowLimit = 262143;
} // namespace

std::unique_ptr<ProcessorToEditorParamUpdateQueue> ProcessorToEditorParamUpdateQueue::create(int32 parameterCount) {
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> queue;
    if (parameterCount < 0 || parameterCount > kSlowLimit) {
        return queue;
    }
    if (parameterCount < 64) {
        queue = std::make_unique<SmallProcessorToEditorParamUpdateQueue>();
    } else if (parameterCount < 4096) {
        queue = std::make_unique<MediumProcessorToEditorParamUpdateQueue>();
    } else {
        queue = std::make_unique<SlowProcessorToEditorParamUpdateQueue>();
    }
    queue->reset(parameterCount);
    return queue;
}

void ProcessorToEditorParamUpdateQueue::ensure(std::unique_ptr<ProcessorToEditorParamUpdateQueue>& queue,
                                               int32 parameterCount) {
    const auto count = static_cast<std::uint64_t>(parameterCount < 0 ? 0 : parameterCount);
    // Small (capacity 64) is kept for counts 1 to 64 and Medium (4,096) for 64 to 4,096. A count
    // of 0 replaces any queue, because 64 / 64 = 1 exceeds it. Slow's capacity divided by 64 is
    // far beyond any int32, so Slow is replaced each time.
    if (queue && queue->capacity() >= count && queue->capacity() / 64 <= count) {
        queue->reset(parameterCount);
        return;
    }
    // The result may be null: create() refuses negative counts and those above the limit.
    queue = create(parameterCount);
}

// --- Small --------------------------------------------------------------------------------------------------------

void SmallProcessorToEditorParamUpdateQueue::reset(int32 parameterCount) {
    mParameterCount = parameterCount;
    // Old values stay in mValues, but with both masks empty nothing reports them.
    mPending = 0;
    mReadyMask = 0;
    mReady.store(0);
}

void SmallProcessorToEditorParamUpdateQueue::push(int32 parameterIndex, double value) noexcept {
    // The limit of 64 keeps the shift and the array index in range even if the parameter count is
    // larger.
    if (parameterIndex < 0 || parameterIndex >= mParameterCount || parameterIndex >= 64) {
        return;
    }
    mValues[parameterIndex].store(value, std::memory_order_relaxed);
    mPending |= std::uint64_t{1} << parameterIndex;
}

void SmallProcessorToEditorParamUpdateQueue::publish() noexcept {
    if (mReady.load(std::memory_order_acquire) != 0 || mPending == 0) {
        return;
    }
    mReadyMask = mPending;
    mPending = 0;
    // The release half makes mReadyMask visible to the main thread before it sees the 1. Raising
    // the flag earlier would let drain() read a mask still being written.
    mReady.exchange(1, std::memory_order_acq_rel);
}

void SmallProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback) {
    if (mReady.load(std::memory_order_acquire) == 0) {
        return;
    }
    // Each round drops the lowest set bit. Mask 1010 in binary reports index 1, then index 3.
    for (std::uint64_t mask = mReadyMask; mask != 0; mask &= mask - 1) {
        const int index = std::countr_zero(mask);
        // The value is rounded to float on its way to the callback's double parameter; Slow passes
        // the double unchanged.
        callback(context, index, static_cast<float>(mValues[index].load(std::memory_order_relaxed)));
    }
    // Lowered last, because from here on the audio thread may overwrite the mask.
    mReady.exchange(0, std::memory_order_acq_rel);
}

// --- Medium -------------------------------------------------------------------------------------------------------

void MediumProcessorToEditorParamUpdateQueue::reset(int32 parameterCount) {
    const auto count = static_cast<std::size_t>(parameterCount < 0 ? 0 : parameterCount);
    // Rounds up to whole words: 100 parameters need (100 + 63) / 64 = 2. The largest count, 4,096,
    // needs 64 words, as many as the summary has bits.
    const std::size_t words = (count + 63) / 64;
    mValues = std::make_unique<std::atomic<double>[]>(count);
    mPendingMasks.assign(words, 0);
    mReadyMasks.assign(words, 0);
    mPendingMasks.shrink_to_fit();
    mReadyMasks.shrink_to_fit();
    mPendingSummary = 0;
    mReadySummary = 0;
    mParameterCount = static_cast<int32>(count);
    mReady.store(0);
}

void MediumProcessorToEditorParamUpdateQueue::push(int32 parameterIndex, double value) noexcept {
    if (parameterIndex < 0 || parameterIndex >= mParameterCount) {
        return;
    }
    const auto index = static_cast<std::size_t>(parameterIndex);
    mValues[index].store(value, std::memory_order_relaxed);
    // Parameter 130 sets bit 2 of word 2, and the summary's bit 2 marks that word as touched.
    mPendingMasks[index / 64] |= std::uint64_t{1} << (index % 64);
    mPendingSummary |= std::uint64_t{1} << (index / 64);
}

void MediumProcessorToEditorParamUpdateQueue::publish() noexcept {
    if (mReady.load(std::memory_order_acquire) != 0 || mPendingSummary == 0) {
        return;
    }
    mReadySummary = mPendingSummary;
    mPendingSummary = 0;
    mPendingMasks.swap(mReadyMasks);
    for (std::uint64_t summary = mReadySummary; summary != 0; summary &= summary - 1) {
        mPendingMasks[static_cast<std::size_t>(std::countr_zero(summary))] = 0;
    }
    mReady.exchange(1, std::memory_order_acq_rel);
}

void MediumProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback) {
    if (mReady.load(std::memory_order_acquire) == 0) {
        return;
    }
    // The summary names the words to visit, so untouched words cost nothing. Word 2 with bit 2 set
    // gives index 2 * 64 + 2 = 130.
    for (std::uint64_t summary = mReadySummary; summary != 0; summary &= summary - 1) {
        const int word = std::countr_zero(summary);
        for (std::uint64_t mask = mReadyMasks[static_cast<std::size_t>(word)]; mask != 0; mask &= mask - 1) {
            const int index = word * 64 + std::countr_zero(mask);
            callback(context, index,
                     static_cast<float>(mValues[static_cast<std::size_t>(index)].load(std::memory_order_relaxed)));
        }
    }
    mReady.exchange(0, std::memory_order_acq_rel);
}

// --- Slow ---------------------------------------------------------------------------------------------------------

void SlowProcessorToEditorParamUpdateQueue::reset(int32 parameterCount) {
    const auto count = static_cast<std::size_t>(parameterCount < 0 ? 0 : parameterCount);
    mPendingEntries.clear();
    mReadyEntries.clear();
    // Both lists get the full room because publish() swaps them, and either one may be the next to
    // be filled.
    mPendingEntries.reserve(count);
    mReadyEntries.reserve(count);
    mPendingPosition.assign(count, -1);
    mParameterCount = static_cast<int32>(count);
    mReady.store(0);
}

void SlowProcessorToEditorParamUpdateQueue::push(int32 parameterIndex, double value) noexcept {
    if (parameterIndex < 0 || parameterIndex >= mParameterCount) {
        return;
    }
    // The stored place turns a repeated push into an overwrite without searching. The parameter
    // keeps the position of its first push in the batch.
    int32& position = mPendingPosition[static_cast<std::size_t>(parameterIndex)];
    if (position >= 0) {
        mPendingEntries[static_cast<std::size_t>(position)].value = value;
        return;
    }
    // Each parameter appears at most once, and reset() reserved room for all of them: no growth here.
    position = static_cast<int32>(mPendingEntries.size());
    mPendingEntries.push_back({parameterIndex, value});
}

void SlowProcessorToEditorParamUpdateQueue::publish() noexcept {
    if (mReady.load(std::memory_order_acquire) != 0 || mPendingEntries.empty()) {
        return;
    }
    mPendingEntries.swap(mReadyEntries);
    mPendingEntries.clear();
    // The positions referred to the list just handed over. Without the reset, the next push of
    // these parameters would write into entries that are no longer pending.
    for (const Entry& entry : mReadyEntries) {
        mPendingPosition[static_cast<std::size_t>(entry.index)] = -1;
    }
    mReady.exchange(1, std::memory_order_acq_rel);
}

void SlowProcessorToEditorParamUpdateQueue::drain(void* context, Callback callback) {
    if (mReady.load(std::memory_order_acquire) == 0) {
        return;
    }
    for (const Entry& entry : mReadyEntries) {
        callback(context, entry.index, entry.value);
    }
    mReady.exchange(0, std::memory_order_acq_rel);
}

} // namespace engine
