#pragma once

// A heap of small blocks carved from 2 MB chunks on transparent huge pages, for the state the audio thread walks
// every block.
//
// Aims
// - A graph's hot state (processors, nodes, their ports' buffers) is many objects of tens to thousands of bytes.
//   From the C allocator they lie scattered over 4 KB pages among the much larger cold memory of the same objects
//   (rings, tables), so a block's walk over a few hundred tracks misses the TLB on nearly every object. Served from
//   a few 2 MB chunks that the kernel backs with huge pages, the same walk touches a handful of pages.
// - Blocks are handed out in creation order from the current chunk, so what is built together (a track's objects)
//   lies together. Freed blocks are reused before fresh chunk memory, lowest address first within their size
//   class: a graph built again after another was freed then lies in creation order as the first did. Reused last
//   freed first, they scattered each track of a rebuilt graph over the old one's, whose blocks then ran slower.
//
// Notes
// - Sizes up to kLargestBlock are rounded up to one of 32 size classes (steps of 64 bytes to 1 KB, then four per
//   doubling to 16 KB); every block lies on a 64-byte boundary. Larger sizes and larger alignments go to the
//   global aligned operator new, so callers need no test of their own. free() must be given the size and
//   alignment the block was allocated with.
// - Chunks are mapped 2 MB-aligned and advised MADV_HUGEPAGE (most systems have transparent huge pages on
//   request only); where the advice is refused they stay on ordinary pages, quietly. Chunks are kept for the heap's
//   lifetime: the engine's heap, shared(), lives as long as the process.
// - One mutex guards the heap: it serves the model thread and tests on any thread, never the audio thread, which
//   the real-time allocation trap enforces as for the global heap (and counts its allocations alike).

#include <cstddef>
#include <mutex>
#include <vector>

namespace base::core {

/// Small blocks on 64-byte boundaries from huge-page chunks, by size class; thread-safe, never real-time.
class HugePageHeap {
public:
    /// The advice call: madvise(2)'s signature, replaceable to test the fall-back.
    using AdviseFunction = int (*)(void*, std::size_t, int);

    /// The chunk size, which is also its alignment.
    static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
    /// The boundary of every block.
    static constexpr std::size_t kBlockAlignment = 64;
    /// The largest size served from chunks.
    static constexpr std::size_t kLargestBlock = 16384;
    /// The number of size classes.
    static constexpr int kClassCount = 32;

    /// An empty heap that advises its chunks through `advise` (madvise by default).
    explicit HugePageHeap(AdviseFunction advise = nullptr) noexcept;
    /// Unmaps every chunk; every block must have been freed.
    ~HugePageHeap();
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

    /// `size` bytes on an `alignment`-byte boundary (a power of two); throws std::bad_alloc.
    void* allocate(std::size_t size, std::size_t alignment);
    /// Frees a block from allocate() with the same size and alignment; null: nothing.
    void free(void* memory, std::size_t size, std::size_t alignment) noexcept;

    /// True when a block of `size` bytes on `alignment` comes from a chunk rather than operator new.
    static constexpr bool isServed(std::size_t size, std::size_t alignment) noexcept {
        return size <= kLargestBlock && alignment <= kBlockAlignment;
    }
    /// The size class of `size` (at most kLargestBlock) bytes.
    static int classOf(std::size_t size) noexcept;
    /// The bytes a block of class `index` spans.
    static std::size_t classBytes(int index) noexcept;

    /// True when `memory` lies in one of the heap's chunks.
    bool contains(const void* memory) const;
    /// The number of chunks mapped so far.
    std::size_t chunkCount() const;
    /// The number of those the kernel accepted huge-page advice for.
    std::size_t hugePageChunkCount() const;

    /// The engine's heap, created on first use and never destroyed (blocks may be freed during exit).
    static HugePageHeap& shared();

private:
    /// A free block: a node of its class's pairing heap, ordered by address.
    struct FreeBlock {
        FreeBlock* mChild;
        FreeBlock* mSibling;
    };

    /// The heap of `a` and `b` (roots without siblings, or null).
    static FreeBlock* meld(FreeBlock* a, FreeBlock* b) noexcept;
    /// The heap of `root`'s children, `root` taken out.
    static FreeBlock* withoutRoot(FreeBlock* root) noexcept;

    /// Maps and advises a new chunk and makes it current; throws std::bad_alloc. Called locked.
    void addChunk();

    AdviseFunction mAdvise;
    mutable std::mutex mMutex;
    /// The free blocks of each class: the root is the lowest.
    FreeBlock* mFree[kClassCount] = {};
    /// The unused rest of the current chunk.
    char* mNext = nullptr;
    char* mEnd = nullptr;
    /// The chunks, linked through the first word of each.
    void* mChunks = nullptr;
    std::size_t mChunkCount = 0;
    std::size_t mHugePageChunkCount = 0;
};

/// `size` bytes on an `alignment`-byte boundary for state the audio thread walks every block: from
/// HugePageHeap::shared(), or from the global aligned operator new in sanitizer builds (so that the sanitizer still
/// checks every access to those objects); throws std::bad_alloc.
void* allocateHotBlock(std::size_t size, std::size_t alignment);
/// Frees a block from allocateHotBlock() with the same size and alignment; null: nothing.
void freeHotBlock(void* memory, std::size_t size, std::size_t alignment) noexcept;

/// Empty base whose heap instances (not arrays) come from allocateHotBlock(); a polymorphic subclass needs a
/// virtual destructor, so that a release through the base frees the size of the object's own class.
class HotBlockObject {
public:
    /// An instance's memory; throws std::bad_alloc.
    static void* operator new(std::size_t size) { return allocateHotBlock(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__); }
    /// Frees an instance of `size` bytes.
    static void operator delete(void* memory, std::size_t size) noexcept {
        freeHotBlock(memory, size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    }

protected:
    HotBlockObject() = default;
    ~HotBlockObject() = default;
};

/// A standard allocator on allocateHotBlock(), for the arrays of hot objects that the audio thread walks.
template <typename T> class HotBlockAllocator {
public:
    using value_type = T;

    HotBlockAllocator() noexcept = default;
    template <typename U> HotBlockAllocator(const HotBlockAllocator<U>&) noexcept {}

    /// Room for `count` elements; throws std::bad_alloc.
    T* allocate(std::size_t count) { return static_cast<T*>(allocateHotBlock(count * sizeof(T), alignof(T))); }
    /// Frees room for `count` elements from allocate().
    void deallocate(T* memory, std::size_t count) noexcept { freeHotBlock(memory, count * sizeof(T), alignof(T)); }

    /// Every instance frees what any other allocated.
    template <typename U> bool operator==(const HotBlockAllocator<U>&) const noexcept { return true; }
};

/// A vector whose elements lie in the hot-block heap.
template <typename T> using HotVector = std::vector<T, HotBlockAllocator<T>>;

} // namespace base::core
