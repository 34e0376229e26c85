#pragma once

// ParallelComponentExecutor: runs the child components of one node for one internal block across the engine's
// "audio" pool, in dependency order.
//
// Aims
// - An execute() never depends on a free pool worker: the ready components sit in the executor's own queues and the
//   pool's tasks are only helpers that take work from them, as the calling thread does while it waits. So a block
//   completes when the pool is busy, when it is called from a worker of the same pool and when executors nest.
// - No allocation and no lock per block: what the executor keeps of a component (context, pending count, queue
//   links) lives in the component, helper tasks come from a fixed process-wide pool, and the executor returns only
//   when every helper it posted has left or was cancelled before it ran, so it can live on the caller's stack.
// - A block is shared only where that pays: waking a worker costs processor time, and a component that moves to
//   another processor runs on cold caches.
//
// Notes (the figures that chose each rule are in bench/NOTES.md)
// - Release: a finishing component counts down its dependants and goes on with the first that became ready on the
//   same thread. A single dependant is linked before the block; a component waiting for many counts them in runs of
//   kRunLength, each run's counter on its own line, so hundreds of tracks do not all write one line.
// - Helpers count themselves out on their own task lines, read by the caller at once. Where the pool keeps workers
//   awake, a block's helpers are all made and counted out first and then handed straight to the workers that sat at
//   their seats in the last shared block (ThreadPool::handOrPostAll), each with its seat.
// - How many threads, live: none while the block's cost as one thread sees it is below 1 / kDeadlineShare of its
//   period, else one per kNanosPerHelper of the cost (a helper's misses must stay a small part of what it runs), at
//   most one per worker. A shared block's summed cost counts its own misses and preemptions, so the deadline test
//   uses the cost of blocks that ran alone (CostHistory::aloneEstimate), and after kAloneCheckBlocks shared blocks in
//   a row kAloneCheckRun blocks run alone to measure it again, so a block does not stay shared because it is shared.
// - How many threads, offline: only the render's time counts, so one per kOfflineNanosPerHelper of the cost. The
//   workers that helped a block stay awake for the next one for twice the gap the caller left between its last
//   blocks (offlineAwakeNanos), then sleep on the pool's semaphore. Every kOfflineCheckBlocks blocks a few run the
//   other way (alone, or shared), and the render goes on the way that took less wall time: on processors that other
//   work holds a shared block waits for its threads' turns. Played live, idle workers sleep at once.
// - Estimates are the last block's cost; unknown at first, which shares fully. A caller whose executor lives for one
//   block keeps the history.
// - Seats: roots are dealt in add order, in even runs, to one seat per thread that may share the block, so a
//   component runs on the same thread block after block and finds its buffers in that cache. The owner takes from
//   the front, thieves from the back, so what moves is a seat's end (the same roots every block) and the owner's
//   claims sit on a line thieves only read. A helper takes the seat its worker held in the last shared block
//   (CostHistory::mSeatWorkers) while that is free.
// - Split parts (runParts): a component may split its own work (the master summing runs of its sources) into parts
//   dealt to the seats as the roots are, so a run sums on the thread that ran its tracks. A helper that ran out
//   lingers kLingerNanos for parts, in blocks whose last block split work: the split comes up just as the threads
//   run out, and waking them again would cost more than the parts.

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"
#include "base/core/Types.h"
#include "engine/core/core/ProcessCallback.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace engine {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

class ParallelComponentExecutor;

/// What an executor needs of a component: the callback that runs it and the components it waits for.
class ExecutableComponent {
public:
    /// The callback that runs the component for one block (a node's published process callback).
    virtual const ProcessCallback& executableCallback() const = 0;
    /// The number of sibling components this one waits for; unchanged during the block.
    virtual int32 dependencyCount() const = 0;
    /// Dependency `index` (0 <= index < dependencyCount()); a component listed twice is waited for twice.
    virtual const ExecutableComponent* dependency(int32 index) const = 0;

protected:
    ExecutableComponent() = default;
    ~ExecutableComponent() = default;

private:
    friend class ParallelComponentExecutor;

