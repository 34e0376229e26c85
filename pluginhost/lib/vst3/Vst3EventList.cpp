/*
 * Collects the events for one process call and translates the host's own event records into them.
 * addPluginEvent sorts a record by kind and status: notes, poly pressure, system-exclusive data
 * and note expressions fill an Event that goes through addEvent, while controllers, channel
 * pressure, pitch bend and program changes go straight to the Vst3EventTarget and add nothing to
 * the list. addEvent does not grow the storage, so a full list loses the event and counts it.
 * getEvent copies events out by index.
 */
#include "pluginhost/lib/vst3/Vst3EventList.h"

#include <algorithm>
#include <cstring>

namespace engine {

using namespace vst3;

tresult Vst3EventList::getEvent(int32 index, Event& e) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (index < 0 || static_cast<std::size_t>(index) >= mEvents.size()) {
        return kResultFalse;
    }
    e = mEvents[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult Vst3EventList::addEvent(Event& e) {
    base::core::RealtimeAllocationRearmed hostCode;
    // push_back reallocates only when size equals capacity, so testing that first keeps the
    // storage fixed; clear() leaves the capacity as it is.
    if (mEvents.size() == mEvents.capacity()) {
        ++mDropped;
        return kOutOfMemory;
    }
    mEvents.push_back(e);
    return kResultOk;
}

namespace {

enum EventKind : std::int16_t { kMidi = 0, kSysex = 1, kNoteExpression = 4 };

// Maps v so that 0, 1 and 2 land on the target's minimum, default and maximum, with a straight
// line on each side of 1: for a range of 0, 0.5 and 1, an input of 1.5 gives 0.75. Without a range
// the result is a quarter of v cubed, capped at 1, so 1 gives 0.25 and 2 gives 1.
double volumeExpressionValue(Vst3EventTarget& target, double v) {
    double minimum = 0;
    double defaultValue = 0;
    double maximum = 0;
    if (!target.volumeExpressionRange(minimum, defaultValue, maximum)) {
        return std::min(static_cast<float>(v * v * (v * 0.25)), 1.0f);
    }
    if (v == 1.0) {
        return defaultValue;
    }
    return v > 1.0 ? defaultValue + (maximum - defaultValue) * (v - 1.0) : minimum + (defaultValue - minimum) * v;
}

} // namespace

void Vst3EventList::addPluginEvent(Vst3EventTarget& target, const PluginAudioEvent& event) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = event.mSampleOffset;
    e.ppqPosition = event.mPosition;
    e.flags = 0;
    const int32 offset = event.mSampleOffset;

    if (event.mKind == kMidi) {
        const std::uint8_t status = event.mData[0];
        const std::uint8_t data1 = event.mData[1];
        const std::uint8_t data2 = event.mData[2];
        const auto channel = static_cast<int16>(status & 0x0F);
        // Notes, poly pressure and note expressions build the id by the same formula, which ties
        // them to one note, so both places must change together. Channel 2 with key 60 gives 572.
        const int32 noteId = channel * 256 + data1;
        ParamID id = 0;
        switch (status & 0xF0) {
        case 0x90:
            // MIDI treats a note-on with velocity 0 as a note-off, so that case falls through and
            // becomes a note-off event with velocity 0.
            if (data2 > 0) {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {channel, static_cast<int16>(data1), 0.0f, static_cast<float>(data2 / 127.0), -1, noteId};
                break;
            }
            [[fallthrough]];
        case 0x80:
            e.type = Event::kNoteOffEvent;
            e.noteOff = {channel, static_cast<int16>(data1), static_cast<float>(data2 / 127.0), noteId, 0.0f};
            break;
        case 0xA0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(data1), static_cast<float>(data2 / 127.0), noteId};
            break;
        case 0xB0:
            // The mask keeps the controller within 0 to 127, clear of 128 and 129, which stand for
            // channel pressure and pitch bend in the same lookup.
            if (target.findMidiMappedParameter(channel, data1 & 0x7F, id)) {
                target.midiMappedParameterChanged(id, offset, (data2 & 0x7F) / 127.0);
            }
            return;
        case 0xC0: target.queueProgramChange(data1 & 0x7F, offset); return;
        case 0xD0:
            if (target.findMidiMappedParameter(channel, Vst3EventTarget::kChannelPressure, id)) {
                target.midiMappedParameterChanged(id, offset, (data1 & 0x7F) / 127.0);
            }
            return;
        case 0xE0:
            if (target.findMidiMappedParameter(channel, Vst3EventTarget::kPitchBend, id)) {
                // data1 holds the low seven bits and data2 the high seven: 0 and 64 make 8192,
                // which scales to just over 0.5.
                const float bend = static_cast<float>((data2 & 0x7F) * 128 + (data1 & 0x7F)) * (1.0f / 16383.0f);
                target.midiMappedParameterChanged(id, offset, bend);
            }
            return;
        default: return;
        }
    } else if (event.mKind == kSysex) {
        e.type = Event::kDataEvent;
        // The length byte is outside input: never point past the record's own sixteen bytes.
        e.data = {std::min<uint32>(event.mData[16], 16), kMidiSysEx, event.mData};
    } else if (event.mKind == kNoteExpression) {
        std::uint16_t channel = 0;
        std::uint16_t key = 0;
        float v = 0;
        // memcpy reads the packed fields without any alignment demand: channel at byte 0, key at
        // 2, the value at 4; byte 8 selects the expression.
        std::memcpy(&channel, event.mData, 2);
        std::memcpy(&key, event.mData + 2, 2);
        std::memcpy(&v, event.mData + 4, 4);
        const int32 noteId = channel * 256 + key;
        e.type = Event::kNoteExpressionValueEvent;
        switch (event.mData[8]) {
        case 0: e.noteExpressionValue = {kVolumeTypeID, noteId, volumeExpressionValue(target, v)}; break;
        // Moves -1 to 1 onto 0 to 1, so a centred 0 becomes 0.5.
        case 1: e.noteExpressionValue = {kPanTypeID, noteId, (v + 1.0) * 0.5}; break;
        // The normalized tuning spans 240 semitones around 0.5, so 12 gives 0.55.
        case 2: e.noteExpressionValue = {kTuningTypeID, noteId, v * (1.0f / 240.0f) + 0.5}; break;
        case 3: e.noteExpressionValue = {kBrightnessTypeID, noteId, v}; break;
        case 4:
            // Pressure replaces the type set above and goes out as a poly pressure event, not as a
            // note expression.
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {static_cast<int16>(channel), static_cast<int16>(key), v, noteId};
            break;
        default: return;
        }
    } else {
        return;
    }
    addEvent(e);
}

} // namespace engine
