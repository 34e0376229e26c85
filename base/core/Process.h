#pragma once

// Child processes.
//
// Programs are started from an argument vector (the program first) with posix_spawn, never through a shell: every
// argument reaches the child exactly as given, spaces and quotes included. The program is searched on PATH when
// its name has no '/'.
//
// Exit codes: a child that exits reports its exit status (0-255); a child ended by a signal reports 128 + the
// signal number (the shell's convention), except that a child ended by terminate() reports 1.
//
// Children that end with the parent: once setChildProcessesEndWithParent(true) has been called (the engine and the
// launcher do so at start-up), every child is started with PR_SET_PDEATHSIG (SIGKILL). The kernel sends that signal
// when the thread that forked the child ends, not the process, so such children are forked by one process-wide
// spawner thread that lives until the process ends.

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace base::core {

/// A running program started without waiting; it never outlives this object.
class ChildProcess : public Object {
public:
    /// Logs "About to start the following process: " and the arguments, then starts the program (searched on PATH).
    /// Throws IOException "Could not launch process" when it cannot be started.
    explicit ChildProcess(const std::vector<String>& arguments);
    /// Terminates a program that still runs and collects it.
    ~ChildProcess() override;

    /// Waits for the program's end and returns its exit code (-1 when it cannot be collected); later calls return
    /// the stored code.
    int32 waitFor();
    /// Ends the program at once (SIGKILL); waitFor then reports exit code 1.
    void terminate();
    /// The child's process id while it runs (not yet collected), else 0.
    int32 getProcessId() const { return mProcess; }

private:
    /// The child's process id; 0 or below means that no program is running.
    int32 mProcess = 0;
    /// The exit code once collected.
    int32 mExitCode = 0;
    /// Set by terminate(), so that the kill it sent reads as exit code 1.
    bool mTerminated = false;
};

/// Runs a program to its end (searched on PATH) and returns its exit code. Throws ProcessException
/// "Could not spawn process: " + the program + " Reason: " + the system's reason when it cannot be started.
int32 spawnProcess(const std::vector<String>& arguments);

/// Whether spawnProcess would find a program to start for `name`: an executable file for a name with a '/', else
/// one in the PATH directories.
bool isProgramFound(const String& name);

/// Makes every child started from now on end when this process ends (PR_SET_PDEATHSIG); off by default.
void setChildProcessesEndWithParent(bool enabled);

/// Whether children are started to end with this process.
bool getChildProcessesEndWithParent();

/// The calling process's id.
int32 getCurrentProcessId();

} // namespace base::core
