#pragma once

// A plug-in host whose main-thread loop runs on a thread of its own for a test's lifetime, reached through the
// manager's in-process proxy as a device reaches it: asynchronous create requests, work run on the main thread, and
// the notifications the instances send.

#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace engine::test {

/// A proxy user that counts the host's deaths.
class CountingProxyUser : public PluginHostProxyUser {
public:
    void onPluginHostDied(PluginHostProxy&) override { ++mDeaths; }
    int mDeaths = 0;
};

/// Waits for an asynchronous create answer: the instance id, or -1 with the error text.
class CreateWaiter : public PluginHostReplyHandler {
public:
    void onReply(const base::core::SmartPtr<PluginHostReply>& reply) override {
        mPromise.set_value(reply ? reply->instanceId() : -1);
    }
    void onError(const base::core::String& text) override { mError = text.toStdString(), mPromise.set_value(-1); }
    std::promise<int32> mPromise;
    std::string mError;
};

class HostLoopFixture : public ::testing::Test {
protected:
    HostLoopFixture(PluginApi& format, int32 blockSize) : mFormat(format), mBlockSize(blockSize) {}

    void SetUp() override {
        formats.add(mFormat);
        std::promise<PluginHost*> ready;
        mainThread = std::thread([&] {
            PluginHost loopHost(false, formats);
            loopHost.setSampleRateAndBlockSize(48000, mBlockSize);
            ready.set_value(&loopHost);
            PluginHost::runMessageLoop();
            // Instances go with the host, on its thread.
            while (!loopHost.instances().empty()) {
                loopHost.destroyPluginInstance(loopHost.instances().front().get());
            }
            loopHost.runDeferred();
        });
        host = ready.get_future().get();
        provider = manager.getProxyProvider(1, false, base::core::String("group"), true);
        proxy = provider->getProxy(device);
    }
    void TearDown() override {
        if (mainThread.joinable()) {
            manager.shutdownAllProxies();
            mainThread.join();
        }
    }

    /// Creates instance `id` through an asynchronous request whose main-thread part is `make`, as a device does.
    base::core::SmartPtr<PluginInstance> createThrough(int32 id,
                                                       std::function<void(PluginHost&, PluginHostProxyHandler&)> make) {
        base::core::SmartPtr<CreateWaiter> waiter(new CreateWaiter());
        base::core::SmartPtr<CallRequest> request(new CallRequest(
            [id, make](PluginHost& h, PluginHostProxyHandler& handler) {
                make(h, handler);
                return base::core::SmartPtr<PluginHostReply>(new CreatedReply(id));
            },
            false, id));
        request->mNotificationsHandler = recorder;
        proxy->sendRequest(request, waiter);
        EXPECT_EQ(waiter->mPromise.get_future().get(), id) << waiter->mError;
        return host->getPluginInstance(id);
    }
    /// Runs `body` on the host's main thread and waits for it.
    void onMain(std::function<void()> body) {
        base::core::SmartPtr<CallRequest> request(new CallRequest(
            [body](PluginHost&, PluginHostProxyHandler&) {
                body();
                return base::core::SmartPtr<PluginHostReply>();
            },
            true));
        proxy->sendRequest(request, nullptr);
    }
    /// Waits (bounded, 10 ms steps) until a recorded notification text contains `text`.
    bool waitForNotification(const std::string& text, int steps) {
        for (int i = 0; i < steps; ++i) {
            for (const std::string& seen : recorder->texts()) {
                if (seen.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    PluginFormatTable formats;
    PluginHost* host = nullptr;
    std::thread mainThread;
    PluginManager manager;
    CountingProxyUser device;
    base::core::SmartPtr<PluginHostProxyProvider> provider;
    base::core::SmartPtr<PluginHostProxy> proxy;
    base::core::SmartPtr<BatchRecorder> recorder{new BatchRecorder()};

private:
    PluginApi& mFormat;
    int32 mBlockSize;
};

} // namespace engine::test
