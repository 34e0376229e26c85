/*
 * Turns POSIX descriptor calls into whole transfers or exceptions. A successful open sets the
 * descriptor, mode and size that the other methods share, so it has to come first. Sequential
 * reads and writes move the kernel's file position, while readFullyAt leaves it alone. The chunk
 * writers all funnel into write, and offsets counted from the base get mBaseOffset added on the
 * way in and subtracted on the way out.
 */
#include "engine/core/media/EngineFile.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

using base::core::EOSException;
using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

File::File() = default;

File::~File() {
    close();
}

void File::open(const String& path, int32 mode) {
    close();
    mPath = path;
    int flags = O_CLOEXEC;
    switch (mode) {
    case ModeRead:
        flags |= O_RDONLY;
        break;
    case ModeReadWrite:
        flags |= O_RDWR;
        break;
    case ModeWrite:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    default:
        throw IOException(StringBuilder("Could not open File: ") << path << ": invalid mode " << mode);
    }
    const std::string nativePath = path.toStdString();
    int handle;
    // A signal can interrupt the call before anything is opened, so EINTR means try again, not
    // failure.
    do {
        handle = ::open(nativePath.c_str(), flags, 0666);
    } while (handle < 0 && errno == EINTR);
    struct stat status {};
    // A directory can be opened read-only without an error, so the type is checked here; the same
    // fstat supplies the size stored below.
    if (handle >= 0 && (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))) {
        // The error is kept in a local because ::close may overwrite errno before the message is
        // built.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(handle);
        handle = -1;
        errno = error;
    }
    if (handle < 0) {
        const String reason = base::core::getLastErrorMessage();
        mMode = ModeClosed;
        throw IOException(StringBuilder("Could not open File: ") << path << ": " << reason);
    }
    mHandle = handle;
    mMode = mode;
    mLength = status.st_size;
}

void File::close() {
    if (mHandle >= 0) {
        ::close(mHandle);
        // Resetting to -1 makes a second close, such as the destructor's after an explicit one, do
        // nothing; otherwise it could close a descriptor number the system has since reused.
        mHandle = -1;
    }
    mMode = ModeClosed;
}

void File::readFully(void* buffer, int64 count) {
    auto* bytes = static_cast<uint8*>(buffer);
    while (count > 0) {
        const int64 got = read(bytes, count);
        bytes += got;
        count -= got;
    }
}

void File::readFullyAt(int64 offset, void* buffer, int64 count) {
    // Negative offsets are allowed back to the physical start of the file: with base 100, offset
    // -100 reads from byte 0 and -101 fails.
    if (offset < -mBaseOffset)
        fail("Error seeking to position in file");
    auto* bytes = static_cast<uint8*>(buffer);
    off_t at = mBaseOffset + offset;
    while (count > 0) {
        ssize_t got;
        do {
            got = ::pread(mHandle, bytes, static_cast<size_t>(count), at);
        } while (got < 0 && errno == EINTR);
        // pread may return fewer bytes than asked, which just continues the loop; 0 (end of file)
        // and an error both end in EOSException, with the buffer possibly partly filled.
        if (got <= 0)
            throw EOSException(mPath);
        bytes += got;
        at += got;
        count -= got;
    }
}

int64 File::read(void* buffer, int64 count) {
    ssize_t got;
    do {
        got = ::read(mHandle, buffer, static_cast<size_t>(count));
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        throw EOSException(mPath);
    return got;
}

void File::write(const void* buffer, int64 count) {
    const auto* bytes = static_cast<const uint8*>(buffer);
    while (count > 0) {
        const ssize_t written = ::write(mHandle, bytes, static_cast<size_t>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so one is supplied to keep a stale reason out
            // of the message.
            if (written == 0)
                errno = EIO;
            const String reason = base::core::getLastErrorMessage();
            throw IOException(StringBuilder(reason) << ": " << mPath);
        }
        bytes += written;
        count -= written;
    }
}

void File::writeUInt32(uint32 value) {
    // Shifting instead of copying memory fixes the byte order on any host: 0x01020304 is written
    // as 04 03 02 01.
    const uint8 bytes[4] = {static_cast<uint8>(value), static_cast<uint8>(value >> 8), static_cast<uint8>(value >> 16),
                            static_cast<uint8>(value >> 24)};
    write(bytes, 4);
}

void File::writeId(uint32 id) {
    writeUInt32(id);
}

void File::writeChunk(uint32 id, const void* data, uint32 size) {
    writeId(id);
    writeUInt32(size);
    write(data, size);
    // The stored size leaves out the pad byte: 5 data bytes give a size field of 5 but take 4 + 4
    // + 5 + 1 = 14 bytes in the file.
    if ((size & 1) != 0) {
        const uint8 pad = 0;
        write(&pad, 1);
    }
}

void File::seek(int64 offset, int32 origin) {
    // Starting at -1 sends an unknown origin, or an offset before the start of the file, to the
    // same failure as a refused lseek.
    off_t result = -1;
    switch (origin) {
    case FromCurrent:
        result = ::lseek(mHandle, offset, SEEK_CUR);
        break;
    case FromBase:
        if (offset >= -mBaseOffset)
            result = ::lseek(mHandle, mBaseOffset + offset, SEEK_SET);
        break;
    case FromEnd:
        result = ::lseek(mHandle, offset, SEEK_END);
        break;
    default:
        break;
    }
    if (result < 0)
        fail("Error seeking to position in file");
}

int64 File::position() const {
    const off_t result = ::lseek(mHandle, 0, SEEK_CUR);
    if (result < 0)
        fail("Error seeking to position in file");
    return result - mBaseOffset;
}

int64 File::currentSize() const {
    struct stat status {};
    if (::fstat(mHandle, &status) != 0)
        fail("Could not determine the size of the file");
    return status.st_size;
}

void File::fail(const char* text) const {
    throw IOException(StringBuilder(text) << ": " << mPath);
}

String riffIdText(uint32 id) {
    StringBuilder text;
    text << '"';
    // Takes the lowest byte first, the reverse of riffId: 0x46464952 gives "RIFF".
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        text << (c >= 0x20 && c < 0x7F ? c : '?');
    }
    text << '"';
    return text;
}

} // namespace engine
