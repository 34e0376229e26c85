/*
 * Checks the argument record that carries call parameters from one thread to another: its builders
 * and appenders, its fixed capacity, its owned blocks and where its memory comes from. Records and
 * owned blocks are both taken from block pools, so the tests read a pool's used count before and
 * after an action to find leaks. Each entry has a tag and is read back by index. The last test
 * builds a record on one thread and frees it on another that is marked real-time.
 */
#include "engine/core/core/Arguments.h"

#include "base/core/Assert.h"
#include "base/core/BlockPool.h"
#include "base/core/Object.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::BlockPool;

// Sets up the pools and gives the tests their use counts. The tests compare counts with an earlier
// reading rather than with zero, so blocks already in use do not disturb them.
class ArgumentsTest : public ::testing::Test {
protected:
    // Runs before every test in the fixture, because records and owned blocks can only be drawn
    // from pools that exist.
    void SetUp() override { BlockPool::initializeAll(); }

    /// Blocks in use in the pool that serves owned blocks.
    static int32 ownedPoolUse() { return BlockPool::forSize(56)->usedCount(); }
    /// Blocks in use in the pool that serves records.
    static int32 recordPoolUse() { return BlockPool::forSize(sizeof(Arguments))->usedCount(); }
};

/// Frees a record like the operation that carries it does.
struct ArgumentsDelete {
    // A plain delete is enough: the tests below show that it returns the record and the blocks it
    // owns to their pools.
    void operator()(Arguments* arguments) const noexcept { delete arguments; }
};
using ArgumentsPtr = std::unique_ptr<Arguments, ArgumentsDelete>;

TEST_F(ArgumentsTest, RecordsComeFromThePool) {
    const int32 before = recordPoolUse();
    ArgumentsPtr arguments(Arguments::ofInt(5));
    // The address is tested as well as the count, since the count alone would not show that this
    // very record lies in the pool.
    EXPECT_TRUE(BlockPool::forSize(sizeof(Arguments))->contains(arguments.get()));
    EXPECT_EQ(recordPoolUse(), before + 1);
    arguments.reset();
    EXPECT_EQ(recordPoolUse(), before);
}

// One row of the builder table. Both function members are plain pointers, so the lambdas in the
// table must not capture anything, which is why the pointer targets are globals.
struct BuilderCase {
    const char* name;
    Arguments* (*build)();
    std::vector<Arguments::Tag> tags;
    void (*check)(const Arguments&);
};

// Only the address matters; the value is not read.
int gTarget = 0;
class Target : public base::core::Object {};
Target gObject;

