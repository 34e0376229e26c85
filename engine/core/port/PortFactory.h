#pragma once

// The factories through which processors get ports and event buffers from port codes (see PortCode.h), and the
// helpers that copy and re-time event buffers.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"

#include <memory>

namespace engine {

using base::core::int32;
using base::core::uint32;

/// A new unconnected inport for `code`: audio, 64-bit audio, event or discrete parameter; null for any other code.
std::unique_ptr<Inport> createInport(int32 code);

/// A new outport for `code`: audio outports get a buffer of `frames` frames, event and discrete-parameter outports
/// one of 64 events; null for codes that are neither. Throws std::bad_alloc.
std::unique_ptr<Outport> createOutport(int32 code, int32 frames);

/// A new event buffer of `capacity` events of the event type of `code` (generic codes: their payload plus the
/// 4-byte time); null for a code that is no event code. Throws std::bad_alloc.
std::unique_ptr<EventBufferBase> createEventBuffer(int32 code, uint32 capacity);

/// Replaces the events of `destination` by those of `source` (same slot size). When they do not all fit it takes
/// what fits, asks for more room (see EventBuffer.h) and returns false; false as well for different slot sizes,
/// which copies nothing.
bool copyEvents(EventBufferBase& destination, const EventBufferBase& source) noexcept;

/// Shifts every event time of `buffer` left by `shift`, leaving kCarriedOverTime and kEndOfTime as they are.
void shiftEventTimes(EventBufferBase& buffer, int32 shift) noexcept;

} // namespace engine
