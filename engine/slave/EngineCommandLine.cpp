/*
 * Fills one struct from the argument list by position, leaving defaults where arguments are
 * absent.
 */
#include "engine/slave/EngineCommandLine.h"

namespace engine {

EngineCommandLine EngineCommandLine::parse(const std::vector<base::core::String>& arguments, bool dpiAwareDefault) {
    EngineCommandLine line;
    line.dpiAware = dpiAwareDefault;
    if (arguments.empty())
        return line;
    line.port = arguments[0].toInt32();
    // Makes openControlConnection rethrow a failed connection instead of trying the next port.
    line.portGiven = true;
    if (arguments.size() >= 7 && arguments[1] == "--render") {
        line.renderMode = true;
        line.id = arguments[2].toInt32();
        line.sampleRate = arguments[3].toInt32();
        line.blockSize = arguments[4].toInt32();
        line.pluginHost32 = arguments[5];
        line.pluginHost64 = arguments[6];
        return line;
    }
    if (arguments.size() >= 2)
        line.id = arguments[1].toInt32();
    // A third argument other than "dpi-aware" overrides even a true default; with two, the default
    // stays.
    if (arguments.size() >= 3)
        line.dpiAware = arguments[2] == "dpi-aware";
    return line;
}

} // namespace engine
