#include "engine/core/core/ParallelComponentExecutor.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "engine/core/core/Engine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

/// The task blocks the calling thread gave back last, newest last: a block's worth of helpers and then some.
constexpr int32 kReleasedKept = 16;
thread_local uint32 tReleased[kReleasedKept];
thread_local int32 tReleasedCount = 0;

/// Stamps of the blocks executors fill; 0 is no block.
std::atomic<uint64> gNextBlock{1};

/// How long the caller waits for work, or for the last helpers to leave, before it sleeps.
constexpr uint64 kSpinNanos = 5'000;
/// Whether offline workers stay awake for the measured gap between blocks (setGapsMeasured).
std::atomic<bool> gGapsMeasured{true};
/// Whether offline blocks follow the wall-time check (setOfflineWallChecked).
std::atomic<bool> gOfflineWallChecked{true};
/// The rules switched off (setRuleEnabled), one bit each.
std::atomic<uint32> gRulesOff{0};

/// The executor whose shared or unshared block the calling thread is running a component of, else null.
thread_local ParallelComponentExecutor* tRunning = nullptr;
/// The calling thread's seat in tRunning's block.
thread_local int32 tSeat = 0;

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
    // The blocks this thread gave back last come first: a block's line is then still in this processor's cache,
    // where the next block in turn was last touched 65,536 blocks ago. A block another thread has taken since
    // keeps its bit set and is passed over.
    while (tReleasedCount > 0) {
        const uint32 slot = tReleased[--tReleasedCount];
        const uint64 bit = uint64{1} << (slot % 64);
        if ((mBits[slot / 64].fetch_or(bit, std::memory_order_acquire) & bit) == 0) {
            return mBlocks + static_cast<std::size_t>(slot) * kBlockSize;
        }
    }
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
    if (tReleasedCount < kReleasedKept) {
        tReleased[tReleasedCount++] = slot;
    }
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
        executor->help(mSeat);
        executor->leaveAsHelper(*this);
    }
    return true;
}

bool ApplyComponentTask::cancel() noexcept {
    // Read first: a helper that runs or has left keeps its line, which the caller only reads then.
    int32 expected = mState.load(std::memory_order_acquire);
    return expected == kQueued && mState.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel);
}

// The executor.

ParallelComponentExecutor::ParallelComponentExecutor()
    : ParallelComponentExecutor(currentEngine() != nullptr ? currentEngine()->audioPool() : nullptr) {}

ParallelComponentExecutor::ParallelComponentExecutor(base::core::ThreadPool* pool)
    : mPool(pool), mMaxHelpers(maxHelpers(pool)), mSeatCount(std::min(kMaxSeats, mMaxHelpers + 1)) {}

ParallelComponentExecutor::~ParallelComponentExecutor() = default;

int32 ParallelComponentExecutor::maxHelpers(const base::core::ThreadPool* pool) noexcept {
    // The pool has a worker per core it may use and the caller takes a core too: one helper per worker would put
    // one thread more than there are cores on the block, and a helper preempted in the middle of a component holds
    // the block up. With one worker (a process bound to one core) everything runs on the caller.
    return pool != nullptr ? pool->getNumberOfWorkers() - 1 : 0;
}

bool ParallelComponentExecutor::add(ExecutableComponent* component, ProcessContext& context) {
    if (component == nullptr) {
        return false;
    }
    if (mEntryCount == 0) {
        mBlock = gNextBlock.fetch_add(1, std::memory_order_relaxed);
    }
    Entry::ExecutorState& entry = state(component);
    std::atomic_ref<uint64> block(entry.mBlock);
    const bool added = block.load(std::memory_order_relaxed) == mBlock;
    BASE_ASSERT(!added, "A component added twice to one parallel block");
    if (added) {
        return false;
    }
    block.store(mBlock, std::memory_order_relaxed);
    const int32 count = component->dependencyCount();
    entry.mContext = &context;
    entry.mNextAdded = nullptr;
    entry.mNextWaiting = nullptr;
    entry.mNextReady = nullptr;
    entry.mDependant = nullptr;
    entry.mRunPending = nullptr;
    entry.mDependantMatches = 0;
    entry.mManyDependants = false;
    entry.mDependencyCount = count > 0 ? count : 0;
    entry.mPending = entry.mDependencyCount;
    (mLastAdded != nullptr ? state(mLastAdded).mNextAdded : mFirstAdded) = component;
    mLastAdded = component;
    if (entry.mDependencyCount != 0) {
        (mLastWaiting != nullptr ? state(mLastWaiting).mNextWaiting : mFirstWaiting) = component;
        mLastWaiting = component;
    } else {
        ++mRootCount;
    }
    ++mEntryCount;
    return true;
}

