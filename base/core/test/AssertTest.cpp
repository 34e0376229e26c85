/*
 * Checks how failed assertions are worded and what the modes do with them: throw, ask, or write
 * the text and end the process. Cases that end the process or answer a dialog run in a forked
 * child through runInChild, and the parent compares its exit status and captured output; the
 * others run in the test process and reset the mode, name and variables they change. Many expected
 * texts come from assertionText, which composes the format a second time, using the child's
 * process id once it is known.
 */
#include "base/core/Assert.h"

#include "base/core/Process.h"
#include "base/core/test/ForkedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace base::core {
namespace {

using test::ChildResult;
using test::runInChild;

// This part of a report is a fixed text, so whole reports can be compared for equality.
const std::string STACK_TRACE = "(stack trace not available on this platform)";
// This file's path as a report shows it, without the extension.
const std::string THIS_FILE = "base/core/test/AssertTest";

/// The assertion text as a child with process id `pid` composes it.
std::string assertionText(int pid, const std::string& name, const std::string& condition, const std::string& message,
                          const std::string& file, int line) {
    std::string text = "Assertion failed in process ";
    // An empty name drops the brackets too: "process 12" instead of "process [X] 12".
    if (!name.empty()) {
        text += "[" + name + "] ";
    }
    text += std::to_string(pid) + "\n\nCondition: " + condition;
    // An empty message adds no line, so the condition is followed directly by the blank line
    // before "File:".
    if (!message.empty()) {
        text += "\n" + message;
    }
    return text + "\n\nFile: " + file + "\nLine: " + std::to_string(line) + "\n\n" + STACK_TRACE;
}

// Counts overlapping occurrences too, because the search resumes one character after each hit:
// "aa" is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// Sets the process name without installing the crash handler, restoring the old one afterwards.
class ProcessNameScope {
public:
    // The member initialiser saves the old name before the body replaces it.
    explicit ProcessNameScope(const char* name) : mSaved(gProcessName) { gProcessName = String(name); }
    ~ProcessNameScope() { gProcessName = mSaved; }

private:
    String mSaved;
};

/// Sets (or with nullptr unsets) an environment variable, restoring it afterwards.
class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const char* value) : mName(name) {
        // The old value is copied before set() runs, since the pointer from getenv may not survive
        // a change of the environment.
        if (const char* old = std::getenv(name)) {
            mSaved = old;
        }
        set(value);
    }
    ~EnvironmentScope() { set(mSaved ? mSaved->c_str() : nullptr); }

private:
    void set(const char* value) {
        if (value != nullptr) {
            setenv(mName.c_str(), value, 1);
        } else {
            unsetenv(mName.c_str());
        }
    }

    std::string mName;
    // Empty when the variable was not set at all, which differs from being set to an empty text;
    // the destructor then unsets it again.
    std::optional<std::string> mSaved;
};

/// Makes a failed assertion in a child ask on the console (the dialog program is missing).
void useConsoleAssertDialog() {
    // Nothing restores these variables, so this belongs inside a child. The program that cannot be
    // spawned is what moves the question to the console.
    setenv("MESSAGE_DIALOG_COMMAND", "/nonexistent/dialog", 1);
    setenv("INTERACTIVE_ASSERTS", "true", 1);
}

// The numbers are the answers the children receive as input, so "2\n" chooses Skip Always.
const std::string ASSERT_DIALOG_BUTTONS = "    1: Skip\n    2: Skip Always\n    3: Throw\n    4: Abort\n    5: Break\n";

TEST(AssertTest, FormatsTheAssertionText) {
    const std::string pid = std::to_string(getCurrentProcessId());
    {
        ProcessNameScope name("");
        // The null message String must leave out the message line, as an empty text does.
        EXPECT_EQ(formatAssertionMessage(String("a == b"), String(), "base/core/Object.cpp", 42).toStdString(),
                  "Assertion failed in process " + pid +
                      "\n\nCondition: a == b\n\nFile: base/core/Object\nLine: 42\n\n" + STACK_TRACE);
    }
    ProcessNameScope name("OSTREL_ENGINE");
    EXPECT_EQ(formatAssertionMessage(String("p != nullptr"), String("no target"), "engine/Graph.cpp", 7).toStdString(),
              "Assertion failed in process [OSTREL_ENGINE] " + pid +
                  "\n\nCondition: p != nullptr\nno target\n\nFile: engine/Graph\nLine: 7\n\n" + STACK_TRACE);
}

