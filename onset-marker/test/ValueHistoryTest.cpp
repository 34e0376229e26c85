#include "onset-marker/ValueHistory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace onsetmarker {
namespace {

// push() returns the value pushed `delay` pushes earlier (0 before that) and written() reads back any value still in
// the ring, across many wraps of it; capacities round up to a power of two of at least 8.
TEST(ValueHistoryTest, PushReturnsTheDelayedValueAndWrittenReadsBack) {
    struct Case {
        int32 capacity;
        int32 delay;
        int32 expectedCapacity;
    };
    for (const Case c : {Case{4096, 100, 4096}, Case{5, 3, 8}, Case{9, 9, 16}, Case{1, 0, 8}}) {
        SCOPED_TRACE(c.capacity);
        ValueHistory history(c.capacity, c.delay);
        ASSERT_EQ(history.capacity(), c.expectedCapacity);
        const int32 pushes = 5 * c.expectedCapacity + 3;
        for (int32 i = 1; i <= pushes; ++i) {
            // A delay of 0 acts as a whole ring, as in the delay line.
            const int32 lag = c.delay == 0 ? c.expectedCapacity : c.delay;
            const float expected = i > lag ? static_cast<float>(i - lag) : 0.0f;
            ASSERT_EQ(history.push(static_cast<float>(i)), expected) << i;
            ASSERT_EQ(history.written(1), static_cast<float>(i));
            const int32 oldest = std::min(i, c.expectedCapacity);
            ASSERT_EQ(history.written(oldest), static_cast<float>(i - oldest + 1));
        }
    }
}

TEST(ValueHistoryTest, MovingAverageIsTheMeanOfTheLastValues) {
    MovingAverage mean(4, 16);
    const float values[] = {4, 8, 12, 16, 20, 0, 0, 0, 0};
    const float means[] = {1, 3, 6, 10, 14, 12, 9, 5, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(mean.push(values[i]), means[i]) << i;
    }
}

} // namespace
} // namespace onsetmarker
