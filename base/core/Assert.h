#pragma once

// Failure reporting: assertions, fatal assertions and the abort path for impossible states.
//
// A failed assertion is written to the standard-error log stream, then (depending on the assertion mode and
// INTERACTIVE_ASSERTS) the process aborts, AssertionFailedException is thrown, or the user is asked through a
// message dialog. Source paths are printed without their extension ("base/core/Object").

#include "base/core/String.h"
#include "base/core/Types.h"

#include <atomic>

namespace base::core {

/// Process-wide switch tested by every assertion site before it checks anything; initially true. Atomic because
/// any thread may check an assertion while another turns them off.
extern std::atomic<bool> gAssertionsEnabled;

/// The process name printed in assertion and abort texts and used for the crash dump file names; empty until set.
extern String gProcessName;

/// Thrown by a failed assertion in throw mode or by the "Throw" dialog choice; holds the complete assertion text.
class AssertionFailedException {
public:
    /// Holds the formatted assertion text.
    explicit AssertionFailedException(String message) : mMessage(std::move(message)) {}

    /// The formatted assertion text.
    const String& getMessage() const { return mMessage; }

private:
    String mMessage;
};

/// Stores the process name and installs the crash handler.
void setProcessName(const String& name);

/// Installs the crash handler without changing the process name.
void installCrashHandler();

/// Reports a failed assertion; may ask the user, throw AssertionFailedException, abort, or set skipAlways.
void assertionFailed(const String& condition, const String& message, const char* file, int32 line, bool& skipAlways);

/// Reports that a failing assertion site is now skipped ("Assertion ignored: " + the assertion text).
void assertionIgnored(const String& condition, const String& message, const char* file, int32 line);

/// Reports a failed fatal assertion, raises the assertion-failure crash and ends the process.
[[noreturn]] void fatalAssertionFailed(const String& condition, const String& message, const char* file, int32 line);

/// Ends the process after writing "Abort in process ..." with the message, file and line; never gated.
[[noreturn]] void abortWithMessage(const String& message, const char* file, int32 line);

/// The complete text of a failed assertion ("Assertion failed in process ...").
String formatAssertionMessage(const String& condition, const String& message, const char* file, int32 line);

/// The stack trace text included in assertion and abort texts.
String getStackTrace();

/// The top of the assertion-mode stack: 1 throw, 2 default (environment decides), 3 interactive; 2 when empty.
int32 getAssertMode();

/// True when a failed assertion asks the user through a dialog.
bool isInteractiveAssertMode();

/// Pushes the interactive assertion mode (3).
void enableInteractiveAssertions();

/// Pushes an assertion mode (1 throw, 2 default, 3 interactive, other values abort); for tests and host programs.
void pushAssertMode(int32 mode);

/// Pops the assertion mode pushed last; for tests that pushed one.
void popAssertMode();

/// True once the user said a debugger is attached (or one was launched).
bool isDebuggerAttached();

/// Raises the assertion-failure crash (code 0xC0000420) that the crash handler reports.
void raiseAssertionFailure();

/// Writes through a null pointer; ends the process through the crash handler.
[[noreturn]] void forceCrash();

/// Throws ProcessException describing a run-time check failure.
[[noreturn]] void raiseRuntimeCheckError(int32 errorType, const char* file, int32 line, const char* module);

/// Asks how to go on after a failed assertion: 0 Skip, 1 Skip Always, 2 Throw, 3 Abort, 4 Break.
int32 showAssertionDialog(const String& text);

/// Asks the user to attach a debugger until one is attached or the user continues or aborts.
void showAttachDebuggerDialog();

/// Starts the just-in-time debugger on this process; false when it could not be started.
bool launchJitDebugger();

/// Sets the just-in-time debugger command; "PID" in an argument is replaced by the process id.
void setJitDebuggerCommand(const String& command);

/// The just-in-time debugger command: JIT_DEBUGGER_COMMAND when set, else the setter's value, else "gdb -p PID".
String getJitDebuggerCommand();

} // namespace base::core

/// Checks an assertion at this site; a failure is reported through assertionFailed with a per-site skip flag.
#define BASE_ASSERT(condition, message)                                                                                \
    do {                                                                                                               \
        static bool baseAssertSkipAlways = false;                                                                      \
        if (::base::core::gAssertionsEnabled && !baseAssertSkipAlways && !(condition)) {                               \
            ::base::core::assertionFailed(::base::core::String(#condition), ::base::core::String(message), __FILE__,   \
                                          __LINE__, baseAssertSkipAlways);                                             \
            if (baseAssertSkipAlways) {                                                                                \
                ::base::core::assertionIgnored(::base::core::String(#condition), ::base::core::String(message),        \
                                               __FILE__, __LINE__);                                                    \
            }                                                                                                          \
        }                                                                                                              \
    } while (false)

/// Checks a fatal assertion: a failure ends the process.
#define BASE_FATAL_ASSERT(condition, message)                                                                          \
    do {                                                                                                               \
        if (::base::core::gAssertionsEnabled && !(condition)) {                                                        \
            ::base::core::fatalAssertionFailed(::base::core::String(#condition), ::base::core::String(message),        \
                                               __FILE__, __LINE__);                                                    \
        }                                                                                                              \
    } while (false)

/// Ends the process through the abort path with the message, naming this source file and line.
#define BASE_ABORT(message) ::base::core::abortWithMessage(::base::core::String(message), __FILE__, __LINE__)
