#include "launcher/LauncherFolders.h"

#include "base/core/StringBuilder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace launcher {

using base::core::StringBuilder;

String getModulePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return String();
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return String(std::string(buffer.data(), static_cast<size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

String getParentFolder(const String& modulePath) {
    const int32_t slash = modulePath.lastIndexOf('/');
    if (slash == String::NOT_FOUND) {
        return String();
    }
    // The parent of "/OstrelSuite" is the root itself.
    return slash == 0 ? String("/") : modulePath.substring(0, slash);
}

String getLocalApplicationDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return String(dataHome);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return String();
    }
    return String(StringBuilder(home) << "/.local/share");
}

bool createFolders(const String& folder) {
    const std::string path = folder.toStdString();
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            break;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace launcher
