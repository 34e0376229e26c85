// Graph objects, their ports and their port buffers come from the hot-block heap and give back the very block they
// took: a release with a wrong size would put the block on another class's free list.

#include "base/core/HugePageHeap.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace engine {
namespace {

using base::core::HugePageHeap;

/// A processor much larger than its base, so that only its own size finds its class again.
class LargeProcessor : public FixedPortsProcessor<LargeProcessor> {
public:
    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }

    char mState[3000] = {};
};

/// Checks that `memory` came from the shared heap, and that the block `release` frees is the next one handed out
/// for `bytes` on `alignment`.
template <typename Release>
void expectReturnedToItsClass(void* memory, std::size_t bytes, std::size_t alignment, Release release) {
    EXPECT_TRUE(HugePageHeap::shared().contains(memory));
    release();
    void* again = base::core::allocateHotBlock(bytes, alignment);
    EXPECT_EQ(again, memory);
    base::core::freeHotBlock(again, bytes, alignment);
}

TEST(HotBlockHeapTest, GraphObjectsComeFromTheHotBlockHeapAndGiveTheirBlockBack) {
#ifdef BASE_CORE_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "sanitizer builds keep the global heap for these objects";
#endif
    {
        SCOPED_TRACE("processor deleted through its base");
        Processor* processor = new LargeProcessor();
        expectReturnedToItsClass(processor, sizeof(LargeProcessor), 64, [&] { delete processor; });
    }
    {
        SCOPED_TRACE("inport");
        std::unique_ptr<Inport> port = createInport(1);
        expectReturnedToItsClass(port.get(), sizeof(AudioInport), 16, [&] { port.reset(); });
    }
    {
        SCOPED_TRACE("outport");
        std::unique_ptr<Outport> port = createOutport(8, 128);
        expectReturnedToItsClass(port.get(), sizeof(EventOutport), 16, [&] { port.reset(); });
    }
    // Port buffers: the header, whole 32-byte groups of samples, and room for the constant frame of 8 doubles.
    struct Case {
        int32 frames;
        int32 channels;
        bool doubles;
        std::size_t bytes;
    };
    const Case cases[] = {
        {128, 2, false, 32 + 1024}, {128, 1, false, 32 + 512}, {3, 1, false, 32 + 64},
        {0, 8, true, 32 + 64},      {100, 8, true, 32 + 6400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
        AudioBuffer* buffer = c.doubles ? AudioBuffer::create64(c.frames, c.channels)
                                        : AudioBuffer::create(c.frames, c.channels);
        expectReturnedToItsClass(buffer, c.bytes, 32, [&] { AudioBuffer::destroy(buffer); });
    }
}

TEST(HotBlockHeapTest, BuffersTooLargeForTheHeapStillWork) {
    AudioBuffer* buffer = AudioBuffer::create64(4096, 8);
    EXPECT_FALSE(HugePageHeap::shared().contains(buffer));
    buffer->setConstant(false);
    buffer->samples64()[4096 * 8 - 1] = 1.0;
    AudioBuffer::destroy(buffer);
}

} // namespace
} // namespace engine
