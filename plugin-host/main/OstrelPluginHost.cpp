// The entry of OstrelPluginHost.

#include "plugin-host/PluginHostProgram.h"
#include "pluginhost/lib/PluginLeakCheck.h"

#include <vector>

// Turns the command line, program name included, into strings, runs the program on them and
// returns its code once the leak check is done.
int main(int argc, char** argv) {
    std::vector<base::core::String> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const int code = engine::runPluginHostProgram(arguments);
    engine::checkLeaksWhilePluginsAreMapped();
    return code;
}
