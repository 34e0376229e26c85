#include "platform/midi/JackDeadClient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::midi {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// Counts its thread out of the client it was marked for when the thread ends (thread-local objects are destroyed
/// at the thread's exit, whether it returns, calls pthread_exit, as libjack's threads do, or is cancelled).
struct ThreadEndSignal {
    std::shared_ptr<JackDeadClient::Watched> mWatched;
    ~ThreadEndSignal() {
        if (mWatched != nullptr)
            mWatched->mRunning.fetch_sub(1);
    }
};

thread_local ThreadEndSignal tThreadEnd;

/// Marks the calling thread as one that `watched`'s close waits for; once per thread.
void watch(const std::shared_ptr<JackDeadClient::Watched>& watched) {
    if (tThreadEnd.mWatched == watched)
        return;
    watched->mRunning.fetch_add(1);
    if (tThreadEnd.mWatched != nullptr)
        tThreadEnd.mWatched->mRunning.fetch_sub(1);
    tThreadEnd.mWatched = watched;
}

/// Closes of dead clients that have not returned yet, process-wide (libjack's client table is).
struct PendingCloses {
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

PendingCloses& pendingCloses() {
    static PendingCloses* pending = new PendingCloses(); // outlives closes still running at exit
    return *pending;
}

/// Set by a shutdown of any client, cleared by the next open that succeeds.
std::atomic<bool> gShutdownSeen{false};

/// The enrolled owners (openLock() held).
std::vector<JackDeadClient::Owner*>& owners() {
    static auto* list = new std::vector<JackDeadClient::Owner*>();
    return *list;
}

} // namespace

std::mutex& JackDeadClient::openLock() {
    static auto* lock = new std::mutex(); // outlives owners destroyed at exit
    return *lock;
}

void JackDeadClient::enrol(Owner* owner) {
    owners().push_back(owner);
}

void JackDeadClient::leave(Owner* owner) {
    std::erase(owners(), owner);
}

void JackDeadClient::shutdownSeen() noexcept {
    gShutdownSeen.store(true);
}

bool JackDeadClient::beforeOpen(const Owner* opener) {
    waitForPendingCloses();
    if (!gShutdownSeen.load())
        return true;
    for (Owner* owner : owners()) {
        if (owner != opener && !owner->closeForOpen())
            return false;
    }
    // Closes of dead clients among them.
    waitForPendingCloses();
    return true;
}

void JackDeadClient::opened() noexcept {
    gShutdownSeen.store(false);
}

void JackDeadClient::reset() {
    mWatched = std::make_shared<Watched>();
}

void JackDeadClient::delivered() noexcept {
    watch(mWatched);
    mWatched->mDelivered.store(true);
}

void JackDeadClient::notifies() noexcept {
    watch(mWatched);
}

void JackDeadClient::close(jack_client_t* client, CloseFunction close, double boundSeconds) {
    if (client == nullptr)
        return;
    PendingCloses& pending = pendingCloses();
    {
        std::lock_guard lock(pending.mMutex);
        ++pending.mCount;
    }
    auto closed = [&pending] {
        std::lock_guard lock(pending.mMutex);
        --pending.mCount;
        pending.mChanged.notify_all();
    };
    try {
        std::thread([client, close, closed, watched = mWatched, deadline = after(boundSeconds)] {
            while ((!watched->mDelivered.load() || watched->mRunning.load() != 0) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            close(client);
            closed();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait on: close as libjack allows, at once.
        close(client);
        closed();
    }
}

void JackDeadClient::waitForPendingCloses(double boundSeconds) {
    PendingCloses& pending = pendingCloses();
    std::unique_lock lock(pending.mMutex);
    pending.mChanged.wait_until(lock, after(boundSeconds), [&pending] { return pending.mCount == 0; });
}

} // namespace platform::midi
