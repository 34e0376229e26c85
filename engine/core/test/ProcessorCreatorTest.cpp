/*
 * Checks the per-class creator objects that build processors from a construction record, either in
 * newly allocated memory or in memory given by the caller. Three small processors cover the cases:
 * one takes record and voice, one takes the record alone, and one throws while being built. The
 * creator is called the same way for all of them through its base type. The tests also cover
 * release after a failed construction and the single creator instance seen by several threads.
 */
#include "engine/core/core/ProcessorCreator.h"

#include "engine/core/core/FixedPortsProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace engine {
namespace {

/// A processor built from the record and the voice.
class VoicedProcessor : public FixedPortsProcessor<VoicedProcessor> {
public:
    VoicedProcessor(const ProcessorConstructionRecord& record, ProcessorVoice voice)
        : mShift(record.mLayouts.mOversamplingShift), mVoice(voice) {}

    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }

    int32 mShift;
    ProcessorVoice mVoice;
};

/// A processor built from the record alone.
class PlainProcessor : public FixedPortsProcessor<PlainProcessor> {
public:
    // Has no voice parameter, yet constructAt is still passed one; the creator has to pick the
    // constructor form that the class offers.
    explicit PlainProcessor(const ProcessorConstructionRecord& record) : mInputCount(record.mLayouts.mInputs.count()) {}

    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }

    int64 mInputCount;
};

/// A processor whose constructor fails; counts what its allocator hands out and takes back.
class FailingProcessor : public FixedPortsProcessor<FailingProcessor> {
public:
    explicit FailingProcessor(const ProcessorConstructionRecord&) { throw std::runtime_error("no"); }

    // Hides the inherited operator new for this class, so that create's allocation is counted, and
    // passes the work on with the processor's alignment.
    static void* operator new(std::size_t size) {
        ++sAllocated;
        return allocate(size, kAlignment);
    }
    // A new expression calls this by itself when the constructor throws, so sFreed rises although
    // no object was ever completed.
    static void operator delete(void* memory, std::size_t size) noexcept {
        ++sFreed;
        free(memory, size, kAlignment);
    }

    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }

    // Static and therefore shared by the whole test run, which is why the test resets both
    // counters before it measures.
    static inline int sAllocated = 0;
    static inline int sFreed = 0;
};

ProcessorConstructionRecord makeRecord(int32 shift) {
    ProcessorConstructionRecord record;
    record.mLayouts.mOversamplingShift = shift;
    record.mLayouts.mInputs = PortLayout{1, 1, 9};
    // Names the creator of VoicedProcessor. Tests that call another creator directly still use
    // this record for its layouts; the creator called decides the class.
    record.mCreator = &ProcessorCreatorSingleton<VoicedProcessor>::instance();
    return record;
}

TEST(ProcessorCreatorTest, CreateBuildsOnA64ByteBoundaryWithTheVoice) {
    const ProcessorConstructionRecord record = makeRecord(2);
    const ProcessorCreatorSingletonBase& creator = *record.mCreator;
    // All three stay alive until the second loop, so each voice has its own memory and alignment
    // is checked on three separate blocks.
    Processor* processors[3] = {};
    for (int32 voice = 0; voice < 3; ++voice) {
        processors[voice] = creator.create(record, ProcessorVoice{3, voice});
        ASSERT_NE(processors[voice], nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processors[voice]) % 64, 0u);
    }
    for (int32 voice = 0; voice < 3; ++voice) {
        auto* built = dynamic_cast<VoicedProcessor*>(processors[voice]);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->mShift, 2);
        EXPECT_EQ(built->mVoice.mVoiceCount, 3);
        EXPECT_EQ(built->mVoice.mVoiceIndex, voice);
        // Deleted through the base pointer, which relies on Processor having a virtual destructor.
        delete processors[voice];
    }
}

TEST(ProcessorCreatorTest, ConstructAtUsesTheGivenMemoryAndRefusesNone) {
    const ProcessorConstructionRecord record = makeRecord(0);
    const ProcessorCreatorSingletonBase& creator = ProcessorCreatorSingleton<PlainProcessor>::instance();
    // Null memory gives a null result instead of a fresh allocation.
    EXPECT_EQ(creator.constructAt(nullptr, record, ProcessorVoice{}), nullptr);

    alignas(64) unsigned char storage[sizeof(PlainProcessor)];
    Processor* processor = creator.constructAt(storage, record, ProcessorVoice{2, 1});
    ASSERT_NE(processor, nullptr);
    auto* plain = dynamic_cast<PlainProcessor*>(processor);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(static_cast<void*>(plain), static_cast<void*>(storage));
    EXPECT_EQ(plain->mInputCount, 3);
    // Ends the object without freeing, because its memory is the local array.
    plain->~PlainProcessor();
}

TEST(ProcessorCreatorTest, CreateReleasesTheMemoryWhenConstructionThrows) {
    const ProcessorConstructionRecord record = makeRecord(0);
    const ProcessorCreatorSingletonBase& creator = ProcessorCreatorSingleton<FailingProcessor>::instance();
    FailingProcessor::sAllocated = 0;
    FailingProcessor::sFreed = 0;
    // The constructor's exception reaches the caller with its type intact; create does not turn it
    // into a null result.
    EXPECT_THROW(creator.create(record, ProcessorVoice{}), std::runtime_error);
    EXPECT_EQ(FailingProcessor::sAllocated, 1);
    EXPECT_EQ(FailingProcessor::sFreed, 1);
}

TEST(ProcessorCreatorTest, OneCreatorPerClassWithItsTypeName) {
    const ProcessorCreatorSingletonBase* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) {
        // Each thread writes only its own slot, so no lock is needed. The index is captured by
        // value because the loop changes i while threads may still be starting.
        threads[i] = std::thread([&seen, i] { seen[i] = &ProcessorCreatorSingleton<VoicedProcessor>::instance(); });
    }
    // Joining first makes the threads' writes visible to the comparisons below.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const ProcessorCreatorSingletonBase* creator : seen) {
        EXPECT_EQ(creator, &ProcessorCreatorSingleton<VoicedProcessor>::instance());
    }
    const ProcessorCreatorSingletonBase& voiced = ProcessorCreatorSingleton<VoicedProcessor>::instance();
    const ProcessorCreatorSingletonBase& plain = ProcessorCreatorSingleton<PlainProcessor>::instance();
    EXPECT_NE(&voiced, &plain);
    EXPECT_STREQ(voiced.typeName(), typeid(VoicedProcessor).name());
    EXPECT_STRNE(voiced.typeName(), plain.typeName());
    // The text of a type name depends on the compiler, so only the class name inside it is looked
    // for.
    EXPECT_NE(std::strstr(voiced.typeName(), "VoicedProcessor"), nullptr);
}

} // namespace
} // namespace engine
