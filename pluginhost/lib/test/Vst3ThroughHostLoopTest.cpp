// VST 3 kit plug-ins end to end: created through the manager's in-process proxy on the host's own main-thread
// loop, processed from the test thread as the audio thread, asked for a context menu from a plug-in thread, and
// their editor opened in a private Xvfb.

#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/test/HostLoopFixture.h"
#include "pluginhost/lib/test/TestSupport.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"
#include "testing/vst3-kit/Vst3KitPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <future>
#include <thread>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

std::string bundle(const char* name) { return std::string(TEST_VST3_DIR) + "/" + name + ".vst3"; }

class Vst3HostLoopTest : public test::HostLoopFixture {
protected:
    Vst3HostLoopTest() : HostLoopFixture(Vst3PluginApi::instance(), 128) {}

    Vst3PluginInstance* create(int32 id, const char* name) {
        const String path(bundle(name));
        SmartPtr<PluginInstance> instance =
            createThrough(id, [id, path](PluginHost& h, PluginHostProxyHandler& handler) {
                SmartPtr<PluginInstance> made = h.createPluginInstance(id, 1, path, String());
                made->suppressNotifications();
                made->activate();
                made->finishCreation(handler);
                made->resumeNotifications();
                made->startNotifying();
            });
        auto probe = reinterpret_cast<vst3kit::KitProbe* (*)()>(
            dlsym(host->plugins().back()->moduleHandle(), "kitProbe"));
        mProbe = probe ? probe() : nullptr;
        return static_cast<Vst3PluginInstance*>(instance.get());
    }
    bool waitForNotification(const std::string& text) { return HostLoopFixture::waitForNotification(text, 300); }

    vst3kit::KitProbe* mProbe = nullptr;
};

/// The same with a private X server that outlives the host and its editor windows.
class Vst3EditorLoopTest : public Vst3HostLoopTest {
protected:
    void SetUp() override {
        xvfb = std::make_unique<test::Xvfb>();
        if (!xvfb->started()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        Vst3HostLoopTest::SetUp();
    }
    std::unique_ptr<test::Xvfb> xvfb;
};

TEST_F(Vst3HostLoopTest, AnEffectProcessesAndItsControllerFollowsOnTheMainThread) {
    Vst3PluginInstance* gain = create(1, "KitGain");
    ASSERT_NE(gain, nullptr);
    auto& context = static_cast<LocalPluginAudioContext&>(*gain->ioState()->mAudioContext);
    PluginNativeAudioContext& audio = *context.nativeContext();
    for (int32 f = 0; f < 128; ++f) {
        audio.mInputs[0][f] = 1.0f;
        audio.mInputs[1][f] = 1.0f;
    }
    audio.mParameterChanges[0] = PluginParameterChange{0.5f, 0, 64};
    *audio.mParameterChangeCount = 1;
    context.start();
    context.process(128, true, true);
    context.stop();
    EXPECT_FLOAT_EQ(audio.mOutputs[0][63], 1.0f);
    EXPECT_FLOAT_EQ(audio.mOutputs[0][64], 0.5f);
    // The 40 ms tick drains the block's values into the controller.
    double value = 0.0;
    for (int i = 0; i < 100 && value != 0.5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        onMain([&] { value = gain->controller()->getParamNormalized(100); });
    }
    EXPECT_EQ(value, 0.5);
}

TEST_F(Vst3HostLoopTest, APluginThreadGetsItsContextMenuFromTheMainThread) {
    Vst3PluginInstance* gain = create(1, "KitGain");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(mProbe->hostContext, nullptr);
    void* handler = nullptr;
    ASSERT_EQ(mProbe->hostContext->queryInterface(reinterpret_cast<const char*>(vst3::IComponentHandler3_iid.bytes),
                                                  &handler),
              vst3::kResultOk);
    auto* handler3 = static_cast<vst3::IComponentHandler3*>(handler);
    // The engine's answer waits already, as the request reader would have stored it.
    SmartPtr<ContextMenuInfo> info(new ContextMenuInfo());
    info->mItems.push_back(SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(String("Learn"), true, 3)));
    host->setCreatedContextMenu(info);
    const vst3::ParamID id = 100;
    vst3::IContextMenu* menu = handler3->createContextMenu(mProbe->view, &id);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getItemCount(), 1);
    EXPECT_TRUE(waitForNotification("CreateParameterContextMenu"));
    menu->release(); // from this plug-in thread: the end reaches the engine through the main thread
    EXPECT_TRUE(waitForNotification("InvokeParameterMenuItemAction"));
    // No answer at all: the engine's items are missing, but the plug-in still gets a menu.
    host->setCreatedContextMenu(nullptr);
    vst3::IContextMenu* bare = handler3->createContextMenu(mProbe->view, &id);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getItemCount(), 0);
    bare->release();
    handler3->release();
}

TEST_F(Vst3EditorLoopTest, TheEditorOpensInAWindowFollowsThePluginsResizeAndCloses) {
    Display* app = XOpenDisplay(nullptr);
    ASSERT_NE(app, nullptr);
    const Window appWindow = XCreateSimpleWindow(app, DefaultRootWindow(app), 100, 100, 800, 600, 0, 0, 0);
    XMapWindow(app, appWindow);
    XSync(app, False);
    Vst3PluginInstance* gain = create(1, "KitGain");
    ASSERT_NE(gain, nullptr);
    WindowHandle handle = 0;
    onMain([&] {
        gain->openEditor(appWindow, String("Kit Gain"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024);
        handle = gain->editorWindow() ? gain->editorWindow()->getHandle() : 0;
    });
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(mProbe->viewAttached, 1);
    EXPECT_EQ(reinterpret_cast<WindowHandle>(mProbe->viewParent), handle);
    XWindowAttributes attributes{};
    XSync(app, False);
    ASSERT_TRUE(XGetWindowAttributes(app, handle, &attributes));
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 300);
    // The plug-in resizes its view from its own thread; the window follows on the main thread.
    vst3::ViewRect wanted{0, 0, 520, 240};
    EXPECT_EQ(mProbe->frame->resizeView(mProbe->view, &wanted), vst3::kResultOk);
    for (int i = 0; i < 100 && attributes.width != 520; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        onMain([] {});
        XSync(app, False);
        XGetWindowAttributes(app, handle, &attributes);
    }
    EXPECT_EQ(attributes.width, 520);
    EXPECT_EQ(attributes.height, 240);
    vst3::ViewRect tiny{0, 0, 4, 4};
    EXPECT_EQ(mProbe->frame->resizeView(mProbe->view, &tiny), vst3::kInvalidArgument);
    onMain([&] { gain->closeEditor(); });
    EXPECT_EQ(mProbe->viewAttached, 0);
    XCloseDisplay(app);
}

} // namespace
} // namespace engine
