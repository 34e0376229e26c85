/*
 * Drives a NodeManager through the traffic between a model thread and an audio thread: change sets
 * are queued and committed on one side, applied to the nodes on the other, and come back with
 * messages and finished nodes when processReturns runs. Test objects and nodes log what happens to
 * them in a World and count broken rules there. A deletion passes through fixed stations: remove
 * and release in a batch, detach when it is applied, final delete on the way back. Many tests play
 * both threads in turn, which fixes the interleaving; the last two run them side by side.
 */
#include "engine/core/core/NodeManager.h"

#include "base/core/Assert.h"
#include "base/core/BlockPool.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeOperation.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// Counts the mutex locks of threads that ask for it; every other call passes straight through to the C library.
// Sanitizer builds intercept pthread_mutex_lock themselves, so there the count is not observed.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NODE_MANAGER_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NODE_MANAGER_TEST_SANITIZED 1
#endif

namespace {
// Kept per thread, so that only a marked thread is counted while the others lock freely.
thread_local bool tCountLocks = false;
std::atomic<int> gCountedLocks{0};
} // namespace

#ifdef NODE_MANAGER_TEST_SANITIZED
// With sanitizers the count stays 0, so the checks for zero locks pass there without proving
// anything; only the test of the counter itself is skipped.
constexpr bool kObservesLocks = false;
#else
constexpr bool kObservesLocks = true;

// The C library's own entry point, under its versioned alias (resolving it needs no lookup that could lock).
extern "C" int libcPthreadMutexLock(pthread_mutex_t* mutex);
__asm__(".symver libcPthreadMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");

// Defining the function in the test program puts it before the C library's, so locks taken through
// std::mutex arrive here as well. It forwards through the alias, as a call by its own name would
// recurse. Relaxed counting is enough, because the tests read the total on the counting thread or
// after joining it.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (tCountLocks) {
        gCountedLocks.fetch_add(1, std::memory_order_relaxed);
    }
    return libcPthreadMutexLock(mutex);
}
#endif

namespace engine {
namespace {

/// Marks the calling thread as the audio thread: real-time (heap use ends the process) and lock-counted.
class AudioThreadScope {
public:
    // The member is built before this body runs and destroyed after the destructor's, so counting
    // is on only while the thread is already real-time. The flag is a plain bool: the end of an
    // inner scope would stop the count for an outer one.
    AudioThreadScope() { tCountLocks = true; }
    ~AudioThreadScope() { tCountLocks = false; }

private:
    base::core::RealtimeScope mRealtime;
};

/// What a node saw, in the order the applying thread saw it.
struct Event {
    // What mValue and mChild hold depends on the kind: the list number and the child's id for adds
    // and removes, the argument value and its key for kSetArguments. So {1, kSetArguments, 10, 7,
    // 0} is node 1 receiving 10 under key 7.
    int mNode = -1;
    int mKind = -1;
    int mValue = 0;
    int mChild = -1;
    int64 mPosition = 0;

    friend bool operator==(const Event&, const Event&) = default;
};

/// The shared record of one test: events (preallocated, so recording never allocates) and counters.
struct World {
    static constexpr int kMaxEvents = 1 << 17;

    // The counter hands each call its own slot, so recording takes no lock. Past kMaxEvents an
    // event is counted but not stored, and events() clamps to match. Read the events only when no
    // thread can still be recording, as the count rises before the slot is filled.
    void record(const Event& event) {
        const int index = mEventCount.fetch_add(1, std::memory_order_relaxed);
        if (index < kMaxEvents) {
            mEvents[index] = event;
        }
    }
    std::vector<Event> events() const {
        return std::vector<Event>(mEvents.begin(), mEvents.begin() + std::min(mEventCount.load(), kMaxEvents));
    }

    NodeManager* mManager = nullptr;
    std::array<Event, kMaxEvents> mEvents{};
    std::atomic<int> mEventCount{0};
    // Broken rules noticed by objects and nodes, such as a second delete. Counting works on a
    // real-time thread too, and the tests check for 0 afterwards.
    std::atomic<int> mErrors{0};
    std::atomic<int> mNodesDeleted{0};
    std::atomic<int> mPayloadsMade{0};
    std::atomic<int> mPayloadsFreed{0};
    std::atomic<int> mMessagesPosted{0};
};

/// A payload that counts its life.
class CountedPayload : public NodeMessagePayload {
public:
    CountedPayload(World& world, int value) : mWorld(world), mValue(value) { mWorld.mPayloadsMade.fetch_add(1); }
    ~CountedPayload() override { mWorld.mPayloadsFreed.fetch_add(1); }

    World& mWorld;
    int mValue;
};

class TestNode;

/// An engine object: its deletion is deferred while its node is in the graph, as the engine's model objects do.
class TestObject final : public NodeOwner {
public:
    TestObject(World& world, int id, TestObject* parent) : mWorld(world), mId(id), mParent(parent) {
        if (parent != nullptr) {
            parent->mChildren.push_back(this);
        }
    }

    // Gives the manager a way up from an object to its owners: a message for an object inside a
    // doomed one has to be dropped too.
    NodeOwner* parentNodeOwner() const override { return mParent; }
    void receiveNodeMessage(int32 id, NodeMessagePayload* payload) override {
        if (mDeleted) {
            mWorld.mErrors.fetch_add(1);
        }
        mReceived.push_back(id);
        // A message may come without a payload. The cast of null gives null, so only the id is
        // kept.
        if (auto* counted = dynamic_cast<CountedPayload*>(payload)) {
            mPayloadValues.push_back(counted->mValue);
        }
        // Runs in the middle of the manager's drain, which lets a test slip other work in between
        // two steps of processReturns.
        if (mOnMessage) {
            mOnMessage();
        }
    }
    // Only marks the object, whose memory the fixture keeps. A late message or a second delete
    // therefore finds a valid object and shows up in mErrors.
    void finalDelete() override {
        if (mDeleted) {
            mWorld.mErrors.fetch_add(1);
        }
        mDeleted = true;
        ++mFinalDeletes;
        // Children go with their parent; the manager's flag makes their release immediate.
        for (TestObject* child : mChildren) {
            child->release();
        }
    }

