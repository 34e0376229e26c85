#pragma once

// Aims: the engine program's life: prepare the process, read the command line, connect to the application, register
// the schema modules, start the model threads and run the main thread's loop; then tear everything down in a fixed
// order and return the exit code.
//
// Notes:
// - Only the main thread ends the process. Threads that must end it record the code and make the loop return
//   (ProcessPluginHost.h); main then shuts down as after a normal return and returns that code.
// - Every connection goes to the loopback interface (127.0.0.1, then ::1).
// - Render mode is read from the command line; its project client comes with the projects, and until then it ends
//   with "Exception throw: " and exit code 1.
// - A start-up failure's line is followed by what helps a user: the usage after a command line that cannot be read,
//   the addresses and ports tried after a control connection that failed.

namespace engine {

/// The engine program's main: 0 after a normal shutdown or a closed configuration connection, 1 when start-up
/// fails or the configuration login is refused.
int runEngineProgram(int argc, char** argv);

} // namespace engine
