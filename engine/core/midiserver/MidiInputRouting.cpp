/*
 * Passes a short MIDI message through a chain of stages, any of which may end its journey:
 * capture, the clock area, the processors, the note inputs, the processors again and finally the
 * application's queue. Note inputs fill rings on the delivery side, and the audio side empties
 * them block by block, turning arrival times into frame offsets. The capture and note-input flags
 * are atomics, so setting them does not need the routing lock.
 */
#include "engine/core/midiserver/MidiInputRouting.h"

#include "engine/core/midiserver/MidiQueues.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace engine::MidiSystem {

namespace {

std::atomic<base::core::uint64> gNoteInputFlags[kMaxMidiDevices / 64];
std::atomic<bool> gMidiInputCapture{false};

int32 typeOf(int32 message) noexcept {
    return message & 0xF0;
}

int32 data2Of(int32 message) noexcept {
    return (message >> 16) & 0xFF;
}

bool isNoteOn(int32 m) noexcept {
    return typeOf(m) == 0x90 && data2Of(m) > 0;
}

bool isNoteOff(int32 m) noexcept {
    return typeOf(m) == 0x80 || (typeOf(m) == 0x90 && data2Of(m) == 0);
}

void queueToApplication(const MidiInput& input, int32 message, int64 time) noexcept {
    // The allocation may yield null when memory runs out; push ignores null, so the message is
    // then dropped.
    clientMessages().push(allocateMidiQueueItem(kInputShortMessage, input.getIndex(), message, nullptr, 0, time));
}

/// Real-time and song position messages go to the clock area; true when routing stops here.
bool routeToClockArea(MidiInput& input, int32 m, int64 time) noexcept {
    // The whole status byte is compared here, because these messages share the high nibble 0xF0
    // that typeOf would return for all of them.
    switch (m & 0xFF) {
    case 0xF8: input.writeClock({0, 0, time}); return true;
    case 0xFA: input.writeClock({1, 0, time}); return true;
    case 0xFB: input.writeClock({2, 0, time}); return true;
    case 0xFC: input.writeClock({3, 0, time}); return true;
    case 0xF2: {
        // Two 7-bit halves, low half first: data bytes 5 and 2 give 2 * 128 + 5 = 261. The largest
        // result, 16383, fits an int16.
        const auto position = static_cast<base::core::int16>(((m >> 16) & 0x7F) * 128 + ((m >> 8) & 0x7F));
        input.writeClock({4, position, time});
        // Unlike the real-time messages above, song position also travels on to the processors and
        // possibly the application.
        return false;
    }
    default: return false;
    }
}

} // namespace

NoteInputRings& midiInputRings() {
    static NoteInputRings* rings = new NoteInputRings();
    return *rings;
}

void setNoteInputFlag(int32 id, bool set) noexcept {
    if (id < 0 || id >= kMaxMidiDevices)
        return;
    // Each word holds 64 flags: id 70 is bit 6 of word 1.
    const base::core::uint64 bit = base::core::uint64{1} << (id & 63);
    if (set)
        gNoteInputFlags[id >> 6].fetch_or(bit);
    else
        gNoteInputFlags[id >> 6].fetch_and(~bit);
}

bool noteInputFlag(int32 id) noexcept {
    return id >= 0 && id < kMaxMidiDevices && (gNoteInputFlags[id >> 6].load() >> (id & 63) & 1u) != 0;
}

void setMidiInputCapture(bool capture) noexcept {
    gMidiInputCapture.store(capture);
}

bool midiInputCapture() noexcept {
    return gMidiInputCapture.load();
}

void routeMidiInputMessage(MidiInput& input, int32 m, int64 time) noexcept {
    std::lock_guard lock(midiMessageLock());
    // Capture comes first, so captured messages reach neither processors nor note inputs. Clock
    // messages are not in the list and keep flowing.
    if (gMidiInputCapture.load() &&
        (isNoteOn(m) || isNoteOff(m) || typeOf(m) == 0xB0 || typeOf(m) == 0xE0)) {
        queueToApplication(input, m, time);
        return;
    }
    if (routeToClockArea(input, m, time))
        return;
    // A dry run: it only finds out whether some note input would take the message, since the
    // processors are told so before anything is delivered.
    bool used = false;
    for (const auto& noteInput : input.noteInputs()) {
        if (noteInput->matches(m) && noteInput->translate(m) != NoteInput::kDropped) {
            used = true;
            break;
        }
    }
    if (input.offerToProcessors(true, m, used, time))
        return;
    // Stays true only while each matching note input consumes the message; a single one that
    // doesn't sends it to the application as well.
    bool consumed = true;
    if (used) {
        for (const auto& noteInput : input.noteInputs()) {
            if (!noteInput->matches(m))
                continue;
            noteInput->receive(m, time);
            consumed = consumed && noteInput->consumes();
        }
    }
    if (input.offerToProcessors(false, m, used, time))
        return;
    if (!used || !consumed)
        queueToApplication(input, m, time);
}

int32 frameOffsetInBlock(int64 timeNanos, const ProcessContext& context) noexcept {
    // With 48000 Hz, 512 device frames, block offset 128 and a message 1 ms after the block time,
    // late is 48, d is 80 and the offset is 432.
    const double late = static_cast<double>(timeNanos - context.mBlockTimeNanos) * context.mSampleRate * 1e-9;
    const double d = std::trunc(static_cast<double>(context.mBlockOffset) - late);
    const double offset = static_cast<double>(context.mDeviceFrames) - d;
    // Clamped before the cast, because converting a double outside the int32 range is undefined.
    return static_cast<int32>(std::clamp(offset, -2147483647.0, 2147483647.0));
}

int32 readMidiInputRing(int32 ring, MidiEvent* out, int32 capacity, const ProcessContext& context) noexcept {
    NoteInputRings& rings = midiInputRings();
    const int32 limit = std::min(capacity, kMaxRingEventsPerBlock);
    int32 count = 0;
    NoteInputRingEntry entry;
    while (count < limit && rings.peek(ring, entry)) {
        // Peeking first lets an entry for a later block stay in the ring. Reading stops there, so
        // entries behind it wait too and ring order is kept.
        const int32 offset = frameOffsetInBlock(entry.mTime, context);
        if (offset >= context.mFrames)
            break;
        rings.pop(ring);
        // An entry whose offset is negative is placed at the block start instead of being lost.
        // Event times count 256 steps per frame, so offset 10 becomes 2560.
        out[count++] = MidiEvent{std::max(offset, 0) * 256, entry.mMessage};
    }
    return count;
}

} // namespace engine::MidiSystem