    /// What the executor running the component keeps of it for one block (written by that executor only).
    struct ExecutorState {
        ProcessContext* mContext = nullptr;
        /// The block the component was added for (ParallelComponentExecutor::mBlock; atomic through atomic_ref).
        uint64 mBlock = 0;
        ExecutableComponent* mNextAdded = nullptr;
        ExecutableComponent* mNextWaiting = nullptr;
        /// The next root at its seat, or the next released component in the ready stack (atomic_ref).
        ExecutableComponent* mNextReady = nullptr;
        /// The root before this one at its seat, where thieves go next.
        ExecutableComponent* mPreviousRoot = nullptr;
        /// The one component waiting for this one, unless mManyDependants.
        ExecutableComponent* mDependant = nullptr;
        /// The counter of the run of mDependant's dependencies this one is counted in, or null: it counts down
        /// mDependant's own.
        std::atomic<int32>* mRunPending = nullptr;
        /// How often mDependant lists this one.
        int32 mDependantMatches = 0;
        /// The root's place among those dealt to its seat.
        int32 mSeatIndex = 0;
        bool mManyDependants = false;
        /// Dependencies not yet finished (atomic through atomic_ref).
        int32 mPending = 0;
        /// mPending as linked, before the block ran (a repeat of a kept block starts from it).
        int32 mLinkedPending = 0;
        int32 mDependencyCount = 0;
    };

    ExecutorState mExecutorState;
};

/// Runs a set of components for one block.
class ComponentExecutor {
public:
    /// Nothing to free.
    virtual ~ComponentExecutor();
    /// Adds `component`, to run with `context`; false, adding nothing, when the executor is full.
    virtual bool add(ExecutableComponent* component, ProcessContext& context) = 0;
    /// Runs every added component once, in dependency order, and returns when all have run; then empties itself.
    virtual void execute() = 0;
};

/// The fixed process-wide pool of helper-task blocks: claimed and released lock-free.
class ApplyComponentTaskPool {
public:
    /// Blocks in the pool.
    static constexpr int32 kBlockCount = 65536;
    /// Bytes per block.
    static constexpr std::size_t kBlockSize = 64;

    /// The pool, allocated and zeroed on first use: make the first call at start-up, off the audio thread.
    static ApplyComponentTaskPool& instance();

    /// A free block; prints "MemoryPool ran out of blocks.\n" and aborts when every attempt finds its block in use.
    void* allocate() noexcept;
    /// Gives back a block; prints "Tried to release chunk from MemoryPool with invalid pointer.\n" and aborts for an
    /// address outside the pool.
    void release(void* block) noexcept;
    /// Blocks in use now.
    int32 usedCount() const noexcept;

private:
    ApplyComponentTaskPool();

    std::unique_ptr<std::byte[]> mMemory;
    std::byte* mBlocks;
    std::unique_ptr<std::atomic<uint64>[]> mBits;
    std::atomic<uint32> mNext{0};
};

/// A pool task that helps one executor: it takes ready components from the executor's queue until none is left.
class ApplyComponentTask final : public base::core::ThreadPool::Task {
public:
    /// Takes a block of the task pool.
    static void* operator new(std::size_t size) noexcept;
    /// Gives the block back.
    static void operator delete(void* memory) noexcept;

    /// A helper of `executor`, waiting to run.
    explicit ApplyComponentTask(ParallelComponentExecutor* executor) noexcept : mExecutor(executor) {}

    /// Helps its executor unless it was cancelled first; true (the pool drops its reference).
    bool run() override;
    /// Stops a helper that has not started; true when it will not touch its executor.
    bool cancel() noexcept;

private:
    friend class ParallelComponentExecutor;

    /// kQueued -> kCancelled (by the caller) or kClaimed (by the helper); kClaimed -> kLeft (by the helper, its last
    /// touch of the executor) or kAwaited (by the caller, which then sleeps until the helper leaves); kAwaited ->
    /// kLeft (by the helper, which then wakes the caller).
    enum State : int32 { kQueued = 0, kClaimed = 1, kCancelled = 2, kLeft = 3, kAwaited = 4 };

    ParallelComponentExecutor* mExecutor;
    /// The seat the helper takes without claiming it, reserved for it by the caller; -1: it claims one.
    int32 mSeat = -1;
    /// The helper posted before this one in the same block.
    ApplyComponentTask* mNextHelper = nullptr;
    std::atomic<int32> mState{kQueued};
};

