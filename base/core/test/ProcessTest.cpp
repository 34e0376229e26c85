/*
 * Runs real programs, mostly small shell scripts, to check how children are started, waited for,
 * ended and reported. spawnProcess starts a program and gives its exit code in one call, while
 * ChildProcess is an object whose wait, termination and destruction are tested separately. A
 * process-wide switch decides whether children die with their parent, so several tests run with it
 * both off and on. The last scenario starts this test binary again as a short-lived parent.
 */
#include "base/core/Process.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace base::core;

namespace {

std::vector<String> args(std::initializer_list<const char*> texts) {
    std::vector<String> result;
    for (const char* text : texts) {
        result.emplace_back(text);
    }
    return result;
}

/// A private temporary directory, removed with its files.
class TempDirectory {
public:
    TempDirectory() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/h7-process-XXXXXX";
        mPath = ::mkdtemp(pattern);
    }
    ~TempDirectory() {
        // The overload with an error code does not throw for file system errors, which matters in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    std::string file(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Empty lines are kept, and a final newline adds no extra line. A file that cannot be opened gives
// an empty list, so callers see a mismatch rather than an error.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// Restores the process-wide switch after a test.
struct EndWithParentScope {
    explicit EndWithParentScope(bool enabled) { setChildProcessesEndWithParent(enabled); }
    // Sets the switch to false, not to its earlier value, so an inner scope would also turn off an
    // outer one.
    ~EndWithParentScope() { setChildProcessesEndWithParent(false); }
};

// A script ended by a signal is expected to report 128 plus the signal number, as shells do:
// SIGTERM is 15, giving 143, and SIGKILL is 9, giving 137.
struct ExitCase {
    const char* script;
    int32 code;
};

const ExitCase EXIT_CASES[] = {
    {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL},
};

TEST(ProcessTest, SpawnProcessReturnsTheExitCodeAndReportsSignals) {
    for (const bool endWithParent : {false, true}) {
        EndWithParentScope scope(endWithParent);
        for (const ExitCase& c : EXIT_CASES) {
            EXPECT_EQ(spawnProcess(args({"sh", "-c", c.script})), c.code) << c.script << " / " << endWithParent;
        }
    }
}

TEST(ProcessTest, ChildProcessWaitForReturnsTheExitCodeOnce) {
    for (const ExitCase& c : EXIT_CASES) {
        ChildProcess child(args({"sh", "-c", c.script}));
        EXPECT_GT(child.getProcessId(), 0);
        EXPECT_EQ(child.waitFor(), c.code) << c.script;
        // Once the child is collected its id is 0. The system hands out an exit status only once,
        // so the second wait has to answer from the object.
        EXPECT_EQ(child.getProcessId(), 0);
        EXPECT_EQ(child.waitFor(), c.code) << "the stored code";
    }
}

TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
    TempDirectory directory;
    const std::string out = directory.file("args");
    const std::vector<const char*> passed = {"a b", "\"quoted\"", "it's", "", "$HOME", "*", "back\\slash", "  "};
    // With sh -c the first argument after the script becomes $0, here the output file, and the
    // rest become "$@". printf repeats its format for each of them, so every argument lands on its
    // own line and the empty one gives a blank line.
    std::vector<String> arguments = args({"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out.c_str()});
    for (const char* text : passed) {
        arguments.emplace_back(text);
    }
    for (const bool endWithParent : {false, true}) {
        EndWithParentScope scope(endWithParent);
        ASSERT_EQ(spawnProcess(arguments), 0);
        EXPECT_EQ(readLines(out), std::vector<std::string>(passed.begin(), passed.end())) << endWithParent;
        // Without this the ChildProcess run below could pass on the output left by spawnProcess.
        std::remove(out.c_str());
        ChildProcess child(arguments);
        ASSERT_EQ(child.waitFor(), 0);
        EXPECT_EQ(readLines(out), std::vector<std::string>(passed.begin(), passed.end())) << endWithParent;
        std::remove(out.c_str());
    }
}

TEST(ProcessTest, ChildProcessLogsItsArgumentsBeforeStarting) {
    testing::internal::CaptureStdout();
    // No program is called "a b", so the start fails; the text is still captured, which proves it
    // is written first. Arguments are joined by spaces without quotes.
    EXPECT_THROW(ChildProcess(args({"a b", "c"})), IOException);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "About to start the following process:  a b c\n");
}

TEST(ProcessTest, ProgramsThatCannotStartAreReported) {
    struct Case {
        std::vector<String> arguments;
        const char* message;
    };
    // /etc/passwd exists but is not executable, hence the different reason. The empty list has no
    // program to name, so nothing stands between the two spaces in its message.
    const Case cases[] = {
        {args({"no-such-program-h7", "x"}),
         "Could not spawn process: no-such-program-h7 Reason: No such file or directory"},
        {args({"/nonexistent-dir/program"}),
         "Could not spawn process: /nonexistent-dir/program Reason: No such file or directory"},
        {args({"/etc/passwd"}), "Could not spawn process: /etc/passwd Reason: Permission denied"},
        {{}, "Could not spawn process:  Reason: Invalid argument"},
    };
    for (const bool endWithParent : {false, true}) {
        EndWithParentScope scope(endWithParent);
        for (const Case& c : cases) {
            try {
                spawnProcess(c.arguments);
                ADD_FAILURE() << c.message << ": no exception";
            } catch (const ProcessException& e) {
                EXPECT_EQ(e.getMessage().toStdString(), c.message);
            }
            try {
                // The constructor prints its arguments, so capturing starts before it. gtest
                // allows one stdout capture at a time, so both the success path and the handler
                // must end it.
                testing::internal::CaptureStdout();
                ChildProcess child(c.arguments);
                testing::internal::GetCapturedStdout();
                ADD_FAILURE() << c.message << ": no exception";
            } catch (const IOException& e) {
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(e.getMessage().toStdString(), "Could not launch process");
            }
        }
    }
}

TEST(ProcessTest, TerminateEndsTheChildWithExitCodeOne) {
    ChildProcess child(args({"sleep", "30"}));
    child.terminate();
    // A terminated child reports 1, not 128 plus a signal number as a script killed from inside
    // does.
    EXPECT_EQ(child.waitFor(), 1);
    child.terminate(); // nothing runs any more: no signal to anyone
    EXPECT_EQ(child.waitFor(), 1);
}

TEST(ProcessTest, DestructionEndsAndCollectsARunningChild) {
    pid_t pid = 0;
    {
        ChildProcess child(args({"sleep", "30"}));
        pid = child.getProcessId();
        ASSERT_GT(pid, 0);
    }
    errno = 0;
    // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH shows
    // that the destructor also waited for it.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child was collected, not left as a zombie";
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, ChildrenOutliveTheThreadThatStartedThem) {
    // The death signal follows the forking thread; children of a short-lived thread must not die with it.
    EndWithParentScope scope(true);
    std::unique_ptr<ChildProcess> child;
    // The join ends the starting thread while the script still has about a second to sleep. A
    // child tied to that thread would be killed and never reach exit 5.
    std::thread([&] { child = std::make_unique<ChildProcess>(args({"sh", "-c", "sleep 1; exit 5"})); }).join();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->waitFor(), 5);
}

constexpr const char* HELPER_VARIABLE = "BASE_CORE_PROCESS_TEST_PID_FILE";

// Runs only inside the program started by ChildrenEndWithTheirParentWhenAsked: starts a long sleeper that must end
// with this process, writes its id and ends at once, without destroying the ChildProcess.
TEST(ProcessTest, EndWithParentHelper) {
    const char* pidFile = std::getenv(HELPER_VARIABLE);
    // In an ordinary test run the variable is unset and the test passes without doing anything.
    if (pidFile == nullptr) {
        return;
    }
    setChildProcessesEndWithParent(true);
    // Left undeleted on purpose: the destructor would end the sleeper itself, and the parent's
    // death would no longer be what kills it.
    auto* sleeper = new ChildProcess(args({"sleep", "30"}));
    std::ofstream(pidFile) << sleeper->getProcessId() << "\n";
    // _exit skips the usual flushing of stdio buffers, so it is done here. The temporary ofstream
    // above has already closed its file.
    std::fflush(nullptr);
    _exit(0);
}

TEST(ProcessTest, ChildrenEndWithTheirParentWhenAsked) {
    TempDirectory directory;
    const std::string pidFile = directory.file("pid");
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

    // As a subreaper this process inherits the orphaned sleeper and can collect it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::setenv(HELPER_VARIABLE, pidFile.c_str(), 1);
    const int32 helperCode = spawnProcess(args({self, "--gtest_filter=ProcessTest.EndWithParentHelper"}));
    ::unsetenv(HELPER_VARIABLE);
    ASSERT_EQ(helperCode, 0);

    const std::vector<std::string> lines = readLines(pidFile);
    ASSERT_EQ(lines.size(), 1u);
    const pid_t sleeper = static_cast<pid_t>(std::stol(lines[0]));
    int status = 0;
    // waitpid accepts only children of the caller, which the orphan becomes through the subreaper
    // setting. A sleeper that ran its full 30 seconds would exit normally and fail the signal
    // check below.
    const pid_t collected = ::waitpid(sleeper, &status, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(collected, sleeper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST(ProcessTest, CurrentProcessId) {
    EXPECT_EQ(getCurrentProcessId(), static_cast<int32>(::getpid()));
}

} // namespace
