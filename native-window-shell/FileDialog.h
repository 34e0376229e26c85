#pragma once

// File dialogs of the window shell: the desktop's file chooser program ("zenity") run as a child with an argument
// vector, while the event thread keeps handling events, as a modal system dialog would.

#include <string>
#include <vector>

namespace window_shell {

class ShellDisplay;

struct FileDialogRequest {
    std::string title;
    bool save = false;
    bool multiple = false;
    bool folders = false;
    std::string startFolder;
    std::string fileName;
    std::string defaultExtension;
    std::vector<std::pair<std::string, std::string>> filters; ///< display name, patterns ("*.wav;*.aif")
};

/// The chooser's arguments for a request (without the program name).
std::vector<std::string> fileDialogArguments(const FileDialogRequest& request);

/// Shows the dialog; true with the chosen paths, false when cancelled or the chooser cannot run.
bool runFileDialog(ShellDisplay& display, const FileDialogRequest& request, std::vector<std::string>& paths);

} // namespace window_shell