/// Runs any number of components per block across a thread pool (see the top of this header).
class ParallelComponentExecutor final : public ComponentExecutor {
public:
    /// The share of the components' cost per block that pays for one more thread: a helper's wake-up, sleep and
    /// cold caches are then a small part of what it runs.
    static constexpr uint64 kNanosPerHelper = 200'000;
    /// The same share in an offline render (the engine's offline state), where the render's wall time is what a
    /// helper saves: its share then only has to outweigh its start, small enough that a wide project's blocks
    /// share every processor.
    static constexpr uint64 kOfflineNanosPerHelper = 10'000;
    /// A live block runs on the caller alone while its cost as one thread sees it is below this share of its period
    /// (1 / kDeadlineShare): far enough from the deadline that a preempted block still ends in time.
    static constexpr uint64 kDeadlineShare = 4;
    /// Live blocks shared in a row after which kAloneCheckRun blocks run alone to measure the cost as one thread sees
    /// it again, where the summed cost is below half the period: rare enough to cost little, often enough that a
    /// block does not stay shared for long after its cost dropped. Two, as the first finds its lines elsewhere.
    static constexpr int32 kAloneCheckBlocks = 64;
    static constexpr int32 kAloneCheckRun = 2;
    /// Offline blocks that may share run in one way (shared, or alone on the caller) for a row of blocks, then
    /// kAloneCheckRun the other way; the render goes on the way whose blocks took less wall time. On a machine whose
    /// processors other work holds, a block's threads wait for each other's turns and it ends later than on the
    /// caller alone. A row starts at kOfflineFirstRow blocks, so a render finds the better way soon, and doubles
    /// while the way holds, up to kOfflineCheckBlocks, so that checks cost a render on free processors little.
    static constexpr int32 kOfflineFirstRow = 16;
    static constexpr int32 kOfflineCheckBlocks = 512;
    /// A cost not measured yet: a block with it is shared with as many helpers as are useful.
    static constexpr uint64 kUnknownCost = ~uint64{0};
    /// The most seats the roots are dealt to; the helpers past them take only other seats' roots.
    static constexpr int32 kMaxSeats = 32;
    /// Dependencies of one component counted on one run's counter (more where it has over kRunLength * kMaxRuns).
    static constexpr int32 kRunLength = 32;
    /// The most runs counted in one block; the dependencies past them count down their dependant's own counter.
    static constexpr int32 kMaxRuns = 32;

    /// The longest the workers of an offline block's helpers stay awake for the next block's helpers, from its end
    /// and, with under half of it left, from when each leaves (ThreadPool::keepAwakeFor, keepAwakeAtLeast); then they
    /// sleep on the pool's semaphore. From its end they stay kOfflineGapMargin times the gap the caller left between
    /// its last blocks: the next block then finds them awake, and a caller held up (preempted, or done rendering)
    /// does not leave them spinning on processors it and the machine's other work need.
    static constexpr uint64 kOfflineAwakeNanos = 300'000;
    static constexpr uint64 kOfflineGapMargin = 2;
    /// The least time kept awake from a block's end: a few system calls' worth of gap.
    static constexpr uint64 kOfflineMinAwakeNanos = 20'000;
    /// Whether the running engine renders offline.
    static bool isOffline() noexcept;

    /// How long a helper that found nothing to run waits for more work of its block before it leaves.
    static constexpr uint64 kLingerNanos = 20'000;
    /// Runs piece `part` of `parts` of a split piece of work on `target`.
    using PartFunction = void (*)(void* target, int32 part, int32 parts) noexcept;
    /// The most parts a split offers to the block's threads (one bit each in a word); a split of more runs in order
    /// on the calling thread.
    static constexpr int32 kMaxParts = 64;