void ParallelComponentExecutor::linkDependants() {
    mRunCount = 0;
    for (Entry* waiting = mFirstWaiting; waiting != nullptr; waiting = state(waiting).mNextWaiting) {
        Entry::ExecutorState& dependant = state(waiting);
        const int32 count = dependant.mDependencyCount;
        // Each run counts its listings of the dependencies dealt to it and counts once on the dependant's counter.
        const int32 runLength = count > kRunLength && ruleEnabled(Rule::kRuns) ? std::max(kRunLength, (count + kMaxRuns - 1) / kMaxRuns) : 0;
        RunCounter* run = nullptr;
        int32 inRun = 0;
        for (int32 d = 0; d < count; ++d) {
            auto* dependency = const_cast<Entry*>(waiting->dependency(d));
            // A dependency outside this block never finishes in it: the dependant stays unrun and is reported.
            if (dependency == nullptr ||
                std::atomic_ref<uint64>(state(dependency).mBlock).load(std::memory_order_relaxed) != mBlock) {
                continue;
            }
            Entry::ExecutorState& links = state(dependency);
            if (links.mDependant == nullptr) {
                links.mDependant = waiting;
                if (runLength != 0 && (run == nullptr || inRun == runLength) && mRunCount < kMaxRuns) {
                    run = &mRunCounters[mRunCount++];
                    run->mPending.store(0, std::memory_order_relaxed);
                    inRun = 0;
                    ++dependant.mPending;
                }
                if (run != nullptr && inRun < runLength) {
                    links.mRunPending = &run->mPending;
                    ++inRun;
                }
            } else if (links.mDependant != waiting && !links.mManyDependants) {
                links.mManyDependants = true;
                if (links.mRunPending != nullptr) {
                    leaveRun(links);
                }
            }
            ++links.mDependantMatches;
            if (links.mRunPending != nullptr) {
                // This listing is counted by the run instead.
                links.mRunPending->store(links.mRunPending->load(std::memory_order_relaxed) + 1,
                                         std::memory_order_relaxed);
                --dependant.mPending;
            }
        }
        dependant.mLinkedPending = dependant.mPending;
    }
}

void ParallelComponentExecutor::leaveRun(ExecutableComponent::ExecutorState& links) noexcept {
    // Its first dependant's dependencies were all linked before: the run has every member it will have.
    Entry::ExecutorState& dependant = state(links.mDependant);
    const int32 left = links.mRunPending->load(std::memory_order_relaxed) - links.mDependantMatches;
    links.mRunPending->store(left, std::memory_order_relaxed);
    dependant.mPending += links.mDependantMatches;
    if (left == 0) {
        // An empty run never counts itself done.
        --dependant.mPending;
    }
    // What a repeat of the block starts the dependant from: taken when its own links were made, it lacked these
    // listings, and a repeat ran the dependant before this dependency ended.
    dependant.mLinkedPending = dependant.mPending;
    links.mRunPending = nullptr;
}

void ParallelComponentExecutor::execute() {
    if (mEntryCount == 0) {
        return;
    }
    linkDependants();
    runBlock(nullptr, false);
}

void ParallelComponentExecutor::execute(KeptBlock& kept) {
    kept.clear();
    if (!ruleEnabled(Rule::kKeptBlocks)) {
        execute();
        return;
    }
    if (mEntryCount == 0) {
        return;
    }
    // The entries point at their runs' counters, which must outlive this executor for a repeat.
    mRunCounters = kept.mRuns;
    linkDependants();
    kept.mRunCount = mRunCount;
    for (int32 run = 0; run < mRunCount; ++run) {
        kept.mRunStarts[run] = mRunCounters[run].mPending.load(std::memory_order_relaxed);
    }
    runBlock(&kept, false);
}

bool ParallelComponentExecutor::repeat(KeptBlock& kept) {
    if (kept.isEmpty() || mEntryCount != 0) {
        return false;
    }
    mEntryCount = kept.mEntryCount;
    mRootCount = kept.mRootCount;
    mFirstAdded = kept.mFirstAdded;
    mLastAdded = kept.mLastAdded;
    mFirstWaiting = kept.mFirstWaiting;
    mLastWaiting = kept.mLastWaiting;
    // The links and contexts are those the block left; only what running it used up is restored. A root's next
    // root in its seat is only read while it is taken, so the dealt runs are as the block left them too.
    for (Entry* waiting = mFirstWaiting; waiting != nullptr; waiting = state(waiting).mNextWaiting) {
        std::atomic_ref<int32>(state(waiting).mPending).store(state(waiting).mLinkedPending, std::memory_order_relaxed);
    }
    mRunCounters = kept.mRuns;
    mRunCount = kept.mRunCount;
    for (int32 run = 0; run < mRunCount; ++run) {
        mRunCounters[run].mPending.store(kept.mRunStarts[run], std::memory_order_relaxed);
    }
    runBlock(&kept, true);
    return true;
}

