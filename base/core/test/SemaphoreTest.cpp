/*
 * Checks semaphores inside one process, the mapping of their names to POSIX names, and named
 * semaphores shared between processes. Waits come as endless, as a relative time, and as deadlines
 * on the wall or the monotonic clock, and a helper thread releases the count where a wait should
 * succeed. Named tests run under a prefix made from the process id, which the fixture puts into
 * the environment before a semaphore is created. Child processes then play the crashed owner, the
 * living owner and the partner of an exchange.
 */
#include "base/core/Semaphore.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/Thread.h"
#include "base/core/test/HoldingChild.h"
#include "base/core/test/IoFailure.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace base::core {
namespace {

using Clock = std::chrono::steady_clock;

/// Releases `semaphore` by `count` from another thread after `seconds`; joined when the handle goes.
SmartPtr<Thread> releaseLater(Semaphore& semaphore, double seconds, int32 count = 1) {
    // The lambda refers to the caller's semaphore, so the handle must be declared after it. It is
    // then destroyed first, and the thread is joined while the semaphore still exists.
    SmartPtr<Thread> thread = new LambdaThread(
        [&semaphore, seconds, count] {
            Thread::sleep(seconds);
            semaphore.release(count);
        },
        "Releaser", Thread::kDefaultPriority);
    thread->start();
    return thread;
}

TEST(SemaphoreTest, UnnamedSemaphoreStartsEmptyAndCountsReleases) {
    Semaphore semaphore;
    EXPECT_EQ(semaphore.getKind(), Semaphore::Unnamed);
    EXPECT_TRUE(semaphore.getName().isEmpty());
    EXPECT_FALSE(semaphore.tryAcquire(0.0));
    // A release of two permits exactly two acquires; the poll that follows them must find nothing.
    semaphore.release(2);
    semaphore.acquire();
    semaphore.acquire();
    EXPECT_FALSE(semaphore.tryAcquire(0.0));
}

TEST(SemaphoreTest, AcquireWaitsForAReleaseOnAnotherThread) {
    Semaphore semaphore;
    SmartPtr<Thread> releaser = releaseLater(semaphore, 0.02);
    semaphore.acquire();
    EXPECT_FALSE(semaphore.tryAcquire(0.0));
}

TEST(SemaphoreTest, TryAcquireWaitsAtMostItsTime) {
    Semaphore semaphore;
    const auto begin = Clock::now();
    EXPECT_FALSE(semaphore.tryAcquire(0.05));
    // Only the lower bound is checked, because a busy machine may wake the thread much later.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(50));
    // A time below one millisecond is truncated to a poll.
    EXPECT_FALSE(semaphore.tryAcquire(0.0009));
    EXPECT_FALSE(semaphore.tryAcquire(-1.0));

    SmartPtr<Thread> releaser = releaseLater(semaphore, 0.02);
    // The ten seconds are just a limit: the release comes after about 20 ms and ends the wait
    // early.
    EXPECT_TRUE(semaphore.tryAcquire(10.0));
}

TEST(SemaphoreTest, AcquireUntilAPastDeadlineOnlyTakesAFreeCount) {
    Semaphore semaphore;
    // The argument true selects the wall clock that acquireUntil measures against; the deadline is
    // one second ago.
    const uint64 past = getTimeNanos(true) - 1'000'000'000;
    EXPECT_FALSE(semaphore.acquireUntil(past));
    EXPECT_FALSE(semaphore.acquireUntil(0));
    semaphore.release(1);
    // A free count is taken even though the deadline has passed, so the deadline limits only the
    // waiting.
    EXPECT_TRUE(semaphore.acquireUntil(past));
    EXPECT_FALSE(semaphore.tryAcquire(0.0));
}

TEST(SemaphoreTest, AcquireUntilWaitsForTheWallClockDeadline) {
    Semaphore semaphore;
    const auto begin = Clock::now();
    EXPECT_FALSE(semaphore.acquireUntil(getTimeNanos(true) + 50'000'000));
    // Both clocks run at the same rate; allow for the wall clock being read a little earlier.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(45));

    SmartPtr<Thread> releaser = releaseLater(semaphore, 0.02);
    EXPECT_TRUE(semaphore.acquireUntil(getTimeNanos(true) + 10'000'000'000));
}

TEST(SemaphoreTest, AcquireUntilMonotonicTakesAFreeCountAtOnceAndOtherwiseWaitsForTheMonotonicDeadline) {
    Semaphore semaphore;
    const uint64 past = getTimeNanos(false) - 1'000'000;
    EXPECT_FALSE(semaphore.acquireUntilMonotonic(past));
    EXPECT_FALSE(semaphore.acquireUntilMonotonic(0));
    semaphore.release(1);
    EXPECT_TRUE(semaphore.acquireUntilMonotonic(past));

    const uint64 begin = getTimeNanos(false);
    EXPECT_FALSE(semaphore.acquireUntilMonotonic(begin + 50'000'000));
    // Deadline and check read the same monotonic clock, so unlike the wall-clock test this one
    // needs no slack.
    EXPECT_GE(getTimeNanos(false), begin + 50'000'000);

    SmartPtr<Thread> releaser = releaseLater(semaphore, 0.02);
    EXPECT_TRUE(semaphore.acquireUntilMonotonic(getTimeNanos(false) + 10'000'000'000));
}

TEST(SemaphoreTest, ReleasingLessThanOneCountEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Semaphore semaphore;
    // A count of zero is a programming error here: it ends the process instead of throwing, hence
    // the death test.
    EXPECT_DEATH(semaphore.release(0), "Fatal state: Failed to release semaphore");
}

TEST(NamedObjectTest, MapsSystemNamesToSafePosixNames) {
    struct Case {
        const char* name;
        const char* prefix;
        const char* posixName;
    };
    // Letters, digits and hyphens stay. Other ASCII characters become an underscore and two hex
    // digits, so a space (0x20) gives _20, and the underscore itself becomes _5F to keep escapes
    // distinct. Beyond ASCII the name is read as UTF-8: C3 A4 is one character, U+00E4. The prefix
    // is escaped byte by byte, so the same two bytes give two escapes. A leading "Local" or
    // "Global" goes only if a backslash follows.
    const Case cases[] = {
        {"solvane-queue-capacity-0A1b", "", "/solvane-queue-capacity-0A1b"},
        {"with space", "", "/with_20space"},
        {"a/b", "", "/a_2Fb"},
        {"../etc", "", "/_2E_2E_2Fetc"},
        {"under_score", "", "/under_5Fscore"},
        {"back\\slash", "", "/back_5Cslash"},
        {"Local\\meter", "", "/meter"},
        {"Global\\meter", "", "/meter"},
        {"Globalmeter", "", "/Globalmeter"},
        {"\xC3\xA4", "", "/_U000000E4"},
        {"", "", "/"},
        {"name", "run1", "/run1.name"},
        {"name", "r/1 .", "/r_2F1_20_2E.name"},
        {"name", "\xC3\xA4", "/_U000000C3_U000000A4.name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toPosixObjectName(String(c.name), c.prefix), c.posixName) << c.name << " / " << c.prefix;
}

TEST(NamedObjectTest, TakesThePrefixFromTheEnvironment) {
    const char* saved = std::getenv(kNamedObjectPrefixVariable);
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // changed.
    const std::string previous = saved != nullptr ? saved : "";
    setenv(kNamedObjectPrefixVariable, "test 7", 1);
    EXPECT_EQ(toPosixObjectName(String("x")), "/test_207.x");
    unsetenv(kNamedObjectPrefixVariable);
    EXPECT_EQ(toPosixObjectName(String("x")), "/x");
    // The variable is put back only if it was set, since an empty value is not the same state as
    // none.
    if (saved != nullptr)
        setenv(kNamedObjectPrefixVariable, previous.c_str(), 1);
}

/// Named semaphores under a prefix of this process, so parallel test runs never meet.
class NamedSemaphoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Children forked by a test inherit this variable, so they resolve names to the same
        // objects as the parent.
        const std::string prefix = "base-core-test-" + std::to_string(getpid());
        setenv(kNamedObjectPrefixVariable, prefix.c_str(), 1);
    }
    void TearDown() override { unsetenv(kNamedObjectPrefixVariable); }
};

using test::ioFailure;

TEST_F(NamedSemaphoreTest, OpenedSemaphoreSharesTheCountOfTheCreatedOne) {
    auto created = NamedSemaphore::create("shared", 1);
    EXPECT_EQ(created->getKind(), Semaphore::CreatedNamed);
    EXPECT_EQ(created->getName(), String("shared"));
    auto opened = NamedSemaphore::open("shared");
    EXPECT_EQ(opened->getKind(), Semaphore::OpenedNamed);
    EXPECT_TRUE(opened->tryAcquire(0.0));
    EXPECT_FALSE(created->tryAcquire(0.0));
    // Counts released through one handle are taken through the other: the poll takes the first,
    // the past deadline the second, and a third attempt finds none.
    opened->release(2);
    EXPECT_TRUE(created->tryAcquire(0.0));
    EXPECT_TRUE(created->acquireUntil(getTimeNanos(true) - 1));
    EXPECT_FALSE(created->tryAcquire(0.0));
}

TEST_F(NamedSemaphoreTest, FailuresThrowTheirTexts) {
    EXPECT_EQ(ioFailure([] { NamedSemaphore::open("missing"); }), "Could not create named client semaphore");
    // The handle must stay alive, since it is what keeps the name occupied for the second create.
    auto created = NamedSemaphore::create("taken", 0);
    EXPECT_EQ(ioFailure([] { NamedSemaphore::create("taken", 0); }), "Could not create named server semaphore");
    EXPECT_EQ(ioFailure([] { NamedSemaphore::create("negative", -1); }), "Could not create named server semaphore");
    // A create refused for its negative count must leave no semaphore behind under that name.
    EXPECT_EQ(ioFailure([] { NamedSemaphore::open("negative"); }), "Could not create named client semaphore");
}

/// Makes the POSIX semaphore `posixName` with count 3 and keeps it open; for a child process.
bool makeSemaphore(const std::string& posixName) {
    // With O_EXCL the call fails if the name exists, so true means this process made the semaphore
    // itself.
    return ::sem_open(posixName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, 3U) != SEM_FAILED;
}

TEST_F(NamedSemaphoreTest, ALeftoverOfAKilledProcessDoesNotBlockTheNextCreate) {
    const std::string posixName = toPosixObjectName("leftover");
    test::HoldingChild crashed([&] { return makeSemaphore(posixName); });
    ASSERT_TRUE(crashed.ready());
    // A killed process removes nothing, and a POSIX semaphore keeps its name until it is unlinked,
    // so the leftover is really there for the create below.
    crashed.kill();
    std::unique_ptr<Semaphore> created;
    ASSERT_NO_THROW(created = NamedSemaphore::create("leftover", 1));
    // A new semaphore with the count asked for, not the leftover's three.
    EXPECT_TRUE(created->tryAcquire(0.0));
    EXPECT_FALSE(created->tryAcquire(0.0));
}

TEST_F(NamedSemaphoreTest, ASemaphoreThatALiveProcessHoldsIsNeverTakenOver) {
    const std::string posixName = toPosixObjectName("held");
    test::HoldingChild holder([&] { return makeSemaphore(posixName); });
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(ioFailure([] { NamedSemaphore::create("held", 0); }), "Could not create named server semaphore");
    auto opened = NamedSemaphore::open("held");
    // Taking one of the holder's three counts shows that the refused create, which asked for 0,
    // did not replace the semaphore.
    EXPECT_TRUE(opened->tryAcquire(0.0)) << "the holder's semaphore is untouched";
    // This process lets go as well, so that after the kill nobody holds the semaphore and the name
    // can be taken again.
    opened.reset();
    holder.kill();
    EXPECT_NO_THROW(NamedSemaphore::create("held", 0));
}

TEST_F(NamedSemaphoreTest, TheCreatorRemovesTheNameButOpenersKeepTheSemaphore) {
    auto created = NamedSemaphore::create("gone", 0);
    auto opened = NamedSemaphore::open("gone");
    // Destroying the creator removes only the name. As with an unlinked POSIX semaphore, handles
    // opened before keep working, while a new open finds nothing.
    created.reset();
    EXPECT_EQ(ioFailure([] { NamedSemaphore::open("gone"); }), "Could not create named client semaphore");
    opened->release(1);
    EXPECT_TRUE(opened->tryAcquire(0.0));
    // The name is free again.
    EXPECT_NO_THROW(NamedSemaphore::create("gone", 0));
}

TEST_F(NamedSemaphoreTest, TimedWaitsOnANamedSemaphoreWait) {
    auto semaphore = NamedSemaphore::create("timed", 0);
    const auto begin = Clock::now();
    EXPECT_FALSE(semaphore->acquireUntil(getTimeNanos(true) + 30'000'000));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(25));
    SmartPtr<Thread> releaser = releaseLater(*semaphore, 0.02);
    EXPECT_TRUE(semaphore->acquireUntil(getTimeNanos(true) + 10'000'000'000));
    // The first releaser's count was taken above, so this wait depends on the new thread alone.
    // The assignment drops the old handle.
    releaser = releaseLater(*semaphore, 0.02);
    EXPECT_TRUE(semaphore->tryAcquire(10.0));
}

TEST_F(NamedSemaphoreTest, PingPongsWithAChildProcess) {
    // Both exist before the fork, so the child can open them at once without waiting for the
    // parent.
    auto ping = NamedSemaphore::create("ping", 0);
    auto pong = NamedSemaphore::create("pong", 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the parent what happened: 0 for a full exchange, 2 for a wait that
        // timed out, 3 for an exception.
        int code = 1;
        try {
            auto childPing = NamedSemaphore::open("ping");
            auto childPong = NamedSemaphore::open("pong");
            for (int i = 0; i < 3; ++i) {
                childPing->release(1);
                if (!childPong->tryAcquire(10.0))
                    _exit(2);
            }
            code = 0;
        } catch (...) {
            code = 3;
        }
        // Leaves without unwinding, so the child neither goes on with the remaining tests nor
        // destroys its copies of the creators, which would remove the names.
        _exit(code);
    }
    for (int i = 0; i < 3; ++i) {
        // Each round waits for the child before answering, so three rounds pass in lockstep. The
        // time limit turns a stuck partner into a failure instead of a hang.
        EXPECT_TRUE(ping->tryAcquire(10.0));
        pong->release(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace base::core
