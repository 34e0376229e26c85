/*
 * Serves a plug-in's descriptors and timers through one epoll descriptor that the host polls as a
 * single event source. Registering builds a Registration and hands it to add, which watches the
 * descriptor, takes a reference to the handler and files the entry under a fresh id. When the host
 * calls dispatchEvents, the ready ids are looked up in that map and their handlers called. Both
 * remove and clear end in drop, which undoes what add did. Registering and unregistering must
 * happen on the host's main thread.
 */
#include "pluginhost/lib/vst3/Vst3RunLoop.h"

#include "base/core/Log.h"
#include "base/core/String.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace engine {

using namespace vst3;

namespace {

constexpr int kEventsPerDispatch = 16;

void logRunLoop(const std::string& text) {
    base::core::standardErrorStream().writeLine(base::core::String("Vst3RunLoop: " + text));
}

} // namespace

// Without an epoll descriptor the object stays usable: add refuses registrations and
// dispatchEvents returns at once.
Vst3RunLoop::Vst3RunLoop(PluginHost& host) : mHost(host), mEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
    if (mEpoll < 0) {
        logRunLoop("no epoll descriptor; the plug-in's descriptors and timers are not served");
    }
}

Vst3RunLoop::~Vst3RunLoop() {
    // Clears before closing, because drop still uses the epoll descriptor and the host must let go
    // of this source first.
    clear();
    if (mEpoll >= 0) {
        ::close(mEpoll);
    }
}

tresult Vst3RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (!handler || fd < 0) {
        return kInvalidArgument;
    }
    Registration registration;
    registration.mEventHandler = handler;
    registration.mFd = fd;
    return add(registration);
}

tresult Vst3RunLoop::unregisterEventHandler(IEventHandler* handler) {
    // Null must stop here: each registration has one null handler field, so remove would match
    // every one of them.
    return handler ? remove(handler) : kInvalidArgument;
}

tresult Vst3RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (!handler) {
        return kInvalidArgument;
    }
    if (!mHost.isMainThread()) {
        return kResultFalse;
    }
    // Non-blocking, so that the read in dispatchEvents returns instead of hanging when no expiry
    // is pending.
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        return kResultFalse;
    }
    // Zero would disarm the timer; a plug-in asking for it gets the shortest period instead.
    const TimerInterval period = milliseconds == 0 ? 1 : milliseconds;
    // A period of 1500 ms gives 1 second and 500 * 1000000 = 500000000 nanoseconds; the first
    // expiry comes after one full period.
    itimerspec spec{};
    spec.it_interval.tv_sec = static_cast<time_t>(period / 1000);
    spec.it_interval.tv_nsec = static_cast<long>(period % 1000) * 1000000L;
    spec.it_value = spec.it_interval;
    ::timerfd_settime(fd, 0, &spec, nullptr);
    Registration registration;
    registration.mTimerHandler = handler;
    registration.mFd = fd;
    const tresult result = add(registration);
    // Only an accepted registration owns the timer descriptor, which drop closes later; a refused
    // one leaves it to this method.
    if (result != kResultOk) {
        ::close(fd);
    }
    return result;
}

tresult Vst3RunLoop::unregisterTimer(ITimerHandler* handler) {
    return handler ? remove(handler) : kInvalidArgument;
}

tresult Vst3RunLoop::add(Registration registration) {
    if (!mHost.isMainThread() || mEpoll < 0) {
        return kResultFalse;
    }
    // Ids are counted up and not reused, so a late event of a dropped registration cannot reach a
    // newer one.
    const uint64 id = mNextId++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    // Epoll refuses a descriptor that is already in the set, so a second registration of the same
    // one fails here, before a reference is taken.
    if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, registration.mFd, &event) != 0) {
        logRunLoop("descriptor " + std::to_string(registration.mFd) + " cannot be watched");
        return kResultFalse;
    }
    if (registration.mEventHandler) {
        registration.mEventHandler->addRef();
    } else {
        registration.mTimerHandler->addRef();
    }
    mRegistrations.emplace(id, registration);
    updateSourceRegistration();
    return kResultOk;
}

tresult Vst3RunLoop::remove(const void* handler) {
    if (!mHost.isMainThread()) {
        return kResultFalse;
    }
    bool found = false;
    for (auto it = mRegistrations.begin(); it != mRegistrations.end();) {
        const Registration& r = it->second;
        if (static_cast<const void*>(r.mEventHandler) == handler ||
            static_cast<const void*>(r.mTimerHandler) == handler) {
            // Steps on before drop erases the entry, which invalidates only that entry's iterator.
            // The loop continues because one handler may serve several descriptors.
            auto gone = it++;
            drop(gone);
            found = true;
        } else {
            ++it;
        }
    }
    updateSourceRegistration();
    return found ? kResultOk : kInvalidArgument;
}

void Vst3RunLoop::drop(std::map<uint64, Registration>::iterator it) {
    const Registration registration = it->second;
    mRegistrations.erase(it);
    // The plug-in may have closed its descriptor already, which removed it from the epoll set.
    ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, registration.mFd, nullptr);
    // A timer descriptor was created here and is closed here; the plug-in's own descriptor stays
    // open.
    if (registration.mTimerHandler) {
        ::close(registration.mFd);
        registration.mTimerHandler->release();
    } else {
        registration.mEventHandler->release();
    }
}

void Vst3RunLoop::clear() {
    while (!mRegistrations.empty()) {
        drop(mRegistrations.begin());
    }
    updateSourceRegistration();
}

void Vst3RunLoop::updateSourceRegistration() {
    const bool wanted = !mRegistrations.empty();
    // Acts only on the change between empty and non-empty, so the host is told once however many
    // registrations exist.
    if (wanted == mRegisteredWithHost) {
        return;
    }
    if (wanted) {
        mHost.addEventSource(this);
    } else {
        mHost.removeEventSource(this);
    }
    mRegisteredWithHost = wanted;
}

void Vst3RunLoop::dispatchEvents() {
    if (mEpoll < 0 || mRegistrations.empty()) {
        return;
    }
    epoll_event events[kEventsPerDispatch];
    // The zero timeout keeps the main thread from waiting. With 20 ready descriptors, 16 are
    // served now and the other 4 are still reported at the next call.
    const int count = ::epoll_wait(mEpoll, events, kEventsPerDispatch, 0);
    for (int i = 0; i < count; ++i) {
        // A callback may have unregistered this one or others: look each up again.
        const auto it = mRegistrations.find(events[i].data.u64);
        if (it == mRegistrations.end()) {
            continue;
        }
        const Registration registration = it->second;
        if (registration.mTimerHandler) {
            // The read takes all expiries since the last one: after three missed periods it yields
            // 3, yet onTimer runs once.
            std::uint64_t expirations = 0;
            if (::read(registration.mFd, &expirations, sizeof expirations) <= 0) {
                continue;
            }
            if (++mTimerCalls == 1 && mHost.isTracing()) {
                base::core::standardOutputStream().writeLine(
                    base::core::String("PluginHost: first run loop timer call"));
            }
            // Held through the call: the callback may unregister itself.
            registration.mTimerHandler->addRef();
            registration.mTimerHandler->onTimer();
            registration.mTimerHandler->release();
        } else {
            registration.mEventHandler->addRef();
            registration.mEventHandler->onFDIsSet(registration.mFd);
            registration.mEventHandler->release();
        }
    }
}

} // namespace engine
