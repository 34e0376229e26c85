#include "base/core/FileStreams.h"

#include "base/core/BufferedStreams.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

namespace {

/// Opens `path` with `flags`, retrying interrupted calls; -1 with errno set on failure. A path holding a 0 code
/// point is refused (EINVAL): the system would cut it short there and open another file.
int openPath(const String& path, int flags) {
    if (path.indexOf(char32(0)) != String::NOT_FOUND) {
        errno = EINVAL;
        return -1;
    }
    const std::string bytes = path.toStdString();
    int fileDescriptor;
    do {
        fileDescriptor = ::open(bytes.c_str(), flags | O_CLOEXEC, 0666);
    } while (fileDescriptor < 0 && errno == EINTR);
    return fileDescriptor;
}

/// Raises "<prefix><path><suffix>" + the reason for the errno of the failed call.
[[noreturn]] void throwFileError(const char* prefix, const String& path, const char* suffix) {
    const String reason = getLastErrorMessage();
    throw IOException(StringBuilder(prefix) << path << suffix << reason);
}

} // namespace

FileOutputStream::FileOutputStream(const String& path, const TextEncoding* textEncoding)
    : OutputStream(textEncoding, BigEndian), mPath(path) {}

FileOutputStream::~FileOutputStream() {
    if (mFileDescriptor >= 0) {
        ::close(mFileDescriptor);
    }
}

SmartPtr<OutputStream> FileOutputStream::open(const String& path, const TextEncoding* textEncoding) {
    SmartPtr<FileOutputStream> file(new FileOutputStream(path, textEncoding));
    file->openFile();
    return SmartPtr<OutputStream>(new BufferedOutputStream(file.get(), 1024));
}

void FileOutputStream::openFile() {
    mFileDescriptor = openPath(mPath, O_WRONLY | O_CREAT | O_TRUNC);
    if (mFileDescriptor < 0) {
        throwFileError("Could not open file \"", mPath, "\" for writing: ");
    }
}

void FileOutputStream::write(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8*>(data);
    while (length > 0) {
        // The system moves at most SSIZE_MAX bytes per call; a partial write simply continues.
        const ssize_t count = ::write(mFileDescriptor, bytes, std::min<size_t>(length, SSIZE_MAX));
        if (count > 0) {
            bytes += count;
            length -= static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            // No progress and no error: the medium took nothing; report it as full rather than spin.
            errno = ENOSPC;
        }
        throwFileError("Error writing to file \"", mPath, "\": ");
    }
}

void FileOutputStream::writeByte(uint8 value) {
    write(&value, 1);
}

void FileOutputStream::flush() {
    // Every write has already reached the system; there is nothing to hand on, so nothing can fail.
}

void FileOutputStream::close() {
    if (mFileDescriptor < 0) {
        return;
    }
    // Linux releases the descriptor even when close reports an error, so it is forgotten either way and never
    // closed twice.
    const int fileDescriptor = mFileDescriptor;
    mFileDescriptor = -1;
    if (::close(fileDescriptor) != 0) {
        throwFileError("Could not close file \"", mPath, "\": ");
    }
}

FileInputStream::FileInputStream(const String& path, const TextEncoding* textEncoding)
    : AbstractInputStream(textEncoding, BigEndian), mPath(path) {}

FileInputStream::~FileInputStream() {
    close();
}

SmartPtr<FileInputStream> FileInputStream::open(const String& path, const TextEncoding* textEncoding) {
    SmartPtr<FileInputStream> file(new FileInputStream(path, textEncoding));
    file->openFile();
    return file;
}

void FileInputStream::openFile() {
    mFileDescriptor = openPath(mPath, O_RDONLY);
    if (mFileDescriptor >= 0) {
        // A directory opens for reading here but holds no bytes; refuse it at once, as other systems do.
        struct stat status {};
        const bool known = ::fstat(mFileDescriptor, &status) == 0;
        if (known && !S_ISDIR(status.st_mode)) {
            return;
        }
        const int error = known ? EISDIR : errno;
        ::close(mFileDescriptor);
        mFileDescriptor = -1;
        errno = error;
    }
    throwFileError("Could not open file \"", mPath, "\" for reading: ");
}

size_t FileInputStream::read(void* buffer, size_t size) {
    if (size == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t count = ::read(mFileDescriptor, buffer, std::min<size_t>(size, SSIZE_MAX));
        if (count >= 0) {
            return static_cast<size_t>(count);
        }
        const int error = errno;
        if (error != EINTR) {
            throw IOException(StringBuilder("fread() error: ") << getErrorMessage(error));
        }
    }
}

void FileInputStream::close() {
    if (mFileDescriptor < 0) {
        return;
    }
    const int fileDescriptor = mFileDescriptor;
    mFileDescriptor = -1;
    if (::close(fileDescriptor) != 0) {
        const int error = errno;
        standardErrorStream().writeLine(String(StringBuilder("fclose() error: ") << getErrorMessage(error)));
    }
}

} // namespace base::core
