#pragma once

// The small platform services of the application: opening documents and addresses, memory use, background
// input/output, the computer's name.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <string>

namespace host::services {

using base::core::int64;

/// The program that opens documents and addresses with the user's preferred application.
inline constexpr const char* kOpenProgram = "xdg-open";

/// Starts kOpenProgram with `target` as its single argument (no shell: the text cannot become a command) and does
/// not wait for it; the child is collected in the background. False when it cannot be started or `target` is
/// empty.
bool openWithDesktop(const std::string& target);

/// The process's private memory in bytes (resident private pages and swapped-out pages), 0 when unknown.
int64 getProcessPrivateBytes();

/// Puts the calling thread's input/output into the idle class, so that background file work yields to the rest.
void setThreadBackgroundIo();

/// The host name of this computer; empty when it cannot be read.
std::string getComputerName();

} // namespace host::services
