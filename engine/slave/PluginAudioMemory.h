#pragma once

// The engine's plug-in audio memory: created at start-up with a slot for the engine's audio thread and one for each
// worker the audio pool can have (one per logical processor), under the name that
// carries the engine's process id ("ostrel-plugin-audio-<pid>"), so a section left by a killed engine never stands
// in the way of the next start and every host process the engine starts finds it from its pipe base name. Since no
// later start meets a killed engine's name, each start sweeps the sections of engines that are gone. The
// section is created exclusively, readable and writable by this user only, zero-filled, and its name is removed
// when it is released. The layout and the process-wide record are the plug-in host library's.

#include "pluginhost/lib/PluginAudioMemory.h"

namespace engine {

/// Removes the sections that engines which ended without releasing them left behind (under this process's name
/// prefix): those of this user whose process is gone and which no live process maps or has open.
void removeLeftoverPluginAudioMemory();

/// Creates this process's section with one slot per logical processor and one more, after removing the leftovers;
/// IOException when it cannot be made.
void createPluginAudioMemory();

} // namespace engine