void ParallelComponentExecutor::runBlock(KeptBlock* kept, bool repeated) {
    const int32 entryCount = mEntryCount;
    if (kept != nullptr) {
        kept->mEntryCount = mEntryCount;
        kept->mRootCount = mRootCount;
        kept->mFirstAdded = mFirstAdded;
        kept->mLastAdded = mLastAdded;
        kept->mFirstWaiting = mFirstWaiting;
        kept->mLastWaiting = mLastWaiting;
    }
    mFinished.store(0, std::memory_order_relaxed);
    mHelpers.store(nullptr, std::memory_order_relaxed);
    mHelpersOut.store(0, std::memory_order_relaxed);
    mMeasuredCost.store(0, std::memory_order_relaxed);
    mReleased.store(nullptr, std::memory_order_relaxed);
    mSplit.mRan.store(false, std::memory_order_relaxed);
    mLinger = mCosts.mSplitWork && ruleEnabled(Rule::kLinger);
    mSeatsTaken.store(1, std::memory_order_relaxed);
    mOffline = isOffline();
    mBlockStart = base::core::getTimeNanos(false);
    mBlockHelpers = blockHelpers(mCosts, mPool, *state(mFirstAdded).mContext);

    // Every root is ready at once; each seat gets an even run of them in add order. A block the caller runs alone
    // has one seat, so it takes the roots without looking through empty seats.
    mBlockSeats = mPool != nullptr && mBlockHelpers != 0 ? mSeatCount : 1;
    const int32 roots = mRootCount;
    Entry* lastRoots[kMaxSeats] = {};
    for (int32 seat = 0; seat < mBlockSeats; ++seat) {
        mSeats[seat].mNext = nullptr;
    }
    if (mBlockSeats > 1 && !ruleEnabled(Rule::kSeats)) {
        // One shared queue: the roots in add order on the released stack, every seat empty.
        Entry* first = nullptr;
        Entry* last = nullptr;
        for (Entry* entry = mFirstAdded; entry != nullptr; entry = state(entry).mNextAdded) {
            if (state(entry).mDependencyCount == 0) {
                (last != nullptr ? state(last).mNextReady : first) = entry;
                last = entry;
            }
        }
        if (last != nullptr) {
            state(last).mNextReady = nullptr;
        }
        mReleased.store(first, std::memory_order_relaxed);
        if (kept != nullptr) {
            kept->mSeats = 0;
        }
    } else if (repeated && kept->mSeats == mBlockSeats) {
        // Each root keeps its place, neighbours and next root at its seat from the block that dealt it.
        for (int32 seat = 0; seat < mBlockSeats; ++seat) {
            mSeats[seat].mNext = kept->mFirstRoots[seat];
            lastRoots[seat] = kept->mLastRoots[seat];
        }
    } else {
        int32 seated[kMaxSeats] = {};
        int32 index = 0;
        for (Entry* entry = mFirstAdded; entry != nullptr; entry = state(entry).mNextAdded) {
            Entry::ExecutorState& root = state(entry);
            if (root.mDependencyCount == 0) {
                const int32 seat = seatOfRoot(index++, roots, mBlockSeats);
                (lastRoots[seat] != nullptr ? state(lastRoots[seat]).mNextReady : mSeats[seat].mNext) = entry;
                root.mPreviousRoot = lastRoots[seat];
                root.mSeatIndex = seated[seat]++;
                lastRoots[seat] = entry;
            }
        }
        // A kept block dealt anew ends its runs where they end now.
        for (int32 seat = 0; seat < mBlockSeats; ++seat) {
            if (lastRoots[seat] != nullptr) {
                state(lastRoots[seat]).mNextReady = nullptr;
            }
        }
        if (kept != nullptr) {
            kept->mSeats = mBlockSeats;
            for (int32 seat = 0; seat < mBlockSeats; ++seat) {
                kept->mFirstRoots[seat] = mSeats[seat].mNext;
                kept->mLastRoots[seat] = lastRoots[seat];
            }
        }
    }
    mActive.store(roots, std::memory_order_relaxed);
    for (int32 seat = 0; seat < mBlockSeats; ++seat) {
        mSeats[seat].mFront.store(0, std::memory_order_relaxed);
        mSeats[seat].mBack.store(lastRoots[seat], std::memory_order_release);
    }
    std::fill(std::begin(mSeatWorkers), std::end(mSeatWorkers), uint16{0});
    if (mPool == nullptr || mBlockHelpers == 0) {
        // Too little to share: the caller runs everything.
        runStint(0, true);
        endCosts();
        finishBlock(entryCount);
        return;
    }
    if (mOffline) {
        mCosts.startOffline(base::core::getTimeNanos(false));
    }
    postHelpers(std::min(roots - 1, mBlockHelpers));

    // Work alongside the helpers until nothing is queued or running. Once the block is over, a stint would only
    // look through every seat for roots none has left.
    runStint(0, true);
    while (mActive.load(std::memory_order_acquire) != 0) {
        waitForWork();
        takeParts(0);
        if (mActive.load(std::memory_order_acquire) != 0) {
            runStint(0, true);
        }
    }

    awaitHelpers();
    // After the helpers' leave, which reads the time kept awake: written before, it took the line from each of them.
    keepHelpersAwake(true);
    endCosts();
    finishBlock(entryCount);
}

void ParallelComponentExecutor::postHelpers(int32 helpers) {
    // Where the pool keeps workers awake, the helper of each seat whose worker the last shared block knew goes
    // straight to that worker, with its seat reserved: it starts without taking a wake, a queue cell or a seat
    // claim, each a line the other helpers took one after another. A worker that does not spin now (busy, parked or
    // asleep) gets its helper through the queue, still with that seat: whichever worker runs it sits there.
    int32 handSeats[kMaxSeats];
    int32 toHand = 0;
    uint32 reserved = 1;
    if (helpers > 0 && mPool->getMaxAwakeWorkers() > 0 && ruleEnabled(Rule::kSeatWorkers)) {
        for (int32 seat = 1; seat < mBlockSeats && toHand < helpers; ++seat) {
            const uint16 worker = mCosts.mSeatWorkers[seat];
            // A worker that sat at two seats gets one: it would run the second helper only after the first, and
            // the worker that sat nowhere would never get one. The queue gives the second seat to an idle worker.
            if (worker == 0 || std::any_of(handSeats, handSeats + toHand,
                                           [&](int32 other) { return mCosts.mSeatWorkers[other] == worker; })) {
                continue;
            }
            handSeats[toHand++] = seat;
            reserved |= uint32{1} << seat;
            mSeatWorkers[seat] = worker;
        }
    }
    // Reserved before any helper runs: one that posts another helper has it claim a seat of the rest.
    mSeatsTaken.store(reserved, std::memory_order_relaxed);
    int32 unwoken = 0;
    mPostedCount = 0;
    const auto made = [this](ApplyComponentTask* helper) {
        if (mPostedCount < kMaxSeats) {
            mPosted[mPostedCount++] = helper;
        }
        return helper;
    };
    // The handed helpers are made, counted out and handed together: one by one, each hand-off waited for its
    // worker's line before the next helper was made, and the caller counted each on its own lines in between.
    if (toHand > 0) {
        ApplyComponentTask* handed[kMaxSeats];
        base::core::ThreadPool::Task* tasks[kMaxSeats];
        int32 workers[kMaxSeats];
        for (int32 i = 0; i < toHand; ++i) {
            tasks[i] = handed[i] = made(newHelper(handSeats[i]));
            workers[i] = mCosts.mSeatWorkers[handSeats[i]] - 1;
        }
        countOut(handed, toHand);
        unwoken += mPool->handOrPostAll(workers, tasks, toHand);
    }
    // Where none was handed, the first queued helper is woken as it is posted, so that a worker kept awake starts it
    // while the others are made; the rest are woken together after. Woken one by one, each wake took the line the
    // spinning workers wait on from all of them, and the posts took 2 us longer.
    for (int32 posted = toHand; posted < helpers; ++posted) {
        if (posted == 0) {
            mPool->post(made(makeHelper(-1)));
        } else {
            mPool->postWithoutWaking(made(makeHelper(-1)), true);
            ++unwoken;
        }
    }
    mPool->wakeWorkers(unwoken);
}

