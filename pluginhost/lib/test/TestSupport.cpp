/*
 * Supplies the helper parts that need the system: a local audio context for recording handlers,
 * Mesa libraries kept resident and a private X server. The server reports its display number
 * through a pipe, and only after that is DISPLAY pointed at it. DISPLAY belongs to the whole
 * process, so code on other threads sees the change too.
 */
#include "pluginhost/lib/test/TestSupport.h"

#include "base/core/test/StopChild.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>

extern char** environ;

namespace engine::test {

base::core::SmartPtr<PluginAudioContext> RecordingHandler::createAudioContext(PluginInstance& instance,
                                                                              PluginIOState& state) {
    return base::core::SmartPtr<PluginAudioContext>(new LocalPluginAudioContext(instance, state, 256));
}

void keepMesaLoaded() {
    // RTLD_NODELETE keeps a library mapped whatever happens to its handle, so the result is
    // dropped; a library that is absent is passed over.
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        ::dlopen(library, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
    }
}

Xvfb::Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    // The child inherits the write end, since pipe() sets no close-on-exec flag, and finds it by
    // this number.
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                          "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&mPid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        mPid = -1;
        ::close(fds[0]);
        return;
    }
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    // Each byte may take ten seconds. The parent has closed its write end, so a server that exits
    // early ends the loop with end of file. "99" and a newline give display ":99".
    while (::poll(&wait, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(mPid, SIGTERM);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
        return;
    }
    mDisplay = ":" + number;
    if (const char* previous = std::getenv("DISPLAY")) {
        mHadDisplay = true;
        mPreviousDisplay = previous;
    }
    ::setenv("DISPLAY", mDisplay.c_str(), 1);
}

Xvfb::~Xvfb() {
    base::core::test::stopChild(mPid);
    if (mHadDisplay) {
        ::setenv("DISPLAY", mPreviousDisplay.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

} // namespace engine::test
