// The media queue: jobs run at once while it is off and on the "Media Queue" thread while it is on, in the order
// one thread posted them, with failures logged; the underrun figures last five statistics periods.

#include "engine/core/media/MediaManager.h"
#include "engine/core/media/MediaQueue.h"

#include "base/core/Exception.h"
#include "base/core/Semaphore.h"
#include "engine/core/test/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

using test::eventually;

/// A job that runs a callable.
class CallJob : public MediaQueueJob {
public:
    explicit CallJob(std::function<void()> call) : mCall(std::move(call)) {}

protected:
    void run() override { mCall(); }

private:
    std::function<void()> mCall;
};

void postCall(std::function<void()> call) {
    MediaQueue::post(std::make_unique<CallJob>(std::move(call)));
}

/// True when a thread of this process is named `name`.
bool threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            return true;
    }
    return false;
}

class MediaQueueTest : public ::testing::Test {
protected:
    void TearDown() override { MediaManager::setEnabled(false); }
};

TEST_F(MediaQueueTest, WhileOffAJobRunsBeforePostReturns) {
    ASSERT_FALSE(MediaManager::isQueueEnabled());
    bool ran = false;
    postCall([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(MediaQueueTest, AThrowingJobIsLoggedAndTheNextOneRuns) {
    for (const bool on : {false, true}) {
        MediaManager::setEnabled(on);
        std::atomic<bool> nextRan{false};
        testing::internal::CaptureStdout();
        postCall([] { throw base::core::IOException("disk on fire"); });
        postCall([] { throw 42; });
        postCall([&] { nextRan = true; });
        EXPECT_TRUE(eventually([&] { return nextRan.load(); })) << on;
        MediaManager::setEnabled(false);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("MediaQueue exception:disk on fire"), std::string::npos) << output;
        EXPECT_NE(output.find("Unknown MediaQueue exception."), std::string::npos) << output;
    }
}

TEST_F(MediaQueueTest, TheQueueThreadRunsJobsAndStopsWhenSwitchedOff) {
    MediaManager::setEnabled(true);
    MediaManager::setEnabled(true); // a second start changes nothing
    EXPECT_TRUE(MediaManager::isQueueEnabled());
    std::atomic<std::thread::id> where{};
    postCall([&] { where = std::this_thread::get_id(); });
    ASSERT_TRUE(eventually([&] { return where.load() != std::thread::id(); }));
    EXPECT_NE(where.load(), std::this_thread::get_id());
    EXPECT_TRUE(threadNamed("Media Queue"));
    MediaManager::setEnabled(false);
    MediaManager::setEnabled(false);
    EXPECT_FALSE(MediaManager::isQueueEnabled());
    // The joined thread's task entry can outlive the join by a moment while the kernel reaps it.
    EXPECT_TRUE(eventually([] { return !threadNamed("Media Queue"); }));
}

TEST_F(MediaQueueTest, JobsLeftQueuedWhenSwitchedOffRunBeforeLaterOnes) {
    MediaManager::setEnabled(true);
    base::core::Semaphore started;
    base::core::Semaphore release;
    std::vector<int> order;
    postCall([&] {
        started.release(1);
        release.acquire();
    });
    started.acquire();
    // The thread is inside its step; these two wait for the next one, which never comes while off.
    postCall([&] { order.push_back(1); });
    postCall([&] { order.push_back(2); });
    std::thread stopper([] { MediaManager::setEnabled(false); });
    ASSERT_TRUE(eventually([] { return !MediaManager::isQueueEnabled(); }));
    release.release(1);
    stopper.join();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(MediaQueue::instance().pendingJobs(), 2u);

    postCall([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MediaQueueTest, AReadUnderrunStaysReportedForFivePeriods) {
    MediaStatistics& statistics = MediaManager::statistics();
    int64 now = 1000000;
    statistics.mLastStatisticsTime = now;
    MediaManager::reportReadUnderrun();
    for (int period = 1; period <= MediaStatistics::kUnderrunPeriods; ++period) {
        EXPECT_TRUE(MediaManager::hasReadUnderrun()) << period;
        statistics.closePeriod(now + 100); // too soon: not a period
        now += MediaStatistics::kPeriodMillis + 1;
        statistics.closePeriod(now);
    }
    EXPECT_FALSE(MediaManager::hasReadUnderrun());
    statistics.closePeriod(now + 1000);
    EXPECT_EQ(statistics.mReadUnderrunCountdown.load(), 0);
}

TEST_F(MediaQueueTest, TheReadRateIsTheLastPeriodsWindowOverFive) {
    MediaStatistics& statistics = MediaManager::statistics();
    statistics.mLastStatisticsTime = 0;
    statistics.mReadWindow = 1000;
    statistics.closePeriod(MediaStatistics::kPeriodMillis + 1);
    EXPECT_EQ(MediaManager::readRate(), 200u);
    EXPECT_EQ(statistics.mReadWindow.load(), 0u);
}

} // namespace
} // namespace engine
