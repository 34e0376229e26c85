#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginInstance.h"

#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

/// A family that "loads" every path except those starting with "missing".
class FakeApi : public PluginApi {
public:
    explicit FakeApi(const char* name) : mName(name) {}
    const char* name() const noexcept override { return mName; }
    SmartPtr<Plugin> loadPlugin(const String& path, PluginHost&) override {
        ++mLoads;
        if (path.startsWith(String("missing"))) {
            return nullptr;
        }
        return SmartPtr<Plugin>(new Plugin(*this, path));
    }
    int mLoads = 0;

private:
    const char* mName;
};

/// An editor owning the windows in [first, first + count).
class FakeEditor : public PluginEditorWindow {
public:
    FakeEditor(WindowHandle first, WindowHandle count) : mFirst(first), mCount(count) {}
    bool ownsWindow(WindowHandle window) const override { return window >= mFirst && window < mFirst + mCount; }

private:
    WindowHandle mFirst;
    WindowHandle mCount;
};

/// An instance recording the host's calls into `log`.
class FakeInstance : public PluginInstance {
public:
    FakeInstance(int32 id, std::vector<std::string>& log) : PluginInstance(id), mLog(log) {}
    ~FakeInstance() override { mLog.push_back("delete " + std::to_string(id())); }
    void stopProcessing() override {
        mLog.push_back("stop " + std::to_string(id()) + (stoppingThreadId() != 0 ? " by thread" : ""));
    }
    void close() override { mLog.push_back("close " + std::to_string(id())); }
    bool hasPendingDeferredMessages() const override { return mPending; }
    void flushDeferredMessages() override {
        mLog.push_back("flush " + std::to_string(id()));
        mPending = false;
        if (mOnFlush) {
            mOnFlush();
        }
    }
    const PluginEditorWindow* editorWindow() const override { return mEditor; }

    bool mPending = false;
    const PluginEditorWindow* mEditor = nullptr;
    std::function<void()> mOnFlush;

private:
    std::vector<std::string>& mLog;
};

class PluginHostTest : public ::testing::Test {
protected:
    FakeInstance* add(int32 id) {
        auto* instance = new FakeInstance(id, log);
        host.addInstance(SmartPtr<PluginInstance>(instance));
        return instance;
    }

    FakeApi vst2{"VST 2.4"};
    FakeApi vst3{"VST 3"};
    std::vector<std::string> log;
    PluginHost host{vst2, vst3};
};

