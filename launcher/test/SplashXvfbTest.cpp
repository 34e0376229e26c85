// The splash of the real OstrelSuite on a private Xvfb server: its window appears centred and scaled with the
// picture's pixels on screen, runs on the "Splash" thread, and goes when the application closes the owner window.

#include "base/core/test/StopChild.h"
#include "launcher/test/LauncherTestSupport.h"

#include <gmock/gmock.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace launcher::test {
namespace {

using ::testing::Contains;

/// A private Xvfb server, stopped at the end of the test.
class XvfbServer {
public:
    ~XvfbServer() {
        if (mDisplay != nullptr) {
            XCloseDisplay(mDisplay);
        }
        base::core::test::stopChild(mPid);
    }

    /// Starts the server on a display number it picks itself (-displayfd), so that parallel tests never race for
    /// one; false when it cannot be started.
    bool start() {
        // Both ends close on exec: the child's only copy of the write end is the descriptor 3 made below, whichever
        // numbers the pipe got (run alone, its read end is 3 itself).
        int channel[2];
        if (pipe2(channel, O_CLOEXEC) != 0) {
            return false;
        }
        const char* argv[] = {LAUNCHER_XVFB, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
        const int result = posix_spawn(&mPid, LAUNCHER_XVFB, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(channel[1]);
        if (result != 0) {
            mPid = -1;
            close(channel[0]);
            return false;
        }
        std::string number;
        for (char c = 0; number.size() < 8;) {
            pollfd wait{channel[0], POLLIN, 0};
            if (poll(&wait, 1, 10000) != 1 || read(channel[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(channel[0]);
        if (number.empty()) {
            return false;
        }
        mName = ":" + number;
        // Windows may go between listing and reading them while the splash closes; that is no reason to exit.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        mDisplay = XOpenDisplay(mName.c_str());
        return mDisplay != nullptr;
    }

    Display* display() const { return mDisplay; }
    const std::string& name() const { return mName; }

private:
    pid_t mPid = -1;
    Display* mDisplay = nullptr;
    std::string mName;
};

/// The four quadrant colours of the test picture, 0xRRGGBB: top left, top right, bottom left, bottom right.
constexpr uint32_t kQuadrants[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};

/// Writes an opaque picture of `width` x `height` in the four quadrant colours.
void writeQuadrantPng(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<unsigned char> rgb;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t colour = kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            rgb.push_back(static_cast<unsigned char>(colour >> 16));
            rgb.push_back(static_cast<unsigned char>(colour >> 8));
            rgb.push_back(static_cast<unsigned char>(colour));
        }
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr));
}

/// The top-level window named `name`, or 0.
Window findWindow(Display* display, const char* name) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* windowName = nullptr;
            if (XFetchName(display, children[i], &windowName) && windowName != nullptr) {
                if (std::string(windowName) == name) {
                    found = children[i];
                }
                XFree(windowName);
            }
        }
        XFree(children);
    }
    return found;
}

/// The names of the threads of process `pid`.
std::vector<std::string> threadNames(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::vector<std::string> lines = splitLines(readText((task.path() / "comm").string()));
        if (!lines.empty()) {
            names.push_back(lines[0]);
        }
    }
    return names;
}

class SplashXvfbTest : public LauncherFixture {
protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        if (std::string(LAUNCHER_XVFB).empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        // Installed but not starting is a fault of the test's set-up, not a reason to pass.
        ASSERT_TRUE(mServer.start()) << "Xvfb did not start";
        mEnvironment["DISPLAY"] = mServer.name();
        mEnvironment["LAUNCHER_TEST_WAIT_FILE"] = file("release");
    }

    /// Runs the launcher until its splash is up, checks what the screen shows, closes the splash as the
    /// application does and lets the launcher end.
    void checkSplash(uint32_t expectedWidth, uint32_t expectedHeight) {
        Display* display = mServer.display();
        RunningProgram& program = start({"f.ost"});
        std::string handle;
        ASSERT_TRUE(waitFor([&] {
            for (const std::string& argument : recordedArguments()) {
                if (argument.rfind("-DsplashHWND=", 0) == 0) {
                    handle = argument.substr(13);
                }
            }
            return !handle.empty();
        })) << readText(program.mStdout);
        ASSERT_EQ(handle.size(), 18u) << handle;
        const Window owner = std::stoul(handle, nullptr, 16);
        ASSERT_NE(owner, 0u) << readText(program.mStdout);

        const Window splash = findWindow(display, "Splash");
        ASSERT_NE(splash, 0u);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, splash, &attributes));
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(static_cast<uint32_t>(attributes.width), expectedWidth);
        EXPECT_EQ(static_cast<uint32_t>(attributes.height), expectedHeight);
        EXPECT_EQ(attributes.x, 640 - static_cast<int>(expectedWidth / 2));
        EXPECT_EQ(attributes.y, 512 - static_cast<int>(expectedHeight / 2));
        Window transientFor = 0;
        EXPECT_TRUE(XGetTransientForHint(display, splash, &transientFor));
        EXPECT_EQ(transientFor, owner);
        EXPECT_THAT(threadNames(program.mPid), Contains("Splash"));

        // What the screen shows at the centre of each quadrant.
        XImage* image = XGetImage(display, DefaultRootWindow(display), attributes.x, attributes.y, expectedWidth,
                                  expectedHeight, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        for (int q = 0; q < 4; ++q) {
            const int x = static_cast<int>(expectedWidth / 4) * (q % 2 == 0 ? 1 : 3);
            const int y = static_cast<int>(expectedHeight / 4) * (q < 2 ? 1 : 3);
            EXPECT_EQ(XGetPixel(image, x, y) & 0xffffff, kQuadrants[q]) << "quadrant " << q;
        }
        XDestroyImage(image);

        // The application closes the owner window the way a window manager asks a window to close.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = owner;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        XSendEvent(display, owner, False, NoEventMask, &event);
        XFlush(display);
        EXPECT_TRUE(waitFor([&] { return findWindow(display, "Splash") == 0; }));
        EXPECT_TRUE(waitFor([&] {
            const std::vector<std::string> names = threadNames(program.mPid);
            return std::find(names.begin(), names.end(), "Splash") == names.end();
        }));

        writeText(file("release"), "");
        EXPECT_EQ(program.wait(), 0);
        EXPECT_TRUE(dialogMessages().empty());
    }

    XvfbServer mServer;
};

TEST_F(SplashXvfbTest, TheSplashIsCentredAtHalfSizeFor96DpiAndClosesWithItsOwner) {
    writeQuadrantPng(file("install/resources/splash-ostrel-suite.png"), 200, 120);
    checkSplash(100, 60);
}

TEST_F(SplashXvfbTest, TheVariantPictureIsDrawnOneToOneAt192Dpi) {
    writeQuadrantPng(file("install/resources/splash-ostrel-beta.png"), 160, 100);
    writeText(productFolder() + "/.splash", "beta\n");
    const std::string resources = "Xft.dpi:\t192\n";
    Display* display = mServer.display();
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
    checkSplash(160, 100);
}

} // namespace
} // namespace launcher::test
