#pragma once

// The shared memory through which plug-in instances exchange audio with the engine: one slot per engine audio
// thread, laid out byte by byte the same in every process, and the process-wide record of where it is mapped.
//
// Aims
// - The engine creates the section under its own name ("ostrel-plugin-audio-<engine pid>") and zero-fills it; a
//   host process derives that name from the pipe base name of its command line and only ever opens it.
// - Everything read from a slot that another process wrote is clamped here or where it is read: a count never
//   reaches past its records, a slot index never past the section.
//
// Notes
// - Slot n begins at base + n x kPluginAudioSlotBytes; the section has kPluginAudioTrailerBytes after the last.

#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstddef>

namespace engine {

/// The base address and slot count that plug-in audio contexts and host starts read.
struct PluginAudioSlots {
    void* base = nullptr;
    base::core::int32 count = 0;

    /// The start of slot `slot`, or null when there is no such slot.
    base::core::uint8* slot(base::core::int32 slot) const;
};

/// Bytes per slot.
inline constexpr base::core::uint64 kPluginAudioSlotBytes = 1587824;
/// Bytes after the last slot.
inline constexpr base::core::uint64 kPluginAudioTrailerBytes = 15;
/// The most slots a section may have: far more than any machine's processors, few enough that the size stays
/// well inside 32 bits of slot offsets in a 32-bit host.
inline constexpr base::core::int32 kMaxPluginAudioSlots = 1024;

/// Offsets inside a slot.
namespace slot_layout {
inline constexpr base::core::int32 kChannels = 128;       ///< channels per direction in a slot
inline constexpr std::size_t kChannelBytes = 4096;        ///< 1,024 float32 samples
inline constexpr std::size_t kInputChannels = 0;          ///< channel c at c x kChannelBytes
inline constexpr std::size_t kOutputChannels = 524288;    ///< channel c at this + c x kChannelBytes
inline constexpr std::size_t kInputEvents = 1048576;      ///< 256 records of 29 bytes
inline constexpr std::size_t kOutputEvents = 1056000;     ///< 256 records of 29 bytes
inline constexpr std::size_t kParameterChanges = 1063424; ///< 65,536 records of 8 bytes
inline constexpr std::size_t kInputEventCount = 1587712;
inline constexpr std::size_t kParameterChangeCount = 1587716;
inline constexpr std::size_t kOutputEventCount = 1587720;
inline constexpr std::size_t kTransport = 1587724; ///< 100 bytes
} // namespace slot_layout

/// The section's size for `slots` slots.
inline constexpr base::core::uint64 pluginAudioMemorySize(base::core::int32 slots) {
    return static_cast<base::core::uint64>(slots) * kPluginAudioSlotBytes + kPluginAudioTrailerBytes;
}

/// The system name of the section of the engine with process id `pid`.
base::core::String pluginAudioMemoryName(base::core::int32 pid);
/// The engine process id a pipe base name ("<pid>-<counter>") carries; IOException when it carries none.
base::core::int32 enginePidOfPipeBase(const base::core::String& pipeBase);

/// Creates (`create`, zero-filled) or opens the section `name` of `slots` slots and makes it the process's
/// section. IOException when the slot count is outside 1..kMaxPluginAudioSlots or the section cannot be made or
/// mapped; the process then has no section.
void initPluginAudioMemory(const base::core::String& name, base::core::int32 slots, bool create);
/// Releases the process's section (a created one loses its name).
void releasePluginAudioMemory();
/// The process's section, or null.
base::core::SmartPtr<base::core::SharedMemory> pluginAudioMemory();
/// The process's slots (null base and 0 slots without a section).
PluginAudioSlots pluginAudioSlots();

} // namespace engine
