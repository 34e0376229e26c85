#include "base/core/StdStreams.h"

#include "base/core/Exception.h"
#include "base/core/ScopedLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace base::core {

StdOutputStream::StdOutputStream(std::FILE* stream) : OutputStream(&TextEncoding::utf8(), BigEndian), mStream(stream) {}

StdOutputStream::~StdOutputStream() = default;

void StdOutputStream::write(const void* data, size_t length) {
    ScopedLock lock(mMutex);
    if (length > 0 && std::fwrite(data, 1, length, mStream) != length) {
        std::clearerr(mStream);
    }
}

void StdOutputStream::writeLine(const char* text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    OutputStream::writeLine(text, encoding);
}

void StdOutputStream::writeLine(const String& text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    OutputStream::writeLine(text, encoding);
}

void StdOutputStream::flush() {
    ScopedLock lock(mMutex);
    if (std::fflush(mStream) != 0) {
        std::clearerr(mStream);
    }
}

StdInputStream::StdInputStream(int fileDescriptor)
    : AbstractInputStream(&TextEncoding::utf8(), BigEndian), mFileDescriptor(fileDescriptor) {}

size_t StdInputStream::read(void* buffer, size_t size) {
    if (mEnded || size == 0) {
        return 0;
    }
    const size_t request = std::min<size_t>(size, SSIZE_MAX);
    for (;;) {
        const ssize_t count = ::read(mFileDescriptor, buffer, request);
        if (count > 0) {
            return static_cast<size_t>(count);
        }
        if (count == 0) {
            mEnded = true;
            return 0;
        }
        if (errno != EINTR) {
            throw IOException("Error reading from stream");
        }
    }
}

} // namespace base::core
