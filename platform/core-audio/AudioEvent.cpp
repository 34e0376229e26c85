/*
 * Implements events on one process-wide mutex and condition variable, so a single wait can cover
 * several events at once. Setters change the flag under the lock and then wake the waiters, which
 * look through their own events again.
 */
#include "platform/core-audio/AudioEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::core_audio {

using base::core::int32;

namespace {

std::mutex& eventLock() {
    static std::mutex lock;
    return lock;
}

std::condition_variable& eventCondition() {
    static std::condition_variable condition;
    return condition;
}

} // namespace

AudioEvent::AudioEvent(bool manualReset, bool initiallySet) : mManualReset(manualReset), mSet(initiallySet) {}

void AudioEvent::set() {
    {
        std::lock_guard<std::mutex> guard(eventLock());
        mSet = true;
    }
    // Waiters on different events share this condition, so waking just one could pick a thread
    // whose events are still clear.
    eventCondition().notify_all();
}

void AudioEvent::reset() {
    std::lock_guard<std::mutex> guard(eventLock());
    mSet = false;
}

bool AudioEvent::isSet() const {
    std::lock_guard<std::mutex> guard(eventLock());
    return mSet;
}

int32 AudioEvent::waitForAny(AudioEvent* const* events, int32 count, int32 timeoutMs) {
    if (events == nullptr || count <= 0)
        return kWaitFailed;
    for (int32 i = 0; i < count; ++i)
        if (events[i] == nullptr)
            return kWaitFailed;
    std::unique_lock<std::mutex> guard(eventLock());
    int32 signalled = kWaitTimeout;
    const auto ready = [&] {
        for (int32 i = 0; i < count; ++i) {
            if (events[i]->mSet) {
                signalled = i;
                return true;
            }
        }
        return false;
    };
    if (timeoutMs == kInfinite)
        eventCondition().wait(guard, ready);
    else if (!eventCondition().wait_for(guard, std::chrono::milliseconds(timeoutMs), ready))
        return kWaitTimeout;
    // The lock is still held since the predicate found the event, so no second waiter can take the
    // same auto-reset signal.
    if (!events[signalled]->mManualReset)
        events[signalled]->mSet = false;
    return signalled;
}

} // namespace platform::core_audio
