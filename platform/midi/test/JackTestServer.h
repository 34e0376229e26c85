#pragma once

// A private jackd (dummy backend, by default 48 kHz in 256-frame periods) per test, the JACK tools a test runs as
// children, and what a test that cuts a client off looks at: the process's sockets and libjack's messages.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::midi::testing {

/// A child process started with an argument vector and ended (SIGTERM, then waited for) by its owner.
class Child {
public:
    explicit Child(std::vector<std::string> arguments, const std::string& output = "/dev/null") {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Whether the child is still running (false once it has exited, and then it is reaped).
    bool running() {
        if (mPid <= 0)
            return false;
        if (waitpid(mPid, nullptr, WNOHANG) == 0)
            return true;
        mPid = -1;
        return false;
    }
    int wait() {
        int status = 0;
        waitpid(std::exchange(mPid, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t mPid = -1;
};

/// Starts jackd (with `options` after its name) under a name of its own (made the default server of this process) and
/// waits until it answers; `error` says why it did not come up.
class JackTestServer {
public:
    explicit JackTestServer(const std::string& prefix,
                            std::vector<std::string> options = {"-d", "dummy", "-r", "48000", "-p", "256"}) {
        static int counter = 0;
        mName = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
        // jackd's default client timeout (500 ms) is missed on a loaded machine, and the server then drops a
        // client; 4 s stays below the watchdog of a real-time server.
        std::vector<std::string> command{"jackd", "-n", mName, "-t", "4000"};
        command.insert(command.end(), options.begin(), options.end());
        mServer = std::make_unique<Child>(std::move(command));
        // jack_wait gives up at once when it reaches a server that is still starting (seen with several tests
        // starting servers together), so it is asked again within an overall limit.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A server that exited (its name taken, JACK's registry full) will not come up: say so at once.
            if (!mServer->running()) {
                mError = "jackd " + mName + " exited at start";
                return;
            }
            if (Child({"jack_wait", "-s", mName, "-w", "-t", "5"}).wait() == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        mError = "jackd " + mName + " did not start";
    }

    static bool installed() { return access("/usr/bin/jackd", X_OK) == 0; }
    const std::string& name() const { return mName; }
    const std::string& error() const { return mError; }

private:
    std::string mName;
    std::string mError;
    std::unique_ptr<Child> mServer;
};

/// The sockets the process has open.
inline std::vector<int> openSockets() {
    std::vector<int> sockets;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode))
            sockets.push_back(fd);
    }
    return sockets;
}

/// libjack's messages, once a test hands recordJackMessage to jack_set_error_function and jack_set_info_function.
struct JackMessages {
    std::mutex mMutex;
    std::vector<std::string> mMessages;

    static JackMessages& recorded() {
        static JackMessages messages;
        return messages;
    }
    /// The recorded messages that contain `text`.
    std::vector<std::string> containing(const std::string& text) {
        std::lock_guard lock(mMutex);
        std::vector<std::string> found;
        for (const std::string& message : mMessages)
            if (message.find(text) != std::string::npos)
                found.push_back(message);
        return found;
    }
    void clear() {
        std::lock_guard lock(mMutex);
        mMessages.clear();
    }
};

inline void recordJackMessage(const char* message) {
    JackMessages& messages = JackMessages::recorded();
    std::lock_guard lock(messages.mMutex);
    messages.mMessages.emplace_back(message);
}

} // namespace platform::midi::testing
