#pragma once

// Helpers of the tests that drive a real host process: answers to requests and notification batches, each with a
// bounded wait.

#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine::test {

// Only tells a host that never answers from a loaded machine: creating a convolution plug-in in a new host process
// took over 10 s with every core busy.
constexpr std::chrono::seconds kAnswerTime{60};

/// Collects the answers of requests; waits for them with a bound.
class Answers : public PluginHostReplyHandler {
public:
    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override {
        add(reply ? reply->toString().toStdString() : "void", reply);
    }
    void onError(const base::core::String& text) override { add("error: " + text.toStdString(), nullptr); }
    /// Waits until `count` answers arrived; false when they did not in time.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mLock);
        return mSignal.wait_for(lock, kAnswerTime, [&] { return mTexts.size() >= count; });
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mLock);
        return mTexts;
    }
    base::core::SmartPtr<PluginHostReply> reply(std::size_t index) {
        std::lock_guard lock(mLock);
        return mReplies.at(index);
    }

private:
    void add(std::string text, base::core::SmartPtr<PluginHostReply> reply) {
        {
            std::lock_guard lock(mLock);
            mTexts.push_back(std::move(text));
            mReplies.push_back(std::move(reply));
        }
        mSignal.notify_all();
    }
    std::mutex mLock;
    std::condition_variable mSignal;
    std::vector<std::string> mTexts;
    std::vector<base::core::SmartPtr<PluginHostReply>> mReplies;
};

/// Notification batches with a bounded wait for a text.
class Listener : public BatchRecorder {
public:
    bool waitForText(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& seen : texts()) {
                if (seen == text) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

} // namespace engine::test
