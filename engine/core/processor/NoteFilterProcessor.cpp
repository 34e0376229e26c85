/*
 * Passes note events from input 0 to output 0, letting a note-off or other per-note event through
 * only while its note is held. Notes that left are kept per channel and incoming key, oldest
 * first, with the key they left under, so later events can be mapped to it. Bit sets of held and
 * pending keys spare the scans from visiting all 2048 entries. A note-off that finds no room stays
 * owed, and the next block sends it before reading new input.
 */
#include "engine/core/processor/NoteFilterProcessor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace engine {

NoteFilterProcessor::NoteFilterProcessor(const ProcessorPortLayouts& layouts) {
    // Events are read and written as whole NoteEvents: the ports must hold them.
    if (layouts.mInputs.count() < 1 || eventSizeOfCode(layouts.mInputs.code(0)) < NoteEvent::kSize ||
        layouts.mOutputs.count() < 1 || layouts.mOutputs.code(0) != kNoteEventCode) {
        throw std::invalid_argument("NoteFilterProcessor: input 0 and output 0 must be note event ports");
    }
    buildPorts(layouts);
    updateInputState();
    // One entry for each of 16 channels and 128 keys, value-initialised.
    mKeys = std::make_unique<KeyState[]>(16 * 128);
}

ProcessCallback NoteFilterProcessor::getProcessCallback() {
    return ProcessCallback::bind<&NoteFilterProcessor::process>(this);
}

// Key 70 is bit 6 of word 1. Nothing is checked here, so the channel must be 0 to 15 and the key 0
// to 127.
void NoteFilterProcessor::markHeld(int32 channel, int32 key, bool held) noexcept {
    const uint64 bit = uint64{1} << (key & 63);
    uint64& word = mHeldKeys[channel][key >> 6];
    word = held ? word | bit : word & ~bit;
}

// Takes unchecked keys and channels, giving null outside the table. The result points at slot 0,
// the oldest note, whose content changes once forgetOldest() moves the others down.
const NoteFilterProcessor::PassedNote* NoteFilterProcessor::findPassed(int32 key, int32 channel) const noexcept {
    if (key < 0 || key > 127 || channel < 0 || channel > 15) {
        return nullptr;
    }
    const KeyState& state = keyState(channel, key);
    return state.count > 0 ? &state.notes[0] : nullptr;
}

NoteFilterProcessor::PassedNote* NoteFilterProcessor::findPassed(int32 key, int32 channel) noexcept {
    return const_cast<PassedNote*>(std::as_const(*this).findPassed(key, channel));
}

// Looks through all 16 channels, for callers that know only the key, and picks the note that left
// first.
const NoteFilterProcessor::PassedNote* NoteFilterProcessor::findPassedKey(int32 key) const noexcept {
    const PassedNote* oldest = nullptr;
    for (int32 channel = 0; channel < 16; ++channel) {
        const PassedNote* note = findPassed(key, channel);
        // Orders wrap: compare by difference.
        if (note != nullptr && (oldest == nullptr || static_cast<int32>(note->order - oldest->order) < 0)) {
            oldest = note;
        }
    }
    return oldest;
}

void NoteFilterProcessor::forgetAll() noexcept {
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            // Clearing the lowest set bit of a copy visits held keys alone. That reaches the
            // pending ones too, since a key never owes more note-offs than it has notes.
            for (uint64 word = mHeldKeys[channel][half]; word != 0; word &= word - 1) {
                KeyState& state = keyState(channel, half * 64 + std::countr_zero(word));
                state.count = 0;
                state.pendingOffs = 0;
            }
            mHeldKeys[channel][half] = 0;
            mPendingKeys[channel][half] = 0;
        }
    }
    mPassedNoteCount = 0;
}

int32 NoteFilterProcessor::outKeyOf(int32 key) const noexcept {
    const PassedNote* note = findPassedKey(key);
    return note != nullptr ? note->outKey : key;
}

// A key 60 that left as 64 gives 4; a key not held gives 0.
int32 NoteFilterProcessor::keyOffsetOf(int32 key) const noexcept {
    const PassedNote* note = findPassedKey(key);
    return note != nullptr ? note->outKey - key : 0;
}

void NoteFilterProcessor::setPassedNoteValue(int32 key, double value) noexcept {
    if (auto* note = const_cast<PassedNote*>(findPassedKey(key))) {
        note->value = value;
    }
}

// A full output is counted here. flushPendingOffs() pushes directly, so its retries do not add to
// the count.
bool NoteFilterProcessor::write(const NoteEvent& event) noexcept {
    if (!static_cast<EventOutport*>(mOutports[0].get())->pushEvent(event)) {
        ++mDroppedEvents;
        return false;
    }
    return true;
}

void NoteFilterProcessor::process(ProcessContext&) noexcept {
    static_cast<EventOutport*>(mOutports[0].get())->clear();
    // Owed note-offs go first, while the output has just been emptied and before a new note can
    // take their place.
    flushPendingOffs();
    const EventBufferBase& events = *static_cast<EventInport*>(mInports[0].get())->buffer();
    // The copy below takes a whole NoteEvent, so smaller slots must not be read.
    if (events.eventSize() < NoteEvent::kSize) {
        return;
    }
    for (uint32 i = 0; i < events.count(); ++i) {
        NoteEvent event;
        std::memcpy(&event, events.slot(i), sizeof(event));
        filterEvent(event);
    }
}

