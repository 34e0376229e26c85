#pragma once

// The process's plug-in host core as far as the engine program needs it now: the main thread's message loop (a
// main-thread action queue with a quit action), asyncExec and quit. The plug-in instances come later.
//
// Notes:
// - One loop per process, on the main thread. A quit that arrives before the loop runs makes the loop return at
//   once, so a thread that ends the process early is never lost.
// - Only the main thread ends the process: a thread that must end it calls requestProcessExit, which records the
//   exit code (the first one wins) and makes the loop return; main then tears down and returns the code.

#include "base/core/Types.h"

#include <functional>

namespace engine {

/// The process's plug-in host core; see the notes at the top of this header.
class ProcessPluginHost {
public:
    /// The host of this process with DPI awareness on or off; becomes current().
    explicit ProcessPluginHost(bool dpiAware);
    /// Stops being current().
    ~ProcessPluginHost();
    ProcessPluginHost(const ProcessPluginHost&) = delete;
    ProcessPluginHost& operator=(const ProcessPluginHost&) = delete;

    /// The process's host, or null.
    static ProcessPluginHost* current();

    /// Runs posted actions on the calling (main) thread until quit; returns at once when quit came first.
    void runMessageLoop();
    /// Queues `action` for the main thread's loop; from any thread.
    static void asyncExec(std::function<void()> action);
    /// Makes the loop return; off the main thread it also waits until the loop has returned.
    void quit();
    /// Whether plug-in host processes start with tracing.
    void setTrace(bool trace) { mTrace = trace; }
    bool isTracing() const { return mTrace; }
    /// Whether plug-in editors are DPI aware.
    bool isDpiAware() const { return mDpiAware; }

private:
    bool mDpiAware;
    bool mTrace = false;
};

/// Records `code` as the process's exit code (unless one is recorded) and makes the message loop return; from any
/// thread, without waiting.
void requestProcessExit(base::core::int32 code);
/// Records `code` as the process's exit code unless one is recorded; the loop goes on.
void recordProcessExitCode(base::core::int32 code);
/// The recorded exit code, or -1 when none was recorded.
base::core::int32 requestedExitCode();
/// Forgets the recorded code, the pending quit and the queued actions (tests).
void resetProcessExit();

} // namespace engine
