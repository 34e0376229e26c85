/*
 * Turns a failed check into a report and then decides whether the process goes on, throws or ends.
 * Ordinary assertions go through the log stream, then follow the top of the assertion-mode stack,
 * which may lead to a dialog and from there to attaching a debugger. Fatal assertions and aborts
 * skip the modes and dialogs, write directly to standard error and do not return. Both routes
 * share the helpers that put process, file, line and stack trace text into the message. The
 * attached flag set by the debugger dialog also changes later failures, which then return instead
 * of aborting.
 */
#include "base/core/Assert.h"

#include "base/core/CrashHandler.h"
#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/MessageDialog.h"
#include "base/core/OutputStream.h"
#include "base/core/Process.h"
#include "base/core/StringBuilder.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace base::core {

std::atomic<bool> gAssertionsEnabled{true};
String gProcessName;

namespace {

/// Assertion modes; only the top is read, empty means the default mode.
std::deque<int32>& assertModes() {
    // Built on first use, so a mode can be pushed even while other files' globals are still being
    // constructed.
    static std::deque<int32> modes;
    return modes;
}

/// Only goes from false to true.
std::atomic<bool> gDebuggerAttached{false};

constexpr int32 THROW_MODE = 1;
constexpr int32 DEFAULT_MODE = 2;
constexpr int32 INTERACTIVE_MODE = 3;

/// The source path without its extension, as the texts name files ("base/core/Object").
void appendSourcePath(StringBuilder& text, const char* file) {
    String path(file);
    int32 dot = path.lastIndexOf('.');
    int32 slash = path.lastIndexOf('/');
    // A dot counts only after the last slash. "base/core/Assert.cpp" has its slash at 9 and its
    // dot at 16 and becomes "base/core/Assert"; "base/core.d/Object" has them at 11 and 9 and
    // stays whole.
    if (dot != String::NOT_FOUND && (slash == String::NOT_FOUND || dot > slash)) {
        path = path.substring(0, dot);
    }
    text << path;
}

/// "[" + name + "] " when the process has a name, then the process id.
void appendProcess(StringBuilder& text) {
    if (!gProcessName.isEmpty()) {
        text << '[' << gProcessName << "] ";
    }
    text << getCurrentProcessId();
}

void appendLocation(StringBuilder& text, const char* file, int32 line) {
    text << "\n\nFile: ";
    appendSourcePath(text, file);
    text << "\nLine: " << line << "\n\n" << getStackTrace();
}

/// Writes a line of a dying process to standard error past the log stream: its lock may be held by a thread that
/// never lets go (one blocked on a full pipe, one that crashed while writing), and the process must still end.
void writeLastWords(const String& text) {
    std::string line = text.toStdString();
    line += '\n';
    writeToConsole(STDERR_FILENO, line.data(), line.size());
}

// Guards the string behind jitDebuggerCommand(), which hands out a reference and takes no lock
// itself; callers must hold this mutex while they use it.
std::mutex& jitDebuggerMutex() {
    static std::mutex mutex;
    return mutex;
}

String& jitDebuggerCommand() {
    static String command("gdb -p PID");
    return command;
}

} // namespace

void setProcessName(const String& name) {
    gProcessName = name;
    installCrashHandler();
}

// Only builds the text, without writing or ending anything. With the name "host" and process id 42
// it starts "Assertion failed in process [host] 42"; an empty message leaves out its line.
String formatAssertionMessage(const String& condition, const String& message, const char* file, int32 line) {
    StringBuilder text("Assertion failed in process ");
    appendProcess(text);
    text << "\n\nCondition: " << condition;
    if (!message.isEmpty()) {
        text << '\n' << message;
    }
    appendLocation(text, file, line);
    return String(text);
}

String getStackTrace() {
    return String("(stack trace not available on this platform)");
}

int32 getAssertMode() {
    return assertModes().empty() ? DEFAULT_MODE : assertModes().back();
}

// The environment is consulted only in default mode, and afresh on each call. Pushing mode 1 on
// top of 3 therefore gives false whatever INTERACTIVE_ASSERTS says.
bool isInteractiveAssertMode() {
    int32 mode = getAssertMode();
    if (mode == INTERACTIVE_MODE) {
        return true;
    }
    if (mode != DEFAULT_MODE) {
        return false;
    }
    return getEnvironmentBool(String("INTERACTIVE_ASSERTS"));
}

