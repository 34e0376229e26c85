#pragma once

// Streams over files of the local file system.
//
// Paths are Strings, handed to the system as UTF-8. Every write goes straight to the system, so flush() has no
// buffer of its own to empty; FileOutputStream::open puts a 1,024-byte BufferedOutputStream in front to gather
// small writes. File descriptors are opened close-on-exec so child processes never inherit them.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

/// Writes a file from its start, replacing what it held.
class FileOutputStream : public OutputStream {
public:
    /// A big-endian stream for `path` with the given encoding (null: UTF-8); no file is open yet.
    explicit FileOutputStream(const String& path, const TextEncoding* textEncoding = nullptr);
    /// Closes the file when open, without reporting a failure.
    ~FileOutputStream() override;

    /// Creates or truncates the file and returns its stream behind a 1,024-byte buffer. IOException
    /// "Could not open file \"<path>\" for writing: <reason>" on failure.
    static SmartPtr<OutputStream> open(const String& path, const TextEncoding* textEncoding = nullptr);

    using OutputStream::write;
    /// Writes all bytes; IOException "Error writing to file \"<path>\": <reason>" when the system refuses.
    void write(const void* data, size_t length) override;
    /// One byte through write(data, length).
    void writeByte(uint8 value) override;
    /// Nothing to do: every write has already reached the system.
    void flush() override;
    /// Closes the file once; IOException "Could not close file \"<path>\": <reason>" (the file is forgotten anyway).
    void close() override;

    /// The path given to the constructor.
    const String& getPath() const { return mPath; }

private:
    /// Opens mPath for writing, truncating it.
    void openFile();

    String mPath;             ///< The file's path as given.
    int mFileDescriptor = -1; ///< The open file, or -1 when closed.
};

/// Reads a file from its start; buffered by nothing but the system.
class FileInputStream : public AbstractInputStream {
public:
    /// A big-endian stream for `path` with the given encoding (null: UTF-8); no file is open yet.
    explicit FileInputStream(const String& path, const TextEncoding* textEncoding = nullptr);
    /// Calls close().
    ~FileInputStream() override;

    /// Opens the file for reading. IOException "Could not open file \"<path>\" for reading: <reason>" on failure,
    /// also for a directory.
    static SmartPtr<FileInputStream> open(const String& path, const TextEncoding* textEncoding = nullptr);

    /// Up to `size` bytes; 0 at the end of the file; IOException "fread() error: <reason>" on a read error.
    size_t read(void* buffer, size_t size) override;
    /// Closes the file once; a failure is reported as the line "fclose() error: <reason>" on standard error.
    void close() override;

    /// The path given to the constructor.
    const String& getPath() const { return mPath; }

private:
    /// Opens mPath for reading.
    void openFile();

    String mPath;             ///< The file's path as given.
    int mFileDescriptor = -1; ///< The open file, or -1 when closed.
};

} // namespace base::core
