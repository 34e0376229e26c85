#include "platform/midi/JackCallbackGate.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

namespace platform::midi {
namespace {

constexpr long kSteps = 20'000'000;

/// A callback on a thread set up as libjack sets up its own: cancellable at any instruction.
struct Callback {
    JackCallbackGate& mGate;
    std::atomic<bool> mStarted{false};
    std::atomic<long> mSteps{0};

    static void* run(void* argument) {
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        auto* callback = static_cast<Callback*>(argument);
        if (callback->mGate.enter()) {
            callback->work();
            callback->mGate.leave();
        }
        return nullptr;
    }

    void work() {
        mStarted.store(true);
        for (long i = 1; i <= kSteps; ++i)
            mSteps.store(i, std::memory_order_relaxed);
    }
};

TEST(JackCallbackGateTest, AClientIsClosedOnlyOnceARunningCallbackHasReturned) {
    JackCallbackGate gate;
    Callback callback{gate};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &Callback::run, &callback), 0);
    while (!callback.mStarted.load())
        std::this_thread::yield();
    // What jack_client_close does to the thread that delivered the callback.
    gate.close();
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    EXPECT_EQ(callback.mSteps.load(), kSteps);
}

TEST(JackCallbackGateTest, CallbacksAreTurnedAwayWhileClosingAndLetInAfterANewOpen) {
    JackCallbackGate gate;
    gate.close();
    EXPECT_FALSE(gate.enter());
    // A turned-away callback leaves nothing running behind: a second close does not wait for it.
    gate.close();
    gate.open();
    EXPECT_TRUE(gate.enter());
    gate.leave();
}

} // namespace
} // namespace platform::midi
