#pragma once

// An output stream that several threads may write at once.
//
// Every wrapped operation is one call on the target under a recursive lock. Lines and single characters are
// followed, still under the lock, by the target's flush(), so a writeLine of one thread is never interleaved
// with another thread's output and has reached the medium when it returns. The operations not wrapped here (the
// int16 run, writeInt64(int64), most float and all double operations) keep the base implementation, which ends
// in a wrapped operation of this stream; the lock is recursive, so such nesting cannot deadlock.

#include "base/core/OutputStream.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <cstddef>

namespace base::core {

class StringBuilder;

/// Serialises all writers of a target stream; lines and characters are flushed before the call returns.
class ThreadSafeOutputStream : public OutputStream {
public:
    /// Wraps `target` (a reference is taken), in its order and encoding, with auto-flush on.
    explicit ThreadSafeOutputStream(OutputStream* target);
    /// Releases the target without flushing or closing it.
    ~ThreadSafeOutputStream() override;

    /// The target's byte order.
    EndianMode getEndianMode() const override;
    /// The target's writeByte under the lock.
    void writeByte(uint8 value) override;
    /// The target's write under the lock.
    void write(const void* data, size_t length) override;
    /// The target's encoding.
    const TextEncoding& getTextEncoding() const override;

    /// The target's text write under the lock.
    void write(const char* text) override;
    /// The target's text write under the lock.
    void write(const char* text, const TextEncoding& encoding) override;
    /// The target's text write under the lock.
    void write(const StringBuilder& text) override;
    /// The target's text write under the lock.
    void write(const StringBuilder& text, const TextEncoding& encoding) override;
    /// The target's text write under the lock.
    void write(const String& text) override;
    /// The target's text write under the lock.
    void write(const String& text, const TextEncoding& encoding) override;
    /// The target's character write, then its flush (auto-flush), under the lock.
    void write(char32 c) override;
    /// The target's character write, then its flush (auto-flush), under the lock.
    void write(char32 c, const TextEncoding& encoding) override;

    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine() override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const char* text) override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const char* text, const TextEncoding& encoding) override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const StringBuilder& text) override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const StringBuilder& text, const TextEncoding& encoding) override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const String& text) override;
    /// The target's line write, then its flush (auto-flush), under the lock.
    void writeLine(const String& text, const TextEncoding& encoding) override;

    /// The target's writeString under the lock.
    void writeString(const String& text) override;
    /// The target's writeBool under the lock.
    void writeBool(bool value) override;

    /// The target's operation under the lock.
    void writeInt32LittleEndian(int32 value) override;
    /// The target's operation under the lock.
    void writeInt32BigEndian(int32 value) override;
    /// The target's operation under the lock.
    void writeInt32(int32 value) override;
    /// The target's operation under the lock.
    void writeInt32(int32 value, EndianMode mode) override;
    /// The target's operation under the lock.
    void writeInt32Native(int32 value) override;

    /// The target's operation under the lock.
    void writeInt64Native(int64 value) override;
    /// The target's operation under the lock.
    void writeInt64BigEndian(int64 value) override;
    /// The target's operation under the lock.
    void writeInt64LittleEndian(int64 value) override;
    using OutputStream::writeInt64;
    /// The target's operation under the lock.
    void writeInt64(int64 value, EndianMode mode) override;

    using OutputStream::writeFloat;
    /// The target's operation under the lock.
    void writeFloat(float value) override;

    /// The target's flush under the lock.
    void flush() override;
    /// The target's close under the lock.
    void close() override;

private:
    /// Flushes the target when auto-flush is on; called with the lock held.
    void autoFlush();

    SmartPtr<OutputStream> mTarget; ///< The wrapped stream.
    bool mAutoFlush;                ///< Flush the target after lines and characters; set by the constructor.
    mutable RecursiveMutex mMutex;  ///< Serialises every wrapped operation.
};

} // namespace base::core
