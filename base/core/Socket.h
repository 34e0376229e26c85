#pragma once

// TCP client connections to the application's services, and the service handshake that begins each one.
//
// A Socket connects to one address (the first that the host resolves to), turns Nagle's algorithm off and wraps
// the connection in 8,192-byte buffered big-endian streams. Right after connecting, the client names the service
// it wants, by protocol and service name or by a numeric id, and the server answers with one status byte: 0 the
// connection now belongs to the service, 1 refused with a reason text.
//
// One thread may read while another writes. shutdown() and close() may be called from any thread: a reader or
// writer blocked in the system wakes up and sees the end of the connection, and close() releases the handle only
// once no call is using it any more, so its number cannot be reused under a running call. Sends never raise
// SIGPIPE.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <atomic>
#include <cstddef>

namespace base::core {

class SocketInputStream;
class SocketOutputStream;

/// A TCP client connection with buffered streams in both directions.
class Socket : public Object {
public:
    /// The system's value for "no socket".
    static constexpr int INVALID_HANDLE = -1;
    /// The first four bytes of every handshake request.
    static constexpr uint32 HANDSHAKE_MAGIC = 0x6962E344u;
    /// Handshake request kind: protocol name and service name follow.
    static constexpr uint8 HANDSHAKE_BY_NAME = 2;
    /// Handshake request kind: a 32-bit service id follows.
    static constexpr uint8 HANDSHAKE_BY_ID = 3;
    /// Handshake answer: the service took the connection.
    static constexpr uint8 HANDSHAKE_ACCEPTED = 0;
    /// Handshake answer: the service refused; a reason string follows.
    static constexpr uint8 HANDSHAKE_REFUSED = 1;
    /// The longest refusal reason accepted from a server, in characters (16-bit units for a wide text).
    static constexpr int32 MAX_REFUSAL_REASON_LENGTH = 65536;
    /// Bytes buffered in each direction of a connection.
    static constexpr size_t STREAM_BUFFER_SIZE = 8192;

    /// No connection: invalid handle, port -1, closed.
    Socket();
    /// Closes the handle when valid, detaches the raw streams and releases host and streams.
    ~Socket() override;

    /// A socket connected to host:port; an empty host means the local machine (openLocal). IOException on failure.
    static SmartPtr<Socket> open(const String& host, int32 port);
    /// A socket to the local machine, trying "localhost", "127.0.0.1" and "::1" in turn; when all three fail,
    /// one IOException "Could not create local client socket for port <port>:\n" followed by a line per attempt.
    static SmartPtr<Socket> openLocal(int32 port);

    /// Resolves host (with the port as the service), connects to its first address and creates the streams.
    /// IOException with the resolver's text, "Could not create socket: <reason>" or "Could not connect: <reason>";
    /// the socket is left closed when the connection fails.
    void connect(const String& host, int32 port);

    /// Handshake by protocol and service name; returns when the service accepts. IOException with the server's
    /// reason on a refusal, "Unexpected response from server" on another answer; stream failures propagate.
    void connectToService(const String& protocolName, const String& serviceName);
    /// Handshake by numeric service id; answers as connectToService by name.
    void connectToService(int32 serviceId);
    /// Reads a service's handshake answer from `input`: returns on acceptance; IOException with the reason on a
    /// refusal (a reason longer than MAX_REFUSAL_REASON_LENGTH is refused before any of its bytes is waited for),
    /// "Unexpected response from server" on another status; stream failures propagate.
    static void readHandshakeAnswer(InputStream& input);

    /// The buffered input stream of the connection (null before connecting).
    const SmartPtr<InputStream>& getInputStream() const { return mInputStream; }
    /// The buffered output stream of the connection (null before connecting).
    const SmartPtr<OutputStream>& getOutputStream() const { return mOutputStream; }

    /// Sends all bytes, one send after the other; IOException "Error writing to socket: <reason>" on failure.
    void write(const void* data, size_t length);
    /// One receive of at most `capacity` bytes; returns the count, never 0: ConnectionClosedException when the peer
    /// closed, IOException "Error reading from socket" on failure. 0 only when `capacity` is 0.
    size_t read(void* buffer, size_t capacity);
    /// The bytes that can be read without blocking; IOException "ioctlsocket error." on failure.
    size_t available();

    /// Shuts down the receiving direction when the handle is valid.
    void shutdownInput();
    /// Shuts down the sending direction when the handle is valid.
    void shutdownOutput();
    /// Shuts down both directions when the handle is valid and marks the socket closed.
    void shutdown();
    /// Marks the handle invalid and the socket closed; when it was valid, wakes the calls blocked on it and closes it
    /// once they have left.
    void close();

    /// True while the socket holds a system handle.
    bool isValid() const { return mSocket.load() != INVALID_HANDLE; }
    /// True before connecting and after shutdown(), close() or a failed connection.
    bool isClosed() const { return mClosed.load(); }
    /// The host last given to connect.
    const String& getHost() const { return mHost; }
    /// The port last given to connect; -1 before.
    int32 getPort() const { return mPort; }

private:
    /// Marks one system call on the handle for the length of its scope, so close() waits for it.
    class HandleUse;

    /// Puts the 8,192-byte buffered streams over raw socket streams on this socket.
    void createStreams();

    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    std::atomic<int> mSocket{INVALID_HANDLE};
    String mHost;
    int32 mPort = -1;
    std::atomic<bool> mClosed{true};
    /// System calls using mSocket at the moment.
    std::atomic<int32> mHandleUsers{0};
    /// The raw streams under the buffers, detached when the socket goes so a stream that outlives it fails cleanly.
    SocketInputStream* mRawInput = nullptr;
    SocketOutputStream* mRawOutput = nullptr;
};

} // namespace base::core
