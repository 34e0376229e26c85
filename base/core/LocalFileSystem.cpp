#include "base/core/LocalFileSystem.h"

#include "base/core/Exception.h"
#include "base/core/FileStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

namespace {

/// The top component of drive paths.
const char* const DRIVES = "Drives";
/// The top component of server paths.
const char* const NETWORK = "Network";
/// The largest code point UTF-8 can carry; larger ones would vanish from the native text.
constexpr char32 MAX_CODE_POINT = 0x10FFFF;

/// The root, "Drives" or "Network".
bool isSpecial(const Path& path) {
    return path.isRoot() || path.toString() == DRIVES || path.toString() == NETWORK;
}

/// True when `text[begin, end)` holds exactly the ASCII characters of `word`.
bool regionEquals(const String& text, int32 begin, int32 end, const char* word) {
    const char32* characters = text.data();
    int32 i = begin;
    for (; i < end && *word != 0; ++i, ++word) {
        if (characters[i] != static_cast<char32>(static_cast<unsigned char>(*word)))
            return false;
    }
    return i == end && *word == 0;
}

/// Refuses a code point 0, which would cut the native text short, and code points UTF-8 cannot carry.
void checkCharacters(const String& text) {
    const char32* characters = text.data();
    const int32 length = text.length();
    for (int32 i = 0; i < length; ++i) {
        if (characters[i] == 0)
            throw IOException("The path contains the character 0");
        if (characters[i] > MAX_CODE_POINT) {
            // The text itself is left out: UTF-8 could not show the offending character.
            StringBuilder message("The path contains the invalid code point ");
            message.appendHex(characters[i]);
            throw IOException(message);
        }
    }
}

/// Refuses a path whose ".." components would leave its drive or server.
[[noreturn]] void throwClimb(const String& text, const char* top) {
    throw IOException(StringBuilder("The path ") << text << " climbs above its " << top);
}

/// True for the separators of a native text: '/' always, '\' too when `backslashSeparates`.
bool isSeparator(char32 c, bool backslashSeparates) {
    return c == '/' || (backslashSeparates && c == '\\');
}

/// Calls `visit(begin, end)` for every non-empty component of `text` from index `from`.
template <class Visitor> void forEachComponent(const String& text, int32 from, bool backslashSeparates, Visitor visit) {
    const char32* characters = text.data();
    const int32 length = text.length();
    int32 begin = from;
    for (int32 i = from; i <= length; ++i) {
        if (i == length || isSeparator(characters[i], backslashSeparates)) {
            if (i > begin)
                visit(begin, i);
            begin = i + 1;
        }
    }
}

/// Adds the components of `native` from index `from` to `builder`: "." is skipped, ".." removes the last
/// component, and a ".." that would cut into the first `floor` characters (the drive or server) is refused.
void addComponents(StringBuilder& builder, int32 floor, const String& native, int32 from, bool backslashSeparates,
                   const char* top) {
    forEachComponent(native, from, backslashSeparates, [&](int32 begin, int32 end) {
        if (regionEquals(native, begin, end, "."))
            return;
        if (regionEquals(native, begin, end, "..")) {
            if (builder.length() <= floor)
                throwClimb(native, top);
            builder.setLength(builder.lastIndexOf('/'));
            return;
        }
        builder << '/';
        builder.append(native.data() + begin, end - begin);
    });
}

/// Refuses a Path whose components from index `from` climb above the component before them.
void checkNoClimb(const String& text, int32 from, bool backslashSeparates, const char* top) {
    int32 depth = 0;
    forEachComponent(text, from, backslashSeparates, [&](int32 begin, int32 end) {
        if (regionEquals(text, begin, end, "."))
            return;
        if (regionEquals(text, begin, end, "..")) {
            if (depth == 0)
                throwClimb(text, top);
            --depth;
            return;
        }
        ++depth;
    });
}

/// The parts of a Path below the root that has a native form: top component, the drive or server name after
/// it, and the index where the components below that start (NOT_FOUND when there are none).
struct PathParts {
    String top;      ///< "Drives", "Network" or anything else.
    String name;     ///< The drive or server.
    int32 restBegin; ///< Index of the first character after the name's '/', or NOT_FOUND.
};

/// Splits `path`, raising the conversion errors shared by every native form.
PathParts splitPath(const Path& path) {
    const String& text = path.toString();
    if (path.isRoot())
        throw IOException("Windows has no root for file system");
    const int32 slash = text.indexOf('/');
    if (slash == String::NOT_FOUND)
        throw IOException("Windows does not have a root file for drives or network machines");
    checkCharacters(text);
    const int32 next = text.indexOf('/', slash + 1);
    return PathParts{text.substring(0, slash), text.substring(slash + 1, next),
                     next == String::NOT_FOUND ? String::NOT_FOUND : next + 1};
}

/// The error for a Path outside every native form.
[[noreturn]] void throwNotConvertible(const Path& path) {
    throw IOException(StringBuilder("The path ") << path.toString() << " cannot be converted to a file");
}

/// Closes a directory stream on every way out.
struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

/// stat() of the native path; false when it cannot be queried.
bool queryNative(const String& native, struct stat& status) {
    return stat(Utf8String(native).c_str(), &status) == 0;
}

} // namespace

