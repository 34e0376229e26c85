/*
 * Packs typed values into a small pooled record and frees it again. The static builders create a
 * record and append to it, and every append ends in push, which stores raw 64-bit contents and a
 * tag at the next index. Readers convert those bits back by index without checking the tag, so the
 * order and types of the appends must match what the reader expects. Deleting a record also
 * releases the blocks it owns.
 */
#include "engine/core/core/Arguments.h"

#include "base/core/Assert.h"
#include "base/core/BlockPool.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace engine {

namespace {

/// Pool size for an owned block: room for the block at a 32-byte boundary inside a pool block that is only
/// 16-byte aligned.
constexpr std::size_t kOwnedPoolSize = Arguments::kOwnedBlockSize + Arguments::kOwnedBlockAlignment;

// 24 bytes of block plus 32 of alignment slack make 56.
static_assert(kOwnedPoolSize <= 64, "an owned block fits one 64-byte pool block");

} // namespace

static_assert(sizeof(Arguments) <= base::core::BlockPool::kLargestBlockSize, "a record is one pool block");

void* Arguments::operator new(std::size_t size) {
    return base::core::BlockPool::allocate(size);
}

void Arguments::operator delete(void* memory, std::size_t size) noexcept {
    base::core::BlockPool::free(size, memory);
}

Arguments::~Arguments() {
    for (int32 i = 0; i < mCount; ++i) {
        if (mEntries[i].mTag == kOwnedBlock) {
            auto* block = reinterpret_cast<std::byte*>(mEntries[i].mValue);
            // The entry points at the aligned block, so the offset is subtracted to recover the
            // address the pool handed out. The size must equal the one pushOwnedBlock allocated
            // with.
            base::core::BlockPool::free(kOwnedPoolSize, block - mEntries[i].mOwnedBlockOffset);
        }
    }
}

Arguments* Arguments::ofInt(int32 value) {
    auto* arguments = new Arguments;
    arguments->pushInt(value);
    return arguments;
}

Arguments* Arguments::ofBool(bool value) {
    auto* arguments = new Arguments;
    arguments->pushBool(value);
    return arguments;
}

Arguments* Arguments::ofFloat(float value) {
    auto* arguments = new Arguments;
    arguments->pushFloat(value);
    return arguments;
}

Arguments* Arguments::ofDouble(double value) {
    auto* arguments = new Arguments;
    arguments->pushDouble(value);
    return arguments;
}

Arguments* Arguments::ofEnum(int64 ordinal) {
    auto* arguments = new Arguments;
    arguments->push(kEnum, static_cast<uint64>(ordinal));
    return arguments;
}

Arguments* Arguments::ofInt64(int64 value) {
    auto* arguments = new Arguments;
    arguments->pushInt64(value);
    return arguments;
}

Arguments* Arguments::ofPointer(void* pointer) {
    auto* arguments = new Arguments;
    arguments->pushPointer(pointer);
    return arguments;
}

Arguments* Arguments::ofObject(base::core::Object* object) {
    auto* arguments = new Arguments;
    arguments->pushObject(object);
    return arguments;
}

Arguments* Arguments::ofTwoInts(int32 first, int32 second) {
    auto* arguments = new Arguments;
    arguments->pushInt(first);
    arguments->pushInt(second);
    return arguments;
}

Arguments* Arguments::ofIntAndBool(int32 value, bool flag) {
    auto* arguments = new Arguments;
    arguments->pushInt(value);
    arguments->pushBool(flag);
    return arguments;
}

Arguments* Arguments::ofRange(const ArgumentsRange& range) {
    auto* arguments = new Arguments;
    arguments->pushInt(range.mFirst);
    arguments->pushInt64(range.mValue);
    arguments->pushInt(range.mSecond);
    arguments->pushInt(range.mThird);
    arguments->pushBool(range.mFlag);
    return arguments;
}

void Arguments::pushFloat(float value) {
    // The pattern lands in the low 32 bits: 1.0f is stored as 0x3F800000, and floatAt recovers it
    // by truncating.
    push(kFloat, std::bit_cast<uint32>(value));
}

void Arguments::pushDouble(double value) {
    push(kDouble, std::bit_cast<uint64>(value));
}

void* Arguments::pushOwnedBlock() {
    BASE_ASSERT(mCount < kCapacity, "Arguments record is full");
    // This test must come before the allocation: push would drop the entry, leaving the new pool
    // block with no owner to free it.
    if (mCount >= kCapacity) {
        return nullptr;
    }
    auto* memory = static_cast<std::byte*>(base::core::BlockPool::allocate(kOwnedPoolSize));
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(memory);
    // Rounds up to a multiple of 32, which needs a power-of-two alignment. Address 0x1010 becomes
    // 0x1020, an offset of 16, so the block ends 40 bytes into the 56.
    const std::uintptr_t aligned = (address + kOwnedBlockAlignment - 1) & ~(kOwnedBlockAlignment - 1);
    std::byte* block = memory + (aligned - address);
    std::memset(block, 0, kOwnedBlockSize);
    push(kOwnedBlock, reinterpret_cast<uint64>(block));
    // push has already raised the count and zeroed the offset, so the last entry is patched
    // afterwards; the destructor relies on it.
    mEntries[mCount - 1].mOwnedBlockOffset = static_cast<uint16>(aligned - address);
    return block;
}

float Arguments::floatAt(int32 index) const noexcept {
    return std::bit_cast<float>(static_cast<uint32>(mEntries[index].mValue));
}

double Arguments::doubleAt(int32 index) const noexcept {
    return std::bit_cast<double>(mEntries[index].mValue);
}

void Arguments::push(Tag tag, uint64 value) {
    // Builders push at most five entries; a sixth is the last one a record has room for.
    BASE_ASSERT(mCount < kCapacity, "Arguments record is full");
    // A full record keeps its six entries and its count; the new value is dropped.
    if (mCount >= kCapacity) {
        return;
    }
    mEntries[mCount] = Entry{value, static_cast<uint16>(tag), 0};
    ++mCount;
}

} // namespace engine
