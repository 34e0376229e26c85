/*
 * Checks the command line and hands its three paths to runVampAnalysis, whose result becomes the
 * answer. The process name and the floating-point mode are set first, so they are in place before
 * the analysis runs.
 */
#include "vamp-host/VampHostMain.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/CpuDetection.h"
#include "vamp-host/VampAnalysis.h"

namespace vamphost {

namespace {

/// The text written for a wrong argument count.
constexpr const char* kUsageLines[] = {
    "Ostrel VAMP plug-in host",
    "------------------------",
    "",
    "  ****  ",
    " ****** ",
    " **  ** ",
    "",
    "usage:",
    "OstrelVampHost <config-file> <audio-file> <output-file>",
};

} // namespace

base::core::int32 vampHostMain(int argc, const char* const* argv) {
    base::core::setProcessName("OSTREL_VAMP_HOST");
    // Flush-to-zero and denormals-are-zero when the processor has SSE3.
    engine::detectCpuLevel();
    base::core::OutputStream& log = base::core::standardOutputStream();
    // argv[0] is the program itself, so three paths make argc 4.
    if (argc != 4) {
        for (const char* line : kUsageLines)
            log.writeLine(line);
        return 1;
    }
    // The conversion needs a catch of its own, because it happens before runVampAnalysis and its
    // handlers are entered.
    base::core::String paths[3];
    try {
        for (int i = 0; i < 3; ++i)
            paths[i] = base::core::String(argv[i + 1]);
    } catch (const base::core::Exception& failure) {
        log.writeLine(failure.getMessage());
        return 1;
    }
    return runVampAnalysis(paths[0], paths[1], paths[2]);
}

} // namespace vamphost