void enableInteractiveAssertions() {
    pushAssertMode(INTERACTIVE_MODE);
}

// The value is stored unchecked. Pushing 2 over another mode hands the decision back to the
// environment until it is popped.
void pushAssertMode(int32 mode) {
    assertModes().push_back(mode);
}

void popAssertMode() {
    // pop_back on an empty deque is undefined, so a pop without a push is ignored.
    if (!assertModes().empty()) {
        assertModes().pop_back();
    }
}

bool isDebuggerAttached() {
    // Reads the flag that the attach dialog sets and does not ask the operating system. Relaxed
    // order is enough because no other data is published through the flag.
    return gDebuggerAttached.load(std::memory_order_relaxed);
}

// Writes the report first, so it reaches the log stream whichever way the reaction goes. Returning
// means that the caller continues after the failed check.
void assertionFailed(const String& condition, const String& message, const char* file, int32 line, bool& skipAlways) {
    String text = formatAssertionMessage(condition, message, file, line);
    standardErrorStream().writeLine(text);
    if (skipAlways) {
        return;
    }
    if (isInteractiveAssertMode()) {
        switch (showAssertionDialog(text)) {
        case 0:
            return;
        case 1:
            // This is the static flag of the BASE_ASSERT site: the macro sees it on return,
            // reports through assertionIgnored and stops evaluating that condition.
            skipAlways = true;
            return;
        case 2:
            throw AssertionFailedException(text);
        case 3:
            std::abort();
        case 4:
            showAttachDebuggerDialog();
            return;
        default:
            standardErrorStream().writeLine("Unknown option chosen");
            showAttachDebuggerDialog();
            return;
        }
    }
    // Reached only without a dialog, since each branch of the switch returns, throws or aborts.
    if (getAssertMode() == THROW_MODE) {
        throw AssertionFailedException(text);
    }
    // Modes other than throw and interactive end here. Once a debugger is marked as attached, the
    // failure is only reported and execution continues.
    if (!isDebuggerAttached()) {
        std::abort();
    }
}

void assertionIgnored(const String& condition, const String& message, const char* file, int32 line) {
    StringBuilder text("Assertion ignored: ");
    text << formatAssertionMessage(condition, message, file, line);
    standardErrorStream().writeLine(text);
}

void fatalAssertionFailed(const String& condition, const String& message, const char* file, int32 line) {
    // The text goes out before the crash is raised, because the process may not come back from
    // that. The abort afterwards keeps the promise not to return if it does.
    writeLastWords(formatAssertionMessage(condition, message, file, line));
    raiseAssertionFailure();
    std::abort();
}

void abortWithMessage(const String& message, const char* file, int32 line) {
    StringBuilder text("Abort in process ");
    appendProcess(text);
    if (!message.isEmpty()) {
        text << '\n' << message;
    }
    appendLocation(text, file, line);
    writeLastWords(String(text));
    std::abort();
}

// The button values are the case labels in assertionFailed and must change together with them. The
// default, Break, leads to the attach dialog.
int32 showAssertionDialog(const String& text) {
    MessageDialog dialog;
    dialog.setTitle(String("Assertion Failed"));
    dialog.setMessage(text);
    dialog.setLargeSize();
    dialog.addButton(String("Skip"), 0);
    dialog.addButton(String("Skip Always"), 1);
    dialog.addButton(String("Throw"), 2);
    dialog.addButton(String("Abort"), 3);
    dialog.addButton(String("Break"), 4);
    dialog.setDefaultButton(4);
    return showMessageDialog(dialog);
}

