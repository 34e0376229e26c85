#include "engine/slave/PluginAudioMemory.h"

#include "base/core/Process.h"
#include "base/core/Thread.h"

#include <algorithm>

namespace engine {

void createPluginAudioMemory() {
    const base::core::int32 slots = std::clamp(base::core::Thread::getNumberOfProcessors(), 1, kMaxPluginAudioSlots);
    initPluginAudioMemory(pluginAudioMemoryName(base::core::getCurrentProcessId()), slots, true);
}

} // namespace engine