    /// The may-destroy-now hook: at once without a node or while the manager releases objects, else deferred.
    void release();

    World& mWorld;
    int mId;
    TestObject* mParent;
    // Not cleared by finalDelete, after which the node may be gone; look at mDeleted before
    // following it.
    TestNode* mNode = nullptr;
    std::vector<TestObject*> mChildren;
    std::vector<int32> mReceived;
    std::vector<int> mPayloadValues;
    std::function<void()> mOnMessage;
    bool mDeleted = false;
    int mFinalDeletes = 0;
};

/// A node that records what is applied to it and keeps its graph children in an intrusive list.
class TestNode : public EngineObjectNode {
public:
    TestNode(World& world, TestObject* object, int id) : EngineObjectNode(object), mWorld(world), mId(id) {
        if (object != nullptr) {
            object->mNode = this;
        }
    }
    ~TestNode() override {
        if (mDestroyed) {
            mWorld.mErrors.fetch_add(1);
        }
        mDestroyed = true;
        mWorld.mNodesDeleted.fetch_add(1);
        // A deleted subtree's nodes go with it.
        while (mFirstChild != nullptr) {
            // The head moves on before the delete, as the link to the next sibling lives in the
            // child.
            TestNode* child = mFirstChild;
            mFirstChild = child->mNextSibling;
            delete child;
        }
    }

    Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    // Values must rise strictly on each node, so a swapped or repeated operation is noticed. Null
    // arguments read as -1 and count as an error too, since mLastSequence starts there.
    void setArguments(int32 key, Arguments* arguments) override {
        const int value = arguments != nullptr ? arguments->value() : -1;
        mWorld.record({mId, NodeOperation::kSetArguments, value, key, 0});
        if (value <= mLastSequence) {
            mWorld.mErrors.fetch_add(1);
        }
        mLastSequence = value;
        // This posts from inside applyBatches, so from the audio thread when that is the one
        // applying. The object may already be doomed by the time the message is read.
        if (mPostOnArguments && engineObject() != nullptr) {
            mWorld.mMessagesPosted.fetch_add(1);
            mWorld.mManager->postMessage(engineObject(), key, new CountedPayload(mWorld, value));
        }
    }
    // A node may be in one list at a time and must not be listed again once detached. New children
    // go to the front; the position is logged but does not order the list.
    void addChild(int32 listNumber, EngineObjectNode* child, int64 position) override {
        auto* node = static_cast<TestNode*>(child);
        mWorld.record({mId, NodeOperation::kAddChild, listNumber, node->mId, position});
        if (node->mGraphParent != nullptr || node->mDetached) {
            mWorld.mErrors.fetch_add(1);
        }
        node->mGraphParent = this;
        node->mNextSibling = mFirstChild;
        mFirstChild = node;
    }
    void removeChild(int32 listNumber, EngineObjectNode* child, int64 position) override {
        auto* node = static_cast<TestNode*>(child);
        mWorld.record({mId, NodeOperation::kRemoveChild, listNumber, node->mId, position});
        // Walking the links instead of the nodes lets one assignment unlink the first child as
        // well as a later one. A child that is not listed is an error and leaves the list as it
        // is.
        TestNode** link = &mFirstChild;
        while (*link != nullptr && *link != node) {
            link = &(*link)->mNextSibling;
        }
        if (*link == nullptr) {
            mWorld.mErrors.fetch_add(1);
            return;
        }
        *link = node->mNextSibling;
        node->mNextSibling = nullptr;
        node->mGraphParent = nullptr;
    }
    void childrenChanged(int32 listNumber) override {
        mWorld.record({mId, NodeOperation::kChildrenChanged, listNumber, -1, 0});
    }
    // Logged as kDeleteNode, though it frees nothing: the delete waits until the node is back on
    // the model side.
    void detach() override {
        mWorld.record({mId, NodeOperation::kDeleteNode, 0, -1, 0});
        if (mDetached) {
            mWorld.mErrors.fetch_add(1);
        }
        mDetached = true;
    }

    World& mWorld;
    int mId;
    TestNode* mGraphParent = nullptr;
    TestNode* mFirstChild = nullptr;
    TestNode* mNextSibling = nullptr;
    int mLastSequence = -1;
    bool mDetached = false;
    bool mDestroyed = false;
    bool mPostOnArguments = false;
};

// A child's node belongs to the parent's node and goes with it. While the manager releases a
// parent, its children must therefore end at once; a request of their own would queue a deletion
// for a node that goes anyway.
void TestObject::release() {
    if (mNode == nullptr || isReleasingEngineObjects()) {
        finalDelete();
        return;
    }
    mWorld.mManager->deleteEngineObject(this, mNode);
}

class NodeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::core::BlockPool::initializeAll();
        mManager = std::make_unique<NodeManager>(nullptr, nullptr);
        mWorld.mManager = mManager.get();
        // The lock count is global and outlives a test, so each one starts again from 0.
        gCountedLocks.store(0);
    }

    /// A new object under `parent` (may be null) with a node, both kept by the fixture.
    TestObject& makeObject(TestObject* parent) {
        const int id = static_cast<int>(mObjects.size());
        mObjects.push_back(std::make_unique<TestObject>(mWorld, id, parent));
        new TestNode(mWorld, mObjects.back().get(), id);
        return *mObjects.back();
    }

    /// Deletes the nodes of objects that still own theirs (nodes returned by the manager are gone already).
    void TearDown() override {
        // The top nodes are gathered before the first delete. Deleting one takes its whole subtree
        // along, and reading mGraphParent of a node in that subtree afterwards would touch freed
        // memory.
        std::vector<TestNode*> tops;
        for (auto& object : mObjects) {
            if (!object->mDeleted && object->mNode != nullptr && object->mNode->mGraphParent == nullptr) {
                tops.push_back(object->mNode);
            }
        }
        for (TestNode* node : tops) {
            delete node;
        }
    }

