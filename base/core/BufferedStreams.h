#pragma once

// Buffering wrappers over another stream.
//
// Both hold a counted reference to the stream they wrap and take its byte order and text encoding. Transfers
// larger than the buffer bypass it, so bulk data is not copied twice. Destroying a BufferedOutputStream discards
// what it still buffers: only flush() and close() write it out.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <cstddef>
#include <memory>

namespace base::core {

/// Gathers small writes into a buffer of fixed capacity and hands them to the target in full buffers.
class BufferedOutputStream : public OutputStream {
public:
    /// A buffer of `capacity` bytes in front of `target` (a reference is taken), in the target's order and encoding.
    BufferedOutputStream(OutputStream* target, size_t capacity);
    /// Frees the buffer without writing it; releases the target without closing it.
    ~BufferedOutputStream() override;

    using OutputStream::write;
    /// Buffers the bytes; a full buffer goes to the target, and a rest larger than the buffer goes there directly.
    void write(const void* data, size_t length) override;
    /// One byte through write(data, length).
    void writeByte(uint8 value) override;
    /// Writes the buffered bytes to the target, empties the buffer, then flushes the target.
    void flush() override;
    /// Writes the buffered bytes, empties the buffer, flushes the target, then closes it.
    void close() override;

    /// The bytes waiting in the buffer.
    size_t getBufferedCount() const { return mFill; }

private:
    /// Hands the buffered bytes to the target; the buffer counts as empty only once the target took them.
    void writeBuffer();

    SmartPtr<OutputStream> mTarget;   ///< Where full buffers go.
    std::unique_ptr<uint8[]> mBuffer; ///< mCapacity bytes.
    size_t mFill = 0;                 ///< Bytes waiting in mBuffer.
    size_t mCapacity;                 ///< Size of mBuffer.
};

/// Reads the source in chunks of the buffer's capacity and serves small reads from the buffer.
class BufferedInputStream : public AbstractInputStream {
public:
    /// A buffer of `capacity` bytes behind `source` (a reference is taken), in the source's order and encoding.
    BufferedInputStream(InputStream* source, size_t capacity);
    /// Frees the buffer; releases the source without closing it.
    ~BufferedInputStream() override;

    /// Buffered bytes when there are any (never mixed with new ones); otherwise one read of the source, straight
    /// into `buffer` when `size` exceeds the capacity.
    size_t read(void* buffer, size_t size) override;
    /// The source's available() plus the bytes left in the buffer.
    size_t available() override;
    /// True at once while bytes are buffered, else the source's waitReadable.
    bool waitReadable(int64 timeoutNanos) override;
    /// Closes the source; the buffer stays.
    void close() override;

private:
    SmartPtr<InputStream> mSource;    ///< Where the bytes come from.
    std::unique_ptr<uint8[]> mBuffer; ///< mCapacity bytes.
    size_t mCapacity;                 ///< Size of mBuffer.
    size_t mPosition = 0;             ///< Next unread byte in mBuffer.
    size_t mFill = 0;                 ///< Valid bytes in mBuffer.
};

} // namespace base::core
