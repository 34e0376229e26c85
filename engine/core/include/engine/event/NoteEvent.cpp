/*
 * Builds event records with their fields in range. The constructor masks channel and key and
 * limits the value by type; both factories go through it with key and value zero, then fill in
 * their own payload. shortSysex and getSysexLength share one layout of the reserved bytes.
 */
#include "engine/core/include/engine/event/NoteEvent.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

/// Limits `value` to lower..upper; NaN and values below give lower.
float limitTo(float value, float lower, float upper) noexcept {
    // Comparisons with NaN are false, so the negated test catches it; value < lower would let NaN
    // through.
    if (!(value >= lower)) {
        return lower;
    }
    return value > upper ? upper : value;
}

} // namespace

NoteEvent::NoteEvent(EventTime time, int32 channel, int32 key, int32 type, float value, int32 noteId) noexcept
    : _time(time), _eventType(type), _channel(channel & 15), _key(key & 127), _value(limitValue(type, value)),
      _noteId(noteId) {}

NoteEvent NoteEvent::wrappedMidi(EventTime time, int32 message) noexcept {
    int32 status = message & 0xFF;
    // 0x93 gives channel 3; 0xF8 gives 0, since a system message's low nibble is no channel.
    NoteEvent event(time, status >= 0xF0 ? 0 : status & 15, 0, WRAPPED_MIDI_EVENT, 0.0f, 0);
    event._midiMessage = message;
    return event;
}

NoteEvent NoteEvent::shortSysex(EventTime time, const uint8* bytes, int32 length) noexcept {
    NoteEvent event(time, 0, 0, SHORT_SYSEX_EVENT, 0.0f, 0);
    // The clamp keeps the copy inside the 20 reserved bytes: 4 for the length, 16 for data.
    length = std::clamp(length, 0, kMaxSysexBytes);
    std::memcpy(event._reserved, &length, sizeof(length));
    if (length > 0) {
        std::memcpy(event._reserved + 4, bytes, static_cast<std::size_t>(length));
    }
    return event;
}

int32 NoteEvent::getSysexLength() const noexcept {
    int32 length = 0;
    std::memcpy(&length, _reserved, sizeof(length));
    return length;
}

float NoteEvent::limitValue(int32 type, float value) noexcept {
    switch (type) {
    case TRANSPOSE:
        return limitTo(value, -128.0f, 128.0f);
    case GAIN:
        return limitTo(value, 0.0f, 10.0f);
    case PAN:
        return limitTo(value, -1.0f, 1.0f);
    case TIMBRE:
        return limitTo(value, -10.0f, 10.0f);
    case PRESSURE:
        return limitTo(value, 0.0f, 1.0f);
    default:
        return value;
    }
}

int32 NoteEvent::getKey() const noexcept {
    BASE_FATAL_ASSERT((_key >= 0 && _key < 128) || _eventType == WRAPPED_MIDI_EVENT, "");
    return _key;
}

} // namespace engine
