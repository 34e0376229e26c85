/*
 * Forks children that sleep forever, one with SIGTERM left as it was and one ignoring it, then
 * reads from the wait status which signal stopChild needed to end each.
 */
#include "base/core/test/StopChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace base::core::test {
namespace {

/// A child that sleeps until a signal ends it, with SIGTERM ignored or not; returns once its disposition is set.
pid_t sleepingChild(bool ignoreTerminate) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ignoreTerminate)
            ::signal(SIGTERM, SIG_IGN);
        // The byte tells the parent that the disposition is in place; without it SIGTERM could
        // arrive before SIG_IGN is set and end the stubborn child too early.
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return pid;
}

TEST(StopChildTest, AChildThatMissesTheTerminateIsKilledAfterTheGraceAndReaped) {
    const struct {
        bool ignoresTerminate;
        int signal;
    } cases[] = {{false, SIGTERM}, {true, SIGKILL}};
    for (const auto& c : cases) {
        const pid_t pid = sleepingChild(c.ignoresTerminate);
        ASSERT_GT(pid, 0);
        const int status = stopChild(pid, std::chrono::milliseconds(200));
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // A child that was reaped can't be waited for again, so waitpid fails with -1; 0 would
        // mean it still runs.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped";
    }
}

} // namespace
} // namespace base::core::test