    /// What the components cost in the last block, in nanoseconds summed over the threads, and what that cost is as
    /// one thread sees it.
    struct CostHistory {
        uint64 mLast = kUnknownCost;
        uint64 mAloneLast = kUnknownCost;
        /// Whether the last block split work with runParts (at first unknown: as if it did).
        bool mSplitWork = true;
        /// Blocks shared in a row since the last one that ran alone or the last check.
        int32 mSharedInRow = 0;
        /// Blocks still to run alone for a check of the cost as one thread sees it.
        int32 mAloneChecks = 0;
        /// The worker (its pool index plus one; 0: none) at each seat of the last shared block.
        uint16 mSeatWorkers[kMaxSeats] = {};
        /// When the last offline shared block ended (getTimeNanos(false); 0: the last block was not one), and the
        /// gaps from the ends of the last two such blocks to the starts of the next.
        uint64 mOfflineEnd = 0;
        uint64 mGap = kUnknownCost;
        uint64 mGapBeforeLast = kUnknownCost;
        /// Offline, of blocks whose cost asks to share: the wall times of the last two that ran alone and of the last
        /// two that were shared; whether they run alone now; blocks run that way in this row, and the row's length;
        /// blocks still to run the other way for a check.
        uint64 mAloneWall = kUnknownCost;
        uint64 mAloneWallBeforeLast = kUnknownCost;
        uint64 mSharedWall = kUnknownCost;
        uint64 mSharedWallBeforeLast = kUnknownCost;
        bool mOfflineAlone = false;
        int32 mOfflineInRow = 0;
        int32 mOfflineRow = kOfflineFirstRow;
        int32 mOfflineChecks = 0;
        /// Whether the next offline block whose cost asks to share does.
        bool offlineShares() const noexcept { return mOfflineChecks > 0 ? mOfflineAlone : !mOfflineAlone; }
        /// Counts the wall time of an offline block whose cost asked to share, `shared` when it was.
        void addOfflineWall(uint64 nanos, bool shared) noexcept {
            uint64& last = shared ? mSharedWall : mAloneWall;
            (shared ? mSharedWallBeforeLast : mAloneWallBeforeLast) = last;
            last = nanos;
            if (mOfflineChecks > 0) {
                const uint64 alone = std::min(mAloneWall, mAloneWallBeforeLast);
                const uint64 shared = std::min(mSharedWall, mSharedWallBeforeLast);
                if (--mOfflineChecks == 0 && alone != kUnknownCost && shared != kUnknownCost) {
                    const bool wasAlone = mOfflineAlone;
                    mOfflineAlone = alone < shared;
                    mOfflineRow = mOfflineAlone == wasAlone ? std::min(2 * mOfflineRow, kOfflineCheckBlocks)
                                                            : kOfflineFirstRow;
                }
            } else if (++mOfflineInRow >= mOfflineRow) {
                mOfflineInRow = 0;
                mOfflineChecks = kAloneCheckRun;
            }
        }
        /// The gap the next block is expected to leave.
        uint64 gapEstimate() const noexcept { return std::min(mGap, mGapBeforeLast); }
        /// Counts the gap to an offline shared block starting at `now` from the last one's end, if it was one.
        void startOffline(uint64 now) noexcept {
            if (mOfflineEnd != 0 && now >= mOfflineEnd) {
                mGapBeforeLast = mGap;
                mGap = now - mOfflineEnd;
            }
            mOfflineEnd = 0;
        }
        /// The cost the next block is expected to have.
        uint64 estimate() const noexcept { return mLast; }
        /// The same as one thread sees it.
        uint64 aloneEstimate() const noexcept { return mAloneLast; }
        /// Adds the cost of the block that has just run, `shared` when it was offered to helpers: a shared block counts
        /// for one thread at most what the block before it counted.
        void add(uint64 nanos, bool shared) noexcept {
            mLast = nanos;
            mAloneLast = shared ? std::min(nanos, mAloneLast) : nanos;
            mSharedInRow = shared ? mSharedInRow + 1 : 0;
            if (mSharedInRow >= kAloneCheckBlocks) {
                mSharedInRow = 0;
                mAloneChecks = kAloneCheckRun;
            } else if (!shared && mAloneChecks > 0) {
                --mAloneChecks;
            }
        }
    };

