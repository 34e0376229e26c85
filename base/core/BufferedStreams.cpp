/*
 * Small transfers are collected in a buffer so that the wrapped stream sees fewer, larger calls.
 * On output, bytes pile up until a write no longer fits, and flush or close push out the
 * remainder. On input, one source read fills the buffer and later reads drain it before the source
 * is asked again.
 */
#include "base/core/BufferedStreams.h"

#include <algorithm>
#include <cstring>

namespace base::core {

// The base class is built from the target's settings, so `target` must not be null.
BufferedOutputStream::BufferedOutputStream(OutputStream* target, size_t capacity)
    : OutputStream(&target->getTextEncoding(), target->getEndianMode()), mTarget(target),
      mBuffer(std::make_unique<uint8[]>(capacity)), mCapacity(capacity) {}

BufferedOutputStream::~BufferedOutputStream() = default;

void BufferedOutputStream::write(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8*>(data);
    // With capacity 8 and 5 bytes waiting, a write of 20 copies 3, sends 8, then passes the
    // remaining 17 straight through.
    while (length > mCapacity - mFill) {
        if (mFill == 0) {
            mTarget->write(bytes, length);
            return;
        }
        const size_t room = mCapacity - mFill;
        std::memcpy(mBuffer.get() + mFill, bytes, room);
        // mFill still counts only the old bytes: should the target fail, the stream is as it was before this call.
        mTarget->write(mBuffer.get(), mCapacity);
        mFill = 0;
        bytes += room;
        length -= room;
    }
    // A rest that exactly fills the buffer stays there until the next non-empty write, flush or
    // close.
    if (length > 0) {
        std::memcpy(mBuffer.get() + mFill, bytes, length);
        mFill += length;
    }
}

void BufferedOutputStream::writeByte(uint8 value) {
    write(&value, 1);
}

void BufferedOutputStream::writeBuffer() {
    if (mFill > 0) {
        mTarget->write(mBuffer.get(), mFill);
        mFill = 0;
    }
}

void BufferedOutputStream::flush() {
    writeBuffer();
    mTarget->flush();
}

void BufferedOutputStream::close() {
    writeBuffer();
    mTarget->flush();
    mTarget->close();
}

BufferedInputStream::BufferedInputStream(InputStream* source, size_t capacity)
    : AbstractInputStream(&source->getTextEncoding(), source->getEndianMode()), mSource(source),
      mBuffer(std::make_unique<uint8[]>(capacity)), mCapacity(capacity) {}

BufferedInputStream::~BufferedInputStream() = default;

size_t BufferedInputStream::read(void* buffer, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (mPosition < mFill) {
        const size_t count = std::min(size, mFill - mPosition);
        std::memcpy(buffer, mBuffer.get() + mPosition, count);
        mPosition += count;
        return count;
    }
    // Emptied before the source is called, so a throwing or bypassing read leaves no stale bytes
    // to serve.
    mPosition = 0;
    mFill = 0;
    if (size > mCapacity) {
        return mSource->read(buffer, size);
    }
    // A source that answers with more than it was asked for is broken; never trust it beyond the buffer.
    mFill = std::min(mSource->read(mBuffer.get(), mCapacity), mCapacity);
    const size_t count = std::min(size, mFill);
    if (count > 0) {
        std::memcpy(buffer, mBuffer.get(), count);
    }
    // Bytes from here to mFill serve the next read; after an empty source read both are 0, so the
    // source is asked again.
    mPosition = count;
    return count;
}

size_t BufferedInputStream::available() {
    return mSource->available() + (mFill - mPosition);
}

bool BufferedInputStream::waitReadable(int64 timeoutNanos) {
    return mFill > mPosition || mSource->waitReadable(timeoutNanos);
}

void BufferedInputStream::close() {
    mSource->close();
}

} // namespace base::core
