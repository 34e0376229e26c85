/*
 * Checks the limits of the parameter-change container, its pooled value queues and the event list.
 * The container takes one queue per parameter id from the pool, and points are added to and read
 * from that queue. When pool, queue or list is full, the call is refused and counted as dropped.
 * Each parameter test declares its pool before the container made from it.
 */
#include "pluginhost/lib/vst3/Vst3EventList.h"
#include "pluginhost/lib/vst3/Vst3ParameterChanges.h"

#include <gtest/gtest.h>

#include <vector>

using namespace engine;
using namespace vst3;

namespace {

// Reads by index, so the result shows the order of storage, not of time. A failed read is reported
// but still adds a (0, 0) entry.
std::vector<std::pair<int32, double>> pointsOf(IParamValueQueue* queue) {
    std::vector<std::pair<int32, double>> points;
    for (int32 i = 0; i < queue->getPointCount(); ++i) {
        int32 offset = 0;
        double value = 0;
        EXPECT_EQ(queue->getPoint(i, offset, value), kResultOk);
        points.emplace_back(offset, value);
    }
    return points;
}

TEST(Vst3ParamValueQueueTest, SameOffsetReplacesAndLaterPointsAppendUnsorted) {
    Vst3ParamValueQueuePool pool(32);
    // Held by pointer and given up with release() at the end, whereas the other tests keep the
    // container on the stack.
    auto* changes = new Vst3ParameterChanges(pool);
    int32 index = -1;
    IParamValueQueue* queue = changes->addParameterData(7, index);
    ASSERT_NE(queue, nullptr);
    int32 at = -1;
    EXPECT_EQ(queue->addPoint(0, 0.2, at), kResultOk);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(queue->addPoint(0, 0.7, at), kResultOk);
    EXPECT_EQ(at, 0);
    queue->addPoint(32, 0.1, at);
    // Offset 16 comes after 32 and still gets index 2: points are not sorted by offset.
    queue->addPoint(16, 0.5, at);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(pointsOf(queue), (std::vector<std::pair<int32, double>>{{0, 0.7}, {32, 0.1}, {16, 0.5}}));

    // Neither value occurs among the points, so a refused read that wrote to its outputs would
    // show.
    int32 offset = 123;
    double value = 4.5;
    EXPECT_EQ(queue->getPoint(3, offset, value), kInvalidArgument);
    EXPECT_EQ(queue->getPoint(-1, offset, value), kInvalidArgument);
    EXPECT_EQ(offset, 123);
    EXPECT_EQ(value, 4.5);
    changes->release();
}

TEST(Vst3ParamValueQueueTest, SeventeenthPointIsRefusedAndCounted) {
    Vst3ParamValueQueuePool pool(32);
    Vst3ParameterChanges changes(pool);
    int32 index = 0;
    auto* queue = static_cast<Vst3ParamValueQueue*>(changes.addParameterData(1, index));
    int32 at = 0;
    for (int32 i = 0; i < 16; ++i) {
        // Sixteenths are exact in binary, so the last value can be compared for equality.
        ASSERT_EQ(queue->addPoint(i, i / 16.0, at), kResultOk);
    }
    EXPECT_EQ(queue->addPoint(16, 1.0, at), kOutOfMemory);
    // Offset 15 already has a point, but a full queue refuses even a replacement: the value stays
    // 15/16 and the drop count reaches 2.
    EXPECT_EQ(queue->addPoint(15, 1.0, at), kOutOfMemory);
    EXPECT_EQ(queue->getPointCount(), 16);
    EXPECT_EQ(queue->droppedPoints(), 2);
    EXPECT_EQ(pointsOf(queue).back(), (std::pair<int32, double>{15, 15 / 16.0}));
}

TEST(Vst3ParameterChangesTest, SameIdGivesTheSameQueueAndIndexesWalkInOrder) {
    Vst3ParamValueQueuePool pool(32);
    Vst3ParameterChanges changes(pool);
    int32 index = -1;
    IParamValueQueue* a = changes.addParameterData(10, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes.addParameterData(10, index), a);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes.getParameterCount(), 1);
    IParamValueQueue* b = changes.addParameterData(20, index);
    IParamValueQueue* c = changes.addParameterData(30, index);
    EXPECT_EQ(index, 2);