void ParallelComponentExecutor::awaitHelpers() {
    // No helper may touch the executor once it is gone: cancel those not started, wait for the others to leave.
    // Each says so on its own line, so the caller reads them all at once; it sleeps only for those still running
    // after a short spin, marking each first (kAwaited) so that it wakes the caller as it leaves. A cancelled
    // helper the pool still holds lives on in the pool's reference, and one that left touches nothing of the
    // executor: the caller's references go last, once none runs. The lines of the helpers the block started with
    // are asked for at once: walked in the list, each read waited for the one before.
    for (int32 i = 0; i < mPostedCount; ++i) {
        __builtin_prefetch(mPosted[i]);
    }
    ApplyComponentTask* const first = mHelpers.load(std::memory_order_acquire);
    bool running = false;
    for (ApplyComponentTask* helper = first; helper != nullptr; helper = helper->mNextHelper) {
        running |= !helper->cancel() && helper->mState.load(std::memory_order_acquire) != ApplyComponentTask::kLeft;
    }
    const auto allLeft = [first] {
        for (ApplyComponentTask* helper = first; helper != nullptr; helper = helper->mNextHelper) {
            if (helper->mState.load(std::memory_order_acquire) == ApplyComponentTask::kClaimed) {
                return false;
            }
        }
        return true;
    };
    // Helpers that found nothing to do leave within moments; spin briefly before sleeping on the last ones.
    if (running && !base::core::ThreadPool::spinFor(kSpinNanos, allLeft)) {
        for (ApplyComponentTask* helper = first; helper != nullptr; helper = helper->mNextHelper) {
            int32 expected = ApplyComponentTask::kClaimed;
            if (helper->mState.compare_exchange_strong(expected, ApplyComponentTask::kAwaited,
                                                       std::memory_order_acq_rel)) {
                mDone.acquire();
            }
        }
    }
    for (ApplyComponentTask* helper = first; helper != nullptr;) {
        ApplyComponentTask* next = helper->mNextHelper;
        helper->decrementRefCount();
        helper = next;
    }
}

void ParallelComponentExecutor::endCosts() noexcept {
    addCost(mCosts, mMeasuredCost.load(std::memory_order_relaxed), base::core::getTimeNanos(false) - mBlockStart,
            mBlockHelpers != 0, mOffline);
    mCosts.mSplitWork = mSplit.mRan.load(std::memory_order_relaxed);
    if (mBlockHelpers != 0) {
        std::copy(std::begin(mSeatWorkers), std::end(mSeatWorkers), std::begin(mCosts.mSeatWorkers));
    }
}

int32 ParallelComponentExecutor::helpersFor(uint64 estimatedCost, int32 workers, uint64 nanosPerHelper) noexcept {
    const uint64 threadsPaidFor = estimatedCost / nanosPerHelper;
    const uint64 helpers = threadsPaidFor > 0 ? threadsPaidFor - 1 : 0;
    return workers <= 0 ? 0 : static_cast<int32>(std::min<uint64>(static_cast<uint64>(workers), helpers));
}

int32 ParallelComponentExecutor::helpersFor(const CostHistory& costs, int32 workers, uint64 periodNanos,
                                            bool offline) noexcept {
    if (offline) {
        const bool shares = costs.offlineShares() || !gOfflineWallChecked.load(std::memory_order_relaxed);
        return shares ? helpersFor(costs.estimate(), workers, kOfflineNanosPerHelper) : 0;
    }
    const bool aloneChecked = ruleEnabled(Rule::kAloneChecks);
    if ((aloneChecked ? costs.aloneEstimate() : costs.estimate()) < periodNanos / kDeadlineShare) {
        return 0;
    }
    if (aloneChecked && costs.mAloneChecks > 0 && costs.estimate() < periodNanos / 2) {
        return 0;
    }
    return helpersFor(costs.estimate(), workers, kNanosPerHelper);
}

uint64 ParallelComponentExecutor::periodNanos(int32 frames, double sampleRate) noexcept {
    return frames > 0 && sampleRate > 0.0 ? static_cast<uint64>(frames * 1e9 / sampleRate) : 0;
}

bool ParallelComponentExecutor::isOffline() noexcept {
    const Engine* engine = currentEngine();
    return engine != nullptr && engine->isOffline();
}

int32 ParallelComponentExecutor::blockHelpers(const CostHistory& costs, const base::core::ThreadPool* pool,
                                              const ProcessContext& context) noexcept {
    return helpersFor(costs, maxHelpers(pool), periodNanos(context.mFrames, context.mSampleRate), isOffline());
}

void ParallelComponentExecutor::runAlone(CostHistory& costs, void (*run)(void* target), void* target) {
    const uint64 start = base::core::getTimeNanos(false);
    runAlone(run, target);
    const uint64 nanos = base::core::getTimeNanos(false) - start;
    addCost(costs, nanos, nanos, false, isOffline());
    costs.mSplitWork = false;
}

