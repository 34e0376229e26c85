/*
 * Wraps the library's PluginHost for the engine process and keeps two process-wide atomics beside
 * it, the current host and the exit code. Construction publishes the wrapper, and the settings
 * callback given to the PluginManager later reads it through current() to pick the trace flag. An
 * exit request stores its code first and then posts the quit, so the code is already there when
 * the message loop returns.
 */
#include "engine/slave/plugin/ProcessPluginHost.h"

#include "engine/core/core/Engine.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/Runnable.h"

#include <atomic>
#include <memory>

namespace engine {

namespace {

std::atomic<ProcessPluginHost*> gCurrentHost{nullptr};
// -1 means that no code is recorded; recordProcessExitCode swaps a code in only while it finds
// this value.
std::atomic<base::core::int32> gExitCode{-1};

/// The largest block an in-process instance is given.
constexpr base::core::int32 kMaxInProcessBlockFrames = 1024;

/// Runs a function on the model thread.
class FunctionRunnable final : public solvane::core::Runnable {
public:
    explicit FunctionRunnable(std::function<void()> work) : mWork(std::move(work)) {}
    void run() override { mWork(); }

private:
    std::function<void()> mWork;
};

} // namespace

ProcessPluginHost::ProcessPluginHost(bool dpiAware) : mDpiAware(dpiAware), mHost(new PluginHost(dpiAware)) {
    // In-process instances may run blocks up to the engine's largest; the rate follows the engine's at each load.
    mHost->setSampleRateAndBlockSize(44100, kMaxInProcessBlockFrames);
    gCurrentHost = this;
}

ProcessPluginHost::~ProcessPluginHost() {
    // The pointer is cleared only if it still holds this object, so a host made later stays
    // current when an older one is destroyed. The copy is needed because a failed exchange
    // overwrites its first argument.
    ProcessPluginHost* self = this;
    gCurrentHost.compare_exchange_strong(self, nullptr);
}

ProcessPluginHost* ProcessPluginHost::current() {
    return gCurrentHost.load();
}

void ProcessPluginHost::runMessageLoop() {
    PluginHost::runMessageLoop();
}

void ProcessPluginHost::asyncExec(std::function<void()> action) {
    if (PluginHost* host = PluginHost::getInstance()) {
        host->asyncExec(std::move(action));
    }
}

void ProcessPluginHost::quit() {
    mHost->quit();
}

void configurePluginManager(const base::core::String& host32, const base::core::String& host64,
                            solvane::core::EventDrivenThread* modelThread) {
    PluginManager& manager = PluginManager::getInstance();
    manager.setHostExecutables(host32, host64);
    // Returns false, with the work dropped, when there is no model thread or it is quitting; true
    // means that the work was queued.
    manager.setModelThreadPoster([modelThread](std::function<void()> work) {
        if (modelThread == nullptr || modelThread->isQuitting()) {
            return false;
        }
        modelThread->post(std::make_unique<FunctionRunnable>(std::move(work)));
        return true;
    });
    protocol::installRemoteProxyFactory(manager, [] {
        protocol::RemotePluginHostProxy::Settings settings;
        // Read when the callback runs, not when it is installed. A rate or block size of 0 or less
        // leaves the default in Settings.
        if (const int32 rate = currentSampleRate(); rate > 0) {
            settings.mSampleRate = rate;
        }
        if (const int32 block = currentInternalBlockSize(); block > 0) {
            settings.mBlockSize = block;
        }
        if (ProcessPluginHost* host = ProcessPluginHost::current()) {
            settings.mTrace = host->isTracing();
        }
        return settings;
    });
}

void releasePluginManager() {
    PluginManager& manager = PluginManager::getInstance();
    // The proxies go down while the poster is still installed, so a report made during the
    // shutdown can still reach the model thread.
    manager.shutdownAllProxies();
    manager.setModelThreadPoster({});
}

void recordProcessExitCode(base::core::int32 code) {
    base::core::int32 none = -1;
    // With codes 3 and then 5, the second exchange finds 3 instead of -1 and leaves it.
    gExitCode.compare_exchange_strong(none, code);
}

void requestProcessExit(base::core::int32 code) {
    recordProcessExitCode(code);
    PluginHost::postQuit();
}

base::core::int32 requestedExitCode() {
    return gExitCode.load();
}

void resetProcessExit() {
    gExitCode = -1;
}

} // namespace engine
