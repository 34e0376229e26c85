#pragma once

// Helpers of the launcher's tests: a scratch installation of OstrelSuite with the test application as its
// bin/ostrel.jar, a private home, a message-dialog program that records every box, and runs of the real program.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace launcher::test {

/// Writes `text` as the whole content of `path`, creating its folder.
void writeText(const std::string& path, const std::string& text);
/// The whole content of `path`; empty when it cannot be read.
std::string readText(const std::string& path);
/// The lines of `text` without their line feeds.
std::vector<std::string> splitLines(const std::string& text);
/// Polls `condition` every 10 ms for at most `timeout`; its last answer.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// A started program: its pid and the files its output goes to.
struct RunningProgram {
    pid_t mPid = -1;
    std::string mStdout;
    std::string mStderr;

    /// Waits at most `timeout` for the exit; the exit status (-1000 - signal for a signal, -2000 on timeout, when
    /// the program is killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// Kills the program when it still runs and reaps it.
    void kill();
};

/// A private installation and user: install/OstrelSuite, install/bin/ostrel.jar, home/, data/ (XDG_DATA_HOME),
/// a dialog program recording into dialogs.txt and the test application recording into record.txt.
class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The path of `name` inside the scratch folder.
    std::string file(const std::string& name) const { return (mRoot / name).string(); }
    /// The product folder "data/Ostrel Suite".
    std::string productFolder() const { return file("data/Ostrel Suite"); }

    /// Starts the installed program with `arguments` and the fixture's environment plus `extra` (an empty value
    /// removes the variable); stdout and stderr go to files named after `tag`. The fixture kills it at the end.
    RunningProgram& start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {},
                         const std::string& tag = "run");
    /// start(), then wait(): the exit status.
    int run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {},
            const std::string& tag = "run");

    /// The lines the test application recorded.
    std::vector<std::string> recordLines() const { return splitLines(readText(file("record.txt"))); }
    /// The messages of the boxes shown so far (the last argument of each dialog run).
    std::vector<std::string> dialogMessages() const;
    /// The lines the test application recorded that begin with "arg ", without that prefix.
    std::vector<std::string> recordedArguments() const;

    /// The environment every run starts from.
    std::map<std::string, std::string> mEnvironment;
    std::filesystem::path mRoot;
    std::list<RunningProgram> mStarted;
};

} // namespace launcher::test