    EXPECT_EQ(changes.getParameterData(0), a);
    EXPECT_EQ(changes.getParameterData(1), b);
    EXPECT_EQ(changes.getParameterData(2), c);
    EXPECT_EQ(changes.getParameterData(1), b); // from the start again
    EXPECT_EQ(changes.getParameterData(2)->getParameterId(), 30u);
    EXPECT_EQ(changes.getParameterData(5), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
}

TEST(Vst3ParameterChangesTest, ClearingGivesEveryQueueBackAndAnEmptyPoolDropsInsteadOfAllocating) {
    Vst3ParamValueQueuePool pool(32);
    Vst3ParameterChanges changes(pool);
    int32 index = 0;
    for (ParamID id = 0; id < 32; ++id) {
        ASSERT_NE(changes.addParameterData(id, index), nullptr);
    }
    // Ids 0 to 31 have used up all 32 blocks, so a 33rd id gets null. Container and pool each
    // count the miss, and the block count stays at 32.
    EXPECT_EQ(changes.addParameterData(99, index), nullptr);
    EXPECT_EQ(changes.droppedParameters(), 1u);
    EXPECT_EQ(pool.emptyCount(), 1u);
    EXPECT_EQ(pool.blockCount(), 32u);

    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(changes.getParameterData(0), nullptr);
    // Every queue is back: the whole pool can be taken again, and reused queues start empty.
    for (ParamID id = 0; id < 32; ++id) {
        // Ids 100 to 131 differ from the first round's, so a reused queue that kept its old id
        // would fail below.
        IParamValueQueue* queue = changes.addParameterData(id + 100, index);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->getPointCount(), 0);
        EXPECT_EQ(queue->getParameterId(), id + 100);
    }
    // A request above the limit is cut to kMaxBlocks.
    pool.reserve(100000);
    EXPECT_EQ(pool.blockCount(), Vst3ParamValueQueuePool::kMaxBlocks);
}

TEST(Vst3ParameterChangesTest, ThePluginsReferencesDoNotFreeAQueue) {
    Vst3ParamValueQueuePool pool(32);
    Vst3ParameterChanges changes(pool);
    int32 index = 0;
    IParamValueQueue* queue = changes.addParameterData(3, index);
    void* obj = nullptr;
    ASSERT_EQ(queue->queryInterface(reinterpret_cast<const char*>(IParamValueQueue_iid.bytes), &obj), kResultOk);
    EXPECT_EQ(queue->release(), 1u);
    // One release more than queryInterface took brings the count to 0, yet the queue stays with
    // its container.
    EXPECT_EQ(queue->release(), 0u);
    EXPECT_EQ(changes.getParameterData(0), queue); // still in the container
}

Event noteOn(int32 offset, int16 pitch) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.pitch = pitch;
    return e;
}

TEST(Vst3EventListTest, EventsAreCopiedAndAFullListRefusesWithoutGrowing) {
    Vst3EventList list(2);
    Event a = noteOn(5, 60);
    Event b = noteOn(9, 64);
    EXPECT_EQ(list.addEvent(a), kResultOk);
    // Changing the caller's event after adding it must not reach the stored one, whose pitch is
    // still 60 below.
    a.noteOn.pitch = 1;
    EXPECT_EQ(list.addEvent(b), kResultOk);
    EXPECT_EQ(list.addEvent(b), kOutOfMemory);
    EXPECT_EQ(list.droppedEvents(), 1u);
    ASSERT_EQ(list.getEventCount(), 2);

    Event out{};
    ASSERT_EQ(list.getEvent(0, out), kResultOk);
    EXPECT_EQ(out.sampleOffset, 5);
    EXPECT_EQ(out.noteOn.pitch, 60);
    // A marker: refused reads at index 2 and -1 must leave the output event alone.
    out.sampleOffset = 77;
    EXPECT_EQ(list.getEvent(2, out), kResultFalse);
    EXPECT_EQ(list.getEvent(-1, out), kResultFalse);
    EXPECT_EQ(out.sampleOffset, 77);

    // Clearing makes room again, so the event refused before is now accepted.
    list.clear();
    EXPECT_EQ(list.getEventCount(), 0);
    EXPECT_EQ(list.addEvent(b), kResultOk);
}

} // namespace
