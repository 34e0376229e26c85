#include "engine/slave/PluginAudioMemory.h"

#include "base/core/NamedObject.h"
#include "base/core/Process.h"
#include "base/core/Thread.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace engine {

namespace {

/// The process id that `suffix` spells in decimal (no sign, no leading zero, in range), else 0.
base::core::int32 processIdOf(const std::string& suffix) {
    if (suffix.empty() || suffix.size() > 9 || suffix[0] == '0' ||
        suffix.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(suffix);
}

} // namespace

void removeLeftoverPluginAudioMemory() {
    // The sections are named by their engine's process id, so no later start meets a killed engine's section.
    const std::string file = base::core::sharedMemoryFile(base::core::toPosixObjectName(pluginAudioMemoryName(0)));
    const std::size_t slash = file.rfind('/');
    const std::string directory = file.substr(0, slash);
    const std::string stem = file.substr(slash + 1, file.size() - slash - 2); // without the "0"
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr)
        return;
    const base::core::int32 self = base::core::getCurrentProcessId();
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.compare(0, stem.size(), stem) != 0)
            continue;
        const base::core::int32 pid = processIdOf(name.substr(stem.size()));
        // A live engine's section stays; the remover checks the owner and that no process still maps it.
        if (pid == 0 || pid == self || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        base::core::removeLeftoverNamedObject(directory + "/" + name);
    }
    ::closedir(entries);
}

void createPluginAudioMemory() {
    removeLeftoverPluginAudioMemory();
    // Slot 0 is the engine's audio thread's, slot k + 1 the audio pool's worker k's: one more than the workers.
    const base::core::int32 slots =
        std::clamp(base::core::Thread::getNumberOfProcessors() + 1, 1, kMaxPluginAudioSlots);
    initPluginAudioMemory(pluginAudioMemoryName(base::core::getCurrentProcessId()), slots, true);
}

} // namespace engine
