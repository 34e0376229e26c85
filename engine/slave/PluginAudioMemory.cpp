#include "engine/slave/PluginAudioMemory.h"

#include "base/core/Process.h"
#include "base/core/Thread.h"

#include <algorithm>

namespace engine {

void createPluginAudioMemory() {
    // Slot 0 is the engine's audio thread's, slot k + 1 the audio pool's worker k's: one more than the workers.
    const base::core::int32 slots =
        std::clamp(base::core::Thread::getNumberOfProcessors() + 1, 1, kMaxPluginAudioSlots);
    initPluginAudioMemory(pluginAudioMemoryName(base::core::getCurrentProcessId()), slots, true);
}

} // namespace engine