TEST_F(ArgumentsTest, BuildersStoreTheirEntriesInOrder) {
    const BuilderCase cases[] = {
        {"int",
         [] { return Arguments::ofInt(-5); },
         {Arguments::kInt},
         [](const Arguments& a) {
             // A negative value shows that the wider read through int64At() keeps the sign.
             EXPECT_EQ(a.intAt(0), -5);
             EXPECT_EQ(a.int64At(0), -5);
             EXPECT_EQ(a.value(), -5);
         }},
        {"bool",
         [] { return Arguments::ofBool(true); },
         {Arguments::kBool},
         [](const Arguments& a) {
             EXPECT_TRUE(a.boolAt(0));
             // A bool entry can also be read as an integer, where true is 1.
             EXPECT_EQ(a.intAt(0), 1);
         }},
        {"float",
         [] { return Arguments::ofFloat(-1.5f); },
         {Arguments::kFloat},
         [](const Arguments& a) { EXPECT_EQ(a.floatAt(0), -1.5f); }},
        {"double",
         [] { return Arguments::ofDouble(0.1); },
         {Arguments::kDouble},
         [](const Arguments& a) { EXPECT_EQ(a.doubleAt(0), 0.1); }},
        {"enum",
         [] { return Arguments::ofEnum(-1); },
         {Arguments::kEnum},
         [](const Arguments& a) {
             // An enum entry is stored signed, so -1 comes back as -1 in both widths.
             EXPECT_EQ(a.intAt(0), -1);
             EXPECT_EQ(a.int64At(0), -1);
         }},
        {"int64",
         [] { return Arguments::ofInt64(int64{1} << 40); },
         {Arguments::kInt64},
         [](const Arguments& a) { EXPECT_EQ(a.int64At(0), int64{1} << 40); }},
        {"pointer",
         [] { return Arguments::ofPointer(&gTarget); },
         {Arguments::kPointer},
         [](const Arguments& a) { EXPECT_EQ(a.pointerAt(0), &gTarget); }},
        {"object",
         [] { return Arguments::ofObject(&gObject); },
         {Arguments::kObject},
         [](const Arguments& a) { EXPECT_EQ(a.pointerAt(0), static_cast<base::core::Object*>(&gObject)); }},
        {"two ints",
         [] { return Arguments::ofTwoInts(3, -4); },
         {Arguments::kInt, Arguments::kInt},
         [](const Arguments& a) {
             EXPECT_EQ(a.intAt(0), 3);
             EXPECT_EQ(a.intAt(1), -4);
         }},
        {"int and bool",
         [] { return Arguments::ofIntAndBool(9, false); },
         {Arguments::kInt, Arguments::kBool},
         [](const Arguments& a) {
             EXPECT_EQ(a.intAt(0), 9);
             EXPECT_FALSE(a.boolAt(1));
         }},
        {"range",
         [] {
             // The field order and the entry order differ: the 64-bit first field becomes entry 1
             // and the 11 becomes entry 0. The values are all different, so a swapped pair would
             // be noticed, and -3 * 2^33 needs more than 32 bits.
             return Arguments::ofRange(ArgumentsRange{int64{-3} << 33, 11, 12, 13, true});
         },
         {Arguments::kInt, Arguments::kInt64, Arguments::kInt, Arguments::kInt, Arguments::kBool},
         [](const Arguments& a) {
             EXPECT_EQ(a.intAt(0), 11);
             EXPECT_EQ(a.int64At(1), int64{-3} << 33);
             EXPECT_EQ(a.intAt(2), 12);
             EXPECT_EQ(a.intAt(3), 13);
             EXPECT_TRUE(a.boolAt(4));
         }},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentsPtr arguments(c.build());
        // ASSERT stops the test on a wrong count, so the loop and the check below do not read
        // entries that are not there.
        ASSERT_EQ(arguments->count(), static_cast<int32>(c.tags.size()));
        for (std::size_t i = 0; i < c.tags.size(); ++i) {
            EXPECT_EQ(arguments->tagAt(static_cast<int32>(i)), c.tags[i]) << "entry " << i;
        }
        c.check(*arguments);
    }
}

TEST_F(ArgumentsTest, AppendersAddAtTheEnd) {
    // A record made directly starts empty, whereas the builders return one already filled.
    ArgumentsPtr arguments(new Arguments);
    EXPECT_EQ(arguments->count(), 0);
    arguments->pushDouble(2.5);
    arguments->pushInt64(-7);
    arguments->pushFloat(0.25f);
    arguments->pushPointer(&gTarget);
    arguments->pushObject(&gObject);
    arguments->pushBool(true);
    ASSERT_EQ(arguments->count(), 6);
    EXPECT_EQ(arguments->doubleAt(0), 2.5);
    EXPECT_EQ(arguments->int64At(1), -7);
    EXPECT_EQ(arguments->floatAt(2), 0.25f);
    EXPECT_EQ(arguments->pointerAt(3), &gTarget);
    EXPECT_EQ(arguments->tagAt(4), Arguments::kObject);
    EXPECT_TRUE(arguments->boolAt(5));
}

TEST_F(ArgumentsTest, PushIntoAFullRecordIsRefused) {
    ArgumentsPtr arguments(new Arguments);
    for (int32 i = 0; i < Arguments::kCapacity; ++i) {
        // Each entry holds its own index, so the last one reveals whether a refused push overwrote
        // it.
        arguments->pushInt(i);
    }
    // In this mode a failed assertion throws, which lets the test observe it. The mode is a stack,
    // so the pop below must match this push.
    base::core::pushAssertMode(1);
    EXPECT_THROW(arguments->pushInt(99), base::core::AssertionFailedException);
    const int32 ownedBefore = ownedPoolUse();
    EXPECT_THROW(arguments->pushOwnedBlock(), base::core::AssertionFailedException);
    base::core::popAssertMode();
    // With assertions off nothing throws, and the refusal itself has to protect the record. The
    // flag is global and is switched back on below for the tests that follow.
    base::core::gAssertionsEnabled = false;
    arguments->pushInt(100);
    EXPECT_EQ(arguments->pushOwnedBlock(), nullptr);
    base::core::gAssertionsEnabled = true;
    // A block taken from the pool before the capacity check would leave this count higher.
    EXPECT_EQ(ownedPoolUse(), ownedBefore);
    EXPECT_EQ(arguments->count(), Arguments::kCapacity);
    // Still the index written by the fill loop, not 100.
    EXPECT_EQ(arguments->intAt(Arguments::kCapacity - 1), Arguments::kCapacity - 1);
}

