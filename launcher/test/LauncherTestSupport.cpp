/*
 * Builds a throwaway installation for each test, spawns the real program in it and turns what the
 * child leaves behind into values a test can compare. SetUp() lays out the folder and the base
 * environment, start() launches the program, and run() also waits for its end. Results come back
 * as the exit status and as files under mRoot, which dialogMessages() and recordedArguments()
 * parse. SetUp() must come first because the paths hang off mRoot, and TearDown() ends leftover
 * processes before it deletes their folder.
 */
#include "launcher/test/LauncherTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace launcher::test {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so a program started next sees the
    // full content.
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line: "a\n" gives one line, while "a\n\nb" gives three.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            // One last look, since the condition may have come true during the final sleep. A true
            // answer is never asked for again, which wait() relies on because a child can be
            // reaped only once.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int RunningProgram::wait(std::chrono::milliseconds timeout) {
    // No process: the start failed or the child was already reaped. Going on with -1 would make
    // waitpid() accept any child.
    if (mPid <= 0) {
        return -3000;
    }
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, timeout);
    if (!ended) {
        kill();
        return -2000;
    }
    // Once reaped, the number may be given to another process, so it is forgotten and a later
    // kill() does nothing.
    mPid = -1;
    // An exit code stays within 0 to 255, so negative values are free for the other outcomes;
    // signal 9 gives -1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

void RunningProgram::kill() {
    // The check matters: a pid of -1 would send the signal to every process the user may signal.
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }
}

void LauncherFixture::SetUp() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running in parallel, the counter separates tests
    // within one of them.
    mRoot = fs::temp_directory_path() / ("launcher-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // An earlier process with the same id may have left its folder behind.
    fs::remove_all(mRoot);
    fs::create_directories(mRoot / "install/bin");
    fs::create_directories(mRoot / "home");
    fs::create_directories(mRoot / "data");
    // /proc/self/exe names the real file, so the installation needs a copy of the program, not a link.
    fs::copy_file(LAUNCHER_PROGRAM, mRoot / "install/OstrelSuite");
    fs::create_symlink(LAUNCHER_TEST_JAR, mRoot / "install/bin/ostrel.jar");
    // The empty loop leaves the last argument in `last`. Each call appends that text and a line
    // "--", the separator dialogMessages() splits at.
    writeText(file("dialog.sh"), "#!/bin/sh\n"
                                 "for last; do :; done\n"
                                 "printf '%s\\n--\\n' \"$last\" >> '" + file("dialogs.txt") + "'\n"
                                 "exit 101\n");
    fs::permissions(file("dialog.sh"), fs::perms::owner_all);
    // This is the child's whole environment, not an addition to the caller's, so the user's own
    // settings cannot change a result.
    mEnvironment = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", file("home")},
        {"XDG_DATA_HOME", file("data")},
        {"JAVA_HOME", LAUNCHER_TEST_JAVA_HOME},
        {"MESSAGE_DIALOG_COMMAND", file("dialog.sh")},
        {"LAUNCHER_TEST_RECORD", file("record.txt")},
    };
#ifdef LAUNCHER_SANITIZED
    // The JVM handles SIGSEGV itself and keeps memory the leak checker cannot follow.
    mEnvironment["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
#endif
}

void LauncherFixture::TearDown() {
    for (RunningProgram& program : mStarted) {
        program.kill();
    }
    std::error_code ignored;
    // The error code form does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(mRoot, ignored);
}

RunningProgram& LauncherFixture::start(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& extra, const std::string& tag) {
    std::map<std::string, std::string> environment = mEnvironment;
    for (const auto& [name, value] : extra) {
        if (value.empty()) {
            environment.erase(name);
        } else {
            environment[name] = value;
        }
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    const std::string program = file("install/OstrelSuite");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Pointers are taken only after the vector is complete, because growth could move the strings.
    // The vector must also outlive posix_spawn(), which reads through them.
    for (std::string& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    // A list keeps its elements in place, so references returned earlier stay valid when a test
    // starts another program.
    RunningProgram& running = mStarted.emplace_back();
    running.mStdout = file(tag + ".stdout");
    running.mStderr = file(tag + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, running.mStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, running.mStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int result = posix_spawn(&running.mPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(result, 0) << "cannot start " << program;
    if (result != 0) {
        // With -1, wait() returns -3000 and kill() does nothing.
        running.mPid = -1;
    }
    return running;
}

int LauncherFixture::run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra,
                         const std::string& tag) {
    RunningProgram& program = start(arguments, extra, tag);
    const int status = program.wait();
    // Exit codes such as 255 are left for the test to judge; only a signal, a timeout or a failed
    // start is reported here, with the output.
    if (status < 0) {
        ADD_FAILURE() << "exit status " << status << "\nstdout:\n"
                      << readText(program.mStdout) << "\nstderr:\n"
                      << readText(program.mStderr);
    }
    return status;
}

std::vector<std::string> LauncherFixture::dialogMessages() const {
    std::vector<std::string> messages;
    std::string message;
    // A box with the text "A\nB" arrives as the lines "A", "B" and "--" and becomes one message
    // again. Text without its closing "--" is not returned.
    for (const std::string& line : splitLines(readText(file("dialogs.txt")))) {
        if (line == "--") {
            messages.push_back(message);
            message.clear();
        } else {
            message += message.empty() ? line : "\n" + line;
        }
    }
    return messages;
}

std::vector<std::string> LauncherFixture::recordedArguments() const {
    std::vector<std::string> arguments;
    for (const std::string& line : recordLines()) {
        if (line.rfind("arg ", 0) == 0) {
            arguments.push_back(line.substr(4));
        }
    }
    return arguments;
}

} // namespace launcher::test
