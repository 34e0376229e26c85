#pragma once

// The FileSystem of this machine, and the conversions between Paths and native path texts.
//
// Mapping onto Linux:
// - The whole root file system is one drive, ROOT_DRIVE ("C"): Drives/C is "/", Drives/C/home/x is "/home/x".
//   Naming it like the usual system drive keeps drive paths stored elsewhere meaningful here.
// - Other drive names and everything under "Network" have no native form: there is no mount root for servers,
//   so such paths raise "The path ... cannot be converted to a file" and exist() answers false for them.
// - fromNativePath accepts absolute POSIX paths; a relative text (no leading '/') gives the root, as a native path
//   without a drive does. Only '/' separates components: a backslash is an ordinary character in Linux names.
// - Listing uses the directory itself (no "*.*" search pattern); names the system holds in bytes that are no
//   UTF-8 cannot be addressed through a Path and are left out.
//
// The Windows forms (drive letters, UNC names) stay available as pure conversions, toWindowsPath and
// fromWindowsPath, for texts that come from or go to a Windows machine; they touch no file.
//
// Paths are outside input, so every conversion checks them before anything reaches the system: a ".." that would
// climb above its drive (or server), a code point 0 and a code point beyond U+10FFFF (which UTF-8 would silently
// drop) are refused with an IOException; a path is never quietly mapped somewhere else.

#include "base/core/FileSystem.h"

namespace base::core {

/// The FileSystem over the local files; stateless, callable from any thread.
class LocalFileSystem : public FileSystem {
public:
    /// The name of the one drive that holds the Linux root file system.
    static constexpr const char* ROOT_DRIVE = "C";

    /// The process-wide instance: created during start-up, never deleted through its count, destroyed with the
    /// other static objects at exit.
    static LocalFileSystem& instance();

    using FileSystem::listNames;
    using FileSystem::listPaths;
    /// The root gives "Drives" and "Network", those two give nothing; any other path lists its native directory
    /// in the system's order, without "." and "..". A directory that cannot be listed gives nothing.
    void listNames(const Path& path, std::vector<String>& names) override;
    /// listNames into a new vector.
    std::vector<String> listNames(const Path& path) override;
    /// listPaths into a new vector.
    std::vector<Path> listPaths(const Path& path) override;
    /// listNames, then path / name for each name in order.
    void listPaths(const Path& path, std::vector<Path>& paths) override;
    /// True for the special paths; else whether the native path can be queried; false without a native form.
    bool exists(const Path& path) override;
    /// False for the special paths; else whether the native path is a regular file.
    bool isFile(const Path& path) override;
    /// Removes the native file: "Cannot delete root of file system", "Cannot delete special path <path>",
    /// "Could not delete file <native>: <reason>".
    void deleteFile(const Path& path) override;
    /// The native file's size: "Cannot get file length for path<path>" for a special path, "Could not determine
    /// size of file <native>: <reason>".
    int64 getFileLength(const Path& path) override;
    /// True for the special paths; else whether the native path is a directory.
    bool isDirectory(const Path& path) override;
    /// Creates the native directory; nothing for the special paths or an existing directory; otherwise
    /// "Could not create directory <native>: <reason>".
    void createDirectory(const Path& path) override;
    /// Nothing for the root or a directory; else the missing ancestors from the top down, then the path itself.
    void createDirectories(const Path& path) override;
    /// Removes the empty native directory: the deleteFile texts for special paths, "Could not delete directory
    /// <native>: <reason>".
    void deleteDirectory(const Path& path) override;
    /// toNativePath, or the empty String when the path has none.
    String getNativePath(const Path& path) override;
    /// FileInputStream::open of the native path: "Cannot create input stream for file system root", "Cannot create
    /// input stream for path <path>" (with the conversion failure as cause).
    SmartPtr<InputStream> createInputStream(const Path& path, const TextEncoding* textEncoding = nullptr) override;
    /// createDirectories of the parent, then FileOutputStream::open (1,024-byte buffer, truncating): "Cannot create
    /// output stream for file system root", "Cannot create output stream for path <path>" (with cause).
    SmartPtr<OutputStream> createOutputStream(const Path& path, const TextEncoding* textEncoding = nullptr) override;
    /// createOutputStream, write the text through the stream's encoding, close.
    void writeText(const Path& path, const String& text, const TextEncoding* textEncoding = nullptr) override;

    /// The Linux path of a Path under Drives/C. Raises "Windows has no root for file system" for the root,
    /// "Windows does not have a root file for drives or network machines" for a single component, and
    /// "The path <path> cannot be converted to a file" for anything else without a native form; refuses climbing
    /// and unusable code points.
    static String toNativePath(const Path& path);
    /// The Path of a Linux path: an absolute text is under Drives/C ("." skipped, ".." resolved), a relative one
    /// gives the root; refuses a ".." above "/" and unusable code points.
    static Path fromNativePath(const String& native);

    /// The Windows form: Drives/C/a is "C:\a", Drives/C is "C:\", Network/srv/share is "\\srv\share"; the same
    /// errors as toNativePath. Both '/' and '\' count as separators when checking for climbing.
    static String toWindowsPath(const Path& path);
    /// The Path of a Windows text: "\\srv\..." under Network, "d:\..." or "d:/..." under Drives, the root for
    /// anything else; '\' and '/' both separate, "." is skipped, ".." resolved and refused above its drive or
    /// server.
    static Path fromWindowsPath(const String& native);
};

} // namespace base::core