    // Declared first and so destroyed last, as nodes and payloads count their end in it. The
    // objects go before the manager, so a test must not finish with deletions pending: a manager
    // carries those out when it ends.
    World mWorld;
    /// Made after the pools, as every record it frees must go back to the pool it came from.
    std::unique_ptr<NodeManager> mManager;
    std::vector<std::unique_ptr<TestObject>> mObjects;
};

TEST_F(NodeManagerTest, ChangeSetsAreAppliedWholeInCommitOrderAtTheStartOfTheNextBlock) {
    TestObject& parent = makeObject(nullptr);
    TestObject& child = makeObject(&parent);

    mManager->beginBatch();
    mManager->addChild(parent.mNode, 2, child.mNode, 5);
    mManager->setArguments(child.mNode, 7, Arguments::ofInt(10));
    mManager->commitBatch();
    mManager->beginBatch();
    mManager->notifyChildrenChanged(parent.mNode, 2);
    mManager->setArguments(child.mNode, 7, Arguments::ofInt(11));
    mManager->removeChild(parent.mNode, 2, child.mNode, 5);
    mManager->commitBatch();

    EXPECT_TRUE(mWorld.events().empty()) << "nothing reaches the graph before the block starts";
    // Two commits make two batches; the one open since the constructor does not add a third.
    EXPECT_EQ(mManager->batchesInFlight(), 2);

    {
        AudioThreadScope audio;
        mManager->applyBatches();
    }
    // A row reads node, kind, value, child or key, position. The order is that of the calls, first
    // within a set and then from one set to the next.
    const std::vector<Event> expected = {
        {0, NodeOperation::kAddChild, 2, 1, 5},         {1, NodeOperation::kSetArguments, 10, 7, 0},
        {0, NodeOperation::kChildrenChanged, 2, -1, 0}, {1, NodeOperation::kSetArguments, 11, 7, 0},
        {0, NodeOperation::kRemoveChild, 2, 1, 5},
    };
    EXPECT_EQ(mWorld.events(), expected);
    EXPECT_EQ(gCountedLocks.load(), 0);

    // Applied batches come back to the model thread and are destroyed there.
    EXPECT_EQ(mManager->batchesInFlight(), 2);
    mManager->processReturns();
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, LockCounterSeesLocksOnMarkedThreads) {
    if (!kObservesLocks) {
        GTEST_SKIP() << "locks are not observed in sanitizer builds";
    }
    // Keeps the audio-thread lock checks honest: a lock taken there is seen.
    std::mutex mutex;
    const int before = gCountedLocks.load();
    {
        AudioThreadScope audio;
        const std::lock_guard lock(mutex);
    }
    EXPECT_EQ(gCountedLocks.load(), before + 1);
    gCountedLocks.store(0);
}

TEST_F(NodeManagerTest, OperationsQueuedBetweenChangeSetsTravelWithTheNextOne) {
    TestObject& node = makeObject(nullptr);
    mManager->commitBatch(); // ends the constructor's batch, which is empty and is not sent
    // No batch is open at this point. The operation has to be kept and lead the next set, so 1
    // arrives ahead of 2.
    mManager->setArguments(node.mNode, 1, Arguments::ofInt(1));
    mManager->beginBatch();
    mManager->setArguments(node.mNode, 1, Arguments::ofInt(2));
    mManager->commitBatch();
    mManager->applyBatches();
    ASSERT_EQ(mWorld.events().size(), 2u);
    EXPECT_EQ(mWorld.events()[0].mValue, 1);
    EXPECT_EQ(mWorld.events()[1].mValue, 2);
    mManager->processReturns();
}

TEST_F(NodeManagerTest, MessagesAreDeliveredOnTheModelSideAndDroppedForObjectsBeingDeleted) {
    // root owns doomed and other, and doomed owns inside. Their ids run from 0 to 3, so the
    // messages below are numbered 40 to 43.
    TestObject& root = makeObject(nullptr);
    TestObject& doomed = makeObject(&root);
    TestObject& inside = makeObject(&doomed);
    TestObject& other = makeObject(&root);
    mManager->beginBatch();
    mManager->addChild(root.mNode, 0, doomed.mNode, 0);
    mManager->addChild(doomed.mNode, 0, inside.mNode, 0);
    mManager->addChild(root.mNode, 0, other.mNode, 1);
    mManager->commitBatch();
    mManager->applyBatches();
    mManager->processReturns();

    mManager->beginBatch();
    // The removal is queued ahead of the release, so the node has left its list by the time it is
    // detached.
    mManager->removeChild(root.mNode, 0, doomed.mNode, 0);
    doomed.release();
    mManager->commitBatch();
    EXPECT_FALSE(doomed.mDeleted) << "an object whose node is in the graph waits for it";
    ASSERT_EQ(mManager->pendingDeletions().size(), 1u);

    for (TestObject* target : {&root, &doomed, &inside, &other}) {
        mManager->postMessage(target, 40 + target->mId, new CountedPayload(mWorld, target->mId));
    }
    // Only messages can be settled here, as the batch has not been applied. 41 and 42 are dropped:
    // doomed is pending itself, and inside is pending through its parent.
    mManager->processReturns();
    EXPECT_EQ(root.mReceived, std::vector<int32>{40});
    EXPECT_EQ(root.mPayloadValues, std::vector<int>{0});
    EXPECT_EQ(other.mReceived, std::vector<int32>{43});
    EXPECT_TRUE(doomed.mReceived.empty());
    EXPECT_TRUE(inside.mReceived.empty());
    EXPECT_EQ(mWorld.mPayloadsFreed.load(), 4) << "every payload is freed, delivered or not";
    EXPECT_FALSE(doomed.mDeleted) << "the node has not come back yet";

    mManager->applyBatches();
    const int nodesBefore = mWorld.mNodesDeleted.load();
    // Releasing doomed runs its finalDelete, which releases inside while the manager's flag is up.
    // Both objects end within this call, and the node of inside goes in the destructor of doomed's
    // node.
    mManager->processReturns();
    EXPECT_EQ(doomed.mFinalDeletes, 1);
    EXPECT_EQ(inside.mFinalDeletes, 1) << "released with its parent, at once";
    EXPECT_EQ(mWorld.mNodesDeleted.load(), nodesBefore + 2) << "the node and the subtree it owns";
    EXPECT_TRUE(mManager->pendingDeletions().empty());
    EXPECT_FALSE(root.mDeleted);
    EXPECT_EQ(mWorld.mErrors.load(), 0);

    // Nothing is queued by the immediate releases: the next change set carries nothing for them.
    const std::size_t eventsBefore = mWorld.events().size();
    mManager->beginBatch();
    mManager->commitBatch();
    mManager->applyBatches();
    EXPECT_EQ(mWorld.events().size(), eventsBefore);
}