LocalFileSystem& LocalFileSystem::instance() {
    static LocalFileSystem fileSystem;
    // The pinned reference keeps any SmartPtr from ever deleting the static object.
    static const int32 pinned = fileSystem.incrementRefCount();
    static_cast<void>(pinned);
    return fileSystem;
}

namespace {

/// Creates the instance during start-up, before any thread can ask for it.
const bool gLocalFileSystemCreated = (LocalFileSystem::instance(), true);

} // namespace

String LocalFileSystem::toNativePath(const Path& path) {
    const PathParts parts = splitPath(path);
    if (parts.top != DRIVES || parts.name != ROOT_DRIVE)
        throwNotConvertible(path);
    if (parts.restBegin == String::NOT_FOUND)
        return String("/");
    const String& text = path.toString();
    checkNoClimb(text, parts.restBegin, false, "drive");
    return String(StringBuilder("/") << text.substring(parts.restBegin));
}

Path LocalFileSystem::fromNativePath(const String& native) {
    checkCharacters(native);
    if (native.isEmpty() || native.charAt(0) != '/')
        return Path::root();
    StringBuilder builder(DRIVES);
    builder << '/' << ROOT_DRIVE;
    addComponents(builder, builder.length(), native, 1, false, "drive");
    return Path(String(builder));
}

String LocalFileSystem::toWindowsPath(const Path& path) {
    const PathParts parts = splitPath(path);
    const String& text = path.toString();
    const bool isDrive = parts.top == DRIVES;
    if (!isDrive && parts.top != NETWORK)
        throwNotConvertible(path);
    StringBuilder builder;
    if (isDrive)
        builder << parts.name << ":\\";
    else
        builder << "\\\\" << parts.name;
    if (parts.restBegin != String::NOT_FOUND) {
        checkNoClimb(text, parts.restBegin, true, isDrive ? "drive" : "server");
        if (!isDrive)
            builder << '\\';
        builder << text.substring(parts.restBegin).replace('/', '\\');
    }
    return String(builder);
}

Path LocalFileSystem::fromWindowsPath(const String& native) {
    checkCharacters(native);
    const char32* characters = native.data();
    const int32 length = native.length();
    if (length >= 2 && characters[0] == '\\' && characters[1] == '\\') {
        int32 separator = 2;
        while (separator < length && !isSeparator(characters[separator], true))
            ++separator;
        if (separator == 2)
            return Path::root();
        StringBuilder builder(NETWORK);
        builder << '/';
        builder.append(characters + 2, separator - 2);
        if (separator + 1 < length)
            addComponents(builder, builder.length(), native, separator + 1, true, "server");
        return Path(String(builder));
    }
    int32 colon = native.indexOf(String(":\\"));
    if (colon == String::NOT_FOUND)
        colon = native.indexOf(String(":/"));
    if (colon == String::NOT_FOUND || colon == 0)
        return Path::root();
    StringBuilder builder(DRIVES);
    builder << '/';
    builder.append(characters, colon);
    addComponents(builder, builder.length(), native, colon + 1, true, "drive");
    return Path(String(builder));
}

