#include "engine/slave/plugin/ProcessPluginHost.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

namespace engine {

namespace {

/// The one loop of the process.
struct MainLoop {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> actions;
    bool quitRequested = false;
    bool running = false;
    bool ended = false;
    pthread_t thread{};
};

MainLoop& mainLoop() {
    static MainLoop loop;
    return loop;
}

std::atomic<ProcessPluginHost*> gCurrentHost{nullptr};
std::atomic<base::core::int32> gExitCode{-1};

void postQuit() {
    MainLoop& loop = mainLoop();
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        loop.quitRequested = true;
    }
    loop.changed.notify_all();
}

} // namespace

ProcessPluginHost::ProcessPluginHost(bool dpiAware) : mDpiAware(dpiAware) {
    gCurrentHost = this;
}

ProcessPluginHost::~ProcessPluginHost() {
    ProcessPluginHost* self = this;
    gCurrentHost.compare_exchange_strong(self, nullptr);
}

ProcessPluginHost* ProcessPluginHost::current() {
    return gCurrentHost.load();
}

void ProcessPluginHost::runMessageLoop() {
    MainLoop& loop = mainLoop();
    std::unique_lock<std::mutex> lock(loop.mutex);
    loop.running = true;
    loop.ended = false;
    loop.thread = pthread_self();
    while (!loop.quitRequested) {
        if (loop.actions.empty()) {
            loop.changed.wait(lock);
            continue;
        }
        std::function<void()> action = std::move(loop.actions.front());
        loop.actions.pop_front();
        lock.unlock();
        action();
        lock.lock();
    }
    loop.running = false;
    loop.ended = true;
    loop.changed.notify_all();
}

void ProcessPluginHost::asyncExec(std::function<void()> action) {
    MainLoop& loop = mainLoop();
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        loop.actions.push_back(std::move(action));
    }
    loop.changed.notify_all();
}

void ProcessPluginHost::quit() {
    MainLoop& loop = mainLoop();
    std::unique_lock<std::mutex> lock(loop.mutex);
    loop.quitRequested = true;
    loop.changed.notify_all();
    if (loop.running && pthread_equal(loop.thread, pthread_self()))
        return;
    loop.changed.wait(lock, [&loop] { return loop.ended; });
}

void recordProcessExitCode(base::core::int32 code) {
    base::core::int32 none = -1;
    gExitCode.compare_exchange_strong(none, code);
}

void requestProcessExit(base::core::int32 code) {
    recordProcessExitCode(code);
    postQuit();
}

base::core::int32 requestedExitCode() {
    return gExitCode.load();
}

void resetProcessExit() {
    gExitCode = -1;
    MainLoop& loop = mainLoop();
    std::lock_guard<std::mutex> lock(loop.mutex);
    loop.actions.clear();
    loop.quitRequested = false;
    loop.ended = false;
}

} // namespace engine
