#include "engine/core/core/ParallelComponentExecutor.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "engine/core/core/Engine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace engine {

namespace {

static_assert(sizeof(ApplyComponentTask) <= ApplyComponentTaskPool::kBlockSize, "a helper task fits one block");
static_assert(std::has_single_bit(static_cast<uint32>(ApplyComponentTaskPool::kBlockCount)));

/// Prints `text` on standard output and ends the process.
[[noreturn]] void abortWithText(const char* text) noexcept {
    std::fputs(text, stdout);
    std::fflush(stdout);
    std::abort();
}

/// Spins the caller waits for work before it sleeps.
constexpr int32 kSpinLimit = 2048;

/// A hint to the processor that this is a spin loop.
inline void cpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// Waits a moment for another thread to finish a store it has announced.
void pause(int32& spins) noexcept {
    if (++spins < 64) {
        cpuPause();
    } else {
        std::this_thread::yield();
    }
}

} // namespace

ComponentExecutor::~ComponentExecutor() = default;

// Task blocks.

ApplyComponentTaskPool& ApplyComponentTaskPool::instance() {
    static ApplyComponentTaskPool pool;
    return pool;
}

ApplyComponentTaskPool::ApplyComponentTaskPool()
    : mMemory(std::make_unique<std::byte[]>(kBlockSize * (kBlockCount + 1))),
      mBits(std::make_unique<std::atomic<uint64>[]>(kBlockCount / 64)) {
    // One spare block lets the blocks start on a block-size boundary.
    const auto address = reinterpret_cast<std::uintptr_t>(mMemory.get());
    const std::uintptr_t aligned = (address + kBlockSize - 1) & ~static_cast<std::uintptr_t>(kBlockSize - 1);
    mBlocks = mMemory.get() + (aligned - address);
}

void* ApplyComponentTaskPool::allocate() noexcept {
    for (int32 attempt = 0; attempt < kBlockCount; ++attempt) {
        const uint32 slot = mNext.fetch_add(1, std::memory_order_relaxed) & (kBlockCount - 1);
        const uint64 bit = uint64{1} << (slot % 64);
        if ((mBits[slot / 64].fetch_or(bit, std::memory_order_acquire) & bit) == 0) {
            return mBlocks + static_cast<std::size_t>(slot) * kBlockSize;
        }
    }
    abortWithText("MemoryPool ran out of blocks.\n");
}

void ApplyComponentTaskPool::release(void* block) noexcept {
    const auto* bytes = static_cast<const std::byte*>(block);
    const std::byte* end = mBlocks + kBlockSize * kBlockCount;
    if (bytes < mBlocks || bytes >= end || (bytes - mBlocks) % kBlockSize != 0) {
        abortWithText("Tried to release chunk from MemoryPool with invalid pointer.\n");
    }
    const auto slot = static_cast<uint32>((bytes - mBlocks) / kBlockSize);
    mBits[slot / 64].fetch_and(~(uint64{1} << (slot % 64)), std::memory_order_release);
}

int32 ApplyComponentTaskPool::usedCount() const noexcept {
    int32 used = 0;
    for (int32 word = 0; word < kBlockCount / 64; ++word) {
        used += std::popcount(mBits[word].load(std::memory_order_relaxed));
    }
    return used;
}

// Helper tasks.

void* ApplyComponentTask::operator new(std::size_t size) noexcept {
    (void)size;
    void* block = ApplyComponentTaskPool::instance().allocate();
    std::memset(block, 0, ApplyComponentTaskPool::kBlockSize);
    return block;
}

void ApplyComponentTask::operator delete(void* memory) noexcept {
    ApplyComponentTaskPool::instance().release(memory);
}

bool ApplyComponentTask::run() {
    int32 expected = kQueued;
    if (mState.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
        ParallelComponentExecutor* executor = mExecutor;
        executor->help();
        executor->leaveAsHelper();
    }
    return true;
}

bool ApplyComponentTask::cancel() noexcept {
    int32 expected = kQueued;
    return mState.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel);
}

// The executor.

ParallelComponentExecutor::ParallelComponentExecutor()
    : ParallelComponentExecutor(currentEngine() != nullptr ? currentEngine()->audioPool() : nullptr) {}

ParallelComponentExecutor::ParallelComponentExecutor(base::core::ThreadPool* pool)
    : mPool(pool), mMaxHelpers(pool != nullptr ? pool->getNumberOfWorkers() : 0) {}

