#pragma once

// The raw streams of one direction of a Socket's connection.
//
// Each borrows its Socket, which keeps it alive under a buffered stream and detaches it when the socket goes.
// close() shuts down the stream's direction of the connection and forgets the socket; the Socket closes the
// handle itself. Neither stream buffers anything: Socket puts 8,192-byte buffered streams in front of them.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

class Socket;

/// Sends through a borrowed Socket; big-endian, UTF-8.
class SocketOutputStream : public OutputStream {
public:
    /// A stream sending through `socket` (borrowed).
    explicit SocketOutputStream(Socket* socket);
    /// Forgets the socket; shuts nothing down.
    ~SocketOutputStream() override;

    using OutputStream::write;
    /// Sends all bytes; IOException "Socket output stream has been closed" after close(), "Error writing to
    /// socket: <reason>" when a send fails.
    void write(const void* data, size_t length) override;
    /// One byte through write(data, length).
    void writeByte(uint8 value) override;
    /// Shuts down the sending direction when the socket is still valid; forgets the socket either way.
    void close() override;

    /// Forgets the socket without touching the connection (the socket is going away).
    void detach() { mSocket = nullptr; }

private:
    Socket* mSocket;
};

/// Receives through a borrowed Socket; big-endian, UTF-8.
class SocketInputStream : public AbstractInputStream {
public:
    /// A stream receiving through `socket` (borrowed).
    explicit SocketInputStream(Socket* socket);
    /// Forgets the socket; shuts nothing down.
    ~SocketInputStream() override;

    /// One receive of at most `size` bytes, never 0: ConnectionClosedException when the peer closed, IOException
    /// "Error reading from socket" when it fails, "Socket input stream has been closed" after close().
    size_t read(void* buffer, size_t size) override;
    /// The bytes readable at once; IOException "ioctlsocket error." when the query fails.
    size_t available() override;
    /// Shuts down the receiving direction when the socket is still valid; forgets the socket either way.
    void close() override;

    /// Forgets the socket without touching the connection (the socket is going away).
    void detach() { mSocket = nullptr; }

private:
    /// The socket, or IOException "Socket input stream has been closed".
    Socket& socket() const;

    Socket* mSocket;
};

} // namespace base::core
