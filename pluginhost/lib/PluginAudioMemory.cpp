/*
 * Keeps the process's one mapping of the plug-in audio section and hands out slot addresses from
 * it. Setting up and releasing run under gMemoryLock, while pluginAudioSlots reads two atomics
 * instead, so audio threads never wait for the lock. gMemory holds the reference that keeps the
 * section mapped.
 */
#include "pluginhost/lib/PluginAudioMemory.h"

#include "base/core/Exception.h"

#include <atomic>
#include <mutex>
#include <string>

namespace engine {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

namespace {

std::mutex gMemoryLock;
SmartPtr<base::core::SharedMemory> gMemory;
// Read by audio threads without the lock: the base is published after the count is set, and cleared first.
std::atomic<void*> gBase{nullptr};
std::atomic<int32> gCount{0};

} // namespace

base::core::uint8* PluginAudioSlots::slot(int32 index) const {
    if (base == nullptr || index < 0 || index >= count) {
        return nullptr;
    }
    // Slot 2, for example, begins 2 x 1,587,824 = 3,175,648 bytes after the base.
    return static_cast<base::core::uint8*>(base) + static_cast<std::size_t>(index) * kPluginAudioSlotBytes;
}

String pluginAudioMemoryName(int32 pid) {
    return String("ostrel-plugin-audio-" + std::to_string(pid));
}

int32 enginePidOfPipeBase(const String& pipeBase) {
    const std::string text = pipeBase.toStdString();
    const std::size_t dash = text.find('-');
    const std::string digits = text.substr(0, dash);
    // "1234-7" yields 1234; "-7", "12a-7" and "1234" without a dash are refused. Nine digits at
    // most keep the value below the int32 limit, so stoi cannot overflow.
    const bool decimal = !digits.empty() && digits.size() <= 9 &&
                         digits.find_first_not_of("0123456789") == std::string::npos;
    if (!decimal || dash == std::string::npos) {
        throw base::core::IOException(String("The pipe base name " + text + " names no engine process"));
    }
    return std::stoi(digits);
}

void initPluginAudioMemory(const String& name, int32 slots, bool create) {
    std::lock_guard lock(gMemoryLock);
    // The old section is given up before anything can throw, so a failed call leaves the process
    // with none.
    gBase.store(nullptr);
    gCount.store(0);
    gMemory = nullptr;
    if (slots < 1 || slots > kMaxPluginAudioSlots) {
        throw base::core::IOException(String("Invalid number of plug-in audio slots: " + std::to_string(slots)));
    }
    SmartPtr<base::core::SharedMemory> memory =
        create ? base::core::SharedMemory::createShared(name, pluginAudioMemorySize(slots))
               : base::core::SharedMemory::openShared(name, pluginAudioMemorySize(slots));
    gMemory = memory;
    gCount.store(slots);
    gBase.store(memory->getData());
}

void releasePluginAudioMemory() {
    std::lock_guard lock(gMemoryLock);
    gBase.store(nullptr);
    gCount.store(0);
    gMemory = nullptr;
}

SmartPtr<base::core::SharedMemory> pluginAudioMemory() {
    std::lock_guard lock(gMemoryLock);
    return gMemory;
}

PluginAudioSlots pluginAudioSlots() {
    // The base is read first: once it is seen as non-null, the count stored before it is visible
    // too.
    void* base = gBase.load();
    return base == nullptr ? PluginAudioSlots{} : PluginAudioSlots{base, gCount.load()};
}

} // namespace engine
