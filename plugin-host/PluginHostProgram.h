#pragma once

// OstrelPluginHost: the program the engine starts to run plug-ins outside its own process (action "host"). The
// entry reads the action word and its arguments; "host" connects to the engine's pipes and runs the plug-in
// host's main-thread loop until the engine shuts it down or goes away; "metadata" connects back to the
// application and serves plug-in and preset metadata on that connection.
//
// Notes
// - Besides the formats the adapters register, the host always knows the test plug-in format (format number
//   100); the engine never asks for it, the tests of the host program do.
// - "test" and "test-local" run the plug-in self-test (PluginSelfTest.h) over the path and end with the number of
//   failed devices.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <optional>
#include <vector>

namespace engine {

using base::core::int32;

/// The arguments of the action "host".
struct HostArguments {
    base::core::String mSandboxGroup;
    int32 mSampleRate = 0;
    int32 mBlockSize = 0;
    base::core::String mPipeBase;
    int32 mWorkerCount = 0;
    bool mDpiAware = false;
    int32 mAudioDeviceKind = 0;
    base::core::String mAudioDeviceText1;
    base::core::String mAudioDeviceText2;
    bool mTrace = false;
    bool mDebug = false;
};

/// The audio device kind of the command line: 0 to 8, or -1 (logged) for any other text.
int32 parseAudioDeviceKind(const base::core::String& text);

/// The arguments of "host" from the whole argument vector (program and action word included); none when the
/// count is neither 11 nor 12. A number that is not decimal throws the base library's number-format failure.
std::optional<HostArguments> parseHostArguments(const std::vector<base::core::String>& arguments);

/// "OstrelPluginHost32-" + group, then "-dpi-aware" when DPI aware.
base::core::String hostProcessName(const HostArguments& arguments);

/// Writes the usage text to standard output.
void printPluginHostUsage();

/// The program: the process's exit code, or it never returns (the host action ends the process itself).
int runPluginHostProgram(const std::vector<base::core::String>& arguments);

} // namespace engine
