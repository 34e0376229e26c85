#pragma once

// The process-wide log streams and standard input.
//
// Each log stream is a ThreadSafeOutputStream over a 1,024-byte BufferedOutputStream over a StdOutputStream, so a
// writeLine is written and flushed under one lock and never interleaves with another thread's line. The three
// streams are created by static initialisation (standard error, standard output, standard input, in that order)
// before any thread starts, and live until the process ends.

namespace base::core {

class OutputStream;
class InputStream;

/// The process-wide log stream on standard output.
OutputStream& standardOutputStream();

/// The process-wide log stream on standard error.
OutputStream& standardErrorStream();

/// The process-wide stream on standard input.
InputStream& standardInputStream();

} // namespace base::core
