#pragma once

// The shared memory through which out-of-process plug-ins exchange audio with the engine: one slot per logical
// processor. Its system name carries the engine's process id ("ostrel-plugin-audio-<pid>"), so a section left by a
// killed engine never stands in the way of the next start; the section is created exclusively, readable and
// writable by this user only, zero-filled, and its name is removed when it is released.

#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace engine {

/// The base address and slot count that plug-in audio contexts and host starts read.
struct PluginAudioSlots {
    void* base = nullptr;
    base::core::int32 count = 0;
};

/// Bytes per slot.
inline constexpr base::core::uint64 kPluginAudioSlotBytes = 1587824;
/// Bytes after the last slot.
inline constexpr base::core::uint64 kPluginAudioTrailerBytes = 15;

/// The section's size for `slots` slots.
inline constexpr base::core::uint64 pluginAudioMemorySize(base::core::int32 slots) {
    return static_cast<base::core::uint64>(slots) * kPluginAudioSlotBytes + kPluginAudioTrailerBytes;
}

/// The system name of process `pid`'s section.
base::core::String pluginAudioMemoryName(base::core::int32 pid);

/// Creates this process's section with one slot per logical processor; IOException when it cannot be made.
void createPluginAudioMemory();
/// Releases the section (its name is removed).
void releasePluginAudioMemory();
/// The section, or null.
base::core::SharedMemory* pluginAudioMemory();
/// The slots (null base and 0 slots without a section).
PluginAudioSlots pluginAudioSlots();

} // namespace engine