TEST_F(PluginHostTest, AModuleIsLoadedOncePerInterfaceAndPath) {
    const SmartPtr<Plugin> first = host.getOrLoadPlugin(PluginHost::kVst2ApiType, String("/plugins/a.so"));
    ASSERT_TRUE(first);
    EXPECT_EQ(host.getOrLoadPlugin(PluginHost::kVst2ApiType, String("/plugins/a.so")), first);
    EXPECT_EQ(vst2.mLoads, 1);
    const SmartPtr<Plugin> other = host.getOrLoadPlugin(PluginHost::kVst3ApiType, String("/plugins/a.so"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(&other->api(), &vst3);
    // A path that is a prefix or an extension of a loaded one is another module.
    EXPECT_NE(host.getOrLoadPlugin(PluginHost::kVst2ApiType, String("/plugins/a.s")), first);
    EXPECT_NE(host.getOrLoadPlugin(PluginHost::kVst2ApiType, String("/plugins/a.so2")), first);
    EXPECT_EQ(host.plugins().size(), 4u);
    EXPECT_EQ(host.plugins()[0], first);
    EXPECT_EQ(host.plugins()[1], other);
    EXPECT_EQ(first->getRefCount(), 2); // the host and this handle
}

TEST_F(PluginHostTest, AModuleThatDoesNotLoadIsNullAndNotKept) {
    EXPECT_FALSE(host.getOrLoadPlugin(PluginHost::kVst3ApiType, String("missing.vst3")));
    EXPECT_FALSE(host.getOrLoadPlugin(PluginHost::kVst3ApiType, String("missing.vst3")));
    EXPECT_EQ(vst3.mLoads, 2);
    EXPECT_TRUE(host.plugins().empty());
}

TEST_F(PluginHostTest, AnUnknownInterfaceTypeThrows) {
    for (int32 type : {2, -1}) {
        try {
            host.getOrLoadPlugin(type, String("/plugins/a.so"));
            FAIL() << "no exception for " << type;
        } catch (const PluginException& e) {
            EXPECT_TRUE(e.getMessage().equals(("Unknown plugin API type: " + std::to_string(type)).c_str()));
        }
    }
}

TEST_F(PluginHostTest, InstancesAreFoundByIdAndTheTableGrows) {
    FakeInstance* a = add(0);
    FakeInstance* b = add(12);
    FakeInstance* c = add(3);
    EXPECT_EQ(host.getInstance(0), a);
    EXPECT_EQ(host.getInstance(12), b);
    EXPECT_EQ(host.getInstance(3), c);
    EXPECT_EQ(host.getInstance(4), nullptr);
    EXPECT_EQ(host.getInstance(-1), nullptr);
    EXPECT_EQ(host.getInstance(1000000), nullptr);
    ASSERT_EQ(host.instances().size(), 3u);
    EXPECT_EQ(host.instances()[1].get(), b);
    EXPECT_THROW(add(12), std::invalid_argument);
    EXPECT_THROW(add(-2), std::invalid_argument);
}

TEST_F(PluginHostTest, DestroyingAStoppedInstanceOnlyClosesIt) {
    FakeInstance* a = add(1);
    add(2);
    FakeInstance* c = add(3);
    EXPECT_TRUE(host.destroyInstance(a));
    EXPECT_EQ(log, (std::vector<std::string>{"close 1", "delete 1"}));
    EXPECT_EQ(host.getInstance(1), nullptr);
    ASSERT_EQ(host.instances().size(), 2u);
    EXPECT_EQ(host.instances()[0]->id(), 2);
    EXPECT_EQ(host.instances()[1].get(), c);
    SmartPtr<FakeInstance> stranger(new FakeInstance(99, log));
    EXPECT_FALSE(host.destroyInstance(stranger.get()));
    EXPECT_FALSE(host.destroyInstance(nullptr));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(PluginHostTest, DestroyingAProcessingInstanceStopsItFirst) {
    SmartPtr<FakeInstance> keep(add(5));
    keep->setState(PluginInstance::kProcessing);
    keep->setProcessingMark(true);
    EXPECT_TRUE(host.destroyInstance(keep.get()));
    EXPECT_EQ(log, (std::vector<std::string>{"stop 5 by thread", "close 5"}));
    EXPECT_EQ(keep->state(), PluginInstance::kClosed);
    EXPECT_TRUE(keep->isBeingDestroyed());
    EXPECT_FALSE(keep->isProcessingMarked());
    EXPECT_EQ(keep->stoppingThreadId(), 0u);
    EXPECT_EQ(keep->getRefCount(), 1); // the host let go
    EXPECT_FALSE(host.destroyInstance(keep.get()));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(PluginHostTest, AnInstanceInsideACallIsDestroyedOnlyAfterTheCall) {
    FakeInstance* a = add(7);
    a->setState(PluginInstance::kProcessing);
    a->setInsideCall(true);
    EXPECT_TRUE(host.destroyInstance(a));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(a->isBeingDestroyed());
    EXPECT_EQ(host.getInstance(7), a);
    host.runIdle(); // still inside the call
    EXPECT_TRUE(log.empty());
    a->setInsideCall(false);
    host.runIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"stop 7 by thread", "close 7", "delete 7"}));
    EXPECT_EQ(host.getInstance(7), nullptr);
    EXPECT_TRUE(host.instances().empty());
}

TEST_F(PluginHostTest, InstancesAreFoundByTheirEditorWindows) {
    FakeEditor first(100, 10);
    FakeEditor overlapping(105, 10);
    FakeInstance* a = add(1);
    FakeInstance* b = add(2);
    add(3); // no editor
    a->mEditor = &first;
    b->mEditor = &overlapping;
    EXPECT_EQ(host.findInstanceByWindow(100), a);
    EXPECT_EQ(host.findInstanceByWindow(107), a);
    EXPECT_EQ(host.findInstanceByWindow(112), b);
    EXPECT_EQ(host.findInstanceByWindow(99), nullptr);
    EXPECT_EQ(host.findInstanceByWindow(200), nullptr);
}

TEST_F(PluginHostTest, TheMainThreadIsTheCreatingThread) {
    EXPECT_TRUE(host.isMainThread());
    bool other = true;
    std::thread([&] { other = host.isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST_F(PluginHostTest, DeferredCallsRunInOrderIncludingOnesTheyDefer) {
    std::vector<int> order;
    host.defer([&] {
        order.push_back(1);
        host.defer([&] { order.push_back(3); });
    });
    host.defer([&] { order.push_back(2); });
    host.runDeferred();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(host.deferredCount(), 0u);
    host.runDeferred();
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(PluginHostTest, ANestedRunDoesNotRunCallsTwice) {
    std::vector<int> order;
    host.defer([&] {
        order.push_back(1);
        host.beginCall(); // depth 1: a nested bracket runs the deferred calls
        host.beginCall();
        host.endCall();
        host.endCall();
    });
    host.defer([&] { order.push_back(2); });
    host.beginCall();
    host.endCall();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(host.callDepth(), 0);
}

TEST_F(PluginHostTest, AnEmptyEntryThrowsAndTheCallsBeforeItDoNotRunAgain) {
    int first = 0;
    int last = 0;
    host.defer([&] { ++first; });
    host.defer(std::function<void()>());
    host.defer([&] { ++last; });
    EXPECT_THROW(host.runDeferred(), std::bad_function_call);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(host.deferredCount(), 1u);
    host.runDeferred();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
}

TEST_F(PluginHostTest, CallBracketsRunDeferredWorkWhenItIsSafe) {
    int runs = 0;
    host.beginCall();
    host.defer([&] { ++runs; });
    EXPECT_EQ(runs, 0); // inside the outermost call
    host.beginCall();   // a nested call runs it first
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host.callDepth(), 2);
    host.defer([&] { ++runs; });
    host.endCall();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(host.callDepth(), 1);
    host.defer([&] { ++runs; });
    host.endCall();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(host.callDepth(), 0);
    // A throwing deferred call still closes the bracket.
    host.beginCall();
    host.defer(std::function<void()>());
    EXPECT_THROW(host.endCall(), std::bad_function_call);
    EXPECT_EQ(host.callDepth(), 0);
}

TEST_F(PluginHostTest, TheIdleTickFlushesInstancesInsideABracket) {
    FakeInstance* a = add(1);
    FakeInstance* b = add(2);
    FakeInstance* c = add(3);
    a->mPending = true;
    b->mPending = true;
    c->mPending = true;
    int depthSeen = -1;
    // A flush that defers work and destroys another instance, which is then not flushed.
    a->mOnFlush = [&] {
        depthSeen = host.callDepth();
        host.defer([&] { log.push_back("deferred"); });
        host.destroyInstance(b);
    };
    host.runIdle();
    EXPECT_EQ(depthSeen, 1);
    EXPECT_EQ(host.callDepth(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"flush 1", "close 2", "flush 3", "deferred", "delete 2"}));
    EXPECT_EQ(host.instances().size(), 2u);
}

TEST_F(PluginHostTest, TheIdleTickInsideACallRunsDeferredWorkFirst) {
    FakeInstance* a = add(1);
    a->mPending = true;
    host.beginCall();
    host.defer([&] { log.push_back("deferred"); });
    host.runIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"deferred", "flush 1"}));
    EXPECT_EQ(host.callDepth(), 1);
    host.endCall();
}

} // namespace
} // namespace engine
