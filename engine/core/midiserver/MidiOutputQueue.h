#pragma once

// Aims: every output device is wrapped in a queue with a thread of its own ("MIDI Output Queue"). The audio thread
// stamps output with the monotonic-clock time it is due; the sender thread hands each message to the queue, which keeps
// its messages ordered by (time, arrival) and gives each to the device when its time has come, sleeping on its
// semaphore with a deadline in between. Messages stamped 0 go out at once, in the order given.
//
// Notes:
// - A message is due when its time is at most the last clock reading plus 100 µs; the clock is read again only
//   when the first pending message is not yet due by the previous reading.
// - Nodes are recycled through a free list filled at construction, so the sender thread allocates only when more
//   than kSpareNodes messages are in flight; at most kSpareNodes spare nodes are kept.
// - Stopping (close, reopen, destruction) sends everything still pending at once, in order, then closes.

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "engine/core/midiserver/MidiDevices.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <memory>

namespace engine::MidiSystem {

/// An output queue over one device output.
class MidiOutputQueue : public MidiOutput {
public:
    /// Spare nodes made at construction and kept at most.
    static constexpr int32 kSpareNodes = 65535;
    /// Tolerance of the due check.
    static constexpr int64 kToleranceNanos = 100000;

    /// Takes `output` over; stopped until it is opened.
    explicit MidiOutputQueue(std::unique_ptr<MidiOutput> output);
    /// Closes (which sends what is pending), then frees every node.
    ~MidiOutputQueue() override;

    bool isOpen() const override { return mOutput->isOpen(); }
    bool needsNoQueue() const override { return true; }
    bool isQuiet() const override { return true; }
    /// Restarts the thread around the wrapped output's open; "Could not open target device" when it stays closed.
    void openDevice(ConnectedMidiPortInfo& port) override;
    /// Stops the thread (sending what is pending), then closes the wrapped output.
    void closeDevice() override;
    void markClosed() override {}
    void sendShort(int32 message, int64 timeNanos) override;
    void sendLong(uint8* payload, int32 length, int64 timeNanos) override;

    /// Messages queued and not yet sent.
    int64 pendingCount() const { return mPendingCount.load(); }
    /// Nodes that exist.
    int64 nodeCount() const { return mNodeCount.load(); }
    /// The wrapped output.
    MidiOutput& output() const { return *mOutput; }

private:
    struct Node {
        Node* mPrevious = nullptr;
        Node* mNext = nullptr;
        int64 mTime = 0;
        int64 mSequence = 0;
        int32 mMessage = 0;
        int32 mLength = 0;
        uint8* mPayload = nullptr;
    };

    void start();
    void stop();
    void dispatchLoop();
    void queue(int32 message, uint8* payload, int32 length, int64 timeNanos);
    /// Inserts `node` after every node with a smaller time, or an equal time and a smaller sequence.
    void insert(Node* node);
    /// Sends (when open) and unlinks the first node, and recycles it.
    void sendFirst();
    /// Takes one node out of mIncoming into the list; false when none was there.
    bool takeIncoming();

    std::unique_ptr<MidiOutput> mOutput;
    base::core::SmartPtr<base::core::Thread> mThread;
    base::core::Semaphore mWake;
    std::atomic<bool> mQuit{false};
    moodycamel::ConcurrentQueue<Node*> mFreeNodes;
    moodycamel::ConcurrentQueue<Node*> mIncoming;
    std::atomic<int64> mNodeCount{0};
    std::atomic<int64> mPendingCount{0};
    std::atomic<int64> mImmediateCounter{0};
    std::atomic<int64> mSequenceCounter{0};
    /// The pending list; the queue thread's own.
    Node* mFirst = nullptr;
    Node* mLast = nullptr;
};

} // namespace engine::MidiSystem
