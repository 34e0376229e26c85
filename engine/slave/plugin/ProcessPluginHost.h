#pragma once

// The engine process's plug-in host: the plug-in host library's PluginHost made on the main thread, whose loop the
// main thread runs, so that plug-ins loaded into the engine process run their non-audio calls there. It also
// prepares the process's PluginManager: host programs, the model thread for death reports and the factory of host
// processes.
//
// Notes:
// - One loop per process, on the main thread. A quit that arrives before the loop runs makes the loop return at
//   once, so a thread that ends the process early is never lost.
// - Only the main thread ends the process: a thread that must end it calls requestProcessExit, which records the
//   exit code (the first one wins) and makes the loop return; main then tears down and returns the code.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <functional>

namespace solvane::core {
class EventDrivenThread;
}

namespace engine {

class PluginHost;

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
    /// The library's host of this process (in-process plug-ins live here).
    PluginHost& host() const { return *mHost; }

private:
    bool mDpiAware;
    bool mTrace = false;
    base::core::SmartPtr<PluginHost> mHost;
};

/// Prepares the process's PluginManager: the host programs of 32 and 64 bits, `modelThread` (borrowed; it
/// outlives the manager's use) for the reports of dying host processes, and host processes started with the
/// engine's sample rate and block size.
void configurePluginManager(const base::core::String& host32, const base::core::String& host64,
                            solvane::core::EventDrivenThread* modelThread);
/// Forgets the model thread and shuts every host process down (shutdown, before the model thread ends).
void releasePluginManager();

/// Records `code` as the process's exit code (unless one is recorded) and makes the message loop return; from any
/// thread, without waiting.
void requestProcessExit(base::core::int32 code);
/// Records `code` as the process's exit code unless one is recorded; the loop goes on.
void recordProcessExitCode(base::core::int32 code);
/// The recorded exit code, or -1 when none was recorded.
base::core::int32 requestedExitCode();
/// Forgets the recorded code (tests).
void resetProcessExit();

} // namespace engine
