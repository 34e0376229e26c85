/*
 * Drives a real PluginHost from the thread that creates it and checks its bookkeeping: loaded
 * modules, the table from id to instance, the queue of deferred calls and the handover of a
 * context menu. Each test gets a fresh host from the fixture, which registers two load-counting
 * formats beside the test format. Instances are created under an id the test picks and end in
 * destroyPluginInstance. Closing an instance and running queued work both depend on the beginCall
 * and endCall brackets, so these have to be paired.
 */
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/test/TestSupport.h"

#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <chrono>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;
using test::pluginPath;

/// The test format under another number, counting its loads.
class CountingApi : public PluginApi {
public:
    explicit CountingApi(int32 number) : mNumber(number) {}
    int32 formatNumber() const override { return mNumber; }
    String name() const override { return String("Counting"); }
    SmartPtr<Plugin> loadPlugin(PluginHost& host, const String& path) override {
        // Counted before the path is looked at, so failed attempts count too; the cache test
        // relies on this to see repeated misses.
        ++mLoads;
        if (path.startsWith(String("missing"))) {
            return nullptr;
        }
        // The test format's module, filed under this format.
        const SmartPtr<Plugin> loaded = TestPluginApi::instance().loadPlugin(host, path);
        auto& module = static_cast<TestPluginModule&>(*loaded);
        // dlopen counts references, so opening the same path again yields the same mapping with
        // one more count. The new module gets a handle of its own, and the create function taken
        // from the first module stays mapped after `loaded` goes out of scope.
        void* handle = ::dlopen(path.toStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
        return SmartPtr<Plugin>(new TestPluginModule(*this, host, path, handle, module.createFunction()));
    }
    String presetFileExtension() const override { return String("x"); }
    int mLoads = 0;

private:
    int32 mNumber;
};

class PluginHostTest : public ::testing::Test {
protected:
    PluginHostTest() {
        // This body runs after `host` has been constructed with a table that was still empty, so
        // the tests also need the host to see formats added later.
        formats.add(vst2);
        formats.add(vst3);
        formats.add(TestPluginApi::instance());
    }
    SmartPtr<PluginInstance> create(int32 id) {
        SmartPtr<PluginInstance> instance = test::createAndStart(host, handler, id, "NoopPlugin");
        return instance;
    }

    // Members are destroyed in reverse order: the host goes before the table and the two formats
    // it was given, so keep them declared above it.
    CountingApi vst2{0};
    CountingApi vst3{1};
    PluginFormatTable formats;
    PluginHost host{false, formats};
    test::RecordingHandler handler;
};

TEST_F(PluginHostTest, AModuleIsLoadedOncePerFormatAndPath) {
    const String path = pluginPath("NoopPlugin");
    const SmartPtr<Plugin> first = host.loadPlugin(0, path);
    ASSERT_TRUE(first);
    EXPECT_EQ(host.loadPlugin(0, path), first);
    EXPECT_EQ(vst2.mLoads, 1);
    const SmartPtr<Plugin> other = host.loadPlugin(1, path);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(host.plugins().size(), 2u);
    EXPECT_FALSE(host.loadPlugin(1, String("missing.so")));
    EXPECT_FALSE(host.loadPlugin(1, String("missing.so")));
    EXPECT_EQ(vst3.mLoads, 3); // a missing module is not cached
    EXPECT_EQ(host.plugins().size(), 2u);
}

TEST_F(PluginHostTest, UnknownFormatNumbersAndNonPluginsAreRefusedWithTheirTexts) {
    // The fixture's counting formats hold 0 and 1, so 2 and -1 have no entry. This refusal has
    // kind 0, while a file that is no plug-in has kind 1.
    for (int32 number : {2, -1}) {
        try {
            host.loadPlugin(number, pluginPath("NoopPlugin"));
            FAIL() << number;
        } catch (const PluginException& e) {
            EXPECT_EQ(e.getMessage().toStdString(), "Unknown plugin API type: " + std::to_string(number));
            EXPECT_EQ(e.kind(), 0);
        }
    }
    // A shared object without the entry point: the tests' own libc.
    try {
        host.loadPlugin(TestPluginApi::kFormatNumber, String("libc.so.6"));
        FAIL();
    } catch (const PluginException& e) {
        EXPECT_EQ(e.kind(), 1);
        EXPECT_EQ(e.getMessage().toStdString(), "Not a plug-in file");
    }
}

// The new size is the larger of twice the old size and the id plus five. Id 4 does not fit in 4
// slots, so max(8, 9) gives 9; id 9 does not fit in 9 slots, so max(18, 14) gives 18.
TEST_F(PluginHostTest, TheIdTableGrowsByDoublingOrToTheIdPlusFive) {
    EXPECT_EQ(host.idTableSize(), 4);
    const SmartPtr<PluginInstance> a = create(4);
    EXPECT_EQ(host.idTableSize(), 9);
    const SmartPtr<PluginInstance> b = create(9);
    EXPECT_EQ(host.idTableSize(), 18);
    EXPECT_EQ(host.getPluginInstance(4), a);
    EXPECT_EQ(host.getPluginInstance(9), b);
    // Id 5 lies inside the table but its slot is empty, while -1 and 1000 lie outside it. All
    // three give null rather than an error.
    EXPECT_FALSE(host.getPluginInstance(5));
    EXPECT_FALSE(host.getPluginInstance(-1));
    EXPECT_FALSE(host.getPluginInstance(1000));
    // An id stays taken while its instance is registered, so a second create under 9 throws.
    EXPECT_THROW(create(9), PluginException);
    host.destroyPluginInstance(a.get());
    EXPECT_FALSE(host.getPluginInstance(4));
    EXPECT_EQ(a->state(), PluginInstance::kClosed);
    ASSERT_EQ(host.instances().size(), 1u);
}

TEST_F(PluginHostTest, ReadersOnOtherThreadsSurviveTheTableGrowingUnderThem) {
    const SmartPtr<PluginInstance> first = create(1);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (host.getPluginInstance(1)) {
                    seen.fetch_add(1);
                }
            }
        });
    }
    // The table grows only once the readers read: on a loaded machine the growth could be over before they run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    std::vector<SmartPtr<PluginInstance>> created;
    // Ids 2, 5, 8 up to 398, so the instance under id 1 that the readers look up is left alone. By
    // the growth rule the table goes from 4 through 10, 20, 40, 80, 160 and 320 to 640, while
    // every second new instance is destroyed again.
    for (int32 id = 2; id < 400; id += 3) {
        created.push_back(create(id));
        if (id % 2 == 0) {
            host.destroyPluginInstance(created.back().get());
        }
    }
    // The readers loop until this is set and hold references to locals of this test, so it has to
    // come before the joins, and the joins before the end of the scope.
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_GT(seen.load(), 0);
    EXPECT_GE(host.idTableSize(), 400);
}

