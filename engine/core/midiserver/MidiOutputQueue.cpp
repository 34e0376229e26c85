/*
 * Delays output messages until they are due and then passes them to the wrapped device from a
 * dedicated thread. Callers fill a recycled node, put it on a concurrent queue and release the
 * semaphore; the thread moves nodes into its own sorted list and sends from the front. Since that
 * list belongs to the thread alone, it needs no lock. The thread must be stopped before the
 * wrapped output is opened, closed or destroyed.
 */
#include "engine/core/midiserver/MidiOutputQueue.h"

#include "base/core/Clock.h"
#include "engine/core/midiserver/MidiQueues.h"

namespace engine::MidiSystem {

namespace {

int64 clockNanos() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

/// The wall-clock deadline the semaphore waits for at monotonic time `due`: a monotonic time taken as a wall
/// deadline lies long past, so the wait would return at once and the thread would spin until the message is due.
uint64 wallDeadline(int64 due) {
    // A message 5 ms ahead gives the wall time plus 5 ms; one already overdue gives the current
    // wall time.
    const int64 ahead = due - clockNanos();
    return base::core::getTimeNanos(true) + static_cast<uint64>(ahead > 0 ? ahead : 0);
}

} // namespace

// The base class is initialised before the members, so the API and port name are read from
// `output` before it is moved from.
MidiOutputQueue::MidiOutputQueue(std::unique_ptr<MidiOutput> output)
    : MidiOutput(output->getApi(), output->getPortName()), mOutput(std::move(output)), mFreeNodes(kSpareNodes + 1),
      mIncoming(kSpareNodes + 1) {
    for (int32 i = 0; i < kSpareNodes; ++i)
        mFreeNodes.enqueue(new Node());
    mNodeCount.store(kSpareNodes);
    if (mOutput->isOpen())
        start();
}

MidiOutputQueue::~MidiOutputQueue() {
    close();
    // Does nothing if closing has already ended the thread. Afterwards no other thread takes
    // nodes, so both queues can be emptied here.
    stop();
    Node* node = nullptr;
    // Nodes queued while no thread was running were never sent, so their payloads are still owned
    // here and must be freed.
    while (mIncoming.try_dequeue(node)) {
        freeMidiPayload(node->mPayload, node->mLength);
        delete node;
    }
    while (mFreeNodes.try_dequeue(node))
        delete node;
}

void MidiOutputQueue::openDevice(ConnectedMidiPortInfo&) {
    stop();
    mOutput->open();
    if (mOutput->isOpen())
        start();
    else
        getApi().recordError(getPortName(), false, "Could not open target device");
}

void MidiOutputQueue::closeDevice() {
    // Stopping first lets the thread send what is pending while the device is still open; the
    // other way round, sendFirst would discard it.
    stop();
    mOutput->close();
}

void MidiOutputQueue::sendShort(int32 message, int64 timeNanos) {
    queue(message, nullptr, 0, timeNanos);
}

void MidiOutputQueue::sendLong(uint8* payload, int32 length, int64 timeNanos) {
    queue(0, payload, length, timeNanos);
}

// Takes over `payload`, which is later handed to the device or freed.
void MidiOutputQueue::queue(int32 message, uint8* payload, int32 length, int64 timeNanos) {
    // Immediate messages get the stamps 1, 2, 3 and so on. Such tiny times count as long past,
    // sort ahead of ordinary clock times and keep the order of the calls.
    if (timeNanos == 0)
        timeNanos = ++mImmediateCounter;
    Node* node = nullptr;
    if (!mFreeNodes.try_dequeue(node)) {
        node = new Node();
        ++mNodeCount;
    }
    *node = Node{nullptr, nullptr, timeNanos, mSequenceCounter++, message, length, payload};
    // Counted before the node becomes visible to the thread, which could otherwise send it and
    // lower the count first.
    ++mPendingCount;
    mIncoming.enqueue(node);
    mWake.release(1);
}

void MidiOutputQueue::start() {
    // An earlier stop leaves the flag set, and a new thread would then leave its loop at once.
    mQuit.store(false);
    mThread = new base::core::LambdaThread([this] { dispatchLoop(); }, "MIDI Output Queue", 0);
    mThread->start();
}

void MidiOutputQueue::stop() {
    if (mThread == nullptr)
        return;
    // The flag is set before the wake, so a thread blocked on the semaphore finds it set when it
    // resumes.
    mQuit.store(true);
    mWake.release(1);
    mThread->join();
    mThread = nullptr;
}

void MidiOutputQueue::insert(Node* node) {
    // Searches from the tail, so messages arriving in time order are placed without a walk. With
    // times 10, 20, 30 queued, a new 20 goes behind the old 20 because its sequence is higher.
    Node* after = mLast;
    while (after != nullptr && (after->mTime > node->mTime ||
                                (after->mTime == node->mTime && after->mSequence > node->mSequence)))
        after = after->mPrevious;
    node->mPrevious = after;
    // Without a predecessor the node becomes the first, and without a successor the last; the two
    // assignments below update either the neighbour or the list end.
    node->mNext = after != nullptr ? after->mNext : mFirst;
    (node->mNext != nullptr ? node->mNext->mPrevious : mLast) = node;
    (after != nullptr ? after->mNext : mFirst) = node;
}

bool MidiOutputQueue::takeIncoming() {
    Node* node = nullptr;
    if (!mIncoming.try_dequeue(node))
        return false;
    insert(node);
    return true;
}

void MidiOutputQueue::sendFirst() {
    Node* node = mFirst;
    mFirst = node->mNext;
    (mFirst != nullptr ? mFirst->mPrevious : mLast) = nullptr;
    if (mOutput->isOpen()) {
        // The exchange clears the node's pointer as the device takes the payload, so the free
        // below only affects a payload that was not sent.
        if (node->mPayload != nullptr)
            mOutput->sendLong(std::exchange(node->mPayload, nullptr), node->mLength, node->mTime);
        else
            mOutput->sendShort(node->mMessage, node->mTime);
    }
    freeMidiPayload(node->mPayload, node->mLength);
    --mPendingCount;
    // Nodes made during a burst are deleted until the total is back at kSpareNodes; the rest are
    // recycled.
    if (mNodeCount.load() > kSpareNodes) {
        delete node;
        --mNodeCount;
    } else {
        mFreeNodes.enqueue(node);
    }
}

void MidiOutputQueue::dispatchLoop() {
    int64 now = clockNanos();
    int64 due = 0;
    while (!mQuit.load()) {
        // A `due` of 0 means nothing is pending, so the wait has no deadline. A false result means
        // the deadline passed with no new node.
        const bool woken = due == 0 ? (mWake.acquire(), true) : mWake.acquireUntil(wallDeadline(due));
        if (woken) {
            // One wake brings in one node; it may still be on its way from the sender thread.
            while (!takeIncoming() && !mQuit.load())
                base::core::Thread::sleep(0);
            if (mQuit.load())
                break;
        }
        due = 0;
        while (mFirst != nullptr) {
            if (mFirst->mTime > now) {
                // The tolerance is added to the stored reading, so a message due 50 µs from now
                // goes out right away rather than after another sleep.
                now = clockNanos() + kToleranceNanos;
                if (mFirst->mTime > now) {
                    due = mFirst->mTime;
                    break;
                }
            }
            sendFirst();
        }
    }
    // After quitting, remaining nodes are first sorted into the list, then sent without regard to
    // their times.
    while (takeIncoming()) {
    }
    while (mFirst != nullptr)
        sendFirst();
}

} // namespace engine::MidiSystem
