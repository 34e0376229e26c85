#pragma once

// Runs a piece of test code in a forked child with its standard streams on pipes, so that tests can drive console
// dialogs through standard input and observe crashes and aborts without ending the test program.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace base::core::test {

/// What a forked child left behind.
struct ChildResult {
    /// The child's process id.
    int mPid = 0;
    /// The raw wait status.
    int mStatus = 0;
    /// Everything the child wrote to standard output.
    std::string mOutput;
    /// Everything the child wrote to standard error.
    std::string mError;

    /// True when the child exited normally.
    bool exited() const { return WIFEXITED(mStatus); }
    /// The exit code (valid when exited()).
    int exitCode() const { return WEXITSTATUS(mStatus); }
    /// The signal that ended the child, or 0.
    int signal() const { return WIFSIGNALED(mStatus) ? WTERMSIG(mStatus) : 0; }
};

/// Forks, runs `body` in the child with `input` on its standard input and exits with body's result; an exception
/// escaping `body` ends the child through std::terminate.
inline ChildResult runInChild(const std::function<int()>& body, const std::string& input = std::string()) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        std::abort();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        // An exception must not escape into the test framework, which would go on running tests in the child.
        auto run = [&]() noexcept { return body(); };
        int code = run();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input fits the pipe buffer; closing it lets the child see the end of its input.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::abort();
    }
    close(in[1]);

    ChildResult result;
    result.mPid = pid;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.mOutput, &result.mError};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, 30000) <= 0) {
            break; // a child that hangs fails the test through its missing output
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t count = read(fds[i].fd, buffer, sizeof(buffer));
            if (count <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            kill(pid, SIGKILL);
            close(fd.fd);
        }
    }
    waitpid(pid, &result.mStatus, 0);
    return result;
}

} // namespace base::core::test
