/*
 * Passes every output call on to one target stream while holding mMutex, so calls from several
 * threads reach the target one after another. Each method takes the lock, forwards its arguments
 * unchanged and lets the lock go at the end of its scope. The character writes and the writeLine
 * family also run autoFlush() before they unlock; the other writes leave flushing to the target or
 * to an explicit flush(). Only single calls are kept whole: between two calls another thread's
 * output may come in, and code that writes to the target directly bypasses the lock.
 */
#include "base/core/ThreadSafeOutputStream.h"

#include "base/core/ScopedLock.h"

namespace base::core {

// `target` must not be null: its encoding and endian mode are read here, before any lock is taken,
// to set up the base class. Automatic flushing starts switched on.
ThreadSafeOutputStream::ThreadSafeOutputStream(OutputStream* target)
    : OutputStream(&target->getTextEncoding(), target->getEndianMode()), mTarget(target), mAutoFlush(true) {}

ThreadSafeOutputStream::~ThreadSafeOutputStream() = default;

// Call with mMutex held, as it takes no lock itself. It flushes mTarget directly because this
// class's own flush() would lock mMutex again.
void ThreadSafeOutputStream::autoFlush() {
    if (mAutoFlush) {
        mTarget->flush();
    }
}

// Asks the target each time, so the answer follows the target and not the mode given to the base
// class at construction.
EndianMode ThreadSafeOutputStream::getEndianMode() const {
    ScopedLock lock(mMutex);
    return mTarget->getEndianMode();
}

void ThreadSafeOutputStream::writeByte(uint8 value) {
    ScopedLock lock(mMutex);
    mTarget->writeByte(value);
}

void ThreadSafeOutputStream::write(const void* data, size_t length) {
    ScopedLock lock(mMutex);
    mTarget->write(data, length);
}

const TextEncoding& ThreadSafeOutputStream::getTextEncoding() const {
    ScopedLock lock(mMutex);
    // The lock covers the lookup only; the caller uses the returned reference after it has been
    // released.
    return mTarget->getTextEncoding();
}

void ThreadSafeOutputStream::write(const char* text) {
    ScopedLock lock(mMutex);
    mTarget->write(text);
}

void ThreadSafeOutputStream::write(const char* text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->write(text, encoding);
}

void ThreadSafeOutputStream::write(const StringBuilder& text) {
    ScopedLock lock(mMutex);
    mTarget->write(text);
}

void ThreadSafeOutputStream::write(const StringBuilder& text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->write(text, encoding);
}

void ThreadSafeOutputStream::write(const String& text) {
    ScopedLock lock(mMutex);
    mTarget->write(text);
}

void ThreadSafeOutputStream::write(const String& text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->write(text, encoding);
}

void ThreadSafeOutputStream::write(char32 c) {
    ScopedLock lock(mMutex);
    mTarget->write(c);
    // With mAutoFlush set, each character costs a flush: 100 characters written singly flush the
    // target 100 times, the same text passed as one String not once from here.
    autoFlush();
}

void ThreadSafeOutputStream::write(char32 c, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->write(c, encoding);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine() {
    ScopedLock lock(mMutex);
    mTarget->writeLine();
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const char* text) {
    ScopedLock lock(mMutex);
    // Text and line end go out under one lock. A write(text) followed by writeLine() would lock
    // twice, and another thread's output could land between them.
    mTarget->writeLine(text);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const char* text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->writeLine(text, encoding);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const StringBuilder& text) {
    ScopedLock lock(mMutex);
    mTarget->writeLine(text);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const StringBuilder& text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->writeLine(text, encoding);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const String& text) {
    ScopedLock lock(mMutex);
    mTarget->writeLine(text);
    autoFlush();
}

void ThreadSafeOutputStream::writeLine(const String& text, const TextEncoding& encoding) {
    ScopedLock lock(mMutex);
    mTarget->writeLine(text, encoding);
    autoFlush();
}

void ThreadSafeOutputStream::writeString(const String& text) {
    ScopedLock lock(mMutex);
    mTarget->writeString(text);
}

void ThreadSafeOutputStream::writeBool(bool value) {
    ScopedLock lock(mMutex);
    mTarget->writeBool(value);
}

void ThreadSafeOutputStream::writeInt32LittleEndian(int32 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt32LittleEndian(value);
}

void ThreadSafeOutputStream::writeInt32BigEndian(int32 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt32BigEndian(value);
}

void ThreadSafeOutputStream::writeInt32(int32 value) {
    ScopedLock lock(mMutex);
    // No mode is passed, so the byte order is left to the target.
    mTarget->writeInt32(value);
}

void ThreadSafeOutputStream::writeInt32(int32 value, EndianMode mode) {
    ScopedLock lock(mMutex);
    mTarget->writeInt32(value, mode);
}

void ThreadSafeOutputStream::writeInt32Native(int32 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt32Native(value);
}

void ThreadSafeOutputStream::writeInt64Native(int64 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt64Native(value);
}

void ThreadSafeOutputStream::writeInt64BigEndian(int64 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt64BigEndian(value);
}

void ThreadSafeOutputStream::writeInt64LittleEndian(int64 value) {
    ScopedLock lock(mMutex);
    mTarget->writeInt64LittleEndian(value);
}

void ThreadSafeOutputStream::writeInt64(int64 value, EndianMode mode) {
    ScopedLock lock(mMutex);
    mTarget->writeInt64(value, mode);
}

void ThreadSafeOutputStream::writeFloat(float value) {
    ScopedLock lock(mMutex);
    mTarget->writeFloat(value);
}

void ThreadSafeOutputStream::flush() {
    ScopedLock lock(mMutex);
    mTarget->flush();
}

void ThreadSafeOutputStream::close() {
    ScopedLock lock(mMutex);
    // mTarget stays set, so a call made after this is still forwarded to the closed stream.
    mTarget->close();
}

} // namespace base::core
