#pragma once

// The latest value of each parameter that changed on the audio thread, handed in batches to the main thread,
// where the edit controller is told.
//
// Aims
// - One producer (audio thread: push, publish) and one consumer (main thread: drain). The ready flag, changed by
//   atomic exchange, is the only synchronisation: publish writes the ready batch only while it is 0, drain reads it
//   only while it is 1. A parameter pushed several times before a publish is reported once, with its last value.
// - Three shapes by parameter count: Small (below 64: one bit mask), Medium (below 4,096: mask words with a summary
//   word), Slow (up to 262,143: a list in push order). No shape allocates after reset(); Slow sizes its lists for
//   every parameter there, so push never grows them on the audio thread.
// Notes
// - Indexes outside 0 .. count-1 are ignored by push.
// - Small and Medium keep one value per parameter for both batches, so a drain may report a value pushed after
//   the publish (the values are atomics for that); Slow hands over the values of the publish.

#include "base/core/Types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

using base::core::int32;

class ProcessorToEditorParamUpdateQueue {
public:
    using Callback = void (*)(void* context, int32 parameterIndex, double value);

    virtual ~ProcessorToEditorParamUpdateQueue() = default;
    /// The largest parameter count the shape is for.
    virtual std::uint64_t capacity() const = 0;
    /// Main thread: sizes the queue for `parameterCount` and forgets every batch; throws std::bad_alloc.
    virtual void reset(int32 parameterCount) = 0;
    /// Audio thread: records the latest value of a parameter in the pending batch.
    virtual void push(int32 parameterIndex, double value) noexcept = 0;
    /// Audio thread: makes the pending batch the ready one unless one still waits.
    virtual void publish() noexcept = 0;
    /// Main thread: the callback once per ready parameter, then the ready flag is cleared.
    virtual void drain(void* context, Callback callback) = 0;

    /// Whether a published batch waits.
    bool isReady() const noexcept { return mReady.load(std::memory_order_acquire) != 0; }
    int32 parameterCount() const noexcept { return mParameterCount; }

    /// The shape for `parameterCount`: Small below 64, Medium below 4,096, Slow up to 262,143, else null.
    static std::unique_ptr<ProcessorToEditorParamUpdateQueue> create(int32 parameterCount);
    /// Keeps `queue` when its shape suits `parameterCount` (capacity at least the count, capacity ÷ 64 at most
    /// the count) and resets it; otherwise replaces it with create().
    static void ensure(std::unique_ptr<ProcessorToEditorParamUpdateQueue>& queue, int32 parameterCount);

protected:
    std::atomic<int32> mReady{0};
    int32 mParameterCount = 0;
};

class SmallProcessorToEditorParamUpdateQueue : public ProcessorToEditorParamUpdateQueue {
public:
    std::uint64_t capacity() const override { return 64; }
    void reset(int32 parameterCount) override;
    void push(int32 parameterIndex, double value) noexcept override;
    void publish() noexcept override;
    void drain(void* context, Callback callback) override;

private:
    std::atomic<double> mValues[64] = {};
    std::uint64_t mPending = 0;
    std::uint64_t mReadyMask = 0;
};

class MediumProcessorToEditorParamUpdateQueue : public ProcessorToEditorParamUpdateQueue {
public:
    std::uint64_t capacity() const override { return 4096; }
    void reset(int32 parameterCount) override;
    void push(int32 parameterIndex, double value) noexcept override;
    void publish() noexcept override;
    void drain(void* context, Callback callback) override;

private:
    std::unique_ptr<std::atomic<double>[]> mValues;
    std::vector<std::uint64_t> mPendingMasks;
    std::vector<std::uint64_t> mReadyMasks;
    std::uint64_t mPendingSummary = 0;
    std::uint64_t mReadySummary = 0;
};

class SlowProcessorToEditorParamUpdateQueue : public ProcessorToEditorParamUpdateQueue {
public:
    std::uint64_t capacity() const override { return UINT64_MAX; }
    void reset(int32 parameterCount) override;
    void push(int32 parameterIndex, double value) noexcept override;
    void publish() noexcept override;
    void drain(void* context, Callback callback) override;

private:
    struct Entry {
        int32 index;
        double value;
    };
    std::vector<Entry> mPendingEntries;
    std::vector<Entry> mReadyEntries;
    std::vector<int32> mPendingPosition; ///< per parameter: its place in mPendingEntries, or -1
};

} // namespace engine
