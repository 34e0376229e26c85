/*
 * Serves small blocks by moving a pointer through mapped chunks and keeps returned blocks in one
 * address-ordered heap per size class. A request is turned into its class, then takes the lowest
 * free block of that class, else fresh room in the current chunk, else room in a new chunk;
 * requests outside the served range bypass all of this. Free blocks hold their own links, so
 * tracking them needs no extra memory. Size and alignment alone decide a block's route, so a
 * release must repeat them exactly.
 */
#include "base/core/HugePageHeap.h"

#include "base/core/RealtimeAllocationTrap.h"

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

namespace base::core {

namespace {

/// Classes of 64-byte steps up to this size; four per doubling above it.
constexpr std::size_t kFineLimit = 1024;
constexpr int kFineClasses = static_cast<int>(kFineLimit / HugePageHeap::kBlockAlignment);

int advise(void* memory, std::size_t size, int advice) {
    return ::madvise(memory, size, advice);
}

} // namespace

// The qualified name is needed because the parameter hides the function of the same name.
HugePageHeap::HugePageHeap(AdviseFunction advise) noexcept : mAdvise(advise != nullptr ? advise : &base::core::advise) {}

HugePageHeap::~HugePageHeap() {
    while (mChunks != nullptr) {
        // The link lies inside the chunk, so it must be read before the chunk is unmapped.
        void* next = *static_cast<void**>(mChunks);
        ::munmap(mChunks, kChunkBytes);
        mChunks = next;
    }
}

int HugePageHeap::classOf(std::size_t size) noexcept {
    if (size <= kFineLimit) {
        return size == 0 ? 0 : static_cast<int>((size - 1) / kBlockAlignment);
    }
    // Subtracting 1 keeps an exact class limit in its own class. The top bit picks the doubling,
    // the two bits below it the quarter: 1280 gives last 1279, high 10, quarter 0, class 16; 1281
    // gives quarter 1, class 17.
    const std::size_t last = size - 1;
    const int high = std::bit_width(last) - 1; // 10 and up
    return kFineClasses + (high - 10) * 4 + static_cast<int>((last >> (high - 2)) & 3);
}

std::size_t HugePageHeap::classBytes(int index) noexcept {
    if (index < kFineClasses) {
        return static_cast<std::size_t>(index + 1) * kBlockAlignment;
    }
    const int coarse = index - kFineClasses;
    // Undoes classOf(): class 17 has coarse 1, so it spans (4 + 1 + 1) << 8 = 1536 bytes; class 31
    // spans 8 << 11 = 16384.
    return static_cast<std::size_t>(4 + coarse % 4 + 1) << (8 + coarse / 4);
}

void* HugePageHeap::allocate(std::size_t size, std::size_t alignment) {
    if (!isServed(size, alignment)) {
        return ::operator new (size, std::align_val_t{alignment});
    }
    noteOwnHeapAllocation();
    const int index = classOf(size);
    const std::size_t bytes = classBytes(index);
    std::lock_guard lock(mMutex);
    if (FreeBlock* block = mFree[index]) {
        mFree[index] = withoutRoot(block);
        return block;
    }
    // Both pointers start null, so the first request finds no room and maps a chunk. A new chunk
    // fits a block of any class, so no second check follows; if addChunk() throws, nothing has
    // changed yet.
    if (static_cast<std::size_t>(mEnd - mNext) < bytes) {
        addChunk();
    }
    void* block = mNext;
    mNext += bytes;
    return block;
}

void HugePageHeap::free(void* memory, std::size_t size, std::size_t alignment) noexcept {
    if (memory == nullptr) {
        return;
    }
    if (!isServed(size, alignment)) {
        ::operator delete (memory, std::align_val_t{alignment});
        return;
    }
    noteOwnHeapRelease();
    const int index = classOf(size);
    std::lock_guard lock(mMutex);
    // The links overwrite the start of the caller's data; even the smallest class, 64 bytes, has
    // room for them.
    auto* block = static_cast<FreeBlock*>(memory);
    block->mChild = nullptr;
    block->mSibling = nullptr;
    mFree[index] = meld(mFree[index], block);
}

HugePageHeap::FreeBlock* HugePageHeap::meld(FreeBlock* a, FreeBlock* b) noexcept {
    if (a == nullptr) {
        return b;
    }
    if (b == nullptr) {
        return a;
    }
    // Blocks may come from different chunks, where the built-in < on pointers has no specified
    // result; std::less orders them all.
    if (std::less<FreeBlock*>{}(b, a)) {
        std::swap(a, b);
    }
    // This overwrites b's sibling link, so a root passed in with siblings would lose them.
    b->mSibling = a->mChild;
    a->mChild = b;
    return a;
}

HugePageHeap::FreeBlock* HugePageHeap::withoutRoot(FreeBlock* root) noexcept {
    // The two passes that keep a pairing heap's removals at O(log n) amortised: meld the children in pairs from
    // the left, then the pairs into one from the right (the first pass leaves them in reverse).
    FreeBlock* pairs = nullptr;
    for (FreeBlock* child = root->mChild; child != nullptr;) {
        FreeBlock* first = child;
        FreeBlock* second = first->mSibling;
        // The rest of the list is remembered before the links are cut for meld(). With five
        // children the pairs are 1+2, 3+4 and 5 alone.
        child = second != nullptr ? second->mSibling : nullptr;
        first->mSibling = nullptr;
        if (second != nullptr) {
            second->mSibling = nullptr;
        }
        FreeBlock* pair = meld(first, second);
        pair->mSibling = pairs;
        pairs = pair;
    }
    FreeBlock* heap = nullptr;
    while (pairs != nullptr) {
        FreeBlock* next = pairs->mSibling;
        pairs->mSibling = nullptr;
        heap = meld(heap, pairs);
        pairs = next;
    }
    return heap;
}

void HugePageHeap::addChunk() {
    // Twice the size, so that an aligned chunk lies inside; the rest is given back.
    void* mapped = ::mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounds up to the next chunk boundary: a mapping at 3 MB gives 4 MB, and 1 MB is returned on
    // each side. contains() relies on this alignment.
    const std::uintptr_t aligned = (start + kChunkBytes - 1) & ~(kChunkBytes - 1);
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    if (const std::uintptr_t tail = start + 2 * kChunkBytes - (aligned + kChunkBytes); tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + kChunkBytes), tail);
    }
    auto* chunk = reinterpret_cast<char*>(aligned);
    if (mAdvise(chunk, kChunkBytes, MADV_HUGEPAGE) == 0) {
        ++mHugePageChunkCount;
    }
    ++mChunkCount;
    // The first block's room holds the link to the previous chunk.
    *reinterpret_cast<void**>(chunk) = mChunks;
    mChunks = chunk;
    // Skipping a full 64 bytes for the link keeps the following blocks aligned, as class sizes are
    // multiples of 64. Any rest of the previous chunk is no longer handed out.
    mNext = chunk + kBlockAlignment;
    mEnd = chunk + kChunkBytes;
}