// Only a dot after the last slash starts an extension: cutting "dir.v2/File" at its last dot would
// leave "dir".
TEST(AssertTest, SourcePathLosesOnlyItsExtension) {
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"base/core/Object.cpp", "base/core/Object"},
        {"base/core/Thread", "base/core/Thread"},
        {"solvane/lib/json-io/Reader.h", "solvane/lib/json-io/Reader"},
        {"dir.v2/File", "dir.v2/File"},
    };
    for (const auto& c : cases) {
        std::string text = formatAssertionMessage(String("x"), String(), c.file, 1).toStdString();
        // The search text includes the label before the path and the line after it, so a path cut
        // too short or too little cannot match.
        EXPECT_NE(text.find("\n\nFile: " + std::string(c.shown) + "\nLine: 1\n"), std::string::npos) << c.file;
    }
}

TEST(AssertTest, ThrowModeThrowsTheText) {
    pushAssertMode(1);
    // Must equal the line of the BASE_ASSERT two lines down; a line inserted between them has to
    // be added to the offset. The other tests with __LINE__ depend on their offsets in the same
    // way.
    const int line = __LINE__ + 2;
    try {
        BASE_ASSERT(1 + 1 == 3, "arithmetic");
        ADD_FAILURE() << "no exception";
    } catch (const AssertionFailedException& exception) {
        EXPECT_EQ(exception.getMessage().toStdString(), assertionText(getCurrentProcessId(), gProcessName.toStdString(),
                                                                      "1 + 1 == 3", "arithmetic", THIS_FILE, line));
    }
    popAssertMode();
}

TEST(AssertTest, DisabledOrPassingAssertionsReportNothing) {
    // Mode 1 turns a reported failure into an exception, which EXPECT_NO_THROW can then notice
    // without the process being aborted.
    pushAssertMode(1);
    EXPECT_NO_THROW(BASE_ASSERT(2 > 1, "holds"));
    gAssertionsEnabled = false;
    EXPECT_NO_THROW(BASE_ASSERT(false, "not checked"));
    EXPECT_NO_THROW(BASE_FATAL_ASSERT(false, "not checked"));
    // The switch is global: left off, it would silence the assertions of every later test in this
    // process.
    gAssertionsEnabled = true;
    popAssertMode();
}

// Mode 2 asks only when the variable is exactly "true", so "TRUE", " true" and "1" do not count.
// Mode 3 asks even with the variable unset, while modes 1 and 7 do not ask even with "true".
TEST(AssertTest, InteractiveModeFollowsTheStackAndTheEnvironment) {
    const struct {
        int mode; // 0: nothing pushed
        const char* environment;
        bool interactive;
    } cases[] = {
        {0, nullptr, false}, {0, "true", true},  {0, "TRUE", false}, {0, " true", false}, {0, "1", false},
        {2, "true", true},   {3, nullptr, true}, {1, "true", false}, {7, "true", false},
    };
    for (const auto& c : cases) {
        EnvironmentScope environment("INTERACTIVE_ASSERTS", c.environment);
        if (c.mode != 0) {
            pushAssertMode(c.mode);
        }
        // With nothing pushed the mode reads as 2, so this test needs an empty stack when it
        // starts.
        EXPECT_EQ(getAssertMode(), c.mode == 0 ? 2 : c.mode);
        EXPECT_EQ(isInteractiveAssertMode(), c.interactive)
            << "mode " << c.mode << ", INTERACTIVE_ASSERTS " << (c.environment ? c.environment : "unset");
        if (c.mode != 0) {
            popAssertMode();
        }
    }
}

TEST(AssertTest, DefaultModeWritesTheTextAndAborts) {
    const int line = __LINE__ + 4;
    ChildResult result = runInChild([] {
        gProcessName = String("OSTREL_ENGINE");
        // A "true" inherited from the caller's environment would make the child ask instead of
        // aborting at once.
        unsetenv("INTERACTIVE_ASSERTS");
        BASE_ASSERT(false, "");
        return 0;
    });
    EXPECT_EQ(result.signal(), SIGABRT);
    // Equality, not a search: the report and one newline must be all the child writes to its error
    // output.
    EXPECT_EQ(result.mError, assertionText(result.mPid, "OSTREL_ENGINE", "false", "", THIS_FILE, line) + "\n");
}