    /// The helpers a block of `estimatedCost` (kUnknownCost: not measured yet) may use on a pool of `workers`, one
    /// thread per `nanosPerHelper` of the cost.
    static int32 helpersFor(uint64 estimatedCost, int32 workers, uint64 nanosPerHelper = kNanosPerHelper) noexcept;
    /// The helpers the next block after `costs` may use on a pool of `workers`: offline one thread per
    /// kOfflineNanosPerHelper where offlineShares, else none; live none while the cost as one thread sees it is below 1 / kDeadlineShare of
    /// `periodNanos` (0: no period known), nor for kAloneCheckRun blocks after kAloneCheckBlocks shared blocks in a
    /// row while the summed cost is below half the period, else one thread per kNanosPerHelper.
    static int32 helpersFor(const CostHistory& costs, int32 workers, uint64 periodNanos, bool offline) noexcept;
    /// How long the workers stay awake after an offline block's end with `costs`: kOfflineGapMargin times its gap
    /// estimate, within [kOfflineMinAwakeNanos, kOfflineAwakeNanos]; kOfflineAwakeNanos while no gap was measured
    /// or where gaps are not measured (setGapsMeasured).
    static uint64 offlineAwakeNanos(const CostHistory& costs) noexcept;
    /// Whether the time kept awake follows the measured gap (on by default; off: always kOfflineAwakeNanos), for
    /// benchmarks that compare both in one binary.
    static void setGapsMeasured(bool measured) noexcept;
    /// Whether offline blocks follow the wall-time check (on by default; off: the cost alone decides), for benchmarks
    /// that compare both in one binary and for tests of the cost rule, whose outcome the machine's load must not move.
    static void setOfflineWallChecked(bool checked) noexcept;
    /// The rules of the Notes above that a benchmark may switch off, to weigh each against the same binary without
    /// it. Off, the executor runs as if the rule did not exist: kSeats, every root in one shared queue; kSeatWorkers,
    /// every helper queued and claiming a seat by its worker's index; kLinger, a helper leaves once it finds nothing;
    /// kKeptBlocks, execute(kept) keeps nothing, so every block is added and linked again; kAloneChecks, the deadline
    /// test reads the summed cost and no block runs alone to measure it; kSplitParts, runParts runs every part on the
    /// calling thread; kRuns, every dependency counts down its dependant's own counter.
    enum class Rule : uint32 { kSeats, kSeatWorkers, kLinger, kKeptBlocks, kAloneChecks, kSplitParts, kRuns };
    /// Switches `rule` on (the default) or off, for benchmarks and tests only.
    static void setRuleEnabled(Rule rule, bool enabled) noexcept;
    /// Whether `rule` is on.
    static bool ruleEnabled(Rule rule) noexcept;
    /// Switches off the rules `names` lists, comma-separated: seats, seat-workers, linger, kept, alone-checks, parts,
    /// runs; for benchmark runs (OSTREL_EXECUTOR_RULE_OFF). False, switching none, for an unknown name.
    static bool switchRulesOff(std::string_view names) noexcept;
    /// The period of a block of `frames` at `sampleRate` in nanoseconds; 0 without a rate.
    static uint64 periodNanos(int32 frames, double sampleRate) noexcept;
    /// The helpers execute() gives the next block after `costs` on `pool` (null: none) when its first component
    /// runs with `context`, in the running engine's state. A caller may ask before it builds the block.
    static int32 blockHelpers(const CostHistory& costs, const base::core::ThreadPool* pool,
                              const ProcessContext& context) noexcept;
    /// Runs a block that blockHelpers gives no helper without building it: `run(target)` runs its components on
    /// the calling thread, every one after those it waits for. The block's cost goes to `costs` as that of an
    /// unshared block that split no work, measured as a stint measures its components; inside it, runParts runs
    /// every part on this thread, as in an unshared block.
    static void runAlone(CostHistory& costs, void (*run)(void* target), void* target);
    /// The same without measuring the cost, for a block that is never shared.
    static void runAlone(void (*run)(void* target), void* target);
    /// The seat of root `index` of `roots` dealt to `seats` seats: even runs in add order.
    static int32 seatOfRoot(int32 index, int32 roots, int32 seats) noexcept;
    /// The seat a helper on worker `workerIndex` prefers when there are `seats` seats (seat 0 is the caller's).
    static int32 seatOfWorker(int32 workerIndex, int32 seats) noexcept;
    /// The seat a helper preferring `preferred` takes when the seats in `taken` (one bit each) are taken already:
    /// `preferred` while free, else the lowest free seat of [1, seats), else `preferred` (more helpers than seats).
    static int32 freeSeat(uint32 taken, int32 preferred, int32 seats) noexcept;
    /// The seat a helper on worker `workerIndex` takes when the seats in `taken` are taken already: the one it held in
    /// the last shared block of `costs` while free; else, keeping off the seats other workers held then where it
    /// can, freeSeat of its worker's seat. A taken seat when every seat is (the helper then sits at none).
    static int32 seatOfHelper(int32 workerIndex, const CostHistory& costs, uint32 taken, int32 seats) noexcept;
    /// The seat of the calling thread in the block whose component it is running (0 outside any block).
    static int32 currentSeat() noexcept;

    /// An empty executor on the running engine's "audio" pool (none without an engine: then everything runs on the
    /// calling thread).
    ParallelComponentExecutor();
    /// An empty executor on `pool` (null: everything runs on the calling thread).
    explicit ParallelComponentExecutor(base::core::ThreadPool* pool);
    /// Nothing to free.
    ~ParallelComponentExecutor() override;
    ParallelComponentExecutor(const ParallelComponentExecutor&) = delete;
    ParallelComponentExecutor& operator=(const ParallelComponentExecutor&) = delete;

