#pragma once

// The entry of OstrelVampHost: OstrelVampHost <config-file> <audio-file> <output-file>.

#include "base/core/Types.h"

namespace vamphost {

/// Names the process, sets up the processor's floating-point mode and runs the analysis of the three arguments;
/// prints the usage and answers 1 for any other argument count. Arguments are UTF-8.
base::core::int32 vampHostMain(int argc, const char* const* argv);

} // namespace vamphost