TEST(AssertTest, SkipAlwaysSilencesTheSite) {
    const int line = __LINE__ + 5;
    ChildResult result = runInChild(
        [] {
            useConsoleAssertDialog();
            for (int i = 0; i < 3; ++i) {
                BASE_ASSERT(i < 0, "loop");
            }
            return 7;
        },
        "2\n");
    // Stops here if a signal ended the child, before the exit code is looked at.
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitCode(), 7);
    const std::string text = assertionText(result.mPid, "", "i < 0", "loop", THIS_FILE, line);
    // The condition fails for i = 0, 1 and 2, yet the dialog appears once, matching the single
    // answer supplied.
    EXPECT_EQ(result.mOutput, "Assertion Failed\n\n" + text + "\n" + ASSERT_DIALOG_BUTTONS);
    // Position 0 means the report is written before the dialog program is tried, so it is kept
    // even if asking fails.
    EXPECT_EQ(result.mError.find(text + "\n"), 0u);
    EXPECT_NE(result.mError.find("\nError invoking /nonexistent/dialog: Could not spawn process: /nonexistent/dialog"),
              std::string::npos);
    EXPECT_NE(result.mError.find("\nAssertion ignored: " + text + "\n"), std::string::npos);
    // Both occurrences come from the first failure, the report itself and its repeat after
    // "Assertion ignored: "; the second and third passes add none.
    EXPECT_EQ(countOf(result.mError, "Assertion failed in process"), 2u);
}

TEST(AssertTest, ConsoleChoicesSkipThrowAndAbort) {
    // Skip twice: both failures are reported, none is ignored.
    ChildResult skipped = runInChild(
        [] {
            useConsoleAssertDialog();
            for (int i = 0; i < 2; ++i) {
                BASE_ASSERT(i < 0, "");
            }
            return 3;
        },
        "1\n1\n");
    EXPECT_EQ(skipped.exitCode(), 3);
    // One report for each of the two failures, since a plain Skip does not silence the site.
    EXPECT_EQ(countOf(skipped.mError, "Assertion failed in process"), 2u);
    EXPECT_EQ(countOf(skipped.mError, "Assertion ignored"), 0u);

    ChildResult thrown = runInChild(
        [] {
            useConsoleAssertDialog();
            try {
                BASE_ASSERT(false, "");
            } catch (const AssertionFailedException& exception) {
                // The exit code tells the outcomes apart: 9 for the expected exception, 1 for one
                // with another text, 0 if nothing was thrown.
                return exception.getMessage().startsWith(String("Assertion failed in process ")) ? 9 : 1;
            }
            return 0;
        },
        "3\n");
    EXPECT_EQ(thrown.exitCode(), 9);

    ChildResult aborted = runInChild(
        [] {
            useConsoleAssertDialog();
            BASE_ASSERT(false, "");
            return 0;
        },
        "4\n");
    EXPECT_EQ(aborted.signal(), SIGABRT);
}

TEST(AssertTest, BreakAsksForADebugger) {
    // Break, then Continue: the debugger dialog is shown once and nothing is attached.
    ChildResult continued = runInChild(
        [] {
            useConsoleAssertDialog();
            BASE_ASSERT(false, "");
            return isDebuggerAttached() ? 1 : 4;
        },
        "5\n4\n");
    // Input 5 picks Break in the assertion dialog and 4 picks Continue in the debugger dialog;
    // code 1 would mean a debugger counted as attached.
    EXPECT_EQ(continued.exitCode(), 4);
    const std::string attachDialog = "Attach debugger\n\nYou can now attach a debugger to process " +
                                     std::to_string(continued.mPid) +
                                     ":\n\nClick Break if you have manually attached a debugger to this process\n\n"
                                     "Click Launch Debugger to launch a debugger and connect to this process.\n\n\n"
                                     "    1: Abort\n    2: Break\n    3: Launch Debugger\n    4: Continue\n";
    // Searching for the two texts joined proves that the debugger dialog follows the assertion's
    // button list with nothing in between.
    EXPECT_NE(continued.mOutput.find(ASSERT_DIALOG_BUTTONS + attachDialog), std::string::npos) << continued.mOutput;

    // Break, then the debugger dialog's Break: attached, so a later non-interactive failure does not abort.
    ChildResult attached = runInChild(
        [] {
            useConsoleAssertDialog();
            BASE_ASSERT(false, "");
            // From here a failure no longer asks, so only the attached state set by the first
            // answer keeps the next assertion from aborting.
            unsetenv("INTERACTIVE_ASSERTS");
            BASE_ASSERT(false, "");
            return isDebuggerAttached() ? 5 : 1;
        },
        "5\n2\n");
    EXPECT_EQ(attached.exitCode(), 5);
    // The second failure is still reported, although it neither asks nor aborts.
    EXPECT_EQ(countOf(attached.mError, "Assertion failed in process"), 2u);

    // A debugger that cannot be started leaves nothing attached and asks again.
    ChildResult failed = runInChild(
        [] {
            useConsoleAssertDialog();
            setJitDebuggerCommand(String("/nonexistent/debugger -p PID"));
            BASE_ASSERT(false, "");
            return isDebuggerAttached() ? 1 : 6;
        },
        "5\n3\n4\n");
    EXPECT_EQ(failed.exitCode(), 6);
    EXPECT_NE(failed.mError.find("\nError launching debuggerCould not spawn process: /nonexistent/debugger"),
              std::string::npos)
        << failed.mError;
    // Answer 3 fails to launch and brings the dialog back, and answer 4 then leaves it, which
    // makes two dialogs.
    EXPECT_EQ(countOf(failed.mOutput, "Attach debugger\n\n"), 2u);
}

