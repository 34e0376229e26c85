/*
 * Exercises the life cycle of threads, their names, their scheduling and the processor counts,
 * using real threads on Linux. Most tests start a thread whose callable stores what it sees in
 * variables of the test, then join it or drop its last reference before reading them, because that
 * wait is what makes plain variables readable. Lifetime tests use a probe whose record outlives
 * the thread object. Tests that end the process or change its rights run in a child process.
 */
#include "base/core/Thread.h"

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/test/BoundToOneCore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace base::core {
namespace {

/// What a ProbeThread saw, kept outside it so it can be read after the thread is gone.
struct ProbeRecord {
    std::atomic<bool> runFinished{false};
    std::atomic<bool> destroyed{false};
    // Stays -1 until the destructor has run, which keeps "not destroyed yet" apart from a real
    // state.
    std::atomic<int> stateAtDestruction{-1};
    std::atomic<uint32> destroyedOnThread{0};
    std::atomic<uint32> idInRun{0};
};

/// Runs `work`, then records its end; its destructor records how and where it was destroyed.
class ProbeThread : public Thread {
public:
    ProbeThread(ProbeRecord& record, std::function<void()> work, uint8 priority = kDefaultPriority)
        : Thread("Probe", priority), mRecord(record), mWork(std::move(work)) {}
    // The destroyed flag is stored last, so whoever sees it set also sees the state and thread id
    // stored before it. The state read here shows whether a join took place before destruction
    // began.
    ~ProbeThread() override {
        mRecord.stateAtDestruction = getState();
        mRecord.destroyedOnThread = currentThreadId();
        mRecord.destroyed = true;
    }
    void run() override {
        // Recorded as 0 when the object does not recognise its own thread, which makes the later
        // comparisons of ids fail.
        mRecord.idInRun = isCurrentThread() ? getThreadId() : 0;
        // The record outlives the thread: do not touch members after the work, which may destroy the thread.
        ProbeRecord& record = mRecord;
        // Moved into a local because the work may drop the last reference to this object; called
        // through the member, the callable would be destroyed while it was still running.
        std::function<void()> work = std::move(mWork);
        if (work)
            work();
        record.runFinished = true;
    }

private:
    ProbeRecord& mRecord;
    std::function<void()> mWork;
};

TEST(ThreadTest, ANeverStartedThreadIsDestroyedWithoutWaiting) {
    ProbeRecord record;
    SmartPtr<Thread> thread = new ProbeThread(record, nullptr);
    EXPECT_EQ(thread->getState(), Thread::Created);
    EXPECT_EQ(thread->getThreadId(), 0u);
    thread.reset();
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(record.stateAtDestruction, Thread::Created);
    EXPECT_FALSE(record.runFinished);
}

TEST(ThreadTest, StartRunsOnANewThreadWhoseIdIsKnownOnReturn) {
    ProbeRecord record;
    Semaphore done;
    SmartPtr<Thread> thread = new ProbeThread(record, [&] { done.release(1); });
    thread->start();
    // Holds whether or not the work has already ended, since the state only moves on with join().
    EXPECT_EQ(thread->getState(), Thread::Started);
    // Kept in a local because join() sets the id back to 0, as checked at the end.
    const uint32 id = thread->getThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, Thread::currentThreadId());
    EXPECT_FALSE(thread->isCurrentThread());
    done.acquire();
    thread->join();
    EXPECT_EQ(record.idInRun, id);
    EXPECT_EQ(thread->getState(), Thread::Joined);
    EXPECT_EQ(thread->getThreadId(), 0u);
}

TEST(ThreadTest, LastReleaseOnAnotherThreadJoinsFirst) {
    ProbeRecord record;
    SmartPtr<Thread> thread = new ProbeThread(record, [] { Thread::sleep(0.05); });
    thread->start();
    // Drops the only reference while the work is most likely still asleep. The destructor may only
    // be entered after the join, so the record must show a finished run, the Joined state and this
    // thread as the destroying one.
    thread.reset();
    EXPECT_TRUE(record.runFinished);
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(record.stateAtDestruction, Thread::Joined);
    EXPECT_EQ(record.destroyedOnThread, Thread::currentThreadId());
}

TEST(ThreadTest, LastReleaseOnTheThreadItselfDestroysItThereWithoutJoining) {
    // Nobody joins the thread, so what it touches after signalling must outlive this test.
    static ProbeRecord record;
    static Semaphore ownerReleased;
    static Semaphore destroyed;
    static SmartPtr<Thread> self;
    // Two references exist at first. The test drops owner before it releases ownerReleased, so
    // self is certain to be the last one when the thread resets it. Without that semaphore the
    // thread could reset self first, and the last release would then happen on the test's thread.
    self = new ProbeThread(record, [] {
        ownerReleased.acquire();
        self.reset();
        destroyed.release(1);
    });
    SmartPtr<Thread> owner = self;
    owner->start();
    owner.reset();
    ownerReleased.release(1);
    // The wait is bounded to ten seconds, so a self-join that hangs shows up as a failure and not
    // as a stuck run.
    ASSERT_TRUE(destroyed.tryAcquire(10.0));
    EXPECT_TRUE(record.destroyed);
    // Still Started, because a thread cannot join itself. runFinished is not checked: run() sets
    // it after the work has signalled, so it may still be false here.
    EXPECT_EQ(record.stateAtDestruction, Thread::Started);
    EXPECT_NE(record.idInRun, 0u);
    EXPECT_EQ(record.destroyedOnThread, record.idInRun);
}

TEST(ThreadTest, KeepsTheFullNameAndGivesTheSystemItsFirst15Bytes) {
    struct Case {
        const char* name;
        const char* systemName;
    };
    // Linux limits a thread name to 16 bytes with its terminator. "Midi Sender Thread" has 18
    // characters and is cut after "Thr"; in the last case seven two-byte characters make 14 bytes,
    // and an eighth would need 16.
    const Case cases[] = {
        {"Object Manager", "Object Manager"},
        {"Midi Sender Thread", "Midi Sender Thr"},
        {"MIDI Server Reader", "MIDI Server Rea"},
        // Eight two-byte characters: the cut falls inside the eighth, which is left out whole.
        {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",
         "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
    };
    for (const Case& c : cases) {
        std::string seen;
        SmartPtr<Thread> thread = new LambdaThread(
            [&] {
                // The name is read by the thread itself, so it must have been set before the
                // callable runs.
                char buffer[64] = {};
                pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                seen = buffer;
            },
            c.name, Thread::kDefaultPriority);
        thread->start();
        thread->join();
        EXPECT_EQ(seen, c.systemName) << c.name;
        EXPECT_EQ(thread->getName(), String(c.name));
    }
}

void storeContext(void* context) {
    static_cast<std::atomic<int>*>(context)->store(42);
}

TEST(ThreadTest, GenericThreadCallsItsFunctionWithTheContext) {
    std::atomic<int> value{0};
    SmartPtr<Thread> thread = new GenericThread(&storeContext, &value, "Generic", Thread::kDefaultPriority);
    thread->start();
    // Releasing the last reference waits for the thread, so value is final afterwards and the
    // pointer to it is no longer in use.
    thread.reset();
    EXPECT_EQ(value, 42);
}

/// The calling thread's scheduling policy and nice level.
struct Scheduling {
    int policy = -1;
    int nice = 0;
};

// On Linux the nice level belongs to the single thread, so the thread id is passed to getpriority;
// the process id would give the main thread's level.
Scheduling currentScheduling() {
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

/// Runs a thread of `kind` and returns the scheduling it ran under.
Scheduling schedulingOfKind(uint8 kind) {
    Scheduling seen;
    SmartPtr<Thread> thread = new LambdaThread([&] { seen = currentScheduling(); }, "Priority", kind);
    thread->start();
    // The lambda writes to a local of this function, so the thread must have ended before the
    // value is returned.
    thread->join();
    return seen;
}

TEST(ThreadTest, OrdinaryKindsSetNiceLevelsAndOpenKindsKeepTheCreatorsLevel) {
    const int creatorNice = currentScheduling().nice;
    struct Case {
        uint8 kind;
        int nice;
    };
    // Kinds 4 to 7 ask for a fixed level, the others here take the creator's; kind 1 has its own
    // tests. With a creator at level 5 and no root rights, kind 6 still reaches 10, but kind 4
    // asks for 0 and stays at 5.
    const Case cases[] = {{4, 0},           {5, 5},           {6, 10},          {7, 19},
                          {0, creatorNice}, {2, creatorNice}, {3, creatorNice}, {8, creatorNice}};
    for (const Case& c : cases) {
        const Scheduling seen = schedulingOfKind(c.kind);
        EXPECT_EQ(seen.policy, SCHED_OTHER) << int(c.kind);
        // Lowering the level below the creator's needs privileges; then it stays where it was.
        if (c.nice >= creatorNice || geteuid() == 0)
            EXPECT_EQ(seen.nice, c.nice) << int(c.kind);
        else
            EXPECT_EQ(seen.nice, creatorNice) << int(c.kind);
    }
}

/// Whether this process may run threads under SCHED_FIFO at the real-time kind's priority (tried on a thread).
bool realTimeAllowed() {
    bool allowed = false;
    // Tried on a thread of its own, so the caller's scheduling stays untouched even when the
    // request succeeds.
    SmartPtr<Thread> probe = new LambdaThread(
        [&] {
            sched_param parameters{};
            parameters.sched_priority = 80;
            // pthread_setschedparam returns the error number itself, so 0 alone means that the
            // request was granted.
            allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
        },
        "Probe", 0);
    probe->start();
    probe->join();
    return allowed;
}

TEST(ThreadTest, RealTimeKindUsesFifoWhenAllowedAndOrdinaryKindsLeaveIt) {
    Scheduling first;
    Scheduling afterKind4;
    // Declared before it is assigned because the lambda captures it by reference and calls
    // setPriority on it. The assignment is complete before start(), so the running thread finds a
    // valid pointer.
    SmartPtr<Thread> thread;
    thread = new LambdaThread(
        [&] {
            first = currentScheduling();
            thread->setPriority(4);
            afterKind4 = currentScheduling();
        },
        "WASAPI callback", 1);
    thread->start();
    thread->join();
    // The first policy depends on the rights of the process, but after the change to kind 4 it
    // must be the ordinary one in both cases.
    EXPECT_EQ(first.policy, realTimeAllowed() ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(afterKind4.policy, SCHED_OTHER);
}

TEST(ThreadTest, ThreadsStartUnderTheOrdinarySchedulerEvenFromARealTimeThread) {
    if (!realTimeAllowed())
        GTEST_SKIP() << "real-time scheduling not allowed here";
    Scheduling child;
    SmartPtr<Thread> parent = new LambdaThread(
        [&] {
            // A new POSIX thread normally inherits its creator's policy, so the helper would run
            // under SCHED_FIFO if starting a thread did not prevent it. Leaving the lambda
            // releases the helper and waits for it, and parent.reset() waits for the parent, so
            // child is complete when it is read.
            SmartPtr<Thread> helper = new LambdaThread([&] { child = currentScheduling(); }, "Helper", 2);
            helper->start();
        },
        "Parent", 1);
    parent->start();
    parent.reset();
    EXPECT_EQ(child.policy, SCHED_OTHER);
}

/// In a child process without real-time rights: starts two kind-1 threads and exits with 0 when both ran under
/// the ordinary scheduler and the warning appeared exactly once, in its three lines.
[[noreturn]] void runKindOneWithoutRealTimeRights() {
    // Root may use real-time scheduling whatever the resource limit says, so the user is changed
    // before the limit is set to zero. Codes 10 and 11 tell a failed setup from a failed check,
    // which ends with 1.
    if (geteuid() == 0 && setuid(65534) != 0)
        _exit(10);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    char path[] = "/tmp/thread-test-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        _exit(11);
    // The file stays usable through its descriptor and vanishes with the process, which leaves
    // through _exit without any cleanup.
    unlink(path);
    // Flushed before the redirection, so text buffered earlier goes to the old output and not into
    // the captured file.
    fflush(stdout);
    dup2(file, STDOUT_FILENO);
    bool ordinary = true;
    // Two threads are needed: with one, a warning repeated for each thread could not be told from
    // a warning given once.
    for (int i = 0; i < 2; ++i) {
        SmartPtr<Thread> thread =
            new LambdaThread([&] { ordinary = ordinary && sched_getscheduler(0) == SCHED_OTHER; }, "Audio", 1);
        thread->start();
        thread->join();
    }
    char text[4096] = {};
    // Reads from offset 0 without moving the file position, which the redirected output shares and
    // has advanced. A failed read gives an empty text, so the warning is not found and the exit
    // code is 1.
    const ssize_t length = pread(file, text, sizeof text - 1, 0);
    const std::string output(text, length > 0 ? static_cast<size_t>(length) : 0);
    const std::string warning = "WARNING Couldn't setThreadPriority\nReason:\n";
    const size_t first = output.find(warning);
    // The second search starts one character after the first match, so any repetition is found.
    const bool once = first != std::string::npos && output.find(warning, first + 1) == std::string::npos;
    _exit(ordinary && once ? 0 : 1);
}

TEST(ThreadTest, RefusedRealTimeWarnsOncePerProcess) {
    // This style runs the test again in a fresh process, so the child neither inherits running
    // threads nor a warning that was already given.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runKindOneWithoutRealTimeRights(), testing::ExitedWithCode(0), "");
}

TEST(ThreadTest, StartingTwiceIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SmartPtr<Thread> thread = new LambdaThread([] {}, "Twice", Thread::kDefaultPriority);
    thread->start();
    EXPECT_DEATH(thread->start(), "Thread started twice");
}

TEST(ThreadTest, AnEmptyCallableEndsTheProcessThroughTheUnhandledExceptionPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SmartPtr<Thread> thread = new LambdaThread(nullptr, "Empty", Thread::kDefaultPriority);
            thread->start();
            thread->join();
        },
        "");
}

TEST(ThreadTest, SleepRoundsToWholeMillisecondsAndNeverEndsEarly) {
    for (const double seconds : {0.0005, 0.02}) {
        const auto begin = std::chrono::steady_clock::now();
        Thread::sleep(seconds);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        // The bound repeats the rounding: 0.0005 s gives 0.5 + 0.5 = 1 ms, and 0.02 s gives 20.5,
        // cut to 20 ms. Only a lower bound is checked, as a busy machine may sleep longer.
        EXPECT_GE(elapsed, std::chrono::microseconds(static_cast<int64>(seconds * 1000 + 0.5) * 1000)) << seconds;
    }
    // Rounds to 0 ms (0.4 + 0.5 is cut to 0); this call and the negative one only have to return.
    Thread::sleep(0.0004);
    Thread::sleep(-1.0);
}

TEST(ThreadTest, NumberOfProcessorsIsTheOnlineCountAndAtLeastOne) {
    EXPECT_GE(Thread::getNumberOfProcessors(), 1);
    EXPECT_EQ(Thread::getNumberOfProcessors(), static_cast<int32>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(ThreadTest, UsableProcessorsFollowTheCallingThreadsAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    // The expected value is the smaller of the affinity mask's count and the online count, so a
    // mask that names more processors than are online does not raise it.
    EXPECT_EQ(Thread::getNumberOfUsableProcessors(),
              std::min(static_cast<int32>(CPU_COUNT(&all)), Thread::getNumberOfProcessors()));
    // Restricts the calling thread to one core, after which the usable count must drop to 1 while
    // the machine's count is unchanged.
    test::BoundToOneCore bound;
    EXPECT_EQ(Thread::getNumberOfUsableProcessors(), 1);
    EXPECT_EQ(Thread::getNumberOfProcessors(), static_cast<int32>(sysconf(_SC_NPROCESSORS_ONLN)))
        << "the machine's count stays what it is";
}

} // namespace
} // namespace base::core
