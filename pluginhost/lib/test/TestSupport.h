#pragma once

// Shared helpers of the host core tests: a host with the test format, requests that run a callable, and a private
// Xvfb server.

#include "base/core/StringBuilder.h"
#include "pluginhost/lib/LocalPluginHostProxy.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace engine::test {

/// Path of a built test plug-in.
inline base::core::String pluginPath(const char* name) {
    return base::core::String(std::string(TEST_PLUGIN_DIR) + "/" + name + ".so");
}

/// A reply carrying the instance id of a created instance.
class CreatedReply : public PluginHostReply {
public:
    explicit CreatedReply(int32 id) : mId(id) {}
    int32 getType() const override { return 0; }
    int32 instanceId() const override { return mId; }
    int32 mId;
};

/// A request that runs a callable on the host and answers with its reply (or its exception's text).
class CallRequest : public PluginHostRequest {
public:
    using Body = std::function<base::core::SmartPtr<PluginHostReply>(PluginHost&, PluginHostProxyHandler&)>;
    CallRequest(Body body, bool synchronous, int32 instanceId = -1)
        : mBody(std::move(body)), mSynchronous(synchronous), mInstanceId(instanceId) {}
    bool hasReply() const override { return true; }
    bool isSynchronous() const override { return mSynchronous; }
    bool isForInstance(int32 id) const override { return id == mInstanceId; }
    base::core::String toString() const override { return base::core::String("CallRequest"); }
    void execute(PluginHost& host, PluginHostProxyHandler& handler) override {
        try {
            base::core::SmartPtr<PluginHostReply> reply = mBody(host, handler);
            if (reply) {
                handler.sendReply(*this, reply);
            } else {
                handler.sendVoidReply(*this);
            }
        } catch (const base::core::Exception& e) {
            handler.sendError(*this, e.getMessage());
        }
    }

private:
    Body mBody;
    bool mSynchronous;
    int32 mInstanceId;
};

/// The creation sequence of an instance in its host, as the create request runs it.
inline base::core::SmartPtr<PluginInstance> createAndStart(PluginHost& host, PluginHostProxyHandler& handler,
                                                           int32 id, const char* plugin) {
    base::core::SmartPtr<PluginInstance> instance =
        host.createPluginInstance(id, TestPluginApi::kFormatNumber, pluginPath(plugin), base::core::String());
    instance->suppressNotifications();
    instance->activate();
    instance->finishCreation(handler);
    instance->resumeNotifications();
    instance->startNotifying();
    return instance;
}

/// Collects notification batches (any thread).
class BatchRecorder : public PluginNotificationsHandler {
public:
    void onNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override {
        std::lock_guard lock(mLock);
        mBatches.push_back(batch);
    }
    /// Every notification's text form, in order.
    std::vector<std::string> texts() {
        std::lock_guard lock(mLock);
        std::vector<std::string> result;
        for (const auto& batch : mBatches) {
            for (const auto& notification : batch->mNotifications) {
                result.push_back(notification->toString().toStdString());
            }
        }
        return result;
    }
    std::size_t batchCount() {
        std::lock_guard lock(mLock);
        return mBatches.size();
    }

private:
    std::mutex mLock;
    std::vector<base::core::SmartPtr<PluginNotifications>> mBatches;
};

/// A handler that answers nothing and records batches; audio contexts are local ones.
class RecordingHandler : public PluginHostProxyHandler {
public:
    void sendReply(PluginHostRequest&, const base::core::SmartPtr<PluginHostReply>&) override {}
    void sendVoidReply(PluginHostRequest&) override {}
    void sendError(PluginHostRequest&, const base::core::String&) override {}
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override {
        mRecorder.onNotifications(batch);
    }
    void shutdown() override {}
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                 PluginIOState& state) override;
    BatchRecorder mRecorder;
};

/// Loads Mesa's GLX and drivers for good, which editors load: what they keep is then told apart from this program's
/// leaks.
void keepMesaLoaded();

/// A private X server; skips the test when Xvfb is not installed.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    bool started() const { return mPid > 0; }
    const std::string& display() const { return mDisplay; }

private:
    pid_t mPid = -1;
    std::string mDisplay;
    std::string mPreviousDisplay;
    bool mHadDisplay = false;
};

} // namespace engine::test