ParallelComponentExecutor::~ParallelComponentExecutor() = default;

bool ParallelComponentExecutor::add(ExecutableComponent* component, ProcessContext& context) {
    BASE_ASSERT(mEntryCount < kMaxEntries, "Too many components for one parallel block");
    if (mEntryCount >= kMaxEntries || component == nullptr) {
        return false;
    }
    Entry& entry = mEntries[mEntryCount++];
    int32 count = 0;
    entry.mComponent = component;
    entry.mContext = &context;
    entry.mDependencies = component->dependencies(count);
    entry.mDependencyCount = entry.mDependencies != nullptr && count > 0 ? count : 0;
    entry.mPending = entry.mDependencyCount;
    if (entry.mDependencyCount != 0) {
        mWaiting[mWaitingCount++] = &entry;
    }
    return true;
}

void ParallelComponentExecutor::execute() {
    const int32 entryCount = mEntryCount;
    if (entryCount == 0) {
        return;
    }
    for (int32 i = 0; i < entryCount; ++i) {
        mReady[i] = nullptr;
    }
    mReadyWrite.store(0, std::memory_order_relaxed);
    mReadyRead.store(0, std::memory_order_relaxed);
    mFinished.store(0, std::memory_order_relaxed);
    mHelperCount.store(0, std::memory_order_relaxed);
    mHelpersOut.store(0, std::memory_order_relaxed);
    mParticipants.store(1, std::memory_order_relaxed);
    mMeasuredCost.store(0, std::memory_order_relaxed);
    const uint64 helpersPaidFor = mCosts.estimate() / kNanosPerHelper;
    mBlockHelpers = static_cast<int32>(std::min<uint64>(static_cast<uint64>(mMaxHelpers), helpersPaidFor));

    // Every root is ready at once; the caller takes one of them itself, helpers the others.
    int32 roots = 0;
    for (int32 i = 0; i < entryCount; ++i) {
        if (mEntries[i].mDependencyCount == 0) {
            std::atomic_ref<Entry*>(mReady[roots++]).store(&mEntries[i], std::memory_order_relaxed);
        }
    }
    mActive.store(roots, std::memory_order_relaxed);
    mReadyWrite.store(roots, std::memory_order_release);
    if (mPool == nullptr || mBlockHelpers == 0) {
        // Too little to share: the caller runs everything, timed as a whole.
        const uint64 start = base::core::getTimeNanos(false);
        while (Entry* entry = popReady()) {
            runFrom(entry);
        }
        mCosts.add(base::core::getTimeNanos(false) - start);
        finishBlock(entryCount);
        return;
    }
    {
        int32 posted = 0;
        for (int32 i = 1; i < roots && posted < mBlockHelpers; ++i, ++posted) {
            auto* helper = new ApplyComponentTask(this);
            helper->incrementRefCount();
            mHelpers[posted] = helper;
            mParticipants.fetch_add(1, std::memory_order_relaxed);
            mHelpersOut.fetch_add(1, std::memory_order_relaxed);
            mHelperCount.store(posted + 1, std::memory_order_relaxed);
            mPool->postWithoutWaking(helper, true);
        }
        mPool->wakeWorkers(posted);
    }

    // Work alongside the helpers until nothing is queued or running.
    for (;;) {
        if (Entry* entry = popReady()) {
            runTimedFrom(entry);
            continue;
        }
        if (mActive.load(std::memory_order_acquire) == 0) {
            break;
        }
        waitForWork();
    }

    // No helper may touch the executor once it is gone: cancel those not started, wait for the others to leave.
    const int32 helpers = mHelperCount.load(std::memory_order_acquire);
    for (int32 i = 0; i < helpers; ++i) {
        if (mHelpers[i]->cancel()) {
            mParticipants.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    if (mParticipants.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        // Helpers that found nothing to do leave within moments; spin briefly before sleeping on the last one.
        for (int32 spins = 0; spins < kSpinLimit && mParticipants.load(std::memory_order_acquire) != 0; ++spins) {
            cpuPause();
        }
        mDone.acquire();
    }
    for (int32 i = 0; i < helpers; ++i) {
        mHelpers[i]->decrementRefCount();
    }
    mCosts.add(mMeasuredCost.load(std::memory_order_relaxed));
    finishBlock(entryCount);
}

void ParallelComponentExecutor::finishBlock(int32 entryCount) {
    const int32 unrun = entryCount - mFinished.load(std::memory_order_acquire);
    mEntryCount = 0;
    mWaitingCount = 0;
    BASE_ASSERT(unrun == 0, "Components left unrun: their dependencies form a cycle or were not added");
}

void ParallelComponentExecutor::waitForWork() {
    // Blocks are short: spin a little before sleeping, so a quick helper does not cost a wake-up.
    for (int32 spins = 0; spins < kSpinLimit; ++spins) {
        if (mReadyRead.load(std::memory_order_acquire) < mReadyWrite.load(std::memory_order_acquire) ||
            mActive.load(std::memory_order_acquire) == 0) {
            return;
        }
        cpuPause();
    }
    mWork.acquire();
}

void ParallelComponentExecutor::pushReady(Entry* entry) {
    mActive.fetch_add(1, std::memory_order_relaxed);
    const int32 slot = mReadyWrite.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_ref<Entry*>(mReady[slot]).store(entry, std::memory_order_release);
    // Only a shared block has a caller that may sleep on the work count.
    if (mBlockHelpers != 0) {
        postHelperIfUseful();
        mWork.release(1);
    }
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::popReady() noexcept {
    int32 read = mReadyRead.load(std::memory_order_relaxed);
    while (read < mReadyWrite.load(std::memory_order_acquire)) {
        if (mReadyRead.compare_exchange_weak(read, read + 1, std::memory_order_acq_rel)) {
            // The slot is announced before it is written; wait for the store.
            std::atomic_ref<Entry*> slot(mReady[read]);
            Entry* entry = slot.load(std::memory_order_acquire);
            int32 spins = 0;
            while (entry == nullptr) {
                pause(spins);
                entry = slot.load(std::memory_order_acquire);
            }
            return entry;
        }
    }
    return nullptr;
}

void ParallelComponentExecutor::runFrom(Entry* entry) {
    while (entry != nullptr) {
        entry->mComponent->executableCallback().invoke(*entry->mContext);
        mFinished.fetch_add(1, std::memory_order_relaxed);
        Entry* next = releaseDependants(entry);
        if (next == nullptr && mActive.fetch_sub(1, std::memory_order_acq_rel) == 1 && mBlockHelpers != 0) {
            mWork.release(1);
        }
        entry = next;
    }
}

void ParallelComponentExecutor::runTimedFrom(Entry* entry) {
    const uint64 start = base::core::getTimeNanos(false);
    runFrom(entry);
    mMeasuredCost.fetch_add(base::core::getTimeNanos(false) - start, std::memory_order_relaxed);
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::releaseDependants(const Entry* finished) {
    Entry* next = nullptr;
    for (int32 i = 0; i < mWaitingCount; ++i) {
        Entry* waiting = mWaiting[i];
        int32 matches = 0;
        for (int32 d = 0; d < waiting->mDependencyCount; ++d) {
            if (waiting->mDependencies[d] == finished->mComponent) {
                ++matches;
            }
        }
        if (matches == 0) {
            continue;
        }
        // The thread whose decrement reaches 0 owns the dependant.
        if (std::atomic_ref<int32>(waiting->mPending).fetch_sub(matches, std::memory_order_acq_rel) == matches) {
            if (next == nullptr) {
                next = waiting;
            } else {
                pushReady(waiting);
            }
        }
    }
    return next;
}

void ParallelComponentExecutor::postHelperIfUseful() {
    if (mPool == nullptr || mHelpersOut.load(std::memory_order_acquire) >= mBlockHelpers) {
        return;
    }
    auto* helper = new ApplyComponentTask(this);
    helper->incrementRefCount();
    mParticipants.fetch_add(1, std::memory_order_acq_rel);
    mHelpersOut.fetch_add(1, std::memory_order_acq_rel);
    const int32 slot = mHelperCount.fetch_add(1, std::memory_order_acq_rel);
    mHelpers[slot] = helper;
    mPool->post(helper);
}

void ParallelComponentExecutor::help() {
    while (Entry* entry = popReady()) {
        runTimedFrom(entry);
    }
}

void ParallelComponentExecutor::leaveAsHelper() noexcept {
    mHelpersOut.fetch_sub(1, std::memory_order_acq_rel);
    base::core::Semaphore* done = &mDone;
    if (mParticipants.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        done->release(1);
    }
}

} // namespace engine
