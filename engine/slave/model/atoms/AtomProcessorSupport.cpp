/*
 * Checks port codes against what a processor expects and throws with the processor's name and the
 * port number, so a layout that does not fit is refused at construction.
 */
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include "engine/core/port/PortCode.h"

#include <stdexcept>
#include <string>

namespace vnl::common_atoms {

int32 checkedAudioChannels(const engine::PortLayout& layout, int64 index, const char* processor) {
    // The range test comes first so that code is not asked for a missing port. 64-bit audio is
    // refused too.
    if (index >= layout.count() || !engine::isAudioCode(layout.code(index)) ||
        engine::is64BitAudioCode(layout.code(index))) {
        throw std::invalid_argument(std::string(processor) + ": port " + std::to_string(index) +
                                    " is not a float audio port");
    }
    return engine::channelCountOfCode(layout.code(index));
}

void checkEventCode(const engine::PortLayout& layout, int64 index, const char* processor) {
    if (index >= layout.count() || !engine::isEventCode(layout.code(index))) {
        throw std::invalid_argument(std::string(processor) + ": port " + std::to_string(index) +
                                    " is not an event port");
    }
}

} // namespace vnl::common_atoms
