#include "base/core/Log.h"

#include "base/core/BufferedStreams.h"
#include "base/core/StdStreams.h"
#include "base/core/ThreadSafeOutputStream.h"

#include <cstdio>

namespace base::core {

namespace {

/// The bytes of one log line are gathered here and reach the standard stream in one piece.
constexpr size_t LOG_BUFFER_SIZE = 1024;

/// A log stream that is never destroyed, so it serves until the very end of the process (static destructors
/// included).
OutputStream* createLogStream(std::FILE* stream) {
    auto* logStream =
        new ThreadSafeOutputStream(new BufferedOutputStream(new StdOutputStream(stream), LOG_BUFFER_SIZE));
    logStream->incrementRefCount();
    return logStream;
}

} // namespace

OutputStream& standardErrorStream() {
    static OutputStream* stream = createLogStream(stderr);
    return *stream;
}

OutputStream& standardOutputStream() {
    static OutputStream* stream = createLogStream(stdout);
    return *stream;
}

InputStream& standardInputStream() {
    static InputStream* stream = [] {
        auto* input = new StdInputStream();
        input->incrementRefCount();
        return input;
    }();
    return *stream;
}

namespace {

/// Creates the three streams during static initialisation, before any thread can start.
const bool gStreamsCreated = [] {
    standardErrorStream();
    standardOutputStream();
    standardInputStream();
    return true;
}();

} // namespace

} // namespace base::core
