#pragma once

// The Linux run loop one VST 3 instance offers its plug-in: the file descriptors and timers the plug-in registers
// are served on the host's main thread, as the plug-in's editor expects of its UI thread.
//
// Aims
// - Handlers run only on the main thread, never after they were unregistered, and never after the instance has
//   let go of the run loop; a handler that unregisters itself or another one from its callback is safe.
// - The loop is one event source of the host: an epoll descriptor over the registered descriptors and one timer
//   descriptor per timer, registered with the host while anything is registered.
//
// Notes
// - Registration from another thread is refused (kResultFalse): the host's list of event sources is the main
//   thread's.
// - A handler is held (one reference) from its registration until it is unregistered or the run loop is cleared.

#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <map>

namespace engine {

class Vst3RunLoop : public MainThreadEventSource {
public:
    explicit Vst3RunLoop(PluginHost& host);
    ~Vst3RunLoop() override;
    Vst3RunLoop(const Vst3RunLoop&) = delete;
    Vst3RunLoop& operator=(const Vst3RunLoop&) = delete;

    vst3::tresult registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd);
    vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler);
    vst3::tresult registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds);
    vst3::tresult unregisterTimer(vst3::ITimerHandler* handler);
    /// Drops every registration (the instance is closing).
    void clear();

    int fileDescriptor() const override { return mEpoll; }
    /// Calls the handlers whose descriptors are readable and whose timers have expired.
    void dispatchEvents() override;

    /// Registrations held, and timer callbacks made so far.
    std::size_t registrationCount() const noexcept { return mRegistrations.size(); }
    vst3::uint64 timerCalls() const noexcept { return mTimerCalls; }

private:
    struct Registration {
        vst3::IEventHandler* mEventHandler = nullptr; ///< one of the two is set
        vst3::ITimerHandler* mTimerHandler = nullptr;
        int mFd = -1; ///< the plug-in's descriptor, or our timer descriptor
    };
    vst3::tresult add(Registration registration);
    /// Removes every registration of `handler` (a handler pointer of either kind); kInvalidArgument when none.
    vst3::tresult remove(const void* handler);
    void drop(std::map<vst3::uint64, Registration>::iterator it);
    void updateSourceRegistration();

    PluginHost& mHost;
    int mEpoll;
    bool mRegisteredWithHost = false;
    vst3::uint64 mNextId = 1;
    vst3::uint64 mTimerCalls = 0;
    std::map<vst3::uint64, Registration> mRegistrations;
};

} // namespace engine
