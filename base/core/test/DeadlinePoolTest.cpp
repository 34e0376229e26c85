#include "base/core/DeadlinePool.h"

#include "base/core/FlushDenormalsGuard.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base::core {

/// Reads a pool's list, queue and parked chains.
struct DeadlineThreadPoolInspector {
    /// The number of listed tasks.
    static int32 listed(DeadlineThreadPool& pool) {
        std::lock_guard lock(pool.mListMutex);
        int32 count = 0;
        for (auto* task = pool.mListHead; task != nullptr; task = task->mNext)
            ++count;
        return count;
    }
    /// The number of queued tasks.
    static size_t queued(DeadlineThreadPool& pool) { return pool.mQueue.sizeApprox(); }
    /// The number of tasks parked on `task`.
    static int32 parked(DeadlineThreadPool::Task& task) {
        std::lock_guard lock(task.mMutex);
        int32 count = 0;
        for (auto* successor = task.mSuccessor.get(); successor != nullptr; successor = successor->mNextSuccessor.get())
            ++count;
        return count;
    }
    /// The list's mutex.
    static std::mutex& listMutex(DeadlineThreadPool& pool) { return pool.mListMutex; }
    /// Whether the pool has reported a full queue.
    static bool fullReported(DeadlineThreadPool& pool) { return pool.mFullReported.load(); }
};

