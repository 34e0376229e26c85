#pragma once

// The start-up of OstrelSuite.
//
// Aims / Notes
// - One instance per user and instance name ("--test-bot" <name>): a second start hands its arguments to the running
//   application over the command channel and ends with 0.
// - The first start finds a Java runtime, shows the splash, creates the JVM in this process and runs the
//   application's main method on the main thread until the application ends.
// - Every failure is shown in a message box and ends start-up with -1; a missing splash never does.
// - The Windows job object that ends the application's child processes with the launcher has no counterpart here:
//   the processes the application starts see their parent go and end themselves.

namespace launcher {

/// The whole start-up for the program's argument vector; the process exit code (0 or -1).
int runLauncher(int argc, char** argv);

} // namespace launcher
