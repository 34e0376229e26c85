/*
 * Checks the layout, clearing, size limits and shared lifetime of SampleData through its public
 * calls. Each test builds its own object under a SmartPtr, so nothing carries over from one test
 * to the next. Several tests index a channel pointer below 0 or past the last frame on purpose,
 * which is valid only because guard floats surround each channel's samples.
 */
#include "engine/core/media/SampleData.h"

#include "base/core/SmartPtr.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>

namespace engine {
namespace {

using base::core::SmartPtr;

/// Sample data that reports its destruction.
class ObservedSampleData : public SampleData {
public:
    ObservedSampleData(uint64 frames, uint32 channels, bool& destroyed)
        : SampleData(frames, channels), mDestroyed(destroyed) {}
    ~ObservedSampleData() override { mDestroyed = true; }

private:
    // Refers to the caller's flag, so that flag must outlive the last handle to the object.
    bool& mDestroyed;
};

/// Guard floats checked on each side of a channel's samples.
constexpr int kGuardFloats = 16;

TEST(SampleData, LayoutOfChannelBlocks) {
    SmartPtr<SampleData> data(new SampleData(100, 2));
    EXPECT_EQ(data->getFrames(), 100u);
    EXPECT_EQ(data->getChannelCount(), 2u);
    // 100 samples plus 16 guard floats on each side are 132 floats, or 528 bytes; the next
    // multiple of 32 is 544. A block size that is a multiple of 32 keeps every channel as aligned
    // as the first.
    EXPECT_EQ(SampleData::channelBlockBytes(100), 544u);
    const auto* first = reinterpret_cast<const unsigned char*>(data->getChannel(0));
    const auto* second = reinterpret_cast<const unsigned char*>(data->getChannel(1));
    EXPECT_EQ(second - first, 544);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 32, 0u);
    EXPECT_EQ(data->getChannelPointers()[1], data->getChannel(1));
    EXPECT_EQ(data->getSamples(1, 7), data->getChannel(1) + 7);
}

TEST(SampleData, FreshDataIsSilentIncludingTheGuards) {
    SmartPtr<SampleData> data(new SampleData(13, 3));
    for (uint32 c = 0; c < 3; ++c) {
        const float* samples = data->getChannel(c);
        // With 13 frames this reads indexes -16 to 28.
        for (int i = -kGuardFloats; i < 13 + kGuardFloats; ++i) {
            EXPECT_EQ(samples[i], 0.0f) << c << " " << i;
        }
    }
}

TEST(SampleData, ClearAndClearRangeTouchOnlyTheirSamples) {
    SmartPtr<SampleData> data(new SampleData(100, 2));
    const auto fillAll = [&] {
        for (uint32 c = 0; c < 2; ++c) {
            // Also marks one guard float on each side, so a clear that strays by one sample shows
            // up as a lost 1.0f.
            for (int i = -1; i <= 100; ++i) {
                data->getChannel(c)[i] = 1.0f;
            }
        }
    };
    fillAll();
    test::runRealtime([&] { data->clear(); });
    for (uint32 c = 0; c < 2; ++c) {
        EXPECT_EQ(data->getChannel(c)[-1], 1.0f);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(data->getChannel(c)[i], 0.0f) << c << " " << i;
        }
        EXPECT_EQ(data->getChannel(c)[100], 1.0f);
    }

    fillAll();
    test::runRealtime([&] { data->clearRange(10, 5); });
    for (uint32 c = 0; c < 2; ++c) {
        for (int i = -1; i <= 100; ++i) {
            // Start 10 and length 5 clear samples 10 to 14; sample 15 must keep its value.
            EXPECT_EQ(data->getChannel(c)[i], i >= 10 && i < 15 ? 0.0f : 1.0f) << c << " " << i;
        }
    }

    // A range running past the end stops at the last frame; one starting past it does nothing.
    fillAll();
    data->clearRange(98, 50);
    data->clearRange(100, 5);
    for (uint32 c = 0; c < 2; ++c) {
        EXPECT_EQ(data->getChannel(c)[97], 1.0f);
        EXPECT_EQ(data->getChannel(c)[98], 0.0f);
        EXPECT_EQ(data->getChannel(c)[99], 0.0f);
        // Covers both calls: index 100 is where the first must stop and where the second starts.
        EXPECT_EQ(data->getChannel(c)[100], 1.0f);
    }
}

TEST(SampleData, ChannelLimit) {
    SmartPtr<SampleData> most(new SampleData(8, SampleData::kMaxChannels));
    EXPECT_EQ(most->getChannelCount(), 24u);
    for (uint32 c = 0; c < 24; ++c) {
        EXPECT_NE(most->getChannel(c), nullptr) << c;
    }
    // The handle would release the object if the constructor failed to throw.
    EXPECT_THROW(SmartPtr<SampleData>(new SampleData(8, 25)), std::invalid_argument);
    EXPECT_THROW(SmartPtr<SampleData>(new SampleData(8, 1000)), std::invalid_argument);
    // Two channels are within the limit, so only the frame count can fail here. Its size in bytes
    // doesn't fit in 64 bits, and a wrapped product could pass for a small allocation.
    EXPECT_THROW(SmartPtr<SampleData>(new SampleData(UINT64_MAX, 2)), std::bad_alloc);
}

TEST(SampleData, SharedByReferenceCountUntilTheLastHandleGoes) {
    // Declared before the handles, so it is still alive when they are destroyed, even if the test
    // ends early.
    bool destroyed = false;
    SmartPtr<SampleData> producer(new ObservedSampleData(64, 2, destroyed));
    EXPECT_EQ(producer->getRefCount(), 1);
    SmartPtr<SampleData> writer = producer;
    EXPECT_EQ(producer->getRefCount(), 2);
    float* samples = writer->getChannel(1);
    producer.reset();
    EXPECT_FALSE(destroyed);
    // The count is read through writer because producer no longer holds the object.
    EXPECT_EQ(writer->getRefCount(), 1);
    EXPECT_EQ(writer->getChannel(1), samples); // the memory never moves
    writer.reset();
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace engine