    /// Adds `component` with its dependencies; false, adding nothing, for null and for a component already added
    /// for this block (with an assertion failure).
    bool add(ExecutableComponent* component, ProcessContext& context) override;
    /// Runs every added component once in dependency order on the pool and the calling thread, returns when all
    /// have run and every helper has left, then empties the executor. Components caught in a dependency cycle (or
    /// waiting for a component that was not added) stay unrun and are reported by an assertion. No allocation, no
    /// lock.
    void execute() override;

    /// What execute(kept) leaves of a block for repeat(): its components in add order with their links, and its
    /// roots as they were dealt to the seats. It stays valid while those components, their order, their contexts
    /// and their dependencies stay those of that block and none of them goes to another executor; the caller
    /// knows when they change (nothing here checks) and clears it then.
    /// A counter of a run of one component's dependencies, on a line of its own.
    struct alignas(64) RunCounter {
        std::atomic<int32> mPending{0};
    };

    class KeptBlock {
    public:
        /// True before the first execute(kept) and after clear().
        bool isEmpty() const noexcept { return mEntryCount == 0; }
        /// Forgets the block.
        void clear() noexcept { mEntryCount = 0; }

    private:
        friend class ParallelComponentExecutor;

        int32 mEntryCount = 0;
        int32 mRootCount = 0;
        ExecutableComponent* mFirstAdded = nullptr;
        ExecutableComponent* mLastAdded = nullptr;
        ExecutableComponent* mFirstWaiting = nullptr;
        ExecutableComponent* mLastWaiting = nullptr;
        /// The seats the roots were dealt to, and the first and last root of each.
        int32 mSeats = 0;
        ExecutableComponent* mFirstRoots[kMaxSeats] = {};
        ExecutableComponent* mLastRoots[kMaxSeats] = {};
        /// The counters of the runs its entries are counted in (they point here), and what each held when linked.
        RunCounter mRuns[kMaxRuns];
        int32 mRunStarts[kMaxRuns] = {};
        int32 mRunCount = 0;
    };
    /// execute(), leaving in `kept` what repeat() needs to run the same block again.
    void execute(KeptBlock& kept);
    /// Runs the block `kept` holds once more, as execute() would have run it with every component added again, but
    /// without adding or linking them: only the waiting components' counts are reset, and the roots keep the seats
    /// they were dealt while the block has as many seats. A caller that adds the same hundreds of components block
    /// after block saves their adds, links and dealing, which each touch every component's lines. False, running
    /// nothing, when `kept` is empty or components were added.
    bool repeat(KeptBlock& kept);

    /// How many threads can run the pieces of a split started now on this thread: those of the shared block whose
    /// component the thread is running, else 1.
    static int32 partThreads() noexcept;
    /// Runs `function(target, part, parts)` once for every part in [0, parts): spread over the threads of the shared
    /// block whose component the calling thread is running, else (and while that block runs another split, and for
    /// more than kMaxParts parts) in order on the calling thread. Part p prefers the thread at seat
    /// seatOfPart(p, parts, seats). Returns when every part has run. No allocation, no lock; the waiting spins, as a
    /// part is a small piece of the block.
    static void runParts(int32 parts, PartFunction function, void* target) noexcept;
    /// The seat whose thread takes part `part` of `parts` first when the block has `seats` seats: even runs in part
    /// order, as the roots are dealt.
    static int32 seatOfPart(int32 part, int32 parts, int32 seats) noexcept { return seatOfRoot(part, parts, seats); }
    /// The parts of `parts` that the thread at `seat` of `seats` takes first, one bit per part (parts <= kMaxParts).
    static uint64 partsOfSeat(int32 seat, int32 parts, int32 seats) noexcept;

    /// Asks for the lines of what an executor keeps of `component`, to be written by a later add(): a caller that
    /// adds hundreds of components, whose last block ran on other processors, overlaps their misses.
    static void prefetchForAdd(const ExecutableComponent* component) noexcept {
        static_assert(sizeof(ExecutableComponent::ExecutorState) <= 128, "three lines at most");
        const auto* first = reinterpret_cast<const char*>(&component->mExecutorState);
        __builtin_prefetch(first, 1);
        __builtin_prefetch(first + 64, 1);
        __builtin_prefetch(first + sizeof(ExecutableComponent::ExecutorState) - 1, 1);
    }

    /// Components added and not yet executed.
    int32 entryCount() const noexcept { return mEntryCount; }
    /// Replaces the measured costs the next execute() decides from.
    void setCostHistory(const CostHistory& history) noexcept { mCosts = history; }
    /// The measured costs, the last execute()'s included.
    const CostHistory& costHistory() const noexcept { return mCosts; }

private:
    friend class ApplyComponentTask;

