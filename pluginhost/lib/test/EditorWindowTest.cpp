// Editor windows on a private Xvfb: the host's top-level window, transient for the application's window, with the
// plug-in's view embedded; moves, sizes and closing become notifications.

#include "pluginhost/lib/X11PluginWindow.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.started()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        app = XOpenDisplay(nullptr);
        ASSERT_NE(app, nullptr);
        appWindow = XCreateSimpleWindow(app, DefaultRootWindow(app), 100, 100, 800, 600, 0, 0, 0);
        XMapWindow(app, appWindow);
        XSync(app, False);
        formats.add(TestPluginApi::instance());
        instance = test::createAndStart(host, handler, 1, "EditorPlugin");
    }
    void TearDown() override {
        if (instance) {
            host.destroyPluginInstance(instance.get());
            host.runDeferred();
            instance = nullptr;
        }
        if (app != nullptr) {
            XCloseDisplay(app);
        }
    }
    /// Flushes pending notifications (the bracket boundary) and returns every text so far.
    std::vector<std::string> notifications() {
        host.beginCall();
        host.endCall();
        return handler.mRecorder.texts();
    }
    /// Serves the host's X events until `text` was notified (bounded).
    bool serveUntil(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            host.dispatchEventSources();
            const std::vector<std::string> seen = notifications();
            if (std::find(seen.begin(), seen.end(), text) != seen.end()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    test::Xvfb xvfb;
    Display* app = nullptr;
    Window appWindow = 0;
    PluginFormatTable formats;
    PluginHost host{false, formats};
    test::RecordingHandler handler;
    SmartPtr<PluginInstance> instance;
};

TEST_F(EditorWindowTest, AnEditorOpensTransientForTheApplicationWithThePlugInViewInside) {
    instance->openEditor(appWindow, String("Stateful Editor - Track 1"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280,
                         1024);
    PluginWindow* window = instance->editorWindow();
    ASSERT_NE(window, nullptr);
    const Window handle = window->getHandle();
    EXPECT_EQ(host.findInstanceByWindow(handle), instance.get());
    Window transientFor = 0;
    ASSERT_TRUE(XGetTransientForHint(app, handle, &transientFor));
    EXPECT_EQ(transientFor, appWindow);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(app, handle, &name));
    EXPECT_STREQ(name, "Stateful Editor - Track 1");
    XFree(name);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(app, handle, &attributes));
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 200);
    EXPECT_EQ(attributes.map_state, IsViewable);
    int32 x = 0;
    int32 y = 0;
    window->getPosition(x, y);
    EXPECT_EQ(x, (1280 - 320) / 2); // centred on the display rectangle
    EXPECT_EQ(y, (1024 - 200) / 2);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(app, handle, &root, &parent, &children, &count));
    EXPECT_EQ(count, 1u); // the plug-in's view
    XFree(children);
    // Opening with notifications suppressed reports nothing of the host's own placement.
    EXPECT_TRUE(notifications().size() <= 1u); // at most the initial remote controls
    host.runEditorIdle();
}

TEST_F(EditorWindowTest, MovesSizesAndCloseBecomeNotifications) {
    instance->openEditor(appWindow, String("Editor"), true, 40, 50, true, 300, 220, 1.0, 0, 0, 1280, 1024);
    ASSERT_NE(instance->editorWindow(), nullptr);
    const Window handle = instance->editorWindow()->getHandle();
    // The host resizes for the plug-in: reported as not by the user.
    instance->resizeWindow(400, 330);
    EXPECT_TRUE(serveUntil("PluginWindowSizedNotification(400, 330, false)"));
    // The user moves and sizes the window (another client, as a window manager would).
    XMoveResizeWindow(app, handle, 200, 150, 500, 420);
    XSync(app, False);
    EXPECT_TRUE(serveUntil("PluginWindowSizedNotification(500, 420, true)"));
    EXPECT_TRUE(serveUntil("PluginWindowMovedNotification(200, 150)"));
    // Sizes outside 10..16,000 are never reported.
    XResizeWindow(app, handle, 5, 420);
    XSync(app, False);
    serveUntil("never");
    for (const std::string& text : notifications()) {
        EXPECT_EQ(text.find("PluginWindowSizedNotification(5,"), std::string::npos);
    }
    // Closing through the window manager's protocol closes the editor.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = handle;
    close.xclient.message_type = XInternAtom(app, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(app, "WM_DELETE_WINDOW", False));
    XSendEvent(app, handle, False, NoEventMask, &close);
    XSync(app, False);
    EXPECT_TRUE(serveUntil("PluginWindowClosedNotification"));
    EXPECT_EQ(instance->editorWindow(), nullptr);
    EXPECT_EQ(host.findInstanceByWindow(handle), nullptr);
}

TEST_F(EditorWindowTest, HiddenEditorsReportNoMovesAndShowAgain) {
    instance->openEditor(appWindow, String("Editor"), true, 10, 10, false, 0, 0, 1.0, 0, 0, 1280, 1024);
    instance->hideEditor();
    EXPECT_TRUE(instance->editorWindow()->isHidden());
    instance->editorWindow()->setPosition(300, 300);
    serveUntil("never");
    for (const std::string& text : notifications()) {
        EXPECT_EQ(text.find("PluginWindowMovedNotification"), std::string::npos);
    }
    instance->showEditor();
    EXPECT_FALSE(instance->editorWindow()->isHidden());
    EXPECT_FALSE(instance->isEditorHidden());
    instance->closeEditor();
    EXPECT_EQ(instance->editorWindow(), nullptr);
}

} // namespace
} // namespace engine
