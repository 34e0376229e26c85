#include "base/core/NamedObject.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace base::core {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isSafe(char32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

/// Appends `c` itself when it is safe in a POSIX name, else its escape (fixed width, so escapes never run together).
void appendEscaped(std::string& out, char32 c) {
    if (isSafe(c)) {
        out += static_cast<char>(c);
    } else if (c < 0x80) {
        out += '_';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xf];
    } else {
        out += "_U";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHexDigits[(c >> shift) & 0xf];
    }
}

/// The length of a Windows namespace prefix ("Global\" or "Local\") at the start of `name`, else 0.
int32 namespacePrefixLength(const String& name) {
    for (const char* prefix : {"Global\\", "Local\\"}) {
        String text(prefix);
        if (name.startsWith(text))
            return text.length();
    }
    return 0;
}

/// glibc keeps named objects as files in this directory.
constexpr const char* kSharedMemoryDirectory = "/dev/shm";

/// Whether the name of a /proc entry is a process id.
bool isProcessId(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

/// Whether one of the process's mappings is of the file (device, inode).
bool mapsFile(const std::string& process, dev_t device, ino_t inode) {
    std::ifstream maps(process + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned major = 0, minor = 0;
        unsigned long long mappedInode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &mappedInode) == 3 &&
            mappedInode == static_cast<unsigned long long>(inode) && makedev(major, minor) == device)
            return true;
    }
    return false;
}

/// Whether one of the process's descriptors is open on the file (device, inode).
bool hasFileOpen(const std::string& process, dev_t device, ino_t inode) {
    const std::string directory = process + "/fd";
    DIR* descriptors = ::opendir(directory.c_str());
    if (descriptors == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        struct stat status {};
        if (isProcessId(entry->d_name) && ::stat((directory + "/" + entry->d_name).c_str(), &status) == 0 &&
            status.st_dev == device && status.st_ino == inode) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

/// Whether a live process has the file (device, inode) open or mapped; true when that cannot be told. Processes
/// of other users cannot be looked into, but neither can they open an object that only this user may use.
bool isHeldByALiveProcess(dev_t device, ino_t inode) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return true;
    bool held = false;
    while (const dirent* entry = ::readdir(processes)) {
        if (!isProcessId(entry->d_name))
            continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (mapsFile(process, device, inode) || hasFileOpen(process, device, inode)) {
            held = true;
            break;
        }
    }
    ::closedir(processes);
    return held;
}

} // namespace

std::string sharedMemoryFile(const std::string& posixName) {
    return kSharedMemoryDirectory + posixName;
}

std::string semaphoreFile(const std::string& posixName) {
    return std::string(kSharedMemoryDirectory) + "/sem." + posixName.substr(posixName.empty() ? 0 : 1);
}

bool removeLeftoverNamedObject(const std::string& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if (isHeldByALiveProcess(status.st_dev, status.st_ino))
        return false;
    // Another starting process may have replaced the leftover meanwhile: only the object just checked goes.
    struct stat again {};
    if (::lstat(file.c_str(), &again) != 0 || again.st_dev != status.st_dev || again.st_ino != status.st_ino ||
        ::unlink(file.c_str()) != 0)
        return false;
    standardErrorStream().writeLine(StringBuilder("Removed ") << file.c_str()
                                                              << ", left behind by a process that ended");
    return true;
}

std::string toPosixObjectName(const String& name) {
    const char* prefix = std::getenv(kNamedObjectPrefixVariable);
    return toPosixObjectName(name, prefix != nullptr ? std::string_view(prefix) : std::string_view());
}

std::string toPosixObjectName(const String& name, std::string_view prefix) {
    std::string result = "/";
    if (!prefix.empty()) {
        for (char byte : prefix)
            appendEscaped(result, static_cast<unsigned char>(byte));
        result += '.';
    }
    const char32* data = name.data();
    for (int32 i = namespacePrefixLength(name), n = name.length(); i < n; ++i)
        appendEscaped(result, data[i]);
    return result;
}

} // namespace base::core
