/*
 * Hands pointers from one thread to another through a circular array. Each side stores only its
 * own index. Equal indices mean empty, so a 65,536th unread pointer would make a full ring look
 * empty.
 */
#include "base/core/PointerRing.h"

#include <bit>
#include <new>

namespace base::core {

namespace {

/// The most pointers the ring's users keep in it at once.
constexpr uint32 kRequiredSlots = 65535;

/// The alignment of the slot array.
constexpr std::align_val_t kSlotAlignment{32};

} // namespace

PointerRing::PointerRing() : mCapacity(static_cast<int32>(std::bit_ceil(kRequiredSlots))) {
    void* memory = ::operator new(sizeof(std::atomic<void*>) * static_cast<std::size_t>(mCapacity), kSlotAlignment);
    mSlots = static_cast<std::atomic<void*>*>(memory);
    for (int32 i = 0; i < mCapacity; ++i) {
        new (&mSlots[i]) std::atomic<void*>(nullptr);
    }
}

// Pointers still in the ring are not deleted; the alignment must match the one given to operator
// new.
PointerRing::~PointerRing() {
    ::operator delete(mSlots, kSlotAlignment);
}

void PointerRing::push(void* pointer) noexcept {
    const int32 write = mWriteIndex.load(std::memory_order_relaxed);
    mSlots[write].store(pointer, std::memory_order_relaxed);
    // Release makes the slot's pointer visible to the pop that acquires this index; the mask wraps
    // 65535 + 1 to 0.
    mWriteIndex.store((write + 1) & (mCapacity - 1), std::memory_order_release);
}

bool PointerRing::pop(void*& pointer) noexcept {
    const int32 read = mReadIndex.load(std::memory_order_relaxed);
    if (read == mWriteIndex.load(std::memory_order_acquire)) {
        return false;
    }
    pointer = mSlots[read].load(std::memory_order_relaxed);
    mSlots[read].store(nullptr, std::memory_order_relaxed);
    mReadIndex.store((read + 1) & (mCapacity - 1), std::memory_order_release);
    return true;
}

} // namespace base::core