TEST_F(NodeManagerTest, AThreadPostingItsFirstMessageNeedsNoHeap) {
    TestObject& target = makeObject(nullptr);
    // Fresh threads, marked real-time from their first instruction, as an audio thread is after every restart.
    for (int round = 0; round < 2; ++round) {
        // Allocated out here, as the thread below may not use the heap. Each thread is joined
        // before the next starts, which fixes the order 70, 80, 71, 81.
        CountedPayload* payload = new CountedPayload(mWorld, round);
        std::thread audio([&] {
            AudioThreadScope scope;
            mManager->postMessage(&target, 70 + round, payload);
            mManager->postMessage(&target, 80 + round, nullptr);
        });
        audio.join();
    }
    mManager->processReturns();
    EXPECT_EQ(target.mReceived, (std::vector<int32>{70, 80, 71, 81}));
    EXPECT_EQ(mWorld.mPayloadsFreed.load(), 2);
}

/// An event outport made while `manager` is current, as graph code makes its ports inside a change set.
std::unique_ptr<EventOutport> portOf(NodeManager& manager, uint32 capacity) {
    // A buffer can ask for growth only if a manager was current when it was made. The previous one
    // is put back so that later code does not find this manager by accident.
    NodeManager* previous = exchangeCurrentNodeManager(&manager);
    auto port = std::make_unique<EventOutport>(kNoteEventCode, capacity);
    exchangeCurrentNodeManager(previous);
    return port;
}

/// Appends note-ons for keys `first` up to `last` (exclusive) on a fresh audio thread; how many fitted.
uint32 writeOnAudioThread(EventBufferBase& buffer, int32 first, int32 last) {
    // The key doubles as a running number, so a caller can check that events kept their order
    // through a growth. The thread has ended on return, so the caller may read the buffer at once.
    uint32 written = 0;
    std::thread audio([&] {
        AudioThreadScope scope;
        for (int32 key = first; key < last; ++key) {
            written += buffer.pushNoteEvent(NoteEvent(0, 0, key, NOTE_ON, 1.0f, 0)) ? 1u : 0u;
        }
    });
    audio.join();
    return written;
}

TEST_F(NodeManagerTest, AnEventBufferPastItsHighWaterMarkGetsRoomThroughABatch) {
    const std::unique_ptr<EventOutport> port = portOf(*mManager, 8);
    EventBufferBase& buffer = *port->buffer();
    EXPECT_EQ(writeOnAudioThread(buffer, 0, 10), 8u) << "a full buffer refuses, on the audio thread as elsewhere";
    // The request is for twice the capacity, and the buffer goes on refusing events until it is
    // met.
    EXPECT_EQ(buffer.wantedCapacity(), 16u);

    // The request is picked up here and answered with a batch, so growth takes one processReturns
    // and then one applyBatches.
    mManager->processReturns();
    EXPECT_EQ(buffer.capacity(), 8u) << "only the applying thread hands the storage over";
    std::thread audio([&] {
        AudioThreadScope scope;
        mManager->applyBatches();
    });
    audio.join();
    EXPECT_EQ(buffer.capacity(), 16u);
    EXPECT_EQ(buffer.wantedCapacity(), 0u);
    ASSERT_EQ(buffer.count(), 8u);
    for (uint32 i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<const NoteEvent*>(buffer.slot(i))->getKey(), static_cast<int32>(i));
    }
    // Three quarters full asks again, before anything is refused.
    EXPECT_EQ(writeOnAudioThread(buffer, 8, 13), 5u);
    EXPECT_EQ(buffer.wantedCapacity(), 32u);
    mManager->processReturns();
    mManager->applyBatches();
    mManager->processReturns();
    EXPECT_EQ(buffer.capacity(), 32u);
    EXPECT_EQ(mManager->batchesInFlight(), 0);

    // A buffer made while no manager is current has nowhere to ask.
    EventOutport loose(kNoteEventCode, 2);
    EXPECT_EQ(writeOnAudioThread(*loose.buffer(), 0, 3), 2u);
    EXPECT_EQ(loose.buffer()->wantedCapacity(), 0u);
}