TEST(AssertTest, LaunchJitDebuggerPassesOurProcessId) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("assert-test-" + std::to_string(getCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "debugger";
    const std::filesystem::path record = dir / "arguments";
    {
        // The inner block closes the script before it is launched; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$@\" > '" << record.string() << "'\nexit 3\n";
    }
    // A file created by ofstream has no execute permission, so the launch would fail without this.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // The doubled space must not become an empty argument: the script has to record exactly "-p"
    // and the number put in place of PID.
    setJitDebuggerCommand(String((script.string() + "  -p PID").c_str()));
    EXPECT_TRUE(launchJitDebugger()); // the exit code is not examined
    setJitDebuggerCommand(String("gdb -p PID"));

    // The record is read straight after the launch, so launchJitDebugger must not return before
    // the command has finished.
    std::ifstream in(record);
    std::stringstream arguments;
    arguments << in.rdbuf();
    EXPECT_EQ(arguments.str(), "-p " + std::to_string(getCurrentProcessId()) + "\n");
    std::filesystem::remove_all(dir);
}

TEST(AssertTest, JitDebuggerCommandDefaultsToGdbAndFollowsTheEnvironment) {
    EnvironmentScope unset("JIT_DEBUGGER_COMMAND", nullptr);
    EXPECT_EQ(getJitDebuggerCommand().toStdString(), "gdb -p PID");
    // The scopes end in reverse order: this one unsets the variable again, then the outer one
    // restores the value from before the test.
    EnvironmentScope set("JIT_DEBUGGER_COMMAND", "lldb -p PID");
    EXPECT_EQ(getJitDebuggerCommand().toStdString(), "lldb -p PID");
}

TEST(AssertTest, AbortWithMessageWritesTheText) {
    // The expected text carries its own leading newline, so an empty message must leave no blank
    // line after the process id.
    const struct {
        const char* message;
        std::string shown;
    } cases[] = {
        {"Illegal state: Unknown endian mode", "\nIllegal state: Unknown endian mode"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The return type is spelled out because the body has no return statement from which int
        // could be deduced.
        ChildResult result = runInChild([&]() -> int {
            gProcessName = String("OSTREL_ENGINE");
            abortWithMessage(String(c.message), "base/core/OutputStream.cpp", 77);
        });
        EXPECT_EQ(result.signal(), SIGABRT);
        EXPECT_EQ(result.mError, "Abort in process [OSTREL_ENGINE] " + std::to_string(result.mPid) + c.shown +
                                     "\n\nFile: base/core/OutputStream\nLine: 77\n\n" + STACK_TRACE + "\n");
    }
}

TEST(AssertTest, FatalAssertionWritesTheTextAndEndsTheProcess) {
    const int line = __LINE__ + 3;
    ChildResult result = runInChild([] {
        // A null name must give the same text as an empty one, without brackets.
        gProcessName = String();
        BASE_FATAL_ASSERT(1 == 2, "fatal");
        return 0;
    });
    EXPECT_EQ(result.signal(), SIGABRT);
    EXPECT_EQ(result.mError, assertionText(result.mPid, "", "1 == 2", "fatal", THIS_FILE, line) + "\n");
}

} // namespace
} // namespace base::core
