#include "base/core/NamedPipe.h"

#include "base/core/BufferedStreams.h"
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/NamedPipeStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr const char* kToClientSuffix = "-to-client";
constexpr const char* kFromClientSuffix = "-from-client";

/// Raises "<prefix><reason>".
[[noreturn]] void throwWithReason(const char* prefix, const String& reason) {
    throw IOException(StringBuilder(prefix) << reason);
}

/// Raises "<prefix>" + the reason of the calling thread's errno.
[[noreturn]] void throwLastError(const char* prefix) {
    const String reason = getLastErrorMessage();
    throwWithReason(prefix, reason);
}

/// True when `path` is a directory of ours (not a symbolic link) that nobody else may enter.
bool isPrivateDirectory(const std::string& path, bool exactMode) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    const mode_t mode = status.st_mode & 07777;
    return exactMode ? mode == 0700 : (mode & 077) == 0;
}

/// The private directory holding the pipes' sockets, created when missing; IOException "<prefix><reason>" when it
/// cannot be made or is not private (a link, another owner, other access rights).
std::string runtimeDirectory(const char* errorPrefix) {
    std::string directory;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isPrivateDirectory(runtime, false)) {
        directory = std::string(runtime) + "/base-pipes";
    } else {
        const char* temporary = std::getenv("TMPDIR");
        directory = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
        directory += "/base-pipes-" + std::to_string(::geteuid());
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throwLastError(errorPrefix);
    if (!isPrivateDirectory(directory, true)) {
        throwWithReason(errorPrefix, StringBuilder("The runtime directory \"")
                                         << directory << "\" is not a directory of this user with mode 0700");
    }
    return directory;
}

/// The FNV-1a hash of the bytes (the same in 32- and 64-bit builds, so both ends agree).
uint64 hashBytes(const std::string& bytes) {
    uint64 hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

/// Fills `address` with `path`; false when it does not fit.
bool toSocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

/// Holds the lock beside a socket path: whoever holds it owns the path, so a socket left by a process that died
/// can be replaced while a live one is never taken over. -1 with errno set (EADDRINUSE when held) on failure.
int lockSocketPath(const std::string& socketPath) {
    const std::string lockPath = socketPath + ".lock";
    for (;;) {
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0)
            return -1;
        int result;
        do {
            result = ::flock(lock, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
            ::close(lock);
            errno = error;
            return -1;
        }
        // The previous holder removes the file before it lets go; a lock on a removed file is worth nothing.
        struct stat held {};
        struct stat named {};
        if (::fstat(lock, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return lock;
        ::close(lock);
    }
}

/// Connects a new socket to `path` and checks the listener's user; -1 with `reason` set on failure.
int connectSocket(const std::string& path, String& reason) {
    sockaddr_un address;
    if (!toSocketAddress(path, address)) {
        errno = ENAMETOOLONG;
        reason = getLastErrorMessage();
        return -1;
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        reason = getLastErrorMessage();
        return -1;
    }
    int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // An interrupted connect goes on by itself; asking again reports how it ended.
    while (result != 0 && (errno == EINTR || errno == EALREADY)) {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (result != 0 && errno == EISCONN)
            result = 0;
    }
    if (result != 0) {
        reason = getLastErrorMessage();
        ::close(socket);
        return -1;
    }
    reason = getPeerRefusalReason(socket, static_cast<uint32>(::geteuid()));
    if (!reason.isEmpty()) {
        ::close(socket);
        return -1;
    }
    return socket;
}

} // namespace

String getPeerRefusalReason(int socket, uint32 user) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return getLastErrorMessage();
    if (static_cast<uint32>(credentials.uid) == user)
        return String();
    return StringBuilder("Peer process ")
           << static_cast<int64>(credentials.pid) << " belongs to user " << static_cast<int64>(credentials.uid)
           << ", not to user " << static_cast<int64>(user);
}

NamedPipe::NamedPipe(InputStream* inputStream, OutputStream* outputStream, const String& name, int inputSocket,
                     int outputSocket)
    : mInputStream(inputStream), mOutputStream(outputStream), mName(name), mInputSocket(inputSocket),
      mOutputSocket(outputSocket) {}

NamedPipe::~NamedPipe() {
    // The handles are released by the streams' destructors in any case; a failed close has nobody to tell.
    try {
        if (mInputStream)
            mInputStream->close();
    } catch (const Exception&) {
    }
    try {
        if (mOutputStream)
            mOutputStream->close();
    } catch (const Exception&) {
    }
    mName = String();
    mInputStream.reset();
    mOutputStream.reset();
}

String NamedPipe::fullName(const String& name, bool toClient) {
    return StringBuilder("\\\\.\\pipe\\") << name << (toClient ? kToClientSuffix : kFromClientSuffix);
}

std::string NamedPipe::socketPath(const String& name, bool toClient, const char* errorPrefix) {
    const std::string directory = runtimeDirectory(errorPrefix);
    std::string file =
        toPosixObjectName(StringBuilder(name) << (toClient ? kToClientSuffix : kFromClientSuffix)).substr(1);
    // The address holds the path with its terminating 0; the lock file beside it needs no such room.
    constexpr size_t capacity = sizeof(sockaddr_un::sun_path) - 1;
    constexpr size_t hashLength = 17; // "~" and 16 hexadecimal digits
    if (directory.size() + 1 + file.size() > capacity) {
        if (directory.size() + 1 + hashLength > capacity) {
            throwWithReason(errorPrefix, StringBuilder("The runtime directory \"")
                                             << directory << "\" is too long for a socket address");
        }
        // "~" never occurs in an object name, so a shortened name never meets a name that fits as it is.
        char hash[hashLength + 1];
        std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(hashBytes(file)));
        file = file.substr(0, capacity - directory.size() - 1 - hashLength) + hash;
    }
    return directory + "/" + file;
}

