#include "engine/slave/PluginAudioMemory.h"

#include "base/core/Process.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"

namespace engine {

namespace {

base::core::SmartPtr<base::core::SharedMemory> gPluginAudioMemory;
PluginAudioSlots gPluginAudioSlots;

} // namespace

base::core::String pluginAudioMemoryName(base::core::int32 pid) {
    base::core::StringBuilder name;
    name.append("ostrel-plugin-audio-").append(pid);
    return base::core::String(name);
}

void createPluginAudioMemory() {
    const base::core::int32 slots = base::core::Thread::getNumberOfProcessors();
    gPluginAudioMemory = base::core::SharedMemory::createShared(
        pluginAudioMemoryName(base::core::getCurrentProcessId()), pluginAudioMemorySize(slots));
    gPluginAudioSlots = {gPluginAudioMemory->getData(), slots};
}

void releasePluginAudioMemory() {
    gPluginAudioSlots = {};
    gPluginAudioMemory = nullptr;
}

base::core::SharedMemory* pluginAudioMemory() {
    return gPluginAudioMemory.get();
}

PluginAudioSlots pluginAudioSlots() {
    return gPluginAudioSlots;
}

} // namespace engine