TEST_F(ArgumentsTest, OwnedBlocksAreAlignedAndFreedExactlyOnce) {
    const int32 before = ownedPoolUse();
    ArgumentsPtr arguments(Arguments::ofInt(1));
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) {
        void* block = arguments->pushOwnedBlock();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % Arguments::kOwnedBlockAlignment, 0u);
        // A new block must be all zero bytes, and this holds for each of the three, after the
        // earlier ones have been filled.
        const unsigned char zeros[Arguments::kOwnedBlockSize] = {};
        EXPECT_EQ(std::memcmp(block, zeros, sizeof(zeros)), 0);
        // Filling the whole block would damage the integer entry or a later block's zeros if the
        // memory overlapped.
        std::memset(block, 0xA5, Arguments::kOwnedBlockSize);
        blocks.push_back(block);
    }
    EXPECT_EQ(ownedPoolUse(), before + 3);
    EXPECT_EQ(arguments->tagAt(1), Arguments::kOwnedBlock);
    // Entry 0 is the integer, so the blocks are entries 1 to 3 and entry 2 is the second block.
    EXPECT_EQ(arguments->pointerAt(2), blocks[1]);
    EXPECT_EQ(arguments->intAt(0), 1); // the blocks did not overwrite their neighbours
    // A second free of a block would trip the pool's double-free check.
    base::core::pushAssertMode(1);
    // One reset has to free the three blocks and the record. The mode set above turns a failed
    // pool check into an exception that this line reports.
    EXPECT_NO_THROW(arguments.reset());
    base::core::popAssertMode();
    EXPECT_EQ(ownedPoolUse(), before);
}

TEST_F(ArgumentsTest, ARecordHandedToTheAudioThreadIsFreedThereWithoutTheHeap) {
    const int32 recordsBefore = recordPoolUse();
    const int32 blocksBefore = ownedPoolUse();

    // The model thread builds the record; the operation that carries it owns it from then on.
    struct Operation {
        int32 mKey;
        ArgumentsPtr mArguments;
    };
    auto operation = std::make_unique<Operation>(Operation{0x10000000, ArgumentsPtr(Arguments::ofInt(4))});
    // The pointer is borrowed: the record keeps ownership, so it is valid only until the record is
    // destroyed.
    auto* payload = static_cast<int64*>(operation->mArguments->pushOwnedBlock());
    payload[0] = 42;

    // The audio thread delivers the record and destroys the operation's record with it.
    Operation* handedOver = operation.get();
    int32 delivered = 0;
    int64 deliveredPayload = 0;
    std::thread audio([&] {
        // From here on heap use by this thread would end the program, so freeing the record has to
        // go through the pools alone.
        base::core::RealtimeScope realtime;
        delivered = handedOver->mArguments->intAt(0);
        // Copied out before the reset, because the block is freed together with the record.
        deliveredPayload = static_cast<const int64*>(handedOver->mArguments->pointerAt(1))[0];
        handedOver->mArguments.reset();
    });
    // The join orders the thread's writes before the reads below, so the plain variables and the
    // pointer need no atomics.
    audio.join();
    EXPECT_EQ(delivered, 4);
    EXPECT_EQ(deliveredPayload, 42);
    // Only the record was destroyed on the audio thread. The operation comes from the heap and
    // stays with this thread, which frees it when the test ends.
    EXPECT_EQ(operation->mArguments, nullptr);
    EXPECT_EQ(recordPoolUse(), recordsBefore);
    EXPECT_EQ(ownedPoolUse(), blocksBefore);
}

} // namespace
} // namespace engine