SmartPtr<NamedPipe> NamedPipe::connect(const String& name, bool withToClient) {
    constexpr const char* errorPrefix = "Could open named pipe handle on client: ";
    SmartPtr<InputStream> input;
    String reason;
    int inputSocket = -1;
    if (withToClient) {
        inputSocket = connectSocket(socketPath(name, true, errorPrefix), reason);
        if (inputSocket < 0)
            throwWithReason(errorPrefix, reason);
        SmartPtr<InputStream> pipe(new NamedPipeInputStream(inputSocket, false));
        input = new BufferedInputStream(pipe.get(), kNamedPipeBufferSize);
    }
    const int socket = connectSocket(socketPath(name, false, errorPrefix), reason);
    if (socket < 0)
        throwWithReason(errorPrefix, reason);
    SmartPtr<OutputStream> pipe(new NamedPipeOutputStream(socket, false));
    SmartPtr<OutputStream> output(new BufferedOutputStream(pipe.get(), kNamedPipeBufferSize));
    return SmartPtr<NamedPipe>(new NamedPipe(input.get(), output.get(), name, inputSocket, socket));
}

NamedServerPipe::NamedServerPipe(const String& name, bool withToClient) : mHasToClient(withToClient), mName(name) {
    try {
        // The client connects "-to-client" first: with "-from-client" listening before it, a client that got the
        // first never fails on the second and leaves a dead connection behind to be accepted.
        mFromClientPipe = createPipe(name, false);
        if (withToClient)
            mToClientPipe = createPipe(name, true);
    } catch (...) {
        releasePipes();
        throw;
    }
}

NamedServerPipe::~NamedServerPipe() {
    if (mPipe) {
        try {
            if (mPipe->getInputStream())
                mPipe->getInputStream()->close();
        } catch (const Exception&) {
        }
        try {
            if (mPipe->getOutputStream())
                mPipe->getOutputStream()->close();
        } catch (const Exception&) {
        }
        mPipe.reset();
    }
    releasePipes();
    mName = String();
}

SmartPtr<NamedServerPipe> NamedServerPipe::create(const String& name, bool withToClient) {
    return SmartPtr<NamedServerPipe>(new NamedServerPipe(name, withToClient));
}

int NamedServerPipe::createPipe(const String& name, bool toClient) {
    constexpr const char* errorPrefix = "Could create named pipe: ";
    Listener& listener = toClient ? mToClient : mFromClient;
    listener.mPath = NamedPipe::socketPath(name, toClient, errorPrefix);
    sockaddr_un address;
    if (!toSocketAddress(listener.mPath, address)) {
        errno = ENAMETOOLONG;
        throwLastError(errorPrefix);
    }
    listener.mLock = lockSocketPath(listener.mPath);
    if (listener.mLock < 0)
        throwLastError(errorPrefix);
    // Holding the lock, any socket at the path was left by a process that is gone.
    if (::unlink(listener.mPath.c_str()) != 0 && errno != ENOENT)
        throwLastError(errorPrefix);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throwLastError(errorPrefix);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(socket);
        errno = error;
        throwLastError(errorPrefix);
    }
    listener.mBound = true;
    // One client at a time, as the pair has one instance.
    if (::listen(socket, 1) != 0) {
        const int error = errno;
        ::close(socket);
        errno = error;
        throwLastError(errorPrefix);
    }
    return socket;
}

