#include "base/core/NamedPipeStreams.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base::core {

namespace {

/// Disconnects (when asked) and closes `pipe`, which is -1 afterwards even on failure: Linux releases a
/// descriptor whose close reports an error, so it must never be closed twice.
void closePipe(int& pipe, bool disconnect) {
    if (pipe < 0)
        return;
    const int socket = pipe;
    pipe = -1;
    // A peer that already went away leaves nothing to disconnect.
    const bool disconnected = !disconnect || ::shutdown(socket, SHUT_RDWR) == 0 || errno == ENOTCONN;
    const int disconnectError = errno;
    const bool closed = ::close(socket) == 0;
    if (!disconnected || !closed) {
        if (!disconnected)
            errno = disconnectError;
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Could not close named pipe: ") << reason);
    }
}

} // namespace

NamedPipeInputStream::NamedPipeInputStream(int pipe, bool disconnectOnClose)
    : AbstractInputStream(&TextEncoding::utf8(), LittleEndian), mPipe(pipe), mDisconnectOnClose(disconnectOnClose) {}

NamedPipeInputStream::~NamedPipeInputStream() {
    if (mPipe >= 0)
        ::close(mPipe);
}

size_t NamedPipeInputStream::read(void* buffer, size_t size) {
    if (size == 0)
        return 0;
    for (;;) {
        const ssize_t count = ::read(mPipe, buffer, std::min<size_t>(size, SSIZE_MAX));
        if (count > 0)
            return static_cast<size_t>(count);
        if (count == 0)
            throw EOSException("Broken pipe"); // the writer closed its end
        switch (errno) {
        case EINTR:
            continue;
        case ECONNRESET:
        case EPIPE:
            throw EOSException("Broken pipe");
        case ENOTCONN:
            throw EOSException("Pipe not connected");
        case EAGAIN:
            throw EOSException("No data in pipe");
        default: {
            const String reason = getLastErrorMessage();
            throw IOException(StringBuilder("Error reading from named pipe: ") << reason);
        }
        }
    }
}

bool NamedPipeInputStream::waitReadable(int64 timeoutNanos) {
    if (mPipe < 0)
        return true;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const int64 end = static_cast<int64>(start.tv_sec) * 1000000000 + start.tv_nsec + std::max<int64>(timeoutNanos, 0);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64 left = std::max<int64>(end - (static_cast<int64>(now.tv_sec) * 1000000000 + now.tv_nsec), 0);
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd entry{mPipe, POLLIN, 0};
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // the read that follows reports the failure
    }
}

void NamedPipeInputStream::close() {
    closePipe(mPipe, mDisconnectOnClose);
}

NamedPipeOutputStream::NamedPipeOutputStream(int pipe, bool disconnectOnClose)
    : OutputStream(&TextEncoding::utf8(), LittleEndian), mPipe(pipe), mDisconnectOnClose(disconnectOnClose) {}

NamedPipeOutputStream::~NamedPipeOutputStream() {
    if (mPipe >= 0)
        ::close(mPipe);
}

void NamedPipeOutputStream::write(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL: a reader that has gone is an error of this call, not a SIGPIPE that ends the process.
        const ssize_t count = ::send(mPipe, bytes, std::min<size_t>(length, SSIZE_MAX), MSG_NOSIGNAL);
        if (count > 0) {
            bytes += count;
            length -= static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            errno = EPIPE; // no progress and no error: treat as a gone reader rather than spin
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Error writing to named pipe: ") << reason);
    }
}

void NamedPipeOutputStream::flush() {
    // Bytes handed to a Unix-domain socket are queued at the reader at once and stay readable after our end
    // closes, so there is nothing to wait for.
}

void NamedPipeOutputStream::close() {
    if (mPipe < 0)
        return;
    flush();
    closePipe(mPipe, mDisconnectOnClose);
}

} // namespace base::core