TEST_F(NodeManagerTest, NodesComeBackForDeletionOnlyAfterTheGrowthSentBehindThem) {
    TestObject& root = makeObject(nullptr);
    TestObject& doomed = makeObject(&root);
    mManager->beginBatch();
    mManager->addChild(root.mNode, 0, doomed.mNode, 0);
    mManager->commitBatch();
    mManager->applyBatches();
    mManager->processReturns();
    const std::unique_ptr<EventOutport> port = portOf(*mManager, 4);

    mManager->beginBatch();
    mManager->removeChild(root.mNode, 0, doomed.mNode, 0);
    doomed.release();
    mManager->commitBatch();
    mManager->applyBatches();
    // The block that detached the node also filled a buffer, which may be one of the node's.
    writeOnAudioThread(*port->buffer(), 0, 4);
    // Two things are waiting now: the detached node and the buffer's request for 8 slots. The
    // growth goes out and the node is held until that batch has come back, which takes one more
    // apply and one more return.
    mManager->processReturns();
    EXPECT_FALSE(doomed.mDeleted) << "the growth batch in flight still names the buffer";
    mManager->applyBatches();
    mManager->processReturns();
    EXPECT_EQ(doomed.mFinalDeletes, 1);
    EXPECT_EQ(port->buffer()->capacity(), 8u);
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, ANodeTakenOutForABlockGoesOnlyAfterThatBlockHasRun) {
    // The block after an apply still lets go of what its batch took out (a sequencer ends a removed clip, a player
    // stops on its sample) while the model thread's tick runs beside it: node and object outlive that block.
    TestObject& root = makeObject(nullptr);
    TestObject& doomed = makeObject(&root);
    mManager->beginBatch();
    mManager->addChild(root.mNode, 0, doomed.mNode, 0);
    mManager->commitBatch();
    {
        AudioThreadScope audio;
        mManager->applyBatchesForBlock();
    }
    mManager->beginBatch();
    mManager->removeChild(root.mNode, 0, doomed.mNode, 0);
    doomed.release();
    mManager->commitBatch();
    {
        AudioThreadScope audio;
        // Beginning the second block ends the first. The batch with the add is handed back, while
        // the one with the removal is held for as long as this block may run.
        mManager->applyBatchesForBlock();
    }
    // The block runs now; ticks come during it.
    mManager->processReturns();
    // A second tick during the same block must change nothing: the wait is for the next block, not
    // for a number of ticks.
    mManager->processReturns();
    EXPECT_FALSE(doomed.mDeleted) << "released while the block that let go of it may still run";
    EXPECT_EQ(mWorld.mNodesDeleted.load(), 0);
    EXPECT_EQ(mManager->batchesInFlight(), 1) << "the batch before it goes: its block has run";

    // The next block begins: the last one is done with the node.
    {
        AudioThreadScope audio;
        // Nothing new is queued; the call alone says that the second block is over.
        mManager->applyBatchesForBlock();
    }
    mManager->processReturns();
    EXPECT_EQ(doomed.mFinalDeletes, 1);
    EXPECT_EQ(mWorld.mNodesDeleted.load(), 1);
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_EQ(gCountedLocks.load(), 0);
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, AMessagePostedWhileMessagesAreDrainedNeverReachesItsDeletedObject) {
    TestObject& watcher = makeObject(nullptr);
    TestObject& doomed = makeObject(nullptr);
    mManager->beginBatch();
    // The node is in no list, so this set carries its deletion and no removal.
    doomed.release();
    mManager->commitBatch();

    // While the model thread delivers a message, the audio thread runs a block: the doomed node posts, then its
    // deletion is applied and the node comes back before the model thread reaches the returned nodes.
    bool once = true;
    // Plays the audio thread from within the drain. If a node that comes back now were released in
    // the same pass, message 9 would still be waiting for an object that is already gone.
    watcher.mOnMessage = [&] {
        if (once) {
            once = false;
            mManager->postMessage(&doomed, 9, new CountedPayload(mWorld, 9));
            mManager->applyBatches();
        }
    };
    mManager->postMessage(&watcher, 1, nullptr);
    mManager->processReturns();
    EXPECT_FALSE(doomed.mDeleted) << "came back after the drain began: released next time";

    // Message 9 is dropped while doomed is still pending, and only then is the object released.
    mManager->processReturns();
    EXPECT_TRUE(doomed.mDeleted);
    EXPECT_TRUE(doomed.mReceived.empty());
    mManager->processReturns();
    EXPECT_EQ(mWorld.mErrors.load(), 0);
    EXPECT_EQ(mWorld.mPayloadsMade.load(), mWorld.mPayloadsFreed.load());
}

TEST_F(NodeManagerTest, SynchronousModeAppliesAndReleasesBeforeCommitReturns) {
    TestObject& parent = makeObject(nullptr);
    TestObject& child = makeObject(&parent);
    mManager->setSynchronous();
    EXPECT_TRUE(mManager->isSynchronous());

    // No other thread takes part. commitBatch applies the set and settles the returns itself, so
    // this test calls neither applyBatches nor processReturns.
    mManager->beginBatch();
    mManager->addChild(parent.mNode, 0, child.mNode, 0);
    mManager->commitBatch();
    ASSERT_EQ(mWorld.events().size(), 1u);

    mManager->beginBatch();
    mManager->removeChild(parent.mNode, 0, child.mNode, 0);
    child.release();
    mManager->commitBatch();
    EXPECT_TRUE(child.mDeleted);
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_TRUE(mManager->pendingDeletions().empty());
}

/// How far a batch got before its manager ended.
enum class Reached { kAppliedNotBack, kCommittedNotApplied, kStillOpen };

