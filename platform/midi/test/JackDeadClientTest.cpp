#include "platform/midi/JackDeadClient.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::midi {
namespace {

/// What the close saw; the client handle is only compared.
std::atomic<int> gCloses{0};
std::atomic<bool> gDelivererRunningAtClose{false};
std::atomic<bool> gDelivererRunning{false};

int recordClose(jack_client_t*) {
    gDelivererRunningAtClose.store(gDelivererRunning.load());
    gCloses.fetch_add(1);
    return 0;
}

jack_client_t* const kClient = reinterpret_cast<jack_client_t*>(0x1000);

/// A libjack thread of the client: by default one that delivers a shutdown as the notification thread does. It
/// goes on with the server's last notifications (until released) and ends with pthread_exit.
struct Deliverer {
    JackDeadClient& mDead;
    void (JackDeadClient::*mMark)() noexcept = &JackDeadClient::delivered;
    std::atomic<bool> mDelivered{false};
    std::atomic<bool> mRelease{false};
    pthread_t mThread{};

    void start() {
        gDelivererRunning.store(true);
        ASSERT_EQ(pthread_create(&mThread, nullptr, &Deliverer::run, this), 0);
        while (!mDelivered.load())
            std::this_thread::yield();
    }
    void finish() {
        mRelease.store(true);
        pthread_join(mThread, nullptr);
    }
    static void* run(void* argument) {
        auto* deliverer = static_cast<Deliverer*>(argument);
        (deliverer->mDead.*deliverer->mMark)();
        deliverer->mDelivered.store(true);
        while (!deliverer->mRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gDelivererRunning.store(false);
        pthread_exit(nullptr);
    }
};

class JackDeadClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCloses = 0;
        gDelivererRunningAtClose = false;
    }
};

TEST_F(JackDeadClientTest, IsClosedOnItsOwnThreadOnceTheThreadThatDeliveredTheShutdownHasEnded) {
    JackDeadClient dead;
    Deliverer deliverer{dead};
    deliverer.start();
    dead.close(kClient, &recordClose);
    // The caller never waits for the delivering thread, and no close cancels it while it still runs.
    EXPECT_EQ(gCloses.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gCloses.load(), 0);
    deliverer.finish();
    // An open waits for the close.
    JackDeadClient::waitForPendingCloses();
    EXPECT_EQ(gCloses.load(), 1);
    EXPECT_FALSE(gDelivererRunningAtClose.load());
}

TEST_F(JackDeadClientTest, WaitsForTheNotificationThreadWhenTheProcessThreadDeliveredTheShutdown) {
    // libjack's process thread delivers the shutdown and ends at once, while the notification thread is still busy
    // with the server's last messages: a close then would cancel it at work.
    JackDeadClient dead;
    Deliverer notification{dead, &JackDeadClient::notifies};
    notification.start();
    std::thread process([&dead] { dead.delivered(); });
    process.join();
    dead.close(kClient, &recordClose);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gCloses.load(), 0);
    notification.finish();
    JackDeadClient::waitForPendingCloses();
    EXPECT_EQ(gCloses.load(), 1);
    EXPECT_FALSE(gDelivererRunningAtClose.load());
}

TEST_F(JackDeadClientTest, IsClosedAfterTheBoundWhenTheDeliveringThreadLivesOn) {
    constexpr double kBound = 0.2;
    JackDeadClient dead;
    Deliverer deliverer{dead};
    deliverer.start();
    const auto start = std::chrono::steady_clock::now();
    dead.close(kClient, &recordClose, kBound);
    JackDeadClient::waitForPendingCloses();
    EXPECT_EQ(gCloses.load(), 1);
    EXPECT_TRUE(gDelivererRunningAtClose.load());
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kBound);
    deliverer.finish();
}

} // namespace
} // namespace platform::midi
