// The entry of OstrelPluginHost.

#include "plugin-host/PluginHostProgram.h"

#include <vector>

int main(int argc, char** argv) {
    std::vector<base::core::String> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return engine::runPluginHostProgram(arguments);
}
