#pragma once

// Streams over the process's standard streams.
//
// The output stream writes UTF-8 bytes to a C standard stream (stdout or stderr) and keeps that stream's own
// buffering; the input stream reads the standard input's file descriptor directly, so a console answer is
// delivered as soon as its line is typed. Both use UTF-8, the text form of the console here. The process-wide
// instances live in Log.h; these classes only do the transfer.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/Types.h"

#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace base::core {

/// Writes to a standard C stream; every operation it overrides holds its own recursive lock for the whole call.
///
/// Failures of the standard stream (a closed terminal, a full disk behind a redirection) are dropped: a log
/// line that cannot be shown must not turn into an exception in the code that logged it.
class StdOutputStream : public OutputStream {
public:
    /// A big-endian, UTF-8 stream over `stream` (borrowed; stdout or stderr).
    explicit StdOutputStream(std::FILE* stream);
    /// Leaves the standard stream open and unflushed.
    ~StdOutputStream() override;

    using OutputStream::write;
    /// Hands the bytes to the standard stream under the lock.
    void write(const void* data, size_t length) override;
    using OutputStream::writeLine;
    /// The text and its '\n' under one hold of the lock.
    void writeLine(const char* text, const TextEncoding& encoding) override;
    /// The text and its '\n' under one hold of the lock.
    void writeLine(const String& text, const TextEncoding& encoding) override;
    /// Flushes the standard stream under the lock.
    void flush() override;

private:
    std::FILE* mStream;    ///< The borrowed standard stream.
    RecursiveMutex mMutex; ///< Held for each whole operation, so a line is never split.
};

/// Reads the process's standard input (or another file descriptor the caller keeps open).
class StdInputStream : public AbstractInputStream {
public:
    /// A big-endian, UTF-8 stream over `fileDescriptor` (borrowed; standard input unless told otherwise).
    explicit StdInputStream(int fileDescriptor = STDIN_FILENO);

    /// Waits until some bytes are there and returns up to `size` of them; 0 once the input has ended (and from then
    /// on). IOException "Error reading from stream" when the input fails otherwise.
    size_t read(void* buffer, size_t size) override;

private:
    int mFileDescriptor; ///< The borrowed input.
    bool mEnded = false; ///< Set once the input reported its end; later reads answer 0 at once.
};

} // namespace base::core