void NoteFilterProcessor::filterEvent(const NoteEvent& event) {
    switch (event.getEventType()) {
    case NOTE_ON:
        filterNoteOn(event);
        break;
    case NOTE_OFF:
        filterNoteOff(event);
        break;
    case WRAPPED_MIDI_EVENT:
        filterWrappedMidi(event);
        break;
    default:
        filterOther(event);
        break;
    }
}

// The range test sees the transformed note, but the note is stored under its incoming key, because
// that is the key its note-off will carry.
void NoteFilterProcessor::filterNoteOn(const NoteEvent& event) {
    const NoteEvent out = transformNoteOn(event);
    const int32 key = out.getKey();
    const float scaled = out.getValue() * 127.0f;
    // A value of 0.5 gives 63. Negative values and NaN fail the comparison and give 0, and the
    // upper limit is applied before the cast, which could otherwise overflow.
    const int32 velocity = scaled >= 0.0f ? static_cast<int32>(std::min(scaled, 127.0f)) : 0;
    if (!isInRange(key, velocity)) {
        return;
    }
    const int32 inKey = event.getKey();
    const int32 channel = event.getChannel() & 15;
    if (inKey < 0 || inKey > 127) {
        // A record written byte by byte may carry any key; only 0-127 have a place.
        ++mDroppedEvents;
        return;
    }
    KeyState& state = keyState(channel, inKey);
    if (state.count >= kMaxStackedNotes) {
        ++mDroppedEvents;
        return;
    }
    // A note that did not leave must not let its note off through either.
    if (write(out)) {
        // Appending keeps slot 0 the oldest, which the note-off path relies on.
        state.notes[state.count++] = PassedNote{key, mNextOrder++, 0.0};
        markHeld(channel, inKey, true);
        ++mPassedNoteCount;
    }
}

void NoteFilterProcessor::filterNoteOff(const NoteEvent& event) {
    // Transformed before the note is forgotten, as the mapping looks up the stored out key.
    const NoteEvent out = transformNoteOff(event);
    const int32 channel = event.getChannel() & 15;
    const int32 key = event.getKey();
    // Also turns away keys outside 0 to 127, which must not reach keyState().
    if (findPassed(key, channel) == nullptr) {
        return;
    }
    KeyState& state = keyState(channel, key);
    if (state.pendingOffs > 0 || !write(out)) {
        // Note-offs leave in order: this one waits behind those already owed, or for room.
        if (state.pendingOffs < state.count) {
            ++state.pendingOffs;
            mPendingKeys[channel][key >> 6] |= uint64{1} << (key & 63);
        }
        return;
    }
    forgetOldest(channel, key);
}

void NoteFilterProcessor::flushPendingOffs() noexcept {
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            for (uint64 word = mPendingKeys[channel][half]; word != 0; word &= word - 1) {
                const int32 key = half * 64 + std::countr_zero(word);
                KeyState& state = keyState(channel, key);
                // The original event was not kept, so a new note-off is built from the oldest
                // note's out key. Forgetting that note brings the next one to slot 0 for the next
                // turn; a failed push leaves the rest owed and the pending bit set.
                while (state.pendingOffs > 0 &&
                       static_cast<EventOutport*>(mOutports[0].get())
                           ->pushEvent(NoteEvent(0, channel, state.notes[0].outKey & 127, NOTE_OFF, 0.0f, 0))) {
                    --state.pendingOffs;
                    forgetOldest(channel, key);
                }
                if (state.pendingOffs == 0) {
                    mPendingKeys[channel][half] &= ~(uint64{1} << (key & 63));
                }
            }
        }
    }
}

// The key must hold at least one note, as the count is lowered unchecked. The held bit goes only
// with the last note.
void NoteFilterProcessor::forgetOldest(int32 channel, int32 key) noexcept {
    KeyState& state = keyState(channel, key);
    for (uint32 i = 1; i < state.count; ++i) {
        state.notes[i - 1] = state.notes[i];
    }
    --state.count;
    --mPassedNoteCount;
    if (state.count == 0) {
        markHeld(channel, key, false);
    }
}

// Transformed first, while the stored out keys still exist; all-notes-off then empties the table
// along with any owed note-offs.
void NoteFilterProcessor::filterOther(const NoteEvent& event) {
    const NoteEvent out = transformOther(event);
    if (event.getEventType() == ALL_NOTES_OFF) {
        write(out);
        forgetAll();
    } else if (findPassed(event.getKey(), event.getChannel() & 15) != nullptr) {
        write(out);
    }
}

// Needs no held note and leaves the table untouched.
void NoteFilterProcessor::filterWrappedMidi(const NoteEvent& event) {
    write(transformWrappedMidi(event));
}

NoteEvent NoteFilterProcessor::transformNoteOn(const NoteEvent& event) {
    return event;
}

NoteEvent NoteFilterProcessor::transformNoteOff(const NoteEvent& event) {
    NoteEvent out = event;
    out.setKey(outKeyOf(event.getKey()));
    return out;
}

NoteEvent NoteFilterProcessor::transformWrappedMidi(const NoteEvent& event) {
    return event;
}

// Other per-note events take the note-off mapping, so they follow a note to the key it left under.
NoteEvent NoteFilterProcessor::transformOther(const NoteEvent& event) {
    return transformNoteOff(event);
}

} // namespace engine