void showAttachDebuggerDialog() {
    // The dialog comes back after a failed launch or an unknown choice. The loop ends once the
    // flag is set, by Break or a successful launch; Continue leaves with the flag still false. If
    // it is already true, no dialog appears.
    while (!isDebuggerAttached()) {
        StringBuilder message("You can now attach a debugger to process ");
        message << getCurrentProcessId()
                << ":\n\nClick Break if you have manually attached a debugger to this process\n\n"
                   "Click Launch Debugger to launch a debugger and connect to this process.\n\n";
        MessageDialog dialog;
        dialog.setTitle(String("Attach debugger"));
        dialog.setMessage(String(message));
        dialog.addButton(String("Abort"), 0);
        dialog.addButton(String("Break"), 1);
        dialog.addButton(String("Launch Debugger"), 2);
        dialog.addButton(String("Continue"), 3);
        dialog.setDefaultButton(2);
        int32 choice = showMessageDialog(dialog);
        switch (choice) {
        case 0:
            std::abort();
        case 1:
            gDebuggerAttached.store(true, std::memory_order_relaxed);
            break;
        case 2:
            if (launchJitDebugger()) {
                gDebuggerAttached.store(true, std::memory_order_relaxed);
            }
            break;
        case 3:
            return;
        default: {
            StringBuilder line("Invalid choice chosen: ");
            line << choice;
            standardErrorStream().writeLine(line);
            break;
        }
        }
    }
}

void setJitDebuggerCommand(const String& command) {
    std::lock_guard<std::mutex> lock(jitDebuggerMutex());
    jitDebuggerCommand() = command;
}

String getJitDebuggerCommand() {
    bool isSet = false;
    String fromEnvironment = getEnvironmentVariable(String("JIT_DEBUGGER_COMMAND"), isSet);
    // A variable that is set but empty counts as unset and falls through to the stored command.
    if (isSet && !fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    std::lock_guard<std::mutex> lock(jitDebuggerMutex());
    // The returned copy is made while the lock is still held, so a concurrent setter cannot change
    // the string halfway through.
    return jitDebuggerCommand();
}

bool launchJitDebugger() {
    // The command is split at spaces into an argument vector (no shell); the word PID becomes our process id.
    std::vector<String> pieces;
    getJitDebuggerCommand().split(' ', pieces);
    std::vector<String> arguments;
    for (const String& piece : pieces) {
        // Repeated spaces yield empty pieces, which would otherwise reach the debugger as empty
        // arguments.
        if (piece.isEmpty()) {
            continue;
        }
        // Only a piece that is exactly PID is replaced: for process 42, "gdb -p PID" becomes
        // "gdb", "-p", "42". Quotes have no special meaning, so an argument cannot contain a
        // space.
        arguments.push_back(piece.equals("PID") ? String::valueOf(getCurrentProcessId()) : piece);
    }
    if (arguments.empty()) {
        standardErrorStream().writeLine("Error launching debugger: no debugger command");
        return false;
    }
#if defined(__linux__)
    // A debugger we start is our descendant, which Yama's ptrace scope refuses to let attach unless we allow it;
    // the permission lasts only while the debugger runs.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
    bool launched = true;
    // A failed start becomes a logged line and a false result, which lets the attach dialog ask
    // again. Catching it here also means the permission below is withdrawn after a failure.
    try {
        spawnProcess(arguments);
    } catch (const ProcessException& exception) {
        StringBuilder line("Error launching debugger");
        line << exception.getMessage();
        standardErrorStream().writeLine(line);
        launched = false;
    }
#if defined(__linux__)
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
#endif
    return launched;
}

void raiseRuntimeCheckError(int32 errorType, const char* file, int32 line, const char* module) {
    // Stays in place for types outside 0 to 4, which still throw.
    const char* description = "unknown run-time check error";
    switch (errorType) {
    case 0:
        description = "the stack pointer was not preserved across a function call";
        break;
    case 1:
        description = "a cast to a smaller type lost data";
        break;
    case 2:
        description = "the stack around a variable was corrupted";
        break;
    case 3:
        description = "a variable was used without being initialised";
        break;
    case 4:
        description = "the stack around an alloca block was corrupted";
        break;
    default:
        break;
    }
    StringBuilder text("RTC error: type: ");
    // Null file or module pointers are printed as empty text, since building a string from null is
    // not valid.
    text << errorType << " at " << (file ? file : "") << " line " << line << " in " << (module ? module : "") << " : "
         << description;
    throw ProcessException(String(text));
}

} // namespace base::core
