#pragma once

// How analysis nodes read their inputs on the audio thread: a sample of channel 0 (constant buffers give their
// value at every frame, 64-bit buffers are narrowed), the first value of a value input, the last event of an
// integer or boolean input, and event frames. Every reader accepts a null port and answers its fallback.

#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"

#include <cstring>

namespace vnl::core::analysis {

using base::core::int32;
using base::core::uint32;

/// Channel 0 of `buffer` at `frame` (the constant form gives its value).
inline float sampleAt(const engine::AudioBuffer& buffer, int32 frame) noexcept {
    return buffer.bytesPerSample() == 8 ? static_cast<float>(buffer.sample64(frame, 0)) : buffer.sample(frame, 0);
}

/// The first value of `port`'s buffer, or `fallback` without one.
inline float firstValue(const engine::AudioOutport* port, float fallback) noexcept {
    const engine::AudioBuffer* buffer = port == nullptr ? nullptr : port->chainEndAudioBuffer();
    return buffer == nullptr ? fallback : sampleAt(*buffer, 0);
}

/// The event buffer of `port`, or null.
inline const engine::EventBufferBase* eventsOf(const engine::EventOutport* port) noexcept {
    return port == nullptr ? nullptr : port->chainEndEventBuffer();
}

/// The 4-byte value after the time of event `index` (int or float payload).
template <typename T>
inline T payloadAt(const engine::EventBufferBase& events, uint32 index) noexcept {
    T value{};
    if (events.eventSize() >= 4 + sizeof(T)) {
        std::memcpy(&value, static_cast<const char*>(events.slot(index)) + 4, sizeof(T));
    }
    return value;
}

/// The int32 value of the last event of `port` in the block, or `fallback` when it has none.
inline int32 lastIntEvent(const engine::EventOutport* port, int32 fallback) noexcept {
    const engine::EventBufferBase* events = eventsOf(port);
    return events == nullptr || events->isEmpty() ? fallback : payloadAt<int32>(*events, events->count() - 1);
}

/// The bool value of the last event of `port` in the block, or `fallback` when it has none.
inline bool lastBoolEvent(const engine::EventOutport* port, bool fallback) noexcept {
    const engine::EventBufferBase* events = eventsOf(port);
    if (events == nullptr || events->isEmpty()) {
        return fallback;
    }
    return payloadAt<base::core::uint8>(*events, events->count() - 1) != 0;
}

/// The frame of event `index` (its 24.8 time shifted down).
inline int32 eventFrame(const engine::EventBufferBase& events, uint32 index) noexcept {
    return events.timeAt(index) >> 8;
}

} // namespace vnl::core::analysis
