#include "engine/slave/EngineProgram.h"
#include "pluginhost/lib/PluginLeakCheck.h"

int main(int argc, char** argv) {
    const int code = engine::runEngineProgram(argc, argv);
    engine::checkLeaksWhilePluginsAreMapped();
    return code;
}
