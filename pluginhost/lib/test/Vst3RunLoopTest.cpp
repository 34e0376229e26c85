// The Linux run loop a VST 3 instance offers: timers and descriptors served on the host's main thread, handlers
// held while registered and never called once unregistered, registration from other threads refused; and an
// editor whose view does not attach is a failed opening.

#include "pluginhost/lib/vst3/Vst3RunLoop.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/test/TestSupport.h"
#include "pluginhost/lib/vst3/Vst3Object.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"
#include "testing/vst3-kit/Vst3KitPlugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

struct CountingTimer : Vst3Object<vst3::ITimerHandler, vst3::ITimerHandler_iid> {
    void onTimer() override {
        ++calls;
        if (whenCalled) {
            whenCalled();
        }
    }
    int calls = 0;
    std::function<void()> whenCalled;
    /// Kept alive by the test; the count shows the run loop's references.
    void onLastReference() override {}
};

struct CountingReader : Vst3Object<vst3::IEventHandler, vst3::IEventHandler_iid> {
    void onFDIsSet(vst3::FileDescriptor fd) override {
        char byte = 0;
        if (::read(fd, &byte, 1) == 1) {
            ++calls;
        }
    }
    int calls = 0;
    void onLastReference() override {}
};

/// Serves the loop until `done` or the bound, which only tells a callback that never comes from a slow machine.
template <typename Done> void serve(PluginHost& host, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        host.dispatchEventSources();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

vst3::int32 references(vst3::FUnknown& object) {
    object.addRef();
    return static_cast<vst3::int32>(object.release());
}

TEST(Vst3RunLoopTest, TimersAndDescriptorsAreServedOnTheMainThreadUntilUnregistered) {
    PluginHost host(false);
    Vst3RunLoop loop(host);
    CountingTimer timer;
    CountingTimer other;
    ASSERT_EQ(loop.registerTimer(&timer, 1), vst3::kResultOk);
    ASSERT_EQ(loop.registerTimer(&other, 1), vst3::kResultOk);
    EXPECT_EQ(references(timer), 2) << "held while registered";
    // A handler that unregisters another one (and itself) from its callback: neither is called again.
    timer.whenCalled = [&] {
        loop.unregisterTimer(&other);
        loop.unregisterTimer(&timer);
    };
    serve(host, [&] { return timer.calls > 0; });
    ASSERT_EQ(timer.calls, 1);
    const int otherCalls = other.calls;
    EXPECT_EQ(references(timer), 1);
    EXPECT_EQ(references(other), 1);
    EXPECT_EQ(loop.registrationCount(), 0u);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    CountingReader reader;
    ASSERT_EQ(loop.registerEventHandler(&reader, pipe[0]), vst3::kResultOk);
    host.dispatchEventSources();
    EXPECT_EQ(reader.calls, 0) << "nothing to read yet";
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    serve(host, [&] { return reader.calls > 0; });
    EXPECT_EQ(reader.calls, 1);
    EXPECT_EQ(loop.unregisterEventHandler(&reader), vst3::kResultOk);
    EXPECT_EQ(loop.unregisterEventHandler(&reader), vst3::kInvalidArgument);
    ASSERT_EQ(::write(pipe[1], "y", 1), 1);
    for (int i = 0; i < 20; ++i) {
        host.dispatchEventSources();
    }
    EXPECT_EQ(reader.calls, 1);
    EXPECT_EQ(other.calls, otherCalls);

    // Other threads may not register; what is left at the end is released.
    vst3::tresult fromOtherThread = vst3::kResultOk;
    std::thread([&] { fromOtherThread = loop.registerTimer(&other, 10); }).join();
    EXPECT_EQ(fromOtherThread, vst3::kResultFalse);
    ASSERT_EQ(loop.registerTimer(&other, 1000), vst3::kResultOk);
    loop.clear();
    EXPECT_EQ(references(other), 1);
    EXPECT_EQ(loop.registerTimer(nullptr, 10), vst3::kInvalidArgument);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(Vst3EditorAttachTest, AViewThatDoesNotAttachIsAFailedOpening) {
    test::Xvfb xvfb;
    if (!xvfb.started()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    PluginHost host(false);
    host.setSampleRateAndBlockSize(48000, 64);
    test::RecordingHandler handler;
    const String bundle(std::string(TEST_VST3_DIR) + "/KitGain.vst3");
    SmartPtr<PluginInstance> created = host.createPluginInstance(1, 1, bundle, String());
    created->suppressNotifications();
    created->activate();
    created->finishCreation(handler);
    created->resumeNotifications();
    created->startNotifying();
    auto& instance = static_cast<Vst3PluginInstance&>(*created);
    auto probe = reinterpret_cast<vst3kit::KitProbe* (*)()>(dlsym(host.plugins().front()->moduleHandle(), "kitProbe"));
    ASSERT_NE(probe, nullptr);

    probe()->refuseAttach = true;
    EXPECT_THROW(instance.openEditor(0, String("Editor"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024),
                 PluginException);
    EXPECT_EQ(instance.editorWindow(), nullptr);
    EXPECT_EQ(probe()->viewAttached, 0);

    probe()->refuseAttach = false;
    instance.openEditor(0, String("Editor"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024);
    EXPECT_NE(instance.editorWindow(), nullptr);
    EXPECT_EQ(probe()->viewAttached, 1);
    instance.closeEditor();
    EXPECT_EQ(probe()->viewAttached, 0);
}

} // namespace
} // namespace engine
