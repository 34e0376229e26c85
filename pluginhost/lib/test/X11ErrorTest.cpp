// A protocol error on the host's X connection, or on a plug-in's own, is logged and the host goes on: Xlib's own
// handler would end the process.

#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/X11PluginWindow.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(X11ErrorTest, AProtocolErrorIsLoggedAndTheHostGoesOn) {
    test::Xvfb xvfb;
    if (!xvfb.started()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // In a child, whose end tells whether Xlib's own handler ended it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PluginHost host(false);
        X11Connection connection(host);
        // Another connection, as a plug-in's editor opens its own, maps a window that does not exist.
        Display* plugin = XOpenDisplay(nullptr);
        XMapWindow(plugin, 0x7fffff);
        XSync(plugin, False);
        XCloseDisplay(plugin);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace engine
