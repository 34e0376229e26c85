#pragma once

// The base library's view of files: one tree of '/'-separated Paths.
//
// The root (the empty Path) has two virtual children, "Drives" and "Network"; a drive is "Drives/" + drive name,
// a server is "Network/" + server name, and the components below them name directories and files. The root,
// "Drives" and "Network" are the special paths: they always exist as directories, list nothing real and cannot
// be deleted. Every failure is an IOException.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/Path.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <vector>

namespace base::core {

/// Interface over a tree of files and directories addressed by Path. Implementations keep no state of their own
/// that needs a lock.
class FileSystem : public Object {
public:
    /// Nothing to release.
    ~FileSystem() override;

    /// Appends the names of the directory's entries (files and directories) to `names`.
    virtual void listNames(const Path& path, std::vector<String>& names) = 0;
    /// The names of the directory's entries.
    virtual std::vector<String> listNames(const Path& path) = 0;
    /// The directory's entries as full paths.
    virtual std::vector<Path> listPaths(const Path& path) = 0;
    /// Appends path / name for each entry of the directory to `paths`.
    virtual void listPaths(const Path& path, std::vector<Path>& paths) = 0;
    /// True when the path names a file or a directory (always for the special paths).
    virtual bool exists(const Path& path) = 0;
    /// True when the path names a regular file.
    virtual bool isFile(const Path& path) = 0;
    /// Removes the file.
    virtual void deleteFile(const Path& path) = 0;
    /// The file's size in bytes.
    virtual int64 getFileLength(const Path& path) = 0;
    /// True when the path names a directory (always for the special paths).
    virtual bool isDirectory(const Path& path) = 0;
    /// Creates the directory; an existing directory is no error.
    virtual void createDirectory(const Path& path) = 0;
    /// Creates the directory and every missing ancestor.
    virtual void createDirectories(const Path& path) = 0;
    /// Removes the directory, which must be empty.
    virtual void deleteDirectory(const Path& path) = 0;
    /// The native path, or the empty String when the path has none.
    virtual String getNativePath(const Path& path) = 0;
    /// A stream reading the file with `textEncoding` (null: UTF-8).
    virtual SmartPtr<InputStream> createInputStream(const Path& path, const TextEncoding* textEncoding = nullptr) = 0;
    /// A buffered stream writing the file from its start with `textEncoding` (null: UTF-8); missing parent
    /// directories are created first.
    virtual SmartPtr<OutputStream> createOutputStream(const Path& path, const TextEncoding* textEncoding = nullptr) = 0;
    /// Writes `text` as the whole content of the file in `textEncoding` (null: UTF-8), then closes it.
    virtual void writeText(const Path& path, const String& text, const TextEncoding* textEncoding = nullptr) = 0;
};

} // namespace base::core
