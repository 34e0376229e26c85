/*
 * Applies an optional executor rule switch from the environment, runs the engine program, then
 * makes the plug-in leak check before returning the engine's exit code.
 */
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/slave/EngineProgram.h"
#include "pluginhost/lib/PluginLeakCheck.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Benchmarks weigh an executor rule against the same binary without it (bench/render_scale.py).
    if (const char* off = std::getenv("OSTREL_EXECUTOR_RULE_OFF")) {
        // An unknown rule ends the process before the engine starts.
        if (!engine::ParallelComponentExecutor::switchRulesOff(off)) {
            std::fprintf(stderr, "OSTREL_EXECUTOR_RULE_OFF: unknown rule in \"%s\"\n", off);
            return 2;
        }
    }
    const int code = engine::runEngineProgram(argc, argv);
    engine::checkLeaksWhilePluginsAreMapped();
    return code;
}
