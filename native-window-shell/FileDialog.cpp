/*
 * Turns a dialog request into zenity's command line, runs it as a child process and collects the
 * paths it prints. The argument building has no side effects; the running part puts the child's
 * standard output on a pipe and reads it through ShellDisplay::pumpAndWait, so window events are
 * still handled while the dialog is open. Once the output ends, the child is reaped, its exit code
 * decides whether the choice counts, and the text is split into one path per line.
 */
#include "native-window-shell/FileDialog.h"

#include "native-window-shell/ShellDisplay.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace window_shell {
namespace {

constexpr const char* kChooser = "zenity";

// An empty folder stays empty rather than becoming the root "/"; "/home/a" becomes "/home/a/",
// ready for a file name to be appended.
std::string withTrailingSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The dot must lie in the last path component and not start it: "/a/song.wav" has an extension,
// "/a.b/song" and "/a/.song" have none.
bool hasExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

} // namespace

std::vector<std::string> fileDialogArguments(const FileDialogRequest& r) {
    std::vector<std::string> args{"--file-selection", "--modal"};
    if (!r.title.empty())
        args.push_back("--title=" + r.title);
    // Save takes precedence over folders, and folders over multiple; the loop that collects paths
    // in runFileDialog follows the same order.
    if (r.save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    } else if (r.folders) {
        args.push_back("--directory");
    } else if (r.multiple) {
        args.push_back("--multiple");
        // One path per line is what runFileDialog splits on.
        args.push_back("--separator=\n");
    }
    std::string start = r.startFolder.empty() ? "" : withTrailingSlash(r.startFolder);
    if (r.save && !r.fileName.empty())
        start += r.fileName;
    if (!start.empty())
        args.push_back("--filename=" + start);
    // The patterns "*.wav;*.aif" under the name "Audio" become "--file-filter=Audio | *.wav
    // *.aif".
    for (const auto& [name, patterns] : r.filters) {
        std::string spaced = patterns;
        for (char& c : spaced) {
            if (c == ';')
                c = ' ';
        }
        args.push_back("--file-filter=" + name + " | " + spaced);
    }
    return args;
}

bool runFileDialog(ShellDisplay& display, const FileDialogRequest& request, std::vector<std::string>& paths) {
    const std::vector<std::string> args = fileDialogArguments(request);
    // These pointers borrow the strings in args, which must stay alive and unchanged until the
    // spawn.
    std::vector<char*> argv{const_cast<char*>(kChooser)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
    // 1 lacks the flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t child = -1;
    const int started = posix_spawnp(&child, kChooser, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read below would not see end of file when the
    // child exits.
    close(out[1]);
    if (started != 0) {
        close(out[0]);
        base::core::standardErrorStream().writeLine("native-window-shell: no file chooser (zenity) to run");
        return false;
    }
    std::string output;
    for (bool open = true; open && !display.lost();) {
        // False also means that only events were handled, so the loop tests the display again and
        // waits on.
        if (!display.pumpAndWait(out[0]))
            continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            open = false;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Cancelling gives a non-zero exit code, and whatever was printed is then ignored.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string path = output.substr(start, end - start);
        start = end + 1;
        if (path.empty())
            continue;
        // With the default extension "wav", "/a/song" becomes "/a/song.wav", while "/a/song.aif"
        // is kept.
        if (request.save && !request.defaultExtension.empty() && !hasExtension(path))
            path += "." + request.defaultExtension;
        paths.push_back(path);
        if (!request.multiple || request.folders || request.save)
            break;
    }
    return !paths.empty();
}

} // namespace window_shell
