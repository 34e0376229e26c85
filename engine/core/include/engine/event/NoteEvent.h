#pragma once

// The engine's note and expression event: the element of note event buffers (port code 12).
//
// One 50-byte packed record shared by MIDI input, sequencers, keyboards, note sources, instruments and the MIDI
// output path, so it is copied byte for byte between them and between consecutive slots of arrays. Event buffers
// store it in 56-byte slots.
//
// Layout (offsets in bytes): 0 time, 4 event type, 8 channel, 12 key, 16 value, 20 note id (for the expression
// types 2 to 6 the ramp length in frames), 24 MIDI message, 28 system-exclusive length (int32), 32 system-exclusive
// bytes (16), 48 marker.

#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"

namespace engine {

using base::core::int16;
using base::core::int32;
using base::core::uint8;

/// The kinds of NoteEvent.
enum NoteEventType : int32 {
    NOTE_ON = 0,            ///< value = velocity
    NOTE_OFF = 1,           ///< value = release velocity
    TRANSPOSE = 2,          ///< per-note pitch offset in semitones, -128 to 128
    GAIN = 3,               ///< gain expression, 0 to 10
    PAN = 4,                ///< pan expression, -1 to 1
    TIMBRE = 5,             ///< timbre expression, -10 to 10
    PRESSURE = 6,           ///< pressure expression, 0 to 1
    WRAPPED_MIDI_EVENT = 7, ///< a short MIDI message carried as is
    ALL_NOTES_OFF = 8,      ///< ends every sounding note
    SHORT_SYSEX_EVENT = 11, ///< a system-exclusive message of at most kMaxSysexBytes bytes carried in the event
};

#pragma pack(push, 1)

/// A note, expression or wrapped MIDI event; a packed plain record copied by value.
class NoteEvent {
public:
    /// The record's size in bytes.
    static constexpr int32 kSize = 50;
    /// The most bytes a short system-exclusive event carries.
    static constexpr int32 kMaxSysexBytes = 16;

    /// A zero event (a note on at time 0 of channel 0, key 0, velocity 0) with marker 1.
    NoteEvent() noexcept = default;
    /// An event of `type`: channel masked to 4 bits, key to 7 bits, value limited to the type's range (see
    /// limitValue); MIDI message and reserved bytes 0, marker 1.
    NoteEvent(EventTime time, int32 channel, int32 key, int32 type, float value, int32 noteId) noexcept;

    /// A wrapped MIDI event for the short message `message` (status in bits 0-7, data 1 in 8-15, data 2 in
    /// 16-23): channel = the status's low nibble, 0 for system messages (status 0xF0 to 0xFF); key and value 0.
    static NoteEvent wrappedMidi(EventTime time, int32 message) noexcept;

    /// A short system-exclusive event carrying the first `length` (clamped to 0..kMaxSysexBytes) of `bytes`.
    static NoteEvent shortSysex(EventTime time, const uint8* bytes, int32 length) noexcept;

    /// `value` limited to the range of `type`; below the lower bound or not a number gives the lower bound.
    static float limitValue(int32 type, float value) noexcept;

    /// The position in the block (24.8 frames).
    EventTime getTime() const noexcept { return _time; }
    /// The event type (NoteEventType).
    int32 getEventType() const noexcept { return _eventType; }
    /// The MIDI channel, 0-15.
    int32 getChannel() const noexcept { return _channel; }
    /// The key; with assertions on, a key outside 0-127 on an event that is not a wrapped MIDI event is fatal.
    int32 getKey() const noexcept;
    /// Velocity or expression value.
    float getValue() const noexcept { return _value; }
    /// The note identifier (note on and note off).
    int32 getNoteId() const noexcept { return _noteId; }
    /// The ramp length in frames towards the new value (expression types 2 to 6; 0: at once).
    int32 getRampFrames() const noexcept { return _noteId; }
    /// The key field as stored, unchecked: a record written byte by byte may hold any value there.
    int32 getStoredKey() const noexcept { return _key; }
    /// The raw short MIDI message of a wrapped MIDI event, else 0.
    int32 getMidiMessage() const noexcept { return _midiMessage; }
    /// The byte count of a short system-exclusive event as stored: a record written byte by byte may hold any.
    int32 getSysexLength() const noexcept;
    /// The bytes of a short system-exclusive event (kMaxSysexBytes of room).
    const uint8* getSysexBytes() const noexcept { return _reserved + 4; }
    /// The marker (1 in every event the engine makes).
    int16 getMarker() const noexcept { return _marker; }

    /// Sets the position in the block (24.8 frames).
    void setTime(EventTime time) noexcept { _time = time; }
    /// Sets the event type.
    void setEventType(int32 type) noexcept { _eventType = type; }
    /// Sets the channel, masked to 4 bits.
    void setChannel(int32 channel) noexcept { _channel = channel & 15; }
    /// Sets the key, masked to 7 bits.
    void setKey(int32 key) noexcept { _key = key & 127; }
    /// Sets the value, limited to the range of the current type.
    void setValue(float value) noexcept { _value = limitValue(_eventType, value); }
    /// Sets the note identifier.
    void setNoteId(int32 noteId) noexcept { _noteId = noteId; }
    /// Sets the ramp length in frames of an expression event (the note-id field).
    void setRampFrames(int32 frames) noexcept { _noteId = frames; }
    /// Sets the raw MIDI message.
    void setMidiMessage(int32 message) noexcept { _midiMessage = message; }

private:
    EventTime _time = 0;
    int32 _eventType = NOTE_ON;
    int32 _channel = 0;
    int32 _key = 0;
    float _value = 0.0f;
    int32 _noteId = 0;
    int32 _midiMessage = 0;
    uint8 _reserved[20] = {};
    int16 _marker = 1;
};

#pragma pack(pop)

static_assert(sizeof(NoteEvent) == NoteEvent::kSize, "NoteEvent is a packed 50-byte record");

} // namespace engine
