#pragma once

// Small helpers of the routing and control processors: the checks of the port layouts they are built from, and
// reading the value of a bool discrete-parameter event.
//
// A layout comes from the node that builds the processor; one that does not fit the processor's ports is refused
// at construction, so the audio thread never reads or writes past a buffer whose channel count it assumed.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/PortLayout.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint8;

/// The channel count (1, 2, 4 or 8) of audio code `index` of `layout`; throws std::invalid_argument naming
/// `processor` when the layout has no such code or it is not a 32-bit audio code.
inline int32 audioChannelCount(const PortLayout& layout, int64 index, const char* processor) {
    if (index >= layout.count() || !isAudioCode(layout.code(index)) || is64BitAudioCode(layout.code(index))) {
        throw std::invalid_argument(std::string(processor) + ": port " + std::to_string(index) +
                                    " of the layout is no audio port");
    }
    return channelCountOfCode(layout.code(index));
}

/// 2, the channel count of stereo audio code `index` of `layout`; throws std::invalid_argument naming `processor`
/// for any other code, as processors that write interleaved pairs need exactly two channels.
inline int32 stereoChannelCount(const PortLayout& layout, int64 index, const char* processor) {
    if (audioChannelCount(layout, index, processor) != 2) {
        throw std::invalid_argument(std::string(processor) + ": port " + std::to_string(index) +
                                    " of the layout must have two channels");
    }
    return 2;
}

/// The value byte of BoolEvent `index` (< count()) of `events`; slots are at least 8 bytes, so this stays inside
/// the slot whatever the buffer holds.
inline uint8 boolEventValue(const EventBufferBase& events, uint32 index) noexcept {
    return static_cast<const uint8*>(events.slot(index))[offsetof(BoolEvent, mValue)];
}

/// The value byte of BoolEvent `index` (< eventCount()) of `input`.
inline uint8 boolEventValue(const EventInport& input, uint32 index) noexcept {
    return boolEventValue(*input.buffer(), index);
}

/// The value byte of the last BoolEvent of `input`, 0 when it has none.
inline uint8 lastBoolEventValue(const EventInport& input) noexcept {
    const uint32 count = input.eventCount();
    return count == 0 ? 0 : boolEventValue(input, count - 1);
}

} // namespace engine
