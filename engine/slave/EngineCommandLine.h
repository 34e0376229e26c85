#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace engine {

/// The engine program's command line: "PORT [ID [dpi-aware]]", or "PORT --render ID RATE BLOCK HOST32 HOST64".
struct EngineCommandLine {
    base::core::int32 port = 1234;
    bool portGiven = false;
    bool renderMode = false;
    base::core::int32 id = -1;
    base::core::int32 sampleRate = -1;
    base::core::int32 blockSize = -1;
    /// Render mode: the plug-in host programs, kept as given (they are never run through a shell).
    base::core::String pluginHost32;
    base::core::String pluginHost64;
    bool dpiAware = false;

    /// Reads the arguments after the program path; NumberFormatException for a malformed number. Render mode
    /// needs all seven arguments; with fewer, "--render" is read as a service id.
    static EngineCommandLine parse(const std::vector<base::core::String>& arguments, bool dpiAwareDefault);
};

} // namespace engine
