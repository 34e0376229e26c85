#pragma once

// Aims: the MIDI system messages the clock and timecode components write, as note events of the engine's
// note-event streams: short messages wrapped (type 7, channel 0), system-exclusive messages of up to 20 bytes as
// type 11 with the bytes in the record's reserved area.
//
// Notes:
// - The note-event record is a packed 50-byte record whose last 22 bytes are 20 reserved bytes and the marker;
//   a system-exclusive event keeps its length in the MIDI-message field and its bytes in the reserved bytes.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"

#include <cstring>

namespace vnl::core::midi {

using base::core::int32;
using base::core::uint8;

/// System real-time and common status bytes.
enum SystemStatus : int32 {
    kMtcQuarterFrame = 0xF1,
    kSongPositionPointer = 0xF2,
    kTimingClock = 0xF8,
    kStart = 0xFA,
    kContinue = 0xFB,
    kStop = 0xFC,
};

/// The note-event type of a system-exclusive message.
inline constexpr int32 kSysexEventType = 11;
/// The most bytes a system-exclusive note event carries.
inline constexpr int32 kMaxSysexBytes = 20;
/// Where those bytes lie in the record.
inline constexpr int32 kSysexOffset = engine::NoteEvent::kSize - 2 - kMaxSysexBytes;

/// Packs status and data bytes as a wrapped event's message.
constexpr int32 shortMessage(int32 status, int32 data1 = 0, int32 data2 = 0) noexcept {
    return (status & 0xFF) | ((data1 & 0x7F) << 8) | ((data2 & 0x7F) << 16);
}

/// Appends a wrapped short message at `frame`; false when the port has no room.
inline bool writeShort(engine::EventOutport& port, int32 frame, int32 message) noexcept {
    return port.pushEvent(engine::NoteEvent::wrappedMidi(frame * 256, message));
}

/// Appends a system-exclusive event of `length` (at most 20) bytes at `frame`.
inline bool writeSysex(engine::EventOutport& port, int32 frame, const uint8* bytes, int32 length) noexcept {
    if (length < 0 || length > kMaxSysexBytes)
        return false;
    engine::NoteEvent event(frame * 256, 0, 0, engine::NOTE_ON, 0.0F, 0);
    event.setEventType(kSysexEventType);
    event.setMidiMessage(length);
    unsigned char raw[engine::NoteEvent::kSize];
    std::memcpy(raw, &event, sizeof(raw));
    std::memcpy(raw + kSysexOffset, bytes, static_cast<size_t>(length));
    return port.buffer() != nullptr && port.buffer()->pushBytes(raw, sizeof(raw));
}

/// The bytes of a system-exclusive event (its length is getMidiMessage()).
inline const uint8* sysexBytes(const engine::NoteEvent& event) noexcept {
    return reinterpret_cast<const uint8*>(&event) + kSysexOffset;
}

/// Status, data 1 and data 2 of a wrapped message.
constexpr int32 statusOf(int32 message) noexcept {
    return message & 0xFF;
}
constexpr int32 data1Of(int32 message) noexcept {
    return (message >> 8) & 0x7F;
}
constexpr int32 data2Of(int32 message) noexcept {
    return (message >> 16) & 0x7F;
}

} // namespace vnl::core::midi
