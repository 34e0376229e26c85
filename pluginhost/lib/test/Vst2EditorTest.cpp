// Editors of Debian's VST2 plug-ins on a private Xvfb (Mesa's software GLX for the OpenGL interfaces): the editor
// opens into the host's window with the plug-in's view inside, takes idle calls and closes again.

#include "pluginhost/lib/test/Vst2TestSupport.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace engine {
namespace {

using base::core::String;

// The server, the app's connection and the host are made in that order and must go in reverse.
// TearDown drops the host and then the connection, and `xvfb`, declared first, is destroyed last.
class Vst2EditorTest : public ::testing::TestWithParam<const char*> {
protected:
    // A skip returns from here and leaves `app` null, yet TearDown still runs, hence its null
    // check.
    void SetUp() override {
        if (!std::filesystem::exists(GetParam())) {
            GTEST_SKIP() << GetParam() << " is not installed";
        }
        test::keepMesaLoaded();
        xvfb = std::make_unique<test::Xvfb>();
        if (!xvfb->started()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        app = XOpenDisplay(nullptr);
        ASSERT_NE(app, nullptr);
        appWindow = XCreateSimpleWindow(app, DefaultRootWindow(app), 100, 100, 800, 600, 0, 0, 0);
        XMapWindow(app, appWindow);
        // Xlib buffers requests. Waiting for the server here makes the window exist before another
        // connection names it as parent.
        XSync(app, False);
    }
    void TearDown() override {
        fixture.reset();
        if (app != nullptr) {
            XCloseDisplay(app);
        }
    }
    /// The host fixture's helpers, made after the display exists.
    struct Host : test::Vst2HostFixture {
        // TestBody is pure virtual in gtest, so this empty override lets the test construct the
        // fixture as a plain object.
        void TestBody() override {}
        using Vst2HostFixture::create;
        using Vst2HostFixture::host;
    };

    std::unique_ptr<test::Xvfb> xvfb;
    Display* app = nullptr;
    Window appWindow = 0;
    std::unique_ptr<Host> fixture;
};

TEST_P(Vst2EditorTest, OpensWithThePluginViewInsideAndCloses) {
    fixture = std::make_unique<Host>();
    Vst2PluginInstance& instance = fixture->create(GetParam());
    ASSERT_TRUE(instance.hasEditor());
    // The size is asked for before opening, to be compared with the real window's size below.
    int32 width = 0;
    int32 height = 0;
    ASSERT_TRUE(instance.getPluginSize(width, height));
    instance.openEditor(appWindow, String("Editor"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024);
    PluginWindow* window = instance.editorWindow();
    ASSERT_NE(window, nullptr);
    // Event sources and idle calls run only when this thread makes them, so ten rounds are driven
    // by hand.
    for (int i = 0; i < 10; ++i) {
        fixture->host.dispatchEventSources();
        fixture->host.runEditorIdle();
    }
    XSync(app, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(app, window->getHandle(), &root, &parent, &children, &count));
    EXPECT_GE(count, 1u) << "the plug-in's view";
    if (children != nullptr) {
        XFree(children);
    }
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(app, window->getHandle(), &attributes));
    EXPECT_EQ(attributes.width, width);
    EXPECT_EQ(attributes.height, height);
    // `window` must not be used after this call.
    instance.closeEditor();
    EXPECT_EQ(instance.editorWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Debian, Vst2EditorTest,
                         ::testing::Values("/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/vst/ZamComp-vst.so",
                                           "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest allows only letters, digits and underscores in these names:
                             // "3BandEQ-vst.so" has the stem "3BandEQ-vst" and becomes
                             // "3BandEQvst".
                             std::string name = std::filesystem::path(info.param).stem().string();
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

} // namespace
} // namespace engine