void ParallelComponentExecutor::addCost(CostHistory& costs, uint64 nanos, uint64 wallNanos, bool shared,
                                        bool offline) noexcept {
    // Only blocks whose cost asks to share judge whether sharing pays: a silent block runs alone whatever it shows.
    if (offline && helpersFor(costs.estimate(), 1, kOfflineNanosPerHelper) > 0) {
        costs.addOfflineWall(wallNanos, shared);
    }
    costs.add(nanos, shared);
}

void ParallelComponentExecutor::runAlone(void (*run)(void* target), void* target) {
    // No executor's block is running here: runParts and partThreads see the calling thread alone.
    ParallelComponentExecutor* const outer = tRunning;
    tRunning = nullptr;
    run(target);
    tRunning = outer;
}

int32 ParallelComponentExecutor::seatOfRoot(int32 index, int32 roots, int32 seats) noexcept {
    return static_cast<int32>(static_cast<uint64>(index) * static_cast<uint64>(seats) / static_cast<uint64>(roots));
}

int32 ParallelComponentExecutor::seatOfWorker(int32 workerIndex, int32 seats) noexcept {
    // A pool has one worker more than it lends helpers: the last worker prefers the first helper's seat and takes
    // another where that is taken (freeSeat).
    return seats <= 1 ? 0 : 1 + workerIndex % (seats - 1);
}

int32 ParallelComponentExecutor::freeSeat(uint32 taken, int32 preferred, int32 seats) noexcept {
    if (((taken >> preferred) & 1) == 0) {
        return preferred;
    }
    const uint32 helperSeats = seats >= 32 ? ~uint32{1} : ((uint32{1} << seats) - 1) & ~uint32{1};
    const uint32 free = helperSeats & ~taken;
    return free != 0 ? std::countr_zero(free) : preferred;
}

int32 ParallelComponentExecutor::seatOfHelper(int32 workerIndex, const CostHistory& costs, uint32 taken,
                                              int32 seats) noexcept {
    uint32 held = 0;
    for (int32 seat = 1; seat < seats; ++seat) {
        if (costs.mSeatWorkers[seat] == workerIndex + 1 && ((taken >> seat) & 1) == 0) {
            return seat;
        }
        held |= costs.mSeatWorkers[seat] != 0 ? uint32{1} << seat : 0;
    }
    // A worker that sat nowhere takes a seat no other worker held while there is one: that worker may still come.
    const int32 preferred = seatOfWorker(workerIndex, seats);
    const int32 unheld = freeSeat(taken | held, preferred, seats);
    return (((taken | held) >> unheld) & 1) == 0 ? unheld : freeSeat(taken, preferred, seats);
}

int32 ParallelComponentExecutor::currentSeat() noexcept {
    return tRunning != nullptr ? tSeat : 0;
}

int32 ParallelComponentExecutor::claimSeat(bool& owns) noexcept {
    // Every helper of a block has a seat of its own: two helpers on one seat left another seat's roots to be
    // taken by threads that ran out, on cold caches. A worker sits where it sat in the last shared block, so the
    // same worker finds the same roots block after block.
    const int32 worker = base::core::ThreadPool::currentWorkerIndex();
    uint32 taken = mSeatsTaken.load(std::memory_order_relaxed);
    const bool seatWorkers = ruleEnabled(Rule::kSeatWorkers);
    for (;;) {
        const int32 seat = seatWorkers ? seatOfHelper(worker, mCosts, taken, mSeatCount)
                                       : freeSeat(taken, seatOfWorker(worker, mSeatCount), mSeatCount);
        if (((taken >> seat) & 1) != 0) {
            owns = false;
            return seat;
        }
        if (mSeatsTaken.compare_exchange_weak(taken, taken | uint32{1} << seat, std::memory_order_relaxed)) {
            mSeatWorkers[seat] = static_cast<uint16>(worker + 1);
            owns = true;
            return seat;
        }
    }
}

void ParallelComponentExecutor::finishBlock(int32 entryCount) {
    const int32 unrun = entryCount - mFinished.load(std::memory_order_acquire);
    mEntryCount = 0;
    mRootCount = 0;
    mFirstAdded = mLastAdded = nullptr;
    mFirstWaiting = mLastWaiting = nullptr;
    BASE_ASSERT(unrun == 0, "Components left unrun: their dependencies form a cycle or were not added");
}

