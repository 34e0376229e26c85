#pragma once

// A forked child that makes a POSIX named object with plain system calls and holds it until it is killed, so that
// tests can leave an object behind as a crashed process does, or keep it held by a live process.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace base::core::test {

/// A child process that holds what `make` made until it is killed.
class HoldingChild {
public:
    /// Forks; the child runs `make` (true when it made and holds its object), reports, and sleeps until killed.
    explicit HoldingChild(const std::function<bool()>& make) {
        int report[2];
        if (::pipe(report) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            ::close(report[0]);
            const char made = make() ? 1 : 0;
            if (::write(report[1], &made, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        char made = 0;
        mReady = mPid > 0 && ::read(report[0], &made, 1) == 1 && made == 1;
        ::close(report[0]);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    /// kill().
    ~HoldingChild() { kill(); }

    /// Whether the child made its object and holds it.
    bool ready() const { return mReady; }

    /// Ends the child with SIGKILL, so nothing of it cleans up, and reaps it.
    void kill() {
        if (mPid <= 0)
            return;
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = 0;
    }

private:
    pid_t mPid = 0;
    bool mReady = false;
};

} // namespace base::core::test