void LocalFileSystem::listNames(const Path& path, std::vector<String>& names) {
    if (path.isRoot()) {
        names.emplace_back(DRIVES);
        names.emplace_back(NETWORK);
        return;
    }
    if (isSpecial(path))
        return;
    const String native = toNativePath(path);
    const std::unique_ptr<DIR, DirectoryCloser> directory(opendir(Utf8String(native).c_str()));
    if (!directory)
        return;
    while (const dirent* entry = readdir(directory.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        try {
            names.emplace_back(name);
        } catch (const TextDecodingException&) {
            // Not UTF-8: no Path could name the entry, so it is left out.
        }
    }
}

std::vector<String> LocalFileSystem::listNames(const Path& path) {
    std::vector<String> names;
    listNames(path, names);
    return names;
}

std::vector<Path> LocalFileSystem::listPaths(const Path& path) {
    std::vector<Path> paths;
    listPaths(path, paths);
    return paths;
}

void LocalFileSystem::listPaths(const Path& path, std::vector<Path>& paths) {
    std::vector<String> names;
    listNames(path, names);
    for (const String& name : names)
        paths.push_back(path / Path(name));
}

bool LocalFileSystem::exists(const Path& path) {
    if (isSpecial(path))
        return true;
    const String native = getNativePath(path);
    struct stat status;
    return !native.isEmpty() && queryNative(native, status);
}

bool LocalFileSystem::isFile(const Path& path) {
    if (isSpecial(path))
        return false;
    const String native = getNativePath(path);
    struct stat status;
    return !native.isEmpty() && queryNative(native, status) && S_ISREG(status.st_mode);
}

void LocalFileSystem::deleteFile(const Path& path) {
    if (path.isRoot())
        throw IOException("Cannot delete root of file system");
    if (isSpecial(path))
        throw IOException(StringBuilder("Cannot delete special path ") << path.toString());
    const String native = toNativePath(path);
    if (unlink(Utf8String(native).c_str()) != 0) {
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Could not delete file ") << native << ": " << reason);
    }
}

int64 LocalFileSystem::getFileLength(const Path& path) {
    if (isSpecial(path))
        throw IOException(StringBuilder("Cannot get file length for path") << path.toString());
    const String native = toNativePath(path);
    struct stat status;
    if (!queryNative(native, status)) {
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Could not determine size of file ") << native << ": " << reason);
    }
    return static_cast<int64>(status.st_size);
}

bool LocalFileSystem::isDirectory(const Path& path) {
    if (isSpecial(path))
        return true;
    const String native = getNativePath(path);
    struct stat status;
    return !native.isEmpty() && queryNative(native, status) && S_ISDIR(status.st_mode);
}

void LocalFileSystem::createDirectory(const Path& path) {
    if (isSpecial(path))
        return;
    const String native = toNativePath(path);
    if (mkdir(Utf8String(native).c_str(), 0777) == 0)
        return;
    const int32 error = errno;
    if (error == EEXIST && isDirectory(path))
        return;
    throw IOException(StringBuilder("Could not create directory ") << native << ": " << getErrorMessage(error));
}

void LocalFileSystem::createDirectories(const Path& path) {
    // Walk up to the first directory that exists, then create downwards; a loop, so a deep path cannot exhaust
    // the stack.
    std::vector<Path> missing;
    for (Path current = path; !current.isRoot() && !isDirectory(current); current.toParent())
        missing.push_back(current);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        createDirectory(*it);
}

void LocalFileSystem::deleteDirectory(const Path& path) {
    if (path.isRoot())
        throw IOException("Cannot delete root of file system");
    if (isSpecial(path))
        throw IOException(StringBuilder("Cannot delete special path ") << path.toString());
    const String native = toNativePath(path);
    if (rmdir(Utf8String(native).c_str()) != 0) {
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Could not delete directory ") << native << ": " << reason);
    }
}

String LocalFileSystem::getNativePath(const Path& path) {
    try {
        return toNativePath(path);
    } catch (const IOException&) {
        return String();
    }
}

SmartPtr<InputStream> LocalFileSystem::createInputStream(const Path& path, const TextEncoding* textEncoding) {
    if (path.isRoot())
        throw IOException("Cannot create input stream for file system root");
    String native;
    try {
        native = toNativePath(path);
    } catch (const IOException& cause) {
        throw IOException(StringBuilder("Cannot create input stream for path ") << path.toString(), cause);
    }
    return FileInputStream::open(native, textEncoding);
}

SmartPtr<OutputStream> LocalFileSystem::createOutputStream(const Path& path, const TextEncoding* textEncoding) {
    if (path.isRoot())
        throw IOException("Cannot create output stream for file system root");
    String native;
    try {
        native = toNativePath(path);
    } catch (const IOException& cause) {
        throw IOException(StringBuilder("Cannot create output stream for path ") << path.toString(), cause);
    }
    createDirectories(path.getParent());
    return FileOutputStream::open(native, textEncoding);
}

void LocalFileSystem::writeText(const Path& path, const String& text, const TextEncoding* textEncoding) {
    const SmartPtr<OutputStream> stream = createOutputStream(path, textEncoding);
    stream->write(text);
    stream->close();
}

} // namespace base::core
