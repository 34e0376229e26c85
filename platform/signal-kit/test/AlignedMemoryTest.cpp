/*
 * Checks the aligned allocators: blocks start on a kMemoryAlignment boundary and read as zero, a
 * count of zero gives null, and a request too large to meet throws std::bad_alloc.
 */
#include "platform/signal-kit/AlignedMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace signalkit {
namespace {

TEST(AlignedMemoryTest, BlocksAreAlignedAndZeroed) {
    for (std::size_t count : {1u, 3u, 8u, 1000u, 8194u}) {
        float* floats = allocateFloats(count);
        ASSERT_NE(floats, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(floats) % kMemoryAlignment, 0u) << count;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(floats[i], 0.0f) << i;
        }
        freeAligned(floats);
        std::uint8_t* bytes = allocateBytes(count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % kMemoryAlignment, 0u) << count;
        EXPECT_EQ(bytes[count - 1], 0u);
        freeAligned(bytes);
    }
}

TEST(AlignedMemoryTest, EmptyAndImpossibleRequests) {
    EXPECT_EQ(allocateFloats(0), nullptr);
    EXPECT_EQ(allocateBytes(0), nullptr);
    freeAligned(nullptr);
    // With a 64-bit size_t this asks for (2^63 - 1) * 4 bytes, more than size_t can hold; the byte
    // count below fits, but ends 10 short of the limit.
    EXPECT_THROW(allocateFloats(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
    EXPECT_THROW(allocateBytes(std::numeric_limits<std::size_t>::max() - 10), std::bad_alloc);
}

} // namespace
} // namespace signalkit
