#pragma once

// Aims: the hand-over between the MIDI system's threads. The audio thread, the service reader and the device
// callbacks queue MidiQueueItems for the "Midi Sender Thread" (device commands) and for the "MIDI Client" thread
// (messages to the application); three process-wide semaphores wake those threads and report the client's end.
//
// Notes:
// - Items and their payloads come from the small-block pools, so queuing from the audio thread takes no heap item
//   (the pools fall back to the heap only when they are exhausted).
// - The queues are lock-free, many producers and one consumer: producers push onto an intrusive stack with a
//   compare-and-swap; the consumer takes the whole stack at once and reverses it, so it sees every producer's
//   items in the order they were queued. Nothing allocates.
// - Whoever takes an item frees it (freeMidiQueueItem), payload included.

#include "base/core/Semaphore.h"
#include "base/core/Types.h"

#include <atomic>

namespace engine::MidiSystem {

using base::core::int32;
using base::core::int64;
using base::core::uint8;

/// Device-command kinds (the sender thread's queue).
enum MidiDeviceCommand : int32 {
    kSendSysex = 0,
    kSendShortMessage = 1,
    kOpenOutput = 2,
    kCloseOutput = 3,
    kOpenInput = 4,
    kCloseInput = 5,
};

/// Client-message kinds (the "MIDI Client" thread's queue).
enum MidiClientMessage : int32 {
    kInputSysex = 0,
    kInputShortMessage = 1,
    kExpressionResult = 7,
};

/// One queued command or message.
struct MidiQueueItem {
    MidiQueueItem* mNext = nullptr; ///< the queue's link
    int32 mKind = 0;                ///< a MidiDeviceCommand or MidiClientMessage
    int32 mDeviceIndex = 0;         ///< input or output index
    int32 mValue = 0;               ///< a short message, or an expression result
    int32 mLength = 0;              ///< payload bytes
    uint8* mPayload = nullptr;      ///< length + 1 bytes from the pools, the last one 0; null without payload
    int64 mTime = 0;                ///< monotonic-clock nanoseconds; 0 means at once
};

/// A new item from the pools; with `length` > 0, a payload copied from `data` (length + 1 bytes, zero-terminated).
MidiQueueItem* allocateMidiQueueItem(int32 kind, int32 index, int32 value, const uint8* data, int32 length,
                                     int64 time) noexcept;
/// Frees the item's payload (when still attached) and the item; null is ignored.
void freeMidiQueueItem(MidiQueueItem* item) noexcept;
/// Pool memory for a payload of `length` bytes plus its terminating zero.
uint8* allocateMidiPayload(int32 length) noexcept;
/// Gives back a payload of `length` bytes; null is ignored.
void freeMidiPayload(uint8* payload, int32 length) noexcept;

/// A lock-free queue of items, many producers and one consumer.
class MidiItemQueue {
public:
    MidiItemQueue() = default;
    MidiItemQueue(const MidiItemQueue&) = delete;
    MidiItemQueue& operator=(const MidiItemQueue&) = delete;
    /// Frees every item still queued.
    ~MidiItemQueue();

    /// Queues `item` (the queue owns it from now on).
    void push(MidiQueueItem* item) noexcept;
    /// Takes every queued item, oldest first, as a list linked through mNext (null when empty); consumer only.
    MidiQueueItem* takeAll() noexcept;

private:
    std::atomic<MidiQueueItem*> mHead{nullptr};
};

/// The device-command queue, consumed by the "Midi Sender Thread".
MidiItemQueue& deviceCommands();
/// The client-message queue, consumed by the "MIDI Client" thread.
MidiItemQueue& clientMessages();

/// Released once per internal block and at shutdown; the sender thread waits on it.
base::core::Semaphore& senderWake();
/// Released once per internal block and at shutdown; the client's writer waits on it.
base::core::Semaphore& writerWake();
/// Released when the "MIDI Client" thread's run ends.
base::core::Semaphore& clientFinished();

} // namespace engine::MidiSystem
