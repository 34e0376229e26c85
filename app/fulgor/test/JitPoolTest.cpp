// The compiler pool: one compilation per IR text, requests join queued and running tasks, outcomes are kept, and
// completion reaches waiters and callbacks after the task was filed.

#include "app/fulgor/JitPool.h"
#include "app/fulgor/test/JitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <set>
#include <chrono>
#include <thread>

namespace fulgor::test {
namespace {

using base::core::SmartPtr;

JitEntry gainNamed(const std::string& name) {
    JitEntry entry = fixtureEntry("gain");
    entry.name = name;
    return entry;
}

TEST(FulgorJitPool, EachTextCompilesOnceAndLaterRequestsGetTheOutcome) {
    initializeNativeTarget();
    JitPool pool(2);
    FulgorCompileResult first = pool.compile(gainNamed("a"));
    FulgorCompileResult second = pool.compile(gainNamed("b")); // differs only in its name
    ASSERT_NE(first.task, nullptr);
    first.task->awaitCompletion();
    ASSERT_EQ(first.task->getState(), JitTask::Done) << first.task->getErrorText();
    // The second request joins the first task while it is queued or running, or gets its outcome once it is done.
    if (second.task != nullptr) {
        EXPECT_EQ(second.task, first.task) << "joins the queued or running task";
    } else {
        EXPECT_EQ(second.prototype, first.task->getPrototype()) << "the outcome of the finished task";
    }

    // The cached outcome, or (while its worker files it) the finished task with its outcome.
    FulgorCompileResult later = pool.compile(gainNamed("c"));
    if (later.task != nullptr) {
        EXPECT_EQ(later.task, first.task);
    }
    EXPECT_EQ(later.prototype, first.task->getPrototype());
    EXPECT_EQ(later.prototype->getDescriptor(), first.task->getPrototype()->getDescriptor());

    JitEntry broken = gainNamed("broken");
    broken.llvmIr = "not IR";
    FulgorCompileResult failed = pool.compile(broken);
    ASSERT_NE(failed.task, nullptr);
    failed.task->awaitCompletion();
    EXPECT_EQ(failed.task->getState(), JitTask::Failed);
    // Not compiled again: the cached failure, or (while its worker files it) the failed task itself.
    FulgorCompileResult again = pool.compile(broken);
    EXPECT_EQ(again.prototype, nullptr);
    if (again.task != nullptr) {
        EXPECT_EQ(again.task, failed.task) << "a failed text is not retried";
    }
}

TEST(FulgorJitPool, CompletionArrivesAsACallbackWithoutBlocking) {
    initializeNativeTarget();
    JitPool pool(1);
    FulgorCompileResult result = pool.compile(fixtureEntry("one_pole"));
    ASSERT_NE(result.task, nullptr);
    std::atomic<int> called{0};
    std::atomic<int32> seenState{-1};
    std::thread::id callerThread = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    result.task->whenComplete([&](JitTask& task) {
        seenState = task.getState();
        onCaller = std::this_thread::get_id() == callerThread;
        ++called;
    });
    result.task->awaitCompletion();
    // The callback runs after filing, which is after the state change: wait for the filed result.
    while (pool.compile(fixtureEntry("one_pole")).task != nullptr)
        std::this_thread::yield();
    for (int i = 0; i < 1000 && called == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(seenState, JitTask::Done);
    EXPECT_FALSE(onCaller);

    // Registered after filing: at once, on the caller's thread.
    bool atOnce = false;
    result.task->whenComplete([&](JitTask&) { atOnce = std::this_thread::get_id() == callerThread; });
    EXPECT_TRUE(atOnce);
}

TEST(FulgorJitPool, ConcurrentRequestsForOneTextShareOneTask) {
    initializeNativeTarget();
    JitPool pool(4);
    std::vector<std::thread> threads;
    std::vector<FulgorCompileResult> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = pool.compile(gainNamed("voice" + std::to_string(i))); });
    for (auto& thread : threads)
        thread.join();
    std::set<ComponentInterface::Descriptor*> descriptors;
    for (FulgorCompileResult& result : results) {
        if (result.task != nullptr) {
            result.task->awaitCompletion();
            ASSERT_EQ(result.task->getState(), JitTask::Done);
            descriptors.insert(result.task->getPrototype()->getDescriptor());
        } else {
            ASSERT_NE(result.prototype, nullptr);
            descriptors.insert(result.prototype->getDescriptor());
        }
    }
    EXPECT_EQ(descriptors.size(), 1u);
}

TEST(FulgorJitPool, WorkersAreNamedJitFromOne) {
    initializeNativeTarget();
    JitPool pool(2);
    // Each worker names itself once it runs, so the names are read until both have appeared (or a time limit).
    std::set<std::string> names;
    for (int attempt = 0; attempt < 500; ++attempt) {
        names.clear();
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* item = readdir(tasks)) {
                std::ifstream comm(std::string("/proc/self/task/") + item->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name))
                    names.insert(name);
            }
            closedir(tasks);
        }
        if (names.count("JIT-1") != 0 && names.count("JIT-2") != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(names.count("JIT-1"), 1u);
    EXPECT_EQ(names.count("JIT-2"), 1u);
    EXPECT_EQ(names.count("JIT-3"), 0u);
}

} // namespace
} // namespace fulgor::test