TEST_F(NodeManagerTest, AManagerEndingWithDeletionsOnTheirWayDeletesTheObjectsAndOnlyTheNodesThatLeftTheGraph) {
    for (const Reached reached : {Reached::kAppliedNotBack, Reached::kCommittedNotApplied, Reached::kStillOpen}) {
        SCOPED_TRACE(static_cast<int>(reached));
        // Each pass needs new objects, as the child of the one before has been deleted.
        TestObject& parent = makeObject(nullptr);
        TestObject& child = makeObject(nullptr);
        mManager->beginBatch();
        mManager->addChild(parent.mNode, 0, child.mNode, 0);
        mManager->commitBatch();
        {
            AudioThreadScope audio;
            mManager->applyBatches();
        }
        mManager->processReturns();

        const int nodesDeleted = mWorld.mNodesDeleted.load();
        // Kept for the two cases in which the node survives. After kAppliedNotBack it points to
        // freed memory and must not be followed.
        TestNode* node = child.mNode;
        mManager->beginBatch();
        mManager->removeChild(parent.mNode, 0, node, 0);
        child.release();
        if (reached != Reached::kStillOpen) {
            mManager->commitBatch();
        }
        if (reached == Reached::kAppliedNotBack) {
            AudioThreadScope audio;
            mManager->applyBatches();
        }
        ASSERT_FALSE(child.mDeleted);
        // The engine stops its audio thread, then lets the manager go; nothing is applied any more.
        mManager = std::make_unique<NodeManager>(nullptr, nullptr);
        // The assignment above builds the new manager before it ends the old one, so the World
        // still names the old one while that carries out its deletions.
        mWorld.mManager = mManager.get();
        EXPECT_EQ(child.mFinalDeletes, 1);
        if (reached == Reached::kAppliedNotBack) {
            EXPECT_EQ(mWorld.mNodesDeleted.load(), nodesDeleted + 1) << "detached, so nobody else holds it";
        } else {
            // The removal never ran, so the node is still in the parent's list and goes with the
            // parent's node in TearDown.
            EXPECT_EQ(mWorld.mNodesDeleted.load(), nodesDeleted) << "still listed: its parent deletes it";
            EXPECT_EQ(node->mGraphParent, parent.mNode);
            EXPECT_FALSE(node->mDetached) << "no operation runs at the manager's end";
        }
    }
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, AManagerEndingDeletesTheRemovedNodesThatNoListHolds) {
    // What follows the removal decides who deletes the node. Only in kNothing was it applied with
    // no list holding the node afterwards, so the manager must do it. In the three cases that are
    // not applied the parent's list still has the node, kListedAgain puts it back there, and
    // kDeletedLater has it deleted before the manager ends.
    enum class Then {
        kNothing,
        kRemovalNotApplied,
        kSharedListingFirstNotApplied,
        kListEmptiedNotApplied,
        kListedAgain,
        kDeletedLater
    };
    struct Case {
        Then mThen;
        bool mManagerDeletesIt;
    };
    for (const Case& c :
         {Case{Then::kNothing, true}, Case{Then::kRemovalNotApplied, false},
          Case{Then::kSharedListingFirstNotApplied, false}, Case{Then::kListEmptiedNotApplied, false},
          Case{Then::kListedAgain, false}, Case{Then::kDeletedLater, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mThen));
        TestObject& parent = makeObject(nullptr);
        TestObject& child = makeObject(nullptr);
        // Queues one set and settles the returns. With `apply` false the set stays committed and
        // in flight, as if the audio thread had stopped.
        auto change = [&](const std::function<void()>& queue, bool apply) {
            mManager->beginBatch();
            queue();
            mManager->commitBatch();
            if (apply) {
                AudioThreadScope audio;
                mManager->applyBatches();
            }
            mManager->processReturns();
        };
        TestNode* node = child.mNode;
        change([&] { mManager->addChild(parent.mNode, 0, node, 0); }, true);
        // Listed by the graph: the node's parent is the list's owner.
        node->setParent(parent.mNode);
        // A plain remove: the object lives on, its owning list gives up the node. Listed in a list that does not
        // own it before that, in the same set, or given up by the emptying of the whole list, it is still the
        // owning list's while the set is not applied.
        TestObject& sharer = makeObject(nullptr);
        change(
            [&] {
                if (c.mThen == Then::kSharedListingFirstNotApplied) {
                    // The final false lists the node without owning it, so this listing must not
                    // hide that the parent still does.
                    mManager->addChild(sharer.mNode, 0, node, 0, false);
                }
                if (c.mThen == Then::kListEmptiedNotApplied) {
                    mManager->notifyChildrenChanged(parent.mNode, 0);
                } else {
                    mManager->removeChild(parent.mNode, 0, node, 0);
                }
                // Tells the manager that the node has left its owning list while its object lives
                // on. forgetRemovedNode withdraws this once the node is listed again.
                mManager->keepRemovedNode(node);
            },
            c.mThen == Then::kNothing || c.mThen == Then::kListedAgain || c.mThen == Then::kDeletedLater);
        const int nodesDeleted = mWorld.mNodesDeleted.load();
        if (c.mThen == Then::kListedAgain) {
            change(
                [&] {
                    mManager->addChild(parent.mNode, 0, node, 0);
                    mManager->forgetRemovedNode(node);
                },
                true);
        }
        if (c.mThen == Then::kDeletedLater) {
            // An ordinary deletion must also clear the manager's note of the removed node, or the
            // node would be deleted a second time when the manager ends.
            change([&] { child.release(); }, true);
            EXPECT_EQ(mWorld.mNodesDeleted.load(), nodesDeleted + 1);
            EXPECT_TRUE(mManager->removedNodes().empty());
        }
        const int beforeEnd = mWorld.mNodesDeleted.load();
        mManager = std::make_unique<NodeManager>(nullptr, nullptr);
        mWorld.mManager = mManager.get();
        EXPECT_EQ(mWorld.mNodesDeleted.load(), beforeEnd + (c.mManagerDeletesIt ? 1 : 0));
        if (c.mManagerDeletesIt) {
            child.mNode = nullptr; // the object outlives the node the manager deleted
        }
    }
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, AManagerEndingDeletesANodeWhoseListingInAnOwningListNeverReachedTheGraph) {
    // A node built and published in the last change set belonged to nobody once that set was never applied.
    enum class Then { kStillOpen, kCommittedNotApplied, kRemovedAgain, kSharedList, kApplied };
    struct Case {
        Then mThen;
        bool mManagerDeletesIt;
    };
    // An owning listing hands the node to the parent only once it is applied. In the first three
    // cases that does not happen, so the manager deletes the node. kRemovedAgain is both an
    // unapplied listing and a kept removal, and must still be deleted just once. A shared listing
    // does not take the node over, so it stays with its object and TearDown deletes it.
    for (const Case& c :
         {Case{Then::kStillOpen, true}, Case{Then::kCommittedNotApplied, true}, Case{Then::kRemovedAgain, true},
          Case{Then::kSharedList, false}, Case{Then::kApplied, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mThen));
        TestObject& parent = makeObject(nullptr);
        TestObject& child = makeObject(nullptr);
        TestNode* node = child.mNode;
        mManager->beginBatch();
        mManager->addChild(parent.mNode, 0, node, 0, c.mThen != Then::kSharedList);
        if (c.mThen == Then::kRemovedAgain) {
            mManager->removeChild(parent.mNode, 0, node, 0);
            mManager->keepRemovedNode(node);
        }
        if (c.mThen != Then::kStillOpen) {
            mManager->commitBatch();
        }
        if (c.mThen == Then::kApplied) {
            AudioThreadScope audio;
            mManager->applyBatches();
        }
        const int beforeEnd = mWorld.mNodesDeleted.load();
        mManager = std::make_unique<NodeManager>(nullptr, nullptr);
        mWorld.mManager = mManager.get();
        EXPECT_EQ(mWorld.mNodesDeleted.load(), beforeEnd + (c.mManagerDeletesIt ? 1 : 0)) << "once, or by its owner";
        if (c.mManagerDeletesIt) {
            child.mNode = nullptr; // the object outlives the node the manager deleted
        }
    }
    EXPECT_EQ(mWorld.mErrors.load(), 0);
}