    using Entry = ExecutableComponent;
    static ExecutableComponent::ExecutorState& state(Entry* entry) noexcept { return entry->mExecutorState; }
    /// The most helpers a block on `pool` may use (null: none).
    static int32 maxHelpers(const base::core::ThreadPool* pool) noexcept;

    /// Links every dependency of a waiting entry to it, for those that have a single dependant, and counts those of
    /// an entry that waits for more than kRunLength in runs.
    void linkDependants();
    /// Takes `links`, a dependency found to have several dependants, out of its first dependant's run.
    static void leaveRun(ExecutableComponent::ExecutorState& links) noexcept;
    /// Runs the linked block (execute() from its dealing on); keeps it in `kept` (may be null), whose dealt roots
    /// it reuses when `repeated`.
    void runBlock(KeptBlock* kept, bool repeated);
    /// Queues a ready entry (counted active) and wakes a helper and the caller.
    void pushReady(Entry* entry);
    /// True when an entry is queued.
    bool hasReady() const noexcept;
    /// Spins briefly, then sleeps, until an entry may be queued or the block may be over.
    void waitForWork();
    /// Takes the first entry of `queue`, or null when it is empty.
    static Entry* pop(std::atomic<Entry*>& queue) noexcept;
    struct Seat;
    /// Takes the front root of `seat` for the thread sitting there, or null when none is left to it.
    static Entry* takeFront(Seat& seat) noexcept;
    /// Takes the back root of `seat` for another thread, or null when none is left.
    static Entry* takeBack(Seat& seat) noexcept;
    /// True while `seat` has a root left.
    static bool hasRoots(const Seat& seat) noexcept;
    /// Takes a ready entry for the thread at `seat` (`owns`: sitting there, else only looking from there), or null
    /// when none is queued: the seat's own roots, then the released entries, then the roots of the other seats.
    Entry* popReady(int32 seat, bool owns) noexcept;
    /// Runs `entry`, then the first dependant each run makes ready, on this thread; returns how many ran.
    int32 runFrom(Entry* entry);
    /// Runs ready entries from `seat` on until none is queued, then counts them done and adds the time they took to
    /// the block's cost, once for the whole stint: counting per entry had every thread contend for the same
    /// counters hundreds of times a block.
    void runStint(int32 seat, bool owns);
    /// Counts `finished` done for its dependants; returns the first that became ready and queues the others.
    Entry* releaseDependants(Entry* finished);
    /// Counts `matches` finished dependencies of `dependant`; true when it is ready now.
    static bool release(Entry* dependant, int32 matches) noexcept;
    /// Posts one more helper when fewer than the block's helpers are out.
    void postHelperIfUseful();
    /// Makes a helper for `seat` (-1: it claims one), counts it out and links it into the block's list.
    ApplyComponentTask* makeHelper(int32 seat);
    /// A helper for `seat` (-1: it claims one), not yet counted out.
    ApplyComponentTask* newHelper(int32 seat);
    /// Counts `count` helpers of newHelper out and links them into the block's list, newest last in `helpers`.
    void countOut(ApplyComponentTask* const* helpers, int32 count);
    /// Posts the block's first `helpers` helpers: handed to the workers of their seats where the pool keeps workers
    /// awake, queued otherwise.
    void postHelpers(int32 helpers);
    /// Cancels the helpers not started and waits until the others have left; then drops the caller's references.
    void awaitHelpers();
    /// A helper's work: run ready entries from `seat` (-1: a seat it claims for the worker it runs on) until none is
    /// queued, lingering
    /// for more while the block runs where its last block split work.
    void help(int32 seat);
    /// In an offline block, keeps the workers of its helpers awake for the next block: from now once `blockEnded`,
    /// else for at least half that time from now.
    void keepHelpersAwake(bool blockEnded) noexcept;
    /// Adds the block's measured cost and whether it split work to the history.
    void endCosts() noexcept;
    /// Adds a block's summed cost `nanos` to `costs`, and offline its wall time where its cost asked to share.
    static void addCost(CostHistory& costs, uint64 nanos, uint64 wallNanos, bool shared, bool offline) noexcept;
    /// Checks that every entry ran and empties the executor.
    void finishBlock(int32 entryCount);
    /// A helper's last touch of the executor.
    void leaveAsHelper(ApplyComponentTask& task) noexcept;
    /// True while a split offers parts not yet taken.
    bool partsOffered() const noexcept;
    /// Runs parts of the split being offered, if any, until none is left, for the thread at `seat`.
    void takeParts(int32 seat) noexcept;
    /// Runs the parts of the offered split until none is left to take: those of `seat` first.
    void runOfferedParts(int32 seat) noexcept;
    /// Takes a seat of this block for a helper on the calling worker (seatOfHelper), so that no two helpers share a
    /// seat; `owns` false where every seat was taken.
    int32 claimSeat(bool& owns) noexcept;
    /// Offers `parts` parts to the block's threads, runs them with those threads and waits until all have run.
    void shareParts(int32 parts, PartFunction function, void* target) noexcept;