bool HugePageHeap::contains(const void* memory) const {
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    std::lock_guard lock(mMutex);
    for (void* chunk = mChunks; chunk != nullptr; chunk = *static_cast<void**>(chunk)) {
        // Clearing the low 21 bits gives the start of the 2 MB range around the address, so any
        // address inside a chunk matches, whether or not its block is in use.
        if ((address & ~(kChunkBytes - 1)) == reinterpret_cast<std::uintptr_t>(chunk)) {
            return true;
        }
    }
    return false;
}

std::size_t HugePageHeap::chunkCount() const {
    std::lock_guard lock(mMutex);
    return mChunkCount;
}

std::size_t HugePageHeap::hugePageChunkCount() const {
    std::lock_guard lock(mMutex);
    return mHugePageChunkCount;
}

HugePageHeap& HugePageHeap::shared() {
    // Never destroyed: objects freed by static destructors still find it.
    static HugePageHeap* heap = new HugePageHeap();
    return *heap;
}

void* allocateHotBlock(std::size_t size, std::size_t alignment) {
#ifdef BASE_CORE_SANITIZER_ALLOCATOR
    return ::operator new (size, std::align_val_t{alignment});
#else
    return HugePageHeap::shared().allocate(size, alignment);
#endif
}

// Must be built with the same macro setting as allocateHotBlock(), or a block would go back to an
// allocator it did not come from.
void freeHotBlock(void* memory, std::size_t size, std::size_t alignment) noexcept {
#ifdef BASE_CORE_SANITIZER_ALLOCATOR
    (void)size;
    ::operator delete (memory, std::align_val_t{alignment});
#else
    HugePageHeap::shared().free(memory, size, alignment);
#endif
}

} // namespace base::core