TEST_F(NodeManagerTest, CurrentManagerIsExchangedAtomically) {
    // The null result depends on earlier tests having put back what they exchanged.
    EXPECT_EQ(exchangeCurrentNodeManager(mManager.get()), nullptr);
    EXPECT_EQ(currentNodeManager(), mManager.get());
    EXPECT_EQ(exchangeCurrentNodeManager(nullptr), mManager.get());
    EXPECT_EQ(currentNodeManager(), nullptr);
    EXPECT_FALSE(isReleasingEngineObjects());
}

TEST_F(NodeManagerTest, NullTargetsAndSelfParentingAreRefused) {
    TestObject& object = makeObject(nullptr);
    TestNode* node = object.mNode;
    struct Case {
        const char* mText;
        std::function<void()> mCall;
    };
    const Case cases[] = {
        {"parent cannot be null", [&] { mManager->addChild(nullptr, 0, node, 0); }},
        {"child cannot be null", [&] { mManager->addChild(node, 0, nullptr, 0); }},
        {"Cannot add node as child to itself", [&] { mManager->addChild(node, 0, node, 0); }},
        {"parent cannot be null", [&] { mManager->removeChild(nullptr, 0, node, 0); }},
        {"child cannot be null", [&] { mManager->removeChild(node, 0, nullptr, 0); }},
        {"Cannot remove node as child from itself", [&] { mManager->removeChild(node, 0, node, 0); }},
        {"parent cannot be null", [&] { mManager->notifyChildrenChanged(nullptr, 0); }},
        {"node cannot be null", [&] { mManager->setArguments(nullptr, 0, Arguments::ofInt(1)); }},
        {"engineObject cannot be null", [&] { mManager->deleteEngineObject(nullptr, node); }},
        {"node cannot be null", [&] { mManager->deleteEngineObject(&object, nullptr); }},
        {"object cannot be null", [&] { mManager->postMessage(nullptr, 0, new CountedPayload(mWorld, 0)); }},
    };
    // In this mode a failed assertion throws, so each refusal can be caught and its text checked.
    // The mode is popped again after the loop.
    base::core::pushAssertMode(1);
    for (const Case& c : cases) {
        try {
            c.mCall();
            ADD_FAILURE() << "no assertion for: " << c.mText;
        } catch (const base::core::AssertionFailedException& exception) {
            const std::string text = exception.getMessage().toStdString();
            EXPECT_NE(text.find(c.mText), std::string::npos) << c.mText;
            EXPECT_NE(text.find("engine/slave/NodeManager"), std::string::npos) << text;
        }
    }
    base::core::popAssertMode();
    EXPECT_EQ(mWorld.mPayloadsMade.load(), mWorld.mPayloadsFreed.load()) << "a refused payload is not leaked";

    // With assertions off the refused operations are dropped instead of reaching the graph.
    base::core::gAssertionsEnabled = false;
    for (const Case& c : cases) {
        c.mCall();
    }
    // The switch is global, so it has to be on again before other tests run.
    base::core::gAssertionsEnabled = true;
    mManager->commitBatch();
    mManager->applyBatches();
    mManager->processReturns();
    EXPECT_TRUE(mWorld.events().empty());
    EXPECT_TRUE(mManager->pendingDeletions().empty());
}

TEST_F(NodeManagerTest, AFullRingMakesTheModelThreadWaitAndLosesNoChangeSet) {
    TestObject& object = makeObject(nullptr);
    // More sets than the ring has slots, so slots have to be used again before the test is over.
    constexpr int kChangeSets = NodeManager::kRingSlots + 4000;
    std::atomic<bool> applying{false};
    std::atomic<bool> done{false};

    // The audio thread stalls, then catches up; the model thread commits more than the ring can hold meanwhile.
    std::thread audio([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        applying.store(true);
        AudioThreadScope scope;
        while (!done.load()) {
            mManager->applyBatches();
            std::this_thread::yield();
        }
        // Sets committed between the loop's last pass and the setting of `done` are picked up
        // here.
        mManager->applyBatches();
    });
    bool sawStall = false;
    for (int i = 0; i < kChangeSets; ++i) {
        mManager->beginBatch();
        mManager->setArguments(object.mNode, 0, Arguments::ofInt(i));
        mManager->commitBatch();
        EXPECT_LE(mManager->batchesInFlight(), NodeManager::kMaxBatchesInFlight);
        // With kMaxBatchesInFlight sets on their way, this commit is one too many and can return
        // only after the audio thread has started applying. `applying` is set before the first
        // apply, so it must read true by then. The loop does not call processReturns, so
        // commitBatch itself has to take applied batches back.
        if (i == NodeManager::kMaxBatchesInFlight) {
            sawStall = applying.load();
        }
    }
    done.store(true);
    audio.join();
    mManager->processReturns();

    EXPECT_TRUE(sawStall) << "the commit beyond the bound waited for the audio thread";
    const std::vector<Event> events = mWorld.events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kChangeSets));
    for (int i = 0; i < kChangeSets; ++i) {
        ASSERT_EQ(events[i].mValue, i);
    }
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_EQ(gCountedLocks.load(), 0);
}

