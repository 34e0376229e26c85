#pragma once

// Ends a child server a test started. A server may miss a SIGTERM that lands just before it goes to sleep (Xvfb then
// sleeps in its event wait for minutes), so the terminate has a bound, after which the child is killed.

#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

namespace base::core::test {

/// Sends SIGTERM to `pid`, waits up to `grace` for it to end, then SIGKILL; reaps it either way and returns its wait
/// status (0 for no child).
inline int stopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    if (pid <= 0)
        return 0;
    ::kill(pid, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

} // namespace base::core::test