    /// The roots dealt to one seat, in add order: the thread sitting there takes them from the front, the others
    /// from the back. Each root knows its place (mSeatIndex) and its neighbours.
    struct Seat {
        /// The places the owner has claimed, written by it alone, and its next root.
        alignas(64) std::atomic<int32> mFront{0};
        Entry* mNext = nullptr;
        /// The last root not yet taken from the back; null once the seat is known empty. Only moves to the front.
        alignas(64) std::atomic<Entry*> mBack{nullptr};
    };

    base::core::ThreadPool* mPool;
    int32 mMaxHelpers;
    /// The caller's seat and one per worker that may help, at most kMaxSeats.
    int32 mSeatCount;
    /// The seats of this block: mSeatCount when it is shared, else the caller's alone.
    int32 mBlockSeats = 1;
    /// The seats taken in this block, one bit each (the caller's always).
    std::atomic<uint32> mSeatsTaken{1};
    /// Helpers this block may post, from the cost estimate.
    int32 mBlockHelpers = 0;
    CostHistory mCosts;
    /// The stamp of the block being filled: unique across executors and blocks.
    uint64 mBlock = 0;
    int32 mEntryCount = 0;
    /// Added entries without dependencies.
    int32 mRootCount = 0;
    Entry* mFirstAdded = nullptr;
    Entry* mLastAdded = nullptr;
    Entry* mFirstWaiting = nullptr;
    Entry* mLastWaiting = nullptr;
    Seat mSeats[kMaxSeats];
    /// The workers at the seats of this block, as CostHistory::mSeatWorkers keeps them.
    uint16 mSeatWorkers[kMaxSeats] = {};
    RunCounter mRuns[kMaxRuns];
    /// The run counters of this block: mRuns, or a kept block's, which outlive the executor.
    RunCounter* mRunCounters = mRuns;
    int32 mRunCount = 0;
    /// Released entries not yet taken.
    std::atomic<Entry*> mReleased{nullptr};
    /// Entries queued, or taken by a stint that has not counted them done yet; 0 ends the block.
    alignas(64) std::atomic<int32> mActive{0};
    std::atomic<int32> mFinished{0};
    /// Nanoseconds the block's components took, summed over the threads.
    std::atomic<uint64> mMeasuredCost{0};
    /// The helpers postHelpers posted in this block (the first kMaxSeats): the caller asks for all their lines at
    /// once before it walks mHelpers, one line after another.
    ApplyComponentTask* mPosted[kMaxSeats] = {};
    int32 mPostedCount = 0;
    /// Every helper posted in this block, newest first.
    alignas(64) std::atomic<ApplyComponentTask*> mHelpers{nullptr};
    std::atomic<int32> mHelpersOut{0};
    /// Whether helpers linger when they run out of work (from the last block's mSplitWork).
    bool mLinger = false;
    /// Whether the block runs in an offline render, and when it started (getTimeNanos(false)).
    bool mOffline = false;
    uint64 mBlockStart = 0;
    /// The split on offer: one per block at a time.
    struct alignas(64) Split {
        /// Held by the thread that offers a split, from before it is offered until no thread touches it any more.
        std::atomic<bool> mBusy{false};
        /// Set while the parts are offered.
        std::atomic<bool> mOffered{false};
        /// Threads that may be looking at the offer.
        std::atomic<int32> mTakers{0};
        /// The parts not yet taken, one bit per part, and the number of parts.
        std::atomic<uint64> mUnclaimed{0};
        std::atomic<int32> mParts{0};
        PartFunction mFunction = nullptr;
        void* mTarget = nullptr;
        /// Set when a split ran in this block.
        std::atomic<bool> mRan{false};
    };
    Split mSplit;
    /// Counted once per queued entry and when the block ends; the caller sleeps on it.
    base::core::Semaphore mWork;
    /// Released by a helper that leaves after the caller began to sleep on it (ApplyComponentTask::kAwaited).
    base::core::Semaphore mDone;
};

} // namespace engine
