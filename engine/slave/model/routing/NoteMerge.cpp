/*
 * Merges several note buffers into one time-ordered buffer and remembers which keys are sounding,
 * so they can be ended later. HeldNoteTable keeps one bit per channel and key; track() updates it
 * from events and releaseInto() turns the set bits into note offs. mergeNoteInputs() takes the
 * table from its caller and changes it, so the same table must be passed in each block for one
 * output.
 */
#include "engine/slave/model/routing/NoteMerge.h"

#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/NoteMidiSender.h"

#include <cstring>

namespace vnl::core {

namespace {

const engine::NoteEvent& noteAt(const engine::EventBufferBase& buffer, uint32 index) noexcept {
    return *static_cast<const engine::NoteEvent*>(buffer.slot(index));
}

// Slots are read as NoteEvent, so a buffer with smaller events must be turned away before noteAt()
// is used.
bool holdsNotes(const engine::EventBufferBase& buffer) noexcept {
    return buffer.eventSize() >= static_cast<uint32>(engine::NoteEvent::kSize);
}

} // namespace

bool HeldNoteTable::isHeld(int32 channel, int32 key) const noexcept {
    if (channel < 0 || channel > 15 || key < 0 || key > 127)
        return false;
    // Each channel has two 64-bit words. Key 69 is in word 1 (69 >> 6) at bit 5 (69 & 63).
    return (mBits[static_cast<size_t>(channel)][static_cast<size_t>(key >> 6)] >> (key & 63)) & 1U;
}

bool HeldNoteTable::isEmpty() const noexcept {
    for (const auto& words : mBits)
        if (words[0] != 0 || words[1] != 0)
            return false;
    return true;
}

void HeldNoteTable::track(const engine::NoteEvent& event) noexcept {
    const int32 type = event.getEventType();
    if (type != engine::NOTE_ON && type != engine::NOTE_OFF)
        return;
    const int32 key = event.getStoredKey();
    if (key < 0 || key > 127)
        return;
    // A bit, not a counter: two note ons for a key followed by one note off leave it as not held.
    uint64& word = mBits[static_cast<size_t>(event.getChannel() & 15)][static_cast<size_t>(key >> 6)];
    const uint64 bit = uint64{1} << (key & 63);
    if (type == engine::NOTE_ON)
        word |= bit;
    else
        word &= ~bit;
}

// The note offs are at frame 0, in order of channel and then key. The table is empty afterwards.
void HeldNoteTable::releaseInto(engine::EventBufferBase& output) noexcept {
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 key = 0; key < 128; ++key) {
            if (isHeld(channel, key))
                output.pushNoteEvent(engine::NoteEvent(0, channel, key, engine::NOTE_OFF, 0.5F, 0));
        }
    }
    clear();
}

void sortNoteEventsByTime(engine::EventBufferBase& buffer) noexcept {
    if (!holdsNotes(buffer))
        return;
    const uint32 size = buffer.eventSize();
    alignas(8) char swap[64];
    // Events too large for the swap space leave the buffer unsorted rather than overrun it.
    if (size > sizeof(swap))
        return;
    // Each pass carries the earliest remaining event to place i: times 3, 1, 2 become 1, 3, 2 and
    // then 1, 2, 3. The strict comparison keeps events with equal times in their order. An empty
    // buffer never reaches the count minus one.
    for (uint32 i = 0; i < buffer.count(); ++i) {
        for (uint32 j = buffer.count() - 1; j > i; --j) {
            if (buffer.timeAt(j) < buffer.timeAt(j - 1)) {
                std::memcpy(swap, buffer.slot(j), size);
                std::memcpy(buffer.slot(j), buffer.slot(j - 1), size);
                std::memcpy(buffer.slot(j - 1), swap, size);
            }
        }
    }
}

void mergeNoteInputs(HeldNoteTable& held, const engine::EventBufferBase* const* inputs, int32 count,
                     engine::EventBufferBase& output) noexcept {
    output.clear();
    // A single input is passed on in its own order; sorting is needed when streams are joined or
    // releases are put in front.
    bool sort = count >= 2;
    if (count <= 1) {
        // Done before the input is copied, so the releases cover only keys held from earlier
        // blocks. The flag is cleared even if nothing was held.
        if (held.mReleasePending && !held.isEmpty()) {
            held.releaseInto(output);
            sort = true;
        }
        held.mReleasePending = false;
    }
    for (int32 i = 0; i < count; ++i) {
        const engine::EventBufferBase* input = inputs[i];
        if (input == nullptr || !holdsNotes(*input))
            continue;
        for (uint32 e = 0; e < input->count(); ++e) {
            const engine::NoteEvent& event = noteAt(*input, e);
            if (!hasRoutableKey(event))
                continue;
            // Tracked only if the output took the event, so the table follows what was really
            // passed on. A note off that did not fit leaves its key marked as held.
            if (output.pushNoteEvent(event))
                held.track(event);
        }
    }
    if (sort)
        sortNoteEventsByTime(output);
}

// Null covers a missing port, a port that carries no events, and a buffer whose events are too
// small to be notes, so callers need a single test.
const engine::EventBufferBase* noteBufferOf(const engine::Outport* port) noexcept {
    const auto* events = dynamic_cast<const engine::EventOutport*>(port);
    if (events == nullptr)
        return nullptr;
    const engine::EventBufferBase* buffer = events->chainEndEventBuffer();
    return buffer != nullptr && holdsNotes(*buffer) ? buffer : nullptr;
}

} // namespace vnl::core
