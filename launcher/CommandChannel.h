#pragma once

// The command channel to an instance that already runs.
//
// A second start does not start the application again: it reads the port that the running application published
// in "server-port" (4 bytes, big-endian) in the product folder, connects to it on the local host, asks for the
// service "simple-command" with the usual handshake and writes one text line per command, flushed one by one:
// "bring-to-front" without arguments, else "open " + argument for each argument. Nothing is read after the
// handshake's status byte.

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace launcher {

using base::core::String;

/// Performs the whole exchange with the instance whose port file lies in `productFolder`; failures are logged or
/// shown, never thrown.
void forwardToRunningInstance(const String& productFolder, const std::vector<String>& arguments);

/// The port in productFolder/server-port. IOException when the file cannot be opened, holds fewer than 4 bytes or
/// names no TCP port (1 to 65535).
base::core::int32 readServerPort(const String& productFolder);

/// Writes and flushes "bring-to-front"; a failure is shown in a message box.
void sendBringToFrontCommand(base::core::OutputStream& stream);

/// Writes and flushes "open " + argument for each argument; the first failure is shown and ends the sending.
void sendOpenFileCommands(base::core::OutputStream& stream, const std::vector<String>& arguments);

} // namespace launcher