namespace {

using Inspector = DeadlineThreadPoolInspector;

/// Polls `condition` for up to 10 seconds; whether it became true.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/// The system's name of the calling thread.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/// The order in which tasks ran, and how many were destroyed.
struct Journal {
    void record(int32 id) {
        std::lock_guard lock(mutex);
        order.push_back(id);
    }
    std::vector<int32> snapshot() {
        std::lock_guard lock(mutex);
        return order;
    }
    size_t runs() {
        std::lock_guard lock(mutex);
        return order.size();
    }
    std::mutex mutex;
    std::vector<int32> order;
    std::atomic<int32> destroyed{0};
};

/// Runs `work` (if any), then records its id.
class RecordingTask : public DeadlineThreadPool::Task {
public:
    RecordingTask(Journal& journal, int32 id, uint64 deadline, const SmartPtr<Task>& dependency = nullptr,
                  std::function<void()> work = {})
        : Task(deadline, dependency), mJournal(journal), mId(id), mWork(std::move(work)) {}
    ~RecordingTask() override { mJournal.destroyed.fetch_add(1); }
    void run() override {
        if (mWork)
            mWork();
        mJournal.record(mId);
    }

private:
    Journal& mJournal;
    int32 mId;
    std::function<void()> mWork;
};

/// A task that holds its worker until the gate opens.
struct Blocker {
    std::function<void()> work() {
        return [this] {
            started.store(true);
            gate.wait();
        };
    }
    /// Lets the task go on; only the first call counts.
    void open() {
        if (!opened.exchange(true))
            gate.count_down();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> opened{false};
    std::latch gate{1};
};

/// Opens a blocker when the scope ends, so a failed check cannot leave a pool's destructor waiting for it.
struct OpenOnExit {
    ~OpenOnExit() { blocker.open(); }
    Blocker& blocker;
};

TEST(DeadlinePoolTest, ThreadsAreNamedAfterThePool) {
    DeadlineThreadPool pool("Audio Task", 2);
    std::latch both(2);
    std::mutex mutex;
    std::vector<std::string> names;
    Journal journal;
    for (int32 i = 0; i < 2; ++i) {
        pool.post(new RecordingTask(journal, i, 0, nullptr, [&] {
            {
                std::lock_guard lock(mutex);
                names.push_back(currentThreadName());
            }
            both.arrive_and_wait();
        }));
    }
    ASSERT_TRUE(eventually([&] { return journal.runs() == 2; }));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Audio Task 1", "Audio Task 2"}));

    // The system keeps 15 bytes of "Audio Task Producer".
    std::vector<std::string> threads;
    DIR* directory = opendir("/proc/self/task");
    ASSERT_NE(directory, nullptr);
    while (dirent* entry = readdir(directory)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("Audio Task", 0) == 0)
            threads.push_back(name);
    }
    closedir(directory);
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(threads, (std::vector<std::string>{"Audio Task 1", "Audio Task 2", "Audio Task Prod"}));
}

TEST(DeadlinePoolTest, WorkersFlushDenormals) {
    DeadlineThreadPool pool("flush", 1);
    Journal journal;
    std::atomic<uint32> seen{0};
    pool.post(new RecordingTask(journal, 0, 0, nullptr, [&] { seen = FlushDenormalsGuard::readRegister(); }));
    ASSERT_TRUE(eventually([&] { return journal.runs() == 1; }));
    EXPECT_EQ(seen.load() & FlushDenormalsGuard::kFlagMask, FlushDenormalsGuard::kFlagMask);
}

TEST(DeadlinePoolTest, EarliestDeadlineRunsFirstAndEqualDeadlinesKeepPostingOrder) {
    Journal journal;
    Blocker blocker;
    DeadlineThreadPool pool("order", 1);
    OpenOnExit opener{blocker};
    pool.post(new RecordingTask(journal, 0, 0, nullptr, blocker.work()));
    ASSERT_TRUE(eventually([&] { return blocker.started.load(); }));
    const struct {
        int32 id;
        uint64 deadline;
    } posted[] = {{30, 30}, {10, 10}, {20, 20}, {151, 15}, {152, 15}, {153, 15}};
    for (const auto& p : posted)
        pool.post(new RecordingTask(journal, p.id, p.deadline));
    ASSERT_TRUE(eventually([&] { return Inspector::listed(pool) == 6; }));
    blocker.open();
    ASSERT_TRUE(eventually([&] { return journal.runs() == 7; }));
    EXPECT_EQ(journal.snapshot(), (std::vector<int32>{0, 10, 151, 152, 153, 20, 30}));
}

TEST(DeadlinePoolTest, EveryDependentRunsAfterItsDependency) {
    Journal journal;
    Blocker blocker;
    {
        DeadlineThreadPool pool("deps", 2);
        OpenOnExit opener{blocker};
        SmartPtr<DeadlineThreadPool::Task> first = new RecordingTask(journal, 1, 5, nullptr, blocker.work());
        pool.post(first);
        ASSERT_TRUE(eventually([&] { return blocker.started.load(); }));
        // The other worker takes both dependents while the dependency still runs, and parks both.
        pool.post(new RecordingTask(journal, 2, 6, first));
        pool.post(new RecordingTask(journal, 3, 7, first));
        ASSERT_TRUE(eventually([&] { return Inspector::parked(*first) == 2; }));
        EXPECT_EQ(journal.runs(), 0u);
        blocker.open();
        ASSERT_TRUE(eventually([&] { return journal.runs() == 3; }));
        std::vector<int32> order = journal.snapshot();
        EXPECT_EQ(order[0], 1);
        std::sort(order.begin() + 1, order.end());
        EXPECT_EQ(order, (std::vector<int32>{1, 2, 3}));
        EXPECT_EQ(Inspector::parked(*first), 0);

        // A dependency that is already done holds nothing up.
        pool.post(new RecordingTask(journal, 4, 1, first));
        ASSERT_TRUE(eventually([&] { return journal.runs() == 4; }));
    }
    EXPECT_EQ(journal.destroyed.load(), 4);
}

TEST(DeadlinePoolTest, DependentTakenFirstIsPutBackByTheWorkerThatFinishesItsDependency) {
    // One worker: the dependent has the earlier deadline, so it is taken first, parked, and run straight after its
    // dependency without another wait.
    Journal journal;
    Blocker blocker;
    {
        DeadlineThreadPool pool("park", 1);
        OpenOnExit opener{blocker};
        pool.post(new RecordingTask(journal, 0, 0, nullptr, blocker.work()));
        ASSERT_TRUE(eventually([&] { return blocker.started.load(); }));
        SmartPtr<DeadlineThreadPool::Task> dependency = new RecordingTask(journal, 20, 20);
        pool.post(new RecordingTask(journal, 10, 10, dependency));
        pool.post(new RecordingTask(journal, 25, 25));
        pool.post(dependency);
        ASSERT_TRUE(eventually([&] { return Inspector::listed(pool) == 3; }));
        blocker.open();
        ASSERT_TRUE(eventually([&] { return journal.runs() == 4; }));
        EXPECT_EQ(journal.snapshot(), (std::vector<int32>{0, 20, 10, 25}));
    }
    EXPECT_EQ(journal.destroyed.load(), 4);
}

TEST(DeadlinePoolTest, DestructorReleasesTasksWithoutRunningThem) {
    Journal journal;
    {
        DeadlineThreadPool pool("idle", 0);
        SmartPtr<DeadlineThreadPool::Task> first = new RecordingTask(journal, 1, 1);
        pool.post(first);
        pool.post(new RecordingTask(journal, 2, 2, first));
        pool.post(new RecordingTask(journal, 3, 3));
        ASSERT_TRUE(eventually([&] { return Inspector::listed(pool) == 3; }));
    }
    EXPECT_EQ(journal.runs(), 0u);
    EXPECT_EQ(journal.destroyed.load(), 3);
}

/// Counts its runs.
class CountingTask : public DeadlineThreadPool::Task {
public:
    explicit CountingTask(std::atomic<int32>& runs) : Task(0, nullptr), mRuns(runs) {}
    void run() override { mRuns.fetch_add(1); }

private:
    std::atomic<int32>& mRuns;
};

TEST(DeadlinePoolTest, FullQueueIsReportedOnceAndDrainedByThePoster) {
    std::atomic<int32> runs{0};
    DeadlineThreadPool pool("Full", 1);

    // Hold the list so the producer stops with the first task in hand and the queue fills up behind it.
    std::latch locked(1);
    std::thread holder([&] {
        std::lock_guard lock(Inspector::listMutex(pool));
        locked.count_down();
        eventually([&] { return Inspector::fullReported(pool); });
    });
    locked.wait();
    pool.post(new CountingTask(runs));
    EXPECT_TRUE(eventually([&] { return Inspector::queued(pool) == 0; }));

    int32 accepted = 0;
    for (;;) {
        SmartPtr<DeadlineThreadPool::Task> task = new CountingTask(runs);
        if (!pool.tryPost(task)) {
            EXPECT_EQ(task->getRefCount(), 1); // refused and left as it was
            break;
        }
        if (++accepted > DeadlineThreadPool::kQueueCapacity) {
            ADD_FAILURE() << "the queue took more than its capacity";
            break;
        }
    }
    // The queue hands out whole blocks of 32, so up to one block's worth of room is taken by the first task.
    EXPECT_GE(accepted, DeadlineThreadPool::kQueueCapacity - DeadlineThreadPool::kProducerBatch);

    testing::internal::CaptureStderr();
    pool.post(new CountingTask(runs));
    const std::string report = testing::internal::GetCapturedStderr();
    holder.join();
    EXPECT_EQ(report, "DeadlineThreadPool \"Full\" is full, check producers and increase the capacity! (131072)\n");

    ASSERT_TRUE(eventually([&] { return runs.load() == accepted + 2; }));
}

TEST(DeadlinePoolTest, PostingFromARealtimeThreadAllocatesNothing) {
    Journal journal;
    DeadlineThreadPool pool("rt", 1);
    std::vector<SmartPtr<DeadlineThreadPool::Task>> tasks;
    for (int32 i = 0; i < 16; ++i)
        tasks.emplace_back(new RecordingTask(journal, i, static_cast<uint64>(i)));
    // A thread that never posted before, marked real-time from its start: its first post needs no heap either.
    std::atomic<int32> posted{0};
    std::thread poster([&] {
        RealtimeScope realtime;
        for (size_t i = 0; i < tasks.size(); ++i)
            posted += pool.tryPost(tasks[i]) ? 1 : 0;
    });
    poster.join();
    EXPECT_EQ(posted.load(), 16);
    ASSERT_TRUE(eventually([&] { return journal.runs() == tasks.size(); }));
}

} // namespace
} // namespace base::core
