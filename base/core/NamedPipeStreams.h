#pragma once

// The byte streams over one direction of a named pipe pair (see NamedPipe.h).
//
// Each stream owns one connected Unix-domain socket and is used behind a 65,536-byte buffered stream. Both are
// little-endian and UTF-8. The end of the pipe (the peer closed, reset or never connected) is an EOSException;
// every other failure an IOException with the system's reason.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

/// The capacity of the buffered stream that wraps each pipe stream.
inline constexpr size_t kNamedPipeBufferSize = 65536;

/// Reads the bytes the other side of a pipe writes.
class NamedPipeInputStream : public AbstractInputStream {
public:
    /// Takes ownership of the connected socket `pipe`; `disconnectOnClose` is true on the creating side.
    NamedPipeInputStream(int pipe, bool disconnectOnClose);
    /// Closes the socket when still open, without reporting a failure.
    ~NamedPipeInputStream() override;

    /// One system read of up to `size` bytes; returns the bytes read (0 only for size 0). EOSException "Broken pipe"
    /// when the writer has gone, "Pipe not connected" when the socket is not connected, "No data in pipe" when
    /// nothing can be read; IOException "Error reading from named pipe: <reason>" otherwise.
    size_t read(void* buffer, size_t size) override;
    /// Polls the socket; a closed stream is readable at once (its read fails).
    bool waitReadable(int64 timeoutNanos) override;
    /// Disconnects the peer when `disconnectOnClose`, then closes the socket; nothing when already closed.
    /// IOException "Could not close named pipe: <reason>" when either fails (the socket is released anyway).
    void close() override;

    /// The socket, or -1 once closed.
    int getPipe() const { return mPipe; }

private:
    int mPipe;               ///< The connected socket, or -1.
    bool mDisconnectOnClose; ///< True on the creating side.
};

/// Writes bytes for the other side of a pipe to read.
class NamedPipeOutputStream : public OutputStream {
public:
    /// Takes ownership of the connected socket `pipe`; `disconnectOnClose` is true on the creating side.
    NamedPipeOutputStream(int pipe, bool disconnectOnClose);
    /// Closes the socket when still open, without reporting a failure.
    ~NamedPipeOutputStream() override;

    using OutputStream::write;
    /// Writes all bytes; IOException "Error writing to named pipe: <reason>" on failure (a gone reader never
    /// raises a signal).
    void write(const void* data, size_t length) override;
    /// Nothing to wait for: every written byte already sits in the reader's queue, which outlives our end of the
    /// pipe, so closing after a write never loses data.
    void flush() override;
    /// flush, disconnect when `disconnectOnClose`, close the socket; nothing when already closed.
    /// IOException "Could not close named pipe: <reason>" when the disconnect or the close fails.
    void close() override;

    /// The socket, or -1 once closed.
    int getPipe() const { return mPipe; }

private:
    int mPipe;               ///< The connected socket, or -1.
    bool mDisconnectOnClose; ///< True on the creating side.
};

} // namespace base::core