void NamedServerPipe::releasePipes() {
    for (int* pipe : {&mToClientPipe, &mFromClientPipe}) {
        if (*pipe >= 0)
            ::close(*pipe);
        *pipe = -1;
    }
    for (Listener* listener : {&mToClient, &mFromClient}) {
        // The names go before the lock does, so the next holder finds a clean path and a fresh lock file.
        if (listener->mBound)
            ::unlink(listener->mPath.c_str());
        if (listener->mLock >= 0) {
            ::unlink((listener->mPath + ".lock").c_str());
            ::close(listener->mLock);
        }
        listener->mBound = false;
        listener->mLock = -1;
    }
}

int NamedServerPipe::acceptClient(int listener, String& reason) {
    int socket;
    do {
        socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (socket < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (socket < 0) {
        reason = getLastErrorMessage();
        return -1;
    }
    reason = getPeerRefusalReason(socket, static_cast<uint32>(::geteuid()));
    if (!reason.isEmpty()) {
        ::close(socket);
        return -1;
    }
    return socket;
}

SmartPtr<NamedPipe> NamedServerPipe::waitForClient() {
    String reason;
    int toClient = -1;
    if (mHasToClient) {
        toClient = acceptClient(mToClientPipe, reason);
        if (toClient < 0)
            throwWithReason("Failed while waiting for outbound host pipe connection: ", reason);
    }
    const int fromClient = acceptClient(mFromClientPipe, reason);
    if (fromClient < 0) {
        if (toClient >= 0)
            ::close(toClient);
        throwWithReason("Failed while waiting for inbound host pipe connection: ", reason);
    }
    return keepConnected(toClient, fromClient);
}

SmartPtr<NamedPipe> NamedServerPipe::waitForClient(int32 timeoutMillis, const std::function<bool()>& keepWaiting) {
    const uint64 deadline = getTimeNanos(false) + static_cast<uint64>(std::max(timeoutMillis, 0)) * 1000000u;
    String reason;
    int toClient = -1;
    if (mHasToClient) {
        toClient = acceptClientBefore(mToClientPipe, deadline, keepWaiting, reason);
        if (toClient < 0)
            throwWithReason("Failed while waiting for outbound host pipe connection: ", reason);
    }
    const int fromClient = acceptClientBefore(mFromClientPipe, deadline, keepWaiting, reason);
    if (fromClient < 0) {
        if (toClient >= 0)
            ::close(toClient);
        throwWithReason("Failed while waiting for inbound host pipe connection: ", reason);
    }
    return keepConnected(toClient, fromClient);
}

int NamedServerPipe::acceptClientBefore(int listener, uint64 deadline, const std::function<bool()>& keepWaiting,
                                        String& reason) {
    constexpr int kSliceMillis = 50;
    for (;;) {
        const uint64 now = getTimeNanos(false);
        if (now >= deadline) {
            reason = String("Timed out");
            return -1;
        }
        const int slice = static_cast<int>(std::min<uint64>((deadline - now) / 1000000u + 1, kSliceMillis));
        pollfd waiting{listener, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, slice);
        if (ready < 0 && errno != EINTR) {
            reason = getLastErrorMessage();
            return -1;
        }
        if (ready > 0)
            return acceptClient(listener, reason);
        if (keepWaiting && !keepWaiting()) {
            reason = String("Gave up");
            return -1;
        }
    }
}

SmartPtr<NamedPipe> NamedServerPipe::keepConnected(int toClient, int fromClient) {
    SmartPtr<OutputStream> output;
    if (toClient >= 0) {
        SmartPtr<OutputStream> pipe(new NamedPipeOutputStream(toClient, true));
        output = new BufferedOutputStream(pipe.get(), kNamedPipeBufferSize);
    }
    SmartPtr<InputStream> pipe(new NamedPipeInputStream(fromClient, true));
    SmartPtr<InputStream> input(new BufferedInputStream(pipe.get(), kNamedPipeBufferSize));
    mPipe = SmartPtr<NamedPipe>(new NamedPipe(input.get(), output.get(), mName, fromClient, toClient));
    return mPipe;
}

} // namespace base::core
