#include "base/core/Socket.h"

#include "base/core/BufferedStreams.h"
#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SocketStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace base::core {

namespace {

/// Frees a resolver result list.
struct AddressInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressInfoList = std::unique_ptr<addrinfo, AddressInfoDeleter>;

/// The resolver's text for a getaddrinfo result; EAI_SYSTEM carries its reason in errno.
String resolverMessage(int result) {
    if (result == EAI_SYSTEM) {
        return getLastErrorMessage();
    }
    return String(gai_strerror(result));
}

/// Finishes a connect that a signal interrupted: the system goes on connecting in the background, so wait for
/// the outcome instead of starting again. 0 on success; -1 with errno set on failure.
int awaitInterruptedConnect(int handle) {
    pollfd entry{handle, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return -1;
    }
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return -1;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

/// Connects `handle` to the address, riding out interruptions; -1 with errno set on failure.
int connectHandle(int handle, const addrinfo& address) {
    if (::connect(handle, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    return errno == EINTR ? awaitInterruptedConnect(handle) : -1;
}

} // namespace

/// Counts as a user of the handle from before it reads mSocket until the call is over. close() clears mSocket first
/// and then waits for the count to drop, so a call either sees the invalid handle or finishes before the close.
class Socket::HandleUse {
public:
    explicit HandleUse(Socket& socket) : mUsers(socket.mHandleUsers) {
        mUsers.fetch_add(1);
        mHandle = socket.mSocket.load();
    }
    ~HandleUse() { mUsers.fetch_sub(1); }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    /// The handle as it was when the use began (possibly invalid).
    int handle() const { return mHandle; }

private:
    std::atomic<int32>& mUsers;
    int mHandle;
};

Socket::Socket() = default;

Socket::~Socket() {
    close();
    if (mRawInput != nullptr) {
        mRawInput->detach();
    }
    if (mRawOutput != nullptr) {
        mRawOutput->detach();
    }
    mHost = String();
    mOutputStream.reset();
    mInputStream.reset();
}

SmartPtr<Socket> Socket::open(const String& host, int32 port) {
    if (host.length() == 0) {
        return openLocal(port);
    }
    SmartPtr<Socket> socket(new Socket());
    socket->connect(host, port);
    return socket;
}

SmartPtr<Socket> Socket::openLocal(int32 port) {
    String localhostFailure;
    String loopbackFailure;
    String ipv6Failure;
    try {
        return open("localhost", port);
    } catch (const IOException& exception) {
        localhostFailure = exception.getMessage();
    }
    try {
        return open("127.0.0.1", port);
    } catch (const IOException& exception) {
        loopbackFailure = exception.getMessage();
    }
    try {
        return open("::1", port);
    } catch (const IOException& exception) {
        ipv6Failure = exception.getMessage();
    }
    StringBuilder message("Could not create local client socket for port ");
    message << port << ":\n";
    message << "Could not connect to 127.0.0.1: " << loopbackFailure << "\n";
    message << "Could not connect to localhost: " << localhostFailure << "\n";
    message << "Could not connect to ::1: " << ipv6Failure << "\n";
    throw IOException(String(message));
}

void Socket::connect(const String& host, int32 port) {
    if (isValid()) {
        close();
    }
    mHost = host;
    mPort = port;
    // The resolver would wrap a port beyond 16 bits silently and reach another service.
    if (port < 0 || port > 65535) {
        throw IOException(StringBuilder("Invalid port number ") << port);
    }
    // A 0 code point would cut the name short for the resolver and name another host.
    if (host.indexOf(char32(0)) != String::NOT_FOUND) {
        throw IOException(resolverMessage(EAI_NONAME));
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string hostBytes = host.toStdString();
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(hostBytes.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        throw IOException(resolverMessage(resolved));
    }
    const AddressInfoList results(found);
    const addrinfo& first = *results;

    const int handle = ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
    if (handle < 0) {
        const String reason = getLastErrorMessage();
        mClosed = true;
        throw IOException(StringBuilder("Could not create socket: ") << reason);
    }
    mSocket = handle;
    mClosed = false;

    // Small requests and their answers must not wait for Nagle's algorithm. A failure only costs latency.
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // Loopback connections take the kernel's short path anyway: nothing to ask for.

    if (connectHandle(handle, first) != 0) {
        const String reason = getLastErrorMessage();
        close();
        throw IOException(StringBuilder("Could not connect: ") << reason);
    }
    createStreams();
}

void Socket::createStreams() {
    if (mRawInput != nullptr) {
        mRawInput->detach();
    }
    if (mRawOutput != nullptr) {
        mRawOutput->detach();
    }
    mRawInput = new SocketInputStream(this);
    mInputStream = new BufferedInputStream(mRawInput, STREAM_BUFFER_SIZE);
    mRawOutput = new SocketOutputStream(this);
    mOutputStream = new BufferedOutputStream(mRawOutput, STREAM_BUFFER_SIZE);
}

void Socket::connectToService(const String& protocolName, const String& serviceName) {
    if (!mOutputStream) {
        throw IOException("Socket is not connected");
    }
    OutputStream& output = *mOutputStream;
    output.writeInt32BigEndian(static_cast<int32>(HANDSHAKE_MAGIC));
    output.writeByte(HANDSHAKE_BY_NAME);
    output.writeString(protocolName);
    output.writeString(serviceName);
    output.flush();
    readHandshakeAnswer(*mInputStream);
}

void Socket::connectToService(int32 serviceId) {
    if (!mOutputStream) {
        throw IOException("Socket is not connected");
    }
    OutputStream& output = *mOutputStream;
    output.writeInt32BigEndian(static_cast<int32>(HANDSHAKE_MAGIC));
    output.writeByte(HANDSHAKE_BY_ID);
    output.writeInt32BigEndian(serviceId);
    output.flush();
    readHandshakeAnswer(*mInputStream);
}

namespace {

/// Reads a refusal reason, refusing a count beyond MAX_REFUSAL_REASON_LENGTH before any of its bytes.
String readRefusalReason(InputStream& input) {
    const uint32 word = static_cast<uint32>(input.readInt32BigEndian());
    const uint32 count = word & 0x7FFFFFFFu;
    if (count > static_cast<uint32>(Socket::MAX_REFUSAL_REASON_LENGTH)) {
        throw IOException(StringBuilder("Refusal reason from server too long (")
                          << static_cast<int64>(count) << " characters)");
    }
    // Gather the whole stream form first, then decode it with the one reader of that form.
    const bool wide = (word & 0x80000000u) != 0;
    const size_t payloadSize = wide ? size_t(count) * 2 : size_t(count);
    std::vector<uint8> form(4 + payloadSize);
    form[0] = static_cast<uint8>(word >> 24);
    form[1] = static_cast<uint8>(word >> 16);
    form[2] = static_cast<uint8>(word >> 8);
    form[3] = static_cast<uint8>(word);
    input.readFully(form.data() + 4, payloadSize);
    VectorInputStream reader(&form, BigEndian);
    return reader.readString();
}

} // namespace

void Socket::readHandshakeAnswer(InputStream& input) {
    const uint8 status = input.readByte();
    if (status == HANDSHAKE_ACCEPTED) {
        return;
    }
    if (status == HANDSHAKE_REFUSED) {
        throw IOException(readRefusalReason(input));
    }
    throw IOException("Unexpected response from server");
}

void Socket::write(const void* data, size_t length) {
    const HandleUse use(*this);
    const auto* bytes = static_cast<const uint8*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL: a peer that has gone away is an error here, never a SIGPIPE that ends the process.
        const ssize_t sent = ::send(use.handle(), bytes, length, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0) {
            // No progress without an error: treat the connection as gone rather than spin.
            errno = EPIPE;
        }
        const String reason = getLastErrorMessage();
        throw IOException(StringBuilder("Error writing to socket: ") << reason);
    }
}

size_t Socket::read(void* buffer, size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    const HandleUse use(*this);
    for (;;) {
        const ssize_t received = ::recv(use.handle(), buffer, capacity, 0);
        if (received > 0) {
            return static_cast<size_t>(received);
        }
        if (received == 0) {
            throw ConnectionClosedException();
        }
        if (errno != EINTR) {
            throw IOException("Error reading from socket");
        }
    }
}

size_t Socket::available() {
    const HandleUse use(*this);
    int count = 0;
    if (::ioctl(use.handle(), FIONREAD, &count) != 0 || count < 0) {
        throw IOException("ioctlsocket error.");
    }
    return static_cast<size_t>(count);
}

void Socket::shutdownInput() {
    const HandleUse use(*this);
    if (use.handle() != INVALID_HANDLE) {
        ::shutdown(use.handle(), SHUT_RD);
    }
}

void Socket::shutdownOutput() {
    const HandleUse use(*this);
    if (use.handle() != INVALID_HANDLE) {
        ::shutdown(use.handle(), SHUT_WR);
    }
}

void Socket::shutdown() {
    {
        const HandleUse use(*this);
        if (use.handle() != INVALID_HANDLE) {
            ::shutdown(use.handle(), SHUT_RDWR);
        }
    }
    mClosed = true;
}

void Socket::close() {
    const int handle = mSocket.exchange(INVALID_HANDLE);
    if (handle != INVALID_HANDLE) {
        // Closing alone does not wake a call blocked on the handle; shutting down does, and the calls then leave
        // promptly. Only then may the number go back to the system for reuse.
        ::shutdown(handle, SHUT_RDWR);
        while (mHandleUsers.load() != 0) {
            std::this_thread::yield();
        }
        ::close(handle);
    }
    mClosed = true;
}

} // namespace base::core
