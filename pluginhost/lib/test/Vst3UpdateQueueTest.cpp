/*
 * Checks the queue that carries parameter values from push() through publish() to drain(). Pushed
 * values stay pending until published, and a published batch must be drained before the next can
 * be handed over. The parameter count selects one of three shapes, told apart here by capacity(),
 * and the shared rules are run against each of them.
 */
#include "pluginhost/lib/vst3/ProcessorToEditorParamUpdateQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace engine;

namespace {

using Drained = std::vector<std::pair<int32, double>>;

// The lambda captures nothing; it gets the vector back through the context pointer, and entries
// keep the order in which the queue reports them.
Drained drain(ProcessorToEditorParamUpdateQueue& queue) {
    Drained out;
    queue.drain(&out, [](void* context, int32 index, double value) {
        static_cast<Drained*>(context)->emplace_back(index, value);
    });
    return out;
}

TEST(Vst3UpdateQueueTest, ShapeFollowsTheParameterCount) {
    // The counts sit on both sides of each boundary: 63 still gives capacity 64, while 64 moves up
    // to 4096. A negative count or one from 262144 gives no queue.
    const struct {
        int32 count;
        std::uint64_t capacity; // 0: no queue
    } cases[] = {{0, 64}, {63, 64}, {64, 4096}, {4095, 4096}, {4096, UINT64_MAX}, {262143, UINT64_MAX},
                 {262144, 0}, {-1, 0}};
    for (const auto& c : cases) {
        auto queue = ProcessorToEditorParamUpdateQueue::create(c.count);
        if (c.capacity == 0) {
            EXPECT_EQ(queue, nullptr) << c.count;
        } else {
            ASSERT_NE(queue, nullptr) << c.count;
            EXPECT_EQ(queue->capacity(), c.capacity) << c.count;
        }
    }
}

TEST(Vst3UpdateQueueTest, EnsureKeepsASuitableShapeAndReplacesOthers) {
    auto queue = ProcessorToEditorParamUpdateQueue::create(10);
    auto* small = queue.get();
    // ensure() keeps the 64-entry queue for exactly 64 parameters, although create(64) would
    // choose 4096, and updates its parameter count.
    ProcessorToEditorParamUpdateQueue::ensure(queue, 64);
    EXPECT_EQ(queue.get(), small);
    EXPECT_EQ(queue->parameterCount(), 64);

    queue = ProcessorToEditorParamUpdateQueue::create(100);
    // A queue that is larger than needed is replaced too: 100 parameters gave capacity 4096, 63
    // need only 64.
    ProcessorToEditorParamUpdateQueue::ensure(queue, 63);
    EXPECT_EQ(queue->capacity(), 64u);

    queue = ProcessorToEditorParamUpdateQueue::create(5000);
    auto* slow = queue.get();
    // The largest shape is replaced even when the count is unchanged.
    ProcessorToEditorParamUpdateQueue::ensure(queue, 5000);
    EXPECT_NE(queue.get(), slow);
    EXPECT_EQ(queue->capacity(), UINT64_MAX);
}

class EveryShape : public ::testing::TestWithParam<int32> {};

TEST_P(EveryShape, LatestValueOnceAndAWaitingBatchHoldsBackTheNext) {
    auto queue = ProcessorToEditorParamUpdateQueue::create(GetParam());
    // The last valid index; GetParam() itself is the first one out of range.
    const int32 high = GetParam() - 1;
    queue->push(3, 0.25);
    queue->push(3, 0.5);
    queue->push(high, 0.75);
    queue->push(GetParam(), 1.0); // out of range: ignored
    queue->push(-1, 1.0);
    EXPECT_TRUE(drain(*queue).empty()); // nothing published yet
    queue->publish();
    EXPECT_TRUE(queue->isReady());

    // Pushed while the first batch waits, this value stays pending through the next publish() and
    // comes out only after the drain and a further publish().
    queue->push(4, 0.125);
    queue->publish(); // the first batch still waits
    EXPECT_EQ(drain(*queue), (Drained{{3, 0.5}, {high, 0.75}}));
    EXPECT_FALSE(queue->isReady());
    queue->publish();
    EXPECT_EQ(drain(*queue), (Drained{{4, 0.125}}));
    queue->publish(); // nothing pending
    EXPECT_FALSE(queue->isReady());
}

// One count for each shape: capacities 64, 4096 and UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(Shapes, EveryShape, ::testing::Values(40, 1000, 5000));

TEST(Vst3UpdateQueueTest, SmallAndMediumNarrowToSinglePrecisionSlowKeepsDoubles) {
    // 0.1 has no exact binary form, so its float and double versions differ and the narrowing
    // becomes visible.
    const double value = 0.1;
    for (int32 count : {10, 100}) {
        auto queue = ProcessorToEditorParamUpdateQueue::create(count);
        queue->push(1, value);
        queue->publish();
        EXPECT_EQ(drain(*queue), (Drained{{1, static_cast<float>(value)}}));
    }
    auto slow = ProcessorToEditorParamUpdateQueue::create(5000);
    slow->push(4999, value);
    slow->push(0, value);
    slow->publish();
    EXPECT_EQ(drain(*slow), (Drained{{4999, value}, {0, value}})); // push order
}

TEST(Vst3UpdateQueueTest, ResetForgetsWaitingBatches) {
    for (int32 count : {10, 100, 5000}) {
        auto queue = ProcessorToEditorParamUpdateQueue::create(count);
        queue->push(2, 0.5);
        queue->publish();
        // Index 2 is published and index 5 only pending at the reset; the publish() afterwards
        // would bring out a pending value that survived.
        queue->push(5, 0.5);
        queue->reset(count);
        EXPECT_FALSE(queue->isReady());
        queue->publish();
        EXPECT_TRUE(drain(*queue).empty()) << count;
    }
}

} // namespace