bool ParallelComponentExecutor::hasReady() const noexcept {
    if (mReleased.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    for (int32 seat = 0; seat < mBlockSeats; ++seat) {
        if (hasRoots(mSeats[seat])) {
            return true;
        }
    }
    return false;
}

bool ParallelComponentExecutor::hasRoots(const Seat& seat) noexcept {
    const Entry* back = seat.mBack.load(std::memory_order_acquire);
    return back != nullptr && seat.mFront.load(std::memory_order_relaxed) <= back->mExecutorState.mSeatIndex;
}

void ParallelComponentExecutor::waitForWork() {
    // Blocks are short: spin a little before sleeping, so a quick helper does not cost a wake-up. Where helpers
    // linger, the caller waits as long for the pieces of a split.
    if (!base::core::ThreadPool::spinFor(mLinger ? kLingerNanos : kSpinNanos, [this] {
            return mActive.load(std::memory_order_acquire) == 0 || hasReady() || partsOffered();
        })) {
        mWork.acquire();
    }
}

void ParallelComponentExecutor::pushReady(Entry* entry) {
    mActive.fetch_add(1, std::memory_order_relaxed);
    Entry* top = mReleased.load(std::memory_order_relaxed);
    do {
        std::atomic_ref<Entry*>(state(entry).mNextReady).store(top, std::memory_order_relaxed);
    } while (!mReleased.compare_exchange_weak(top, entry, std::memory_order_release, std::memory_order_relaxed));
    // Only a shared block has a caller that may sleep on the work count.
    if (mBlockHelpers != 0) {
        postHelperIfUseful();
        mWork.release(1);
    }
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::pop(std::atomic<Entry*>& queue) noexcept {
    // Each entry is queued once per block, so a taken entry never comes back to the head: no ABA.
    Entry* head = queue.load(std::memory_order_acquire);
    while (head != nullptr) {
        Entry* next = std::atomic_ref<Entry*>(state(head).mNextReady).load(std::memory_order_relaxed);
        if (queue.compare_exchange_weak(head, next, std::memory_order_acquire, std::memory_order_acquire)) {
            return head;
        }
    }
    return nullptr;
}

// A seat's owner and its thieves agree through mFront and mBack alone: the owner claims place i by publishing
// mFront = i + 1 before it reads mBack, a thief reads mBack before mFront, and both orders are sequentially
// consistent. A thief takes the back root only while mFront has not passed it and only by moving mBack past it; the
// owner takes its root without a swap while mBack still lies beyond it, and races the thieves with one swap of mBack
// for the last. Only the owner clears mBack, once it has claimed everything left. Each root is dealt once per block
// and mBack only moves to the front, so a swap cannot see an old value come back.

ParallelComponentExecutor::Entry* ParallelComponentExecutor::takeFront(Seat& seat) noexcept {
    Entry* front = seat.mNext;
    if (front == nullptr) {
        return nullptr;
    }
    const int32 place = state(front).mSeatIndex;
    seat.mFront.store(place + 1, std::memory_order_seq_cst);
    Entry* back = seat.mBack.load(std::memory_order_seq_cst);
    if (back != nullptr && state(back).mSeatIndex > place) {
        // The caller dealt the next root on its own processor: its line comes in while this one runs.
        Entry* next = state(front).mNextReady;
        seat.mNext = next;
        __builtin_prefetch(&state(next).mSeatIndex);
        return front;
    }
    // Nothing is left past this root: the owner is done at its seat, with this root or without.
    seat.mNext = nullptr;
    if (back == nullptr) {
        return nullptr;
    }
    const bool last = state(back).mSeatIndex == place;
    return seat.mBack.compare_exchange_strong(back, nullptr, std::memory_order_seq_cst) && last ? front : nullptr;
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::takeBack(Seat& seat) noexcept {
    Entry* back = seat.mBack.load(std::memory_order_seq_cst);
    while (back != nullptr) {
        if (seat.mFront.load(std::memory_order_seq_cst) > state(back).mSeatIndex) {
            // The owner has claimed every root left (and may be racing for the last one: it clears mBack itself).
            return nullptr;
        }
        if (seat.mBack.compare_exchange_weak(back, state(back).mPreviousRoot, std::memory_order_seq_cst)) {
            return back;
        }
    }
    return nullptr;
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::popReady(int32 seat, bool owns) noexcept {
    if (mBlockHelpers == 0) {
        // No other thread takes part in the block: its one seat needs no claims.
        if (Entry* front = mSeats[0].mNext) {
            mSeats[0].mNext = state(front).mNextReady;
            return front;
        }
    } else if (owns) {
        if (Entry* entry = takeFront(mSeats[seat])) {
            return entry;
        }
    }
    if (Entry* entry = pop(mReleased)) {
        return entry;
    }
    for (int32 other = owns ? seat + 1 : seat; other < seat + mBlockSeats; ++other) {
        if (Entry* entry = takeBack(mSeats[other < mBlockSeats ? other : other - mBlockSeats])) {
            return entry;
        }
    }
    return nullptr;
}

int32 ParallelComponentExecutor::runFrom(Entry* entry) {
    int32 ran = 0;
    while (entry != nullptr) {
        entry->executableCallback().invoke(*state(entry).mContext);
        ++ran;
        entry = releaseDependants(entry);
    }
    return ran;
}

void ParallelComponentExecutor::runStint(int32 seat, bool owns) {
    const uint64 start = base::core::getTimeNanos(false);
    int32 ran = 0;
    int32 chains = 0;
    // Components run inside other executors' components too: the innermost one is this thread's for runParts.
    ParallelComponentExecutor* const outer = tRunning;
    const int32 outerSeat = tSeat;
    tRunning = this;
    tSeat = seat;
    while (Entry* entry = popReady(seat, owns)) {
        ran += runFrom(entry);
        ++chains;
        // Every entry still counted active is one of this stint's: nothing is queued and nothing runs elsewhere that
        // could queue more, so a look through every seat would find nothing. The block's last component (a master
        // of many tracks) ends the block at once, instead of after a miss on each seat's line.
        if (mBlockHelpers != 0 && mActive.load(std::memory_order_acquire) == chains) {
            break;
        }
    }
    tRunning = outer;
    tSeat = outerSeat;
    if (chains == 0) {
        return;
    }
    mMeasuredCost.fetch_add(base::core::getTimeNanos(false) - start, std::memory_order_relaxed);
    mFinished.fetch_add(ran, std::memory_order_relaxed);
    if (mActive.fetch_sub(chains, std::memory_order_acq_rel) == chains && mBlockHelpers != 0) {
        mWork.release(1);
    }
}

bool ParallelComponentExecutor::release(Entry* dependant, int32 matches) noexcept {
    // The thread whose decrement reaches 0 owns the dependant.
    return std::atomic_ref<int32>(state(dependant).mPending).fetch_sub(matches, std::memory_order_acq_rel) == matches;
}

ParallelComponentExecutor::Entry* ParallelComponentExecutor::releaseDependants(Entry* finished) {
    const Entry::ExecutorState& links = state(finished);
    if (!links.mManyDependants) {
        Entry* const dependant = links.mDependant;
        if (dependant == nullptr) {
            return nullptr;
        }
        if (links.mRunPending == nullptr) {
            return release(dependant, links.mDependantMatches) ? dependant : nullptr;
        }
        // The last of its run counts the whole run on the dependant's counter.
        const bool runDone =
            links.mRunPending->fetch_sub(links.mDependantMatches, std::memory_order_acq_rel) == links.mDependantMatches;
        return runDone && release(dependant, 1) ? dependant : nullptr;
    }
    Entry* next = nullptr;
    for (Entry* waiting = mFirstWaiting; waiting != nullptr; waiting = state(waiting).mNextWaiting) {
        int32 matches = 0;
        for (int32 d = 0; d < state(waiting).mDependencyCount; ++d) {
            if (waiting->dependency(d) == finished) {
                ++matches;
            }
        }
        if (matches == 0 || !release(waiting, matches)) {
            continue;
        }
        if (next == nullptr) {
            next = waiting;
        } else {
            pushReady(waiting);
        }
    }
    return next;
}

ApplyComponentTask* ParallelComponentExecutor::makeHelper(int32 seat) {
    ApplyComponentTask* helper = newHelper(seat);
    countOut(&helper, 1);
    return helper;
}

ApplyComponentTask* ParallelComponentExecutor::newHelper(int32 seat) {
    auto* helper = new ApplyComponentTask(this);
    helper->mSeat = seat;
    helper->incrementRefCount();
    return helper;
}

void ParallelComponentExecutor::countOut(ApplyComponentTask* const* helpers, int32 count) {
    mHelpersOut.fetch_add(count, std::memory_order_acq_rel);
    for (int32 i = 1; i < count; ++i) {
        helpers[i]->mNextHelper = helpers[i - 1];
    }
    ApplyComponentTask* top = mHelpers.load(std::memory_order_relaxed);
    do {
        helpers[0]->mNextHelper = top;
    } while (!mHelpers.compare_exchange_weak(top, helpers[count - 1], std::memory_order_release,
                                             std::memory_order_relaxed));
}

void ParallelComponentExecutor::postHelperIfUseful() {
    if (mPool == nullptr || mHelpersOut.load(std::memory_order_acquire) >= mBlockHelpers) {
        return;
    }
    mPool->post(makeHelper(-1));
}

void ParallelComponentExecutor::help(int32 seat) {
    bool owns = true;
    if (seat < 0) {
        seat = claimSeat(owns);
    } else {
        // Reserved by the caller for the worker that sat here; another worker may have taken it from the queue.
        const auto worker = static_cast<uint16>(base::core::ThreadPool::currentWorkerIndex() + 1);
        if (mSeatWorkers[seat] != worker) {
            mSeatWorkers[seat] = worker;
        }
    }
    runStint(seat, owns);
    // While the block runs, a component that becomes ready or splits its work may come up moments later.
    while (mLinger && base::core::ThreadPool::spinFor(kLingerNanos, [this] {
               return mActive.load(std::memory_order_acquire) == 0 || hasReady() || partsOffered();
           }) && mActive.load(std::memory_order_acquire) != 0) {
        takeParts(seat);
        runStint(seat, owns);
    }
    keepHelpersAwake(false);
}

void ParallelComponentExecutor::keepHelpersAwake(bool blockEnded) noexcept {
    // Offline the next block follows this one at once: the workers of its helpers stay awake for it, counted from
    // the block's end, and from when each helper leaves while at least half that time is not left already, however
    // long the block ran.
    if (!mOffline) {
        return;
    }
    if (blockEnded) {
        const uint64 now = base::core::getTimeNanos(false);
        mPool->keepAwakeFor(offlineAwakeNanos(mCosts), mBlockHelpers);
        mCosts.mOfflineEnd = now;
    } else {
        mPool->keepAwakeAtLeast(kOfflineAwakeNanos, mBlockHelpers);
    }
}

uint64 ParallelComponentExecutor::offlineAwakeNanos(const CostHistory& costs) noexcept {
    const uint64 gap = costs.gapEstimate();
    if (!gGapsMeasured.load(std::memory_order_relaxed) || gap == kUnknownCost) {
        return kOfflineAwakeNanos;
    }
    return std::clamp(gap * kOfflineGapMargin, kOfflineMinAwakeNanos, kOfflineAwakeNanos);
}

void ParallelComponentExecutor::setGapsMeasured(bool measured) noexcept {
    gGapsMeasured.store(measured, std::memory_order_relaxed);
}

void ParallelComponentExecutor::setOfflineWallChecked(bool checked) noexcept {
    gOfflineWallChecked.store(checked, std::memory_order_relaxed);
}

void ParallelComponentExecutor::setRuleEnabled(Rule rule, bool enabled) noexcept {
    const uint32 bit = uint32{1} << static_cast<uint32>(rule);
    if (enabled) {
        gRulesOff.fetch_and(~bit, std::memory_order_relaxed);
    } else {
        gRulesOff.fetch_or(bit, std::memory_order_relaxed);
    }
}

bool ParallelComponentExecutor::switchRulesOff(std::string_view names) noexcept {
    struct Named {
        std::string_view mName;
        Rule mRule;
    };
    static constexpr Named kRules[] = {
        {"seats", Rule::kSeats},     {"seat-workers", Rule::kSeatWorkers}, {"linger", Rule::kLinger},
        {"kept", Rule::kKeptBlocks}, {"alone-checks", Rule::kAloneChecks}, {"parts", Rule::kSplitParts},
        {"runs", Rule::kRuns},
    };
    uint32 off = 0;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        if (name.empty()) {
            continue;
        }
        const Named* found = std::find_if(std::begin(kRules), std::end(kRules),
                                          [name](const Named& rule) { return rule.mName == name; });
        if (found == std::end(kRules)) {
            return false;
        }
        off |= uint32{1} << static_cast<uint32>(found->mRule);
    }
    gRulesOff.fetch_or(off, std::memory_order_relaxed);
    return true;
}

bool ParallelComponentExecutor::ruleEnabled(Rule rule) noexcept {
    return (gRulesOff.load(std::memory_order_relaxed) & (uint32{1} << static_cast<uint32>(rule))) == 0;
}

int32 ParallelComponentExecutor::partThreads() noexcept {
    const ParallelComponentExecutor* executor = tRunning;
    return executor != nullptr && executor->mBlockHelpers != 0 && ruleEnabled(Rule::kSplitParts)
               ? executor->mBlockHelpers + 1
               : 1;
}

uint64 ParallelComponentExecutor::partsOfSeat(int32 seat, int32 parts, int32 seats) noexcept {
    // Part p sits at seat p * seats / parts: the seat's parts are [ceil(seat * parts / seats), ceil((seat + 1) *
    // parts / seats)).
    const auto first = [parts, seats](int32 s) {
        return static_cast<int32>((static_cast<std::int64_t>(s) * parts + seats - 1) / seats);
    };
    const auto below = [](int32 count) { return count >= kMaxParts ? ~uint64{0} : (uint64{1} << count) - 1; };
    return below(first(seat + 1)) & ~below(first(seat));
}

void ParallelComponentExecutor::runParts(int32 parts, PartFunction function, void* target) noexcept {
    ParallelComponentExecutor* executor = tRunning;
    if (parts > 1 && parts <= kMaxParts && executor != nullptr && executor->mBlockHelpers != 0 &&
        ruleEnabled(Rule::kSplitParts)) {
        executor->shareParts(parts, function, target);
        return;
    }
    for (int32 part = 0; part < parts; ++part) {
        function(target, part, parts);
    }
}

void ParallelComponentExecutor::shareParts(int32 parts, PartFunction function, void* target) noexcept {
    mSplit.mRan.store(true, std::memory_order_relaxed);
    if (mSplit.mBusy.exchange(true, std::memory_order_acquire)) {
        // Another component of the block is sharing its parts: these run here.
        for (int32 part = 0; part < parts; ++part) {
            function(target, part, parts);
        }
        return;
    }
    mSplit.mParts.store(parts, std::memory_order_relaxed);
    mSplit.mFunction = function;
    mSplit.mTarget = target;
    mSplit.mUnclaimed.store(parts == kMaxParts ? ~uint64{0} : (uint64{1} << parts) - 1, std::memory_order_relaxed);
    mSplit.mOffered.store(true, std::memory_order_seq_cst);
    runOfferedParts(tSeat);
    // Every part is taken. A taker counts itself before it looks at the offer, so once the offer is withdrawn and
    // no taker is counted, every part has run and none can be taken from this offer any more.
    mSplit.mOffered.store(false, std::memory_order_seq_cst);
    while (mSplit.mTakers.load(std::memory_order_seq_cst) != 0) {
        base::core::ThreadPool::relax();
    }
    mSplit.mBusy.store(false, std::memory_order_release);
}

bool ParallelComponentExecutor::partsOffered() const noexcept {
    // Threads waiting for work read this over and over: once every part is taken they wait without touching the
    // line the splitting thread takes its parts from.
    return mSplit.mOffered.load(std::memory_order_acquire) && mSplit.mUnclaimed.load(std::memory_order_relaxed) != 0;
}

void ParallelComponentExecutor::takeParts(int32 seat) noexcept {
    if (!partsOffered()) {
        return;
    }
    mSplit.mTakers.fetch_add(1, std::memory_order_seq_cst);
    if (mSplit.mOffered.load(std::memory_order_seq_cst)) {
        runOfferedParts(seat);
    }
    mSplit.mTakers.fetch_sub(1, std::memory_order_seq_cst);
}

void ParallelComponentExecutor::runOfferedParts(int32 seat) noexcept {
    const int32 parts = mSplit.mParts.load(std::memory_order_relaxed);
    const uint64 own = partsOfSeat(seat, parts, mBlockSeats);
    uint64 unclaimed = mSplit.mUnclaimed.load(std::memory_order_relaxed);
    while (unclaimed != 0) {
        // The seat's own parts first: their sources ran on this thread. Then any other, lowest first.
        const uint64 candidates = (unclaimed & own) != 0 ? unclaimed & own : unclaimed;
        const uint64 bit = candidates & (~candidates + 1);
        const uint64 before = mSplit.mUnclaimed.fetch_and(~bit, std::memory_order_acq_rel);
        unclaimed = before & ~bit;
        if ((before & bit) != 0) {
            mSplit.mFunction(mSplit.mTarget, std::countr_zero(bit), parts);
        }
    }
}

void ParallelComponentExecutor::leaveAsHelper(ApplyComponentTask& task) noexcept {
    // Once the block is over no component can post a helper in this one's place: its count is left as it is.
    if (mActive.load(std::memory_order_acquire) != 0) {
        mHelpersOut.fetch_sub(1, std::memory_order_acq_rel);
    }
    base::core::Semaphore* done = &mDone;
    if (task.mState.exchange(ApplyComponentTask::kLeft, std::memory_order_acq_rel) == ApplyComponentTask::kAwaited) {
        done->release(1);
    }
}

} // namespace engine