TEST_F(NodeManagerTest, RandomChangesWhileBlocksRunLoseNothingAndFreeNothingTwice) {
    constexpr int kChanges = 10000;
    // The fixed seed, drawn from on this thread only, gives the same changes in each run; what
    // varies is the timing against the audio thread.
    std::mt19937 random(20261218);
    std::atomic<bool> stop{false};
    gCountedLocks.store(0);

    TestObject& root = makeObject(nullptr);
    mObjects.reserve(kChanges + 1);
    std::vector<TestObject*> live = {&root};
    std::vector<int> sequence(kChanges + 1, 0);
    // Indexed by the kind of operation, for comparison with what the nodes logged.
    int queued[5] = {};
    int sequenceNumber = 0;

    std::thread audio([&] {
        AudioThreadScope scope;
        while (!stop.load(std::memory_order_acquire)) {
            mManager->applyBatches();
            std::this_thread::yield();
        }
    });

    // The root stays at index 0, as it is never drawn for removal and erasing keeps the order.
    // Without it the draw can come up empty and return null, but the branches that exclude the
    // root run only with three or more live objects.
    auto randomLive = [&](bool allowRoot) -> TestObject* {
        const std::size_t first = allowRoot ? 0 : 1;
        if (live.size() <= first) {
            return nullptr;
        }
        return live[first + random() % (live.size() - first)];
    };
    auto removeSubtree = [&](TestObject* top) {
        // The subtree leaves the model's list at once, although its nodes stay in the graph until
        // the set is applied. Later draws can then queue nothing for a doomed object.
        std::vector<TestObject*> stack = {top};
        while (!stack.empty()) {
            TestObject* object = stack.back();
            stack.pop_back();
            live.erase(std::find(live.begin(), live.end(), object));
            for (TestObject* child : object->mChildren) {
                stack.push_back(child);
            }
        }
    };

    int changes = 0;
    while (changes < kChanges) {
        mManager->beginBatch();
        const int setSize = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < setSize && changes < kChanges; ++i, ++changes) {
            // Of ten draws, four add, three send arguments, one notifies and two remove. A small
            // model always adds, so that the other branches find a target.
            const unsigned choice = random() % 10;
            if (choice < 4 || live.size() < 3) {
                TestObject* parent = randomLive(true);
                TestObject& child = makeObject(parent);
                // Makes the audio thread answer arguments with messages, whose target may have
                // been doomed in the meantime.
                child.mNode->mPostOnArguments = true;
                live.push_back(&child);
                mManager->addChild(parent->mNode, 0, child.mNode, static_cast<int64>(parent->mChildren.size()));
                ++queued[NodeOperation::kAddChild];
            } else if (choice < 7) {
                TestObject* target = randomLive(false);
                mManager->setArguments(target->mNode, target->mId, Arguments::ofInt(++sequenceNumber));
                ++queued[NodeOperation::kSetArguments];
            } else if (choice < 8) {
                mManager->notifyChildrenChanged(randomLive(true)->mNode, 1);
                ++queued[NodeOperation::kChildrenChanged];
            } else {
                TestObject* doomed = randomLive(false);
                mManager->removeChild(doomed->mParent->mNode, 0, doomed->mNode, 0);
                // If the parent kept the entry, its own finalDelete would later release the same
                // object a second time.
                std::erase(doomed->mParent->mChildren, doomed);
                removeSubtree(doomed);
                doomed->release();
                ++queued[NodeOperation::kRemoveChild];
                // A removal counts as two operations. Descendants get no deletion of their own, as
                // their nodes go with this one.
                ++queued[NodeOperation::kDeleteNode];
            }
        }
        mManager->commitBatch();
        // Returns are settled after only about a quarter of the sets, so messages and nodes pile
        // up on the way back.
        if (random() % 4 == 0) {
            mManager->processReturns();
        }
        if (random() % 64 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    // The audio thread has been joined, so this thread may take its part and apply what is left.
    mManager->applyBatches();
    mManager->processReturns();
    mManager->processReturns();

    // Nothing lost: every queued operation reached its node, in commit order per node (checked by the nodes).
    int applied[5] = {};
    for (const Event& event : mWorld.events()) {
        ++applied[event.mKind];
    }
    for (int kind = 0; kind < 5; ++kind) {
        EXPECT_EQ(applied[kind], queued[kind]) << "kind " << kind;
    }
    // The graph matches the model.
    for (TestObject* object : live) {
        const TestNode* expectedParent = object->mParent != nullptr ? object->mParent->mNode : nullptr;
        EXPECT_EQ(object->mNode->mGraphParent, expectedParent) << "object " << object->mId;
        EXPECT_FALSE(object->mDeleted);
    }
    // Nothing freed twice, everything deleted freed once, every message delivered or dropped and freed.
    int deleted = 0;
    for (const auto& object : mObjects) {
        EXPECT_LE(object->mFinalDeletes, 1);
        deleted += object->mFinalDeletes;
    }
    // Each object is either live or deleted once, and each deleted one has taken exactly one node
    // with it.
    EXPECT_EQ(deleted + static_cast<int>(live.size()), static_cast<int>(mObjects.size()));
    EXPECT_EQ(mWorld.mNodesDeleted.load(), deleted);
    EXPECT_TRUE(mManager->pendingDeletions().empty());
    EXPECT_EQ(mManager->batchesInFlight(), 0);
    EXPECT_EQ(mWorld.mPayloadsMade.load(), mWorld.mPayloadsFreed.load());
    EXPECT_GT(mWorld.mMessagesPosted.load(), 0);
    EXPECT_EQ(mManager->droppedMessageCount(), 0u);
    EXPECT_EQ(mWorld.mErrors.load(), 0);
    EXPECT_EQ(gCountedLocks.load(), 0) << "the audio thread took a lock";

    // The root owns every live node in the graph.
    delete root.mNode;
    root.mNode = nullptr;
    for (TestObject* object : live) {
        // Cleared so that TearDown does not delete nodes that went with the root.
        object->mNode = nullptr;
    }
}

} // namespace
} // namespace engine
