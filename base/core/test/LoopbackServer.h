#pragma once

// A one-connection TCP server on a loopback address for socket tests: it listens on port 0 and runs a handler
// for the first connection on its own thread, with a few helpers to talk raw bytes to the client.

#include "base/core/Types.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace base::core::test {

/// Reads exactly `size` bytes; false when the connection ends first.
inline bool readExactly(int handle, void* buffer, size_t size) {
    auto* bytes = static_cast<uint8*>(buffer);
    while (size > 0) {
        const ssize_t count = ::recv(handle, bytes, size, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

/// Sends all bytes; false when the connection fails.
inline bool writeAll(int handle, const std::vector<uint8>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::send(handle, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

/// Reads and counts everything the client sends until it closes its side.
inline size_t drainUntilClosed(int handle) {
    uint8 buffer[4096];
    size_t total = 0;
    for (;;) {
        const ssize_t count = ::recv(handle, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return total;
        }
        total += static_cast<size_t>(count);
    }
}

/// Listens on 127.0.0.1 (or ::1) port 0 and hands the first accepted connection to the handler on a thread.
class LoopbackServer {
public:
    /// Starts listening and the serving thread; isListening() tells whether the address was available.
    explicit LoopbackServer(std::function<void(int)> handler, bool ipv6 = false) {
        mListener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mListener < 0) {
            return;
        }
        sockaddr_storage address{};
        socklen_t size;
        if (ipv6) {
            auto* inet6 = reinterpret_cast<sockaddr_in6*>(&address);
            inet6->sin6_family = AF_INET6;
            inet6->sin6_addr = in6addr_loopback;
            size = sizeof(sockaddr_in6);
        } else {
            auto* inet = reinterpret_cast<sockaddr_in*>(&address);
            inet->sin_family = AF_INET;
            inet->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(sockaddr_in);
        }
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(mListener, 4) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(mListener);
            mListener = -1;
            return;
        }
        mPort = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        mThread = std::thread([this, handler = std::move(handler)] {
            int connection;
            do {
                connection = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            } while (connection < 0 && errno == EINTR);
            if (connection < 0) {
                return;
            }
            handler(connection);
            ::close(connection);
        });
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// Stops waiting for a connection that never came and joins the thread.
    ~LoopbackServer() {
        if (mListener >= 0) {
            ::shutdown(mListener, SHUT_RDWR);
        }
        join();
        if (mListener >= 0) {
            ::close(mListener);
        }
    }

    /// Waits until a client has connected and the handler has finished.
    void join() {
        if (mThread.joinable()) {
            mThread.join();
        }
    }

    /// True when the server listens.
    bool isListening() const { return mListener >= 0; }
    /// The port it listens on.
    int32 port() const { return mPort; }

private:
    int mListener = -1;
    int32 mPort = 0;
    std::thread mThread;
};

/// A port on which nothing listens at the moment: bound once, then released.
inline int32 unusedPort() {
    LoopbackServer probe([](int) {});
    return probe.port();
}

} // namespace base::core::test