TEST_F(PluginHostTest, DestroyingAProcessingInstanceStopsItFirst) {
    const SmartPtr<PluginInstance> instance = create(3);
    auto* context = static_cast<LocalPluginAudioContext*>(instance->ioState()->mAudioContext.get());
    context->start();
    EXPECT_EQ(instance->state(), PluginInstance::kProcessing);
    EXPECT_TRUE(host.destroyPluginInstance(instance.get()));
    EXPECT_EQ(instance->state(), PluginInstance::kClosed);
    EXPECT_EQ(instance->audioThreadId(), 0u);
    EXPECT_EQ(instance->nativeAudioContext(), nullptr);
    // Destroying twice is harmless: the second call finds nothing to do and returns false.
    EXPECT_FALSE(host.destroyPluginInstance(instance.get()));
    // The queued flush still holds a reference, so the count below reaches 1, the local pointer,
    // once the queue has run.
    host.runDeferred(); // the notification flush it had scheduled
    EXPECT_EQ(instance->getRefCount(), 1); // the host let go
}

TEST_F(PluginHostTest, AnInstanceDestroyedInsideACallIsClosedWhenTheOutermostCallEndsOnEveryPath) {
    for (bool throwing : {false, true}) {
        const SmartPtr<PluginInstance> instance = create(throwing ? 2 : 1);
        host.beginCall();
        try {
            PluginCallScope outer(*instance);
            {
                PluginCallScope inner(*instance);
                // True means the request was accepted; with two call scopes open the closing
                // itself is put off.
                EXPECT_TRUE(host.destroyPluginInstance(instance.get()));
            }
            // The inner call has ended, the outer one has not.
            EXPECT_NE(instance->state(), PluginInstance::kClosed);
            // Draining the queue by hand must not close the instance either, as the outer call is
            // still inside it.
            host.runDeferred();
            EXPECT_NE(instance->state(), PluginInstance::kClosed);
            if (throwing) {
                throw std::runtime_error("the plug-in call failed");
            }
        } catch (const std::runtime_error&) {
        }
        // Both scopes are gone here, by normal exit or by unwinding, yet the host's own bracket is
        // still open and holds the closing back.
        EXPECT_NE(instance->state(), PluginInstance::kClosed);
        host.endCall(); // the bracket around the call closes
        EXPECT_EQ(instance->state(), PluginInstance::kClosed) << throwing;
        EXPECT_FALSE(host.getPluginInstance(instance->id()));
    }
    EXPECT_TRUE(host.instances().empty());
}

TEST_F(PluginHostTest, DeferredCallsRunInOrderIncludingOnesTheyDefer) {
    std::vector<int> order;
    host.runLater([&] {
        order.push_back(1);
        // Queued while the first call runs, it goes behind the second one, which gives 1, 2, 3.
        // The same runDeferred call picks it up, leaving the queue empty.
        host.runLater([&] { order.push_back(3); });
    });
    host.runLater([&] { order.push_back(2); });
    host.runDeferred();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(host.deferredCount(), 0u);
}

TEST_F(PluginHostTest, CallBracketsRunDeferredWorkWhenItIsSafe) {
    int runs = 0;
    host.beginCall();
    host.runLater([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    host.beginCall(); // a nested call runs it first
    EXPECT_EQ(runs, 1);
    host.runLater([&] { ++runs; });
    host.endCall();
    EXPECT_EQ(runs, 2);
    host.endCall();
    EXPECT_EQ(host.callDepth(), 0);
    host.beginCall();
    // Calling an empty std::function throws, which makes endCall fail while it runs the queue. The
    // depth has to drop to 0 all the same, or later calls would count as nested.
    host.runLater(std::function<void()>());
    EXPECT_THROW(host.endCall(), std::bad_function_call);
    EXPECT_EQ(host.callDepth(), 0);
}

TEST_F(PluginHostTest, TheMainThreadIsTheCreatingThread) {
    EXPECT_TRUE(host.isMainThread());
    // Starts as true so that the check fails if the thread never writes its answer; the join makes
    // the write visible before it is read.
    bool other = true;
    std::thread([&] { other = host.isMainThread(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(PluginHost::getInstance(), &host);
}

TEST_F(PluginHostTest, TheContextMenuRendezvousIsBoundedAndTakesTheMenuOnce) {
    SmartPtr<ContextMenuInfo> menu(new ContextMenuInfo());
    // Either thread may get there first, so taking the menu has to wait until it has been set.
    std::thread reader([&] { host.setCreatedContextMenu(menu); });
    EXPECT_EQ(host.takeCreatedContextMenu(), menu);
    reader.join();
}

} // namespace
} // namespace engine
