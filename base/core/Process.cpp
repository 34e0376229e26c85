#include "base/core/Process.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace base::core {

namespace {

std::atomic<bool> gEndWithParent{false};

/// The argument vector in the form exec takes, owning its bytes.
class NativeArguments {
public:
    explicit NativeArguments(const std::vector<String>& arguments) {
        mStrings.reserve(arguments.size());
        for (const String& argument : arguments) {
            mStrings.push_back(argument.toStdString());
        }
        for (std::string& text : mStrings) {
            mPointers.push_back(text.data());
        }
        mPointers.push_back(nullptr);
    }

    /// The null-terminated vector.
    char* const* argv() const { return mPointers.data(); }

private:
    std::vector<std::string> mStrings;
    std::vector<char*> mPointers;
};

/// The file exec would run for `name`: the name itself when it has a '/', else the first executable regular file of
/// that name in the PATH directories (an empty entry meaning the working directory). Empty with `error` set when
/// there is none.
std::string findProgram(const std::string& name, int& error) {
    if (name.empty()) {
        error = ENOENT;
        return {};
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* pathVariable = std::getenv("PATH");
    const std::string searchPath = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
    error = ENOENT;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string directory = end > start ? searchPath.substr(start, end - start) : std::string(".");
        const std::string candidate = directory + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            error = EACCES;
        }
        if (end == searchPath.size()) {
            return {};
        }
        start = end + 1;
    }
}

} // namespace

bool isProgramFound(const String& name) {
    int error = 0;
    const std::string program = findProgram(name.toStdString(), error);
    return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

namespace {

/// posix_spawn with the signal state a new program expects: nothing blocked, every signal at its default (an
/// ignored SIGPIPE of this process must not reach the child). Returns 0 or the error number.
int spawnPlain(const char* path, char* const* argv, pid_t& pid) {
    posix_spawnattr_t attributes;
    int error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    error = posix_spawn(&pid, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

/// fork and exec with PR_SET_PDEATHSIG armed in the child. Runs on the spawner thread, whose signals are all
/// blocked, so no handler runs in the child before exec. Between fork and exec the child makes only
/// async-signal-safe calls. An exec failure comes back through a close-on-exec pipe. Returns 0 or the error number.
int spawnWithDeathSignal(const char* path, char* const* argv, pid_t& pid) {
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reportPipe[0]);
        int error = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            error = errno;
        } else if (::getppid() != parent) {
            _exit(127); // the parent ended before the death signal was armed
        } else {
            struct sigaction defaultAction {};
            defaultAction.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; ++signal) {
                ::sigaction(signal, &defaultAction, nullptr);
            }
            sigset_t noSignals;
            sigemptyset(&noSignals);
            ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
            ::execve(path, argv, environ);
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(reportPipe[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    ::close(reportPipe[1]);
    if (child < 0) {
        ::close(reportPipe[0]);
        return forkError;
    }
    int childError = 0;
    ssize_t count;
    do {
        count = ::read(reportPipe[0], &childError, sizeof childError);
    } while (count < 0 && errno == EINTR);
    ::close(reportPipe[0]);
    if (count == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError != 0 ? childError : ECHILD;
    }
    pid = child;
    return 0;
}

/// The thread that forks every child that must end with this process. PR_SET_PDEATHSIG fires when the forking
/// thread ends, so that thread must live as long as the process: this one is never stopped.
class Spawner {
public:
    static Spawner& instance() {
        // Deliberately never destroyed: its thread runs until the process ends.
        static Spawner* spawner = new Spawner();
        return *spawner;
    }

    int spawn(const char* path, char* const* argv, pid_t& pid) {
        Request request{path, argv};
        std::unique_lock<std::mutex> lock(mMutex);
        mQueue.push_back(&request);
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return request.done; });
        pid = request.pid;
        return request.error;
    }

private:
    struct Request {
        const char* path;
        char* const* argv;
        pid_t pid = 0;
        int error = 0;
        bool done = false;
    };

    Spawner() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        sigset_t allSignals;
        sigfillset(&allSignals);
        pthread_sigmask(SIG_SETMASK, &allSignals, nullptr);
        std::unique_lock<std::mutex> lock(mMutex);
        while (true) {
            mChanged.wait(lock, [&] { return !mQueue.empty(); });
            Request* request = mQueue.front();
            mQueue.pop_front();
            lock.unlock();
            const int error = spawnWithDeathSignal(request->path, request->argv, request->pid);
            lock.lock();
            request->error = error;
            request->done = true;
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Request*> mQueue;
};

/// Starts the program without waiting; returns 0 or the error number.
int startProgram(const std::vector<String>& arguments, pid_t& pid) {
    if (arguments.empty()) {
        return EINVAL;
    }
    const NativeArguments native(arguments);
    int error = 0;
    const std::string program = findProgram(native.argv()[0], error);
    if (program.empty()) {
        return error;
    }
    if (gEndWithParent.load()) {
        return Spawner::instance().spawn(program.c_str(), native.argv(), pid);
    }
    return spawnPlain(program.c_str(), native.argv(), pid);
}

/// The exit code of a collected child: its exit status, or 128 + the signal that ended it.
int32 exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

/// Waits for the child's end; the raw status, or -1 when it cannot be collected.
int waitForChild(pid_t pid, int& status) {
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -1 : 0;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<String>& arguments) {
    StringBuilder line("About to start the following process: ");
    for (const String& argument : arguments) {
        line << " " << argument;
    }
    standardOutputStream().writeLine(line);

    pid_t pid = 0;
    if (startProgram(arguments, pid) != 0) {
        throw IOException(String("Could not launch process"));
    }
    mProcess = static_cast<int32>(pid);
}

ChildProcess::~ChildProcess() {
    if (mProcess > 0) {
        terminate();
        waitFor();
    }
}

int32 ChildProcess::waitFor() {
    if (mProcess > 0) {
        int status = 0;
        if (waitForChild(mProcess, status) != 0) {
            mExitCode = -1;
        } else if (mTerminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            mExitCode = 1;
        } else {
            mExitCode = exitCodeOf(status);
        }
        mProcess = 0;
    }
    return mExitCode;
}

void ChildProcess::terminate() {
    // Only a positive id names our child: kill() with 0 or a negative id would reach whole process groups.
    if (mProcess > 0) {
        ::kill(mProcess, SIGKILL);
        mTerminated = true;
    }
}

int32 spawnProcess(const std::vector<String>& arguments) {
    pid_t pid = 0;
    const int error = startProgram(arguments, pid);
    if (error != 0) {
        const String reason = getErrorMessage(error);
        throw ProcessException(String(StringBuilder("Could not spawn process: ")
                                      << (arguments.empty() ? String() : arguments.front()) << " Reason: " << reason));
    }
    int status = 0;
    if (waitForChild(pid, status) != 0) {
        const String reason = getLastErrorMessage();
        throw ProcessException(
            String(StringBuilder("Could not wait for process: ") << arguments.front() << " Reason: " << reason));
    }
    return exitCodeOf(status);
}

void setChildProcessesEndWithParent(bool enabled) {
    gEndWithParent.store(enabled);
}

bool getChildProcessesEndWithParent() {
    return gEndWithParent.load();
}

int32 getCurrentProcessId() {
    return static_cast<int32>(::getpid());
}

} // namespace base::core
