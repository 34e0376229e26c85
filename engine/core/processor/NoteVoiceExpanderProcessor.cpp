/*
 * Turns one note event stream into rows of per-voice outputs: gates, note events, stack indices
 * and pitch, velocity and expression signals. processBlock clears the event rows, sends owed
 * stops, handles the block's events and then renders the voices. A note-on takes one note record
 * per stack copy and pairs it with a voice; the two point at each other until detach cuts both
 * links. A note left without a voice stays in mActiveNotes, where a monophonic release can pick it
 * up again, while a voice left without a note stays busy and sounds out its release.
 */
#include "engine/core/processor/NoteVoiceExpanderProcessor.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr const char* kName = "NoteVoiceExpanderProcessor: ";

/// Expression smoother order: transpose, gain, pan, timbre, pressure (event types 2 to 6).
enum Expression : int32 { kTranspose = 0, kGain = 1, kPan = 2, kTimbre = 3, kPressure = 4 };

/// Start values of the expressions of a new note.
constexpr float kExpressionStart[5] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

/// A 0-1 velocity as a gate record's 1-127 value.
uint8 gateVelocity(float velocity) noexcept {
    // Velocity 0 gives 0.5, cut to 0, plus 1 = 1; velocity 0.5 gives 63.5, so 64; velocity 1 gives
    // 126.5, so 127.
    const float scaled = velocity * 126.0f + 0.5f;
    // Written as a negated range test so that NaN fails it too. The cast to int32 below would be
    // undefined for NaN or huge values.
    if (!(scaled > -1.0f && scaled < 1000.0f)) {
        return 1;
    }
    return static_cast<uint8>(std::clamp(static_cast<int32>(scaled) + 1, 1, 127));
}

/// Checks that output `row` of the layout has a code for which `fits` holds.
template <typename Fits> void requireRow(const PortLayout& outputs, int64 row, Fits fits, const char* what) {
    // The row count is tested first, so code() is not asked for a row the layout lacks.
    if (row >= outputs.count() || !fits(outputs.code(row))) {
        throw std::invalid_argument(std::string(kName) + "output " + std::to_string(row) + " must be " + what);
    }
}

/// Makes `buffer` hold `value` in every frame.
void setConstantValue(AudioBuffer& buffer, float value) noexcept {
    buffer.samples()[0] = value;
    buffer.setConstant(true);
}

/// Makes a constant buffer full over `frames` frames.
void makeFull(AudioBuffer& buffer, int32 frames) noexcept {
    if (!buffer.isConstant()) {
        return;
    }
    float* samples = buffer.samples();
    // Sample 0 already holds the value of a constant buffer, so filling starts at sample 1. The
    // flag is dropped afterwards, which lets callers write each frame on its own.
    std::fill(samples + 1, samples + frames, samples[0]);
    buffer.setConstant(false);
}

/// Adds the glide from `current` toward `target` (moving by `step` per frame, clamped at the target) to `buffer`;
/// adds the constant `current` when there is nothing to glide.
void addGlide(AudioBuffer& buffer, float& current, float target, float step, int32 frames) noexcept {
    // The negated comparison also catches a NaN step. Adding a scalar leaves a constant buffer
    // free to stay constant, which the per-frame path below gives up.
    if (current == target || !(step > 0.0f)) {
        AudiobufferOperations::addScalarInPlace(buffer, current, static_cast<uint32>(frames));
        return;
    }
    makeFull(buffer, frames);
    float* samples = buffer.samples();
    for (int32 f = 0; f < frames; ++f) {
        // With current 60, target 61 and step 0.4 the frames get 60.4, 60.8, 61 and then 61 for
        // the rest. The first frame has already moved one step, and the clamp lets current land
        // exactly on the target so that the equality test above ends the glide. current is the
        // voice's own field, so a glide goes on in the next block where this one stopped.
        if (current < target) {
            current = std::min(current + step, target);
        } else {
            current = std::max(current - step, target);
        }
        samples[f] += current;
    }
}

/// Raises every sample of a mono buffer to the third power.
void cubeInPlace(AudioBuffer& buffer, int32 frames) noexcept {
    float* samples = buffer.samples();
    // A constant buffer has its leading kGroupBytes / 4 samples cubed instead of the whole block,
    // and it stays constant. A gain of 0.5 becomes 0.125.
    const int32 count = buffer.isConstant() ? AudioBuffer::kGroupBytes / 4 : frames;
    for (int32 i = 0; i < count; ++i) {
        samples[i] = samples[i] * samples[i] * samples[i];
    }
}

} // namespace

// Throws std::invalid_argument for a layout that does not fit. These checks are what the unchecked
// casts in eventRow, audioRow and processBlock stand on, so a new output row needs its own check
// here.
NoteVoiceExpanderProcessor::NoteVoiceExpanderProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount)
    : PolyphonicExpanderProcessor(layouts, voiceCount) {
    // The block writes every row of every voice without looking at its type again: refuse layouts that differ.
    if (layouts.mInputs.count() < 1 || eventSizeOfCode(layouts.mInputs.code(0)) < NoteEvent::kSize) {
        throw std::invalid_argument(std::string(kName) + "input 0 must be a note event port");
    }
    const PortLayout& outputs = layouts.mOutputs;
    const auto isMonoAudio = [](int32 code) { return code == kMonoAudioCode; };
    requireRow(
        outputs, kGateRow, [](int32 code) { return isEventCode(code) && eventSizeOfCode(code) >= 9; },
        "an event port of gate records");
    for (uint32 row :
         {kPitchRow, kVelocityRow, kGainRow, kPanRow, kTimbreRow, kPressureRow, kRelativePitchRow, kSpreadRow}) {
        requireRow(outputs, row, isMonoAudio, "a mono audio port");
    }
    requireRow(
        outputs, kNoteEventRow, [](int32 code) { return code == kNoteEventCode; }, "a note event port");
    requireRow(
        outputs, kStackIndexRow,
        [](int32 code) { return isDiscreteParameterCode(code) && eventSizeOfCode(code) >= int32{sizeof(IntEvent)}; },
        "an int discrete-parameter port");

    // Every note record may be active at once: the list never grows while processing.
    mActiveNotes.reserve(kNoteRecords);
    // Pointers to these records are kept in note records and in mRoundRobinVoice, so the vector
    // must not be resized once notes can start.
    mVoices.resize(mVoiceCount);
    for (uint32 v = 0; v < mVoiceCount; ++v) {
        mVoices[v].index = static_cast<int32>(v);
        // Each stack index row starts with an event of value 0, so setStackIndex has a last value
        // to compare with from the first block on.
        eventRow(mVoices[v], kStackIndexRow).pushEvent(IntEvent{kCarriedOverTime, 0});
    }
}

NoteVoiceExpanderProcessor::~NoteVoiceExpanderProcessor() = default;

// The upper bound is the number of note records, as each stacked copy takes one. With 0 the loop
// in startNote does not run and note-ons start nothing.
void NoteVoiceExpanderProcessor::setVoiceStacking(int32 stacking) noexcept {
    mVoiceStacking = std::clamp(stacking, 0, kNoteRecords);
}

// Polyphonic playing retriggers on every note; monophonic playing has one setting for new notes
// and another for falling back to a waiting note on release.
bool NoteVoiceExpanderProcessor::retriggers(bool release) const noexcept {
    if (!isMono()) {
        return true;
    }
    return release ? mRetriggerOnRelease : mRetriggerOnNoteOn;
}

// Gives -1 for an index out of range and for a voice without a note, which includes one that is
// still sounding its release.
int32 NoteVoiceExpanderProcessor::voiceNoteKey(uint32 voice) const noexcept {
    if (voice >= mVoices.size() || mVoices[voice].note == nullptr) {
        return -1;
    }
    return mVoices[voice].note->event.getKey();
}

// Empty here. startNote and releaseNote call it after choosing a voice and before writing its
// start gate, and processBlock calls it when it brings an unused true-mono voice into use.
void NoteVoiceExpanderProcessor::startVoice(int32) {}

// ---- Output helpers

EventOutport& NoteVoiceExpanderProcessor::eventRow(const VoiceRecord& voice, uint32 row) noexcept {
    // Ports lie row by row, with one port per voice in each row: with 8 voices, row 2 of voice 3
    // is port 2 * 8 + 3 = 19. The cast is unchecked, so the row must be one of the event rows.
    return *static_cast<EventOutport*>(mPolyPorts[std::size_t{row} * mVoiceCount + voice.index].get());
}

AudioBuffer& NoteVoiceExpanderProcessor::audioRow(const VoiceRecord& voice, uint32 row) noexcept {
    return *static_cast<AudioOutport*>(mPolyPorts[std::size_t{row} * mVoiceCount + voice.index].get())->buffer();
}

// Writes one gate record, and treats the two kinds differently when the row is full. A start that
// does not fit is dropped and counted. A stop is kept in pendingStop, because losing it would
// leave the gate open; if one is already owed, the older one stays. flushPendingStops sends it in
// the next block.
void NoteVoiceExpanderProcessor::pushGate(VoiceRecord& voice, EventTime time, bool on, int32 key, float velocity,
                                          int32 stackIndex, int32 channel) noexcept {
    const GateRecord record{time,
                            static_cast<uint8>(on ? 1 : 0),
                            static_cast<uint8>(key & 127),
                            gateVelocity(velocity),
                            static_cast<uint8>(stackIndex),
                            static_cast<uint8>(channel & 15)};
    EventOutport& row = eventRow(voice, kGateRow);
    if (voice.stopPending && on) {
        // The stop still owed goes out before the next start, or the start waits out this block too.
        GateRecord stop = voice.pendingStop;
        // The owed stop takes the start's time, so the row's times do not run backwards and the
        // stop still comes just before the start.
        stop.mTime = time;
        if (!row.pushEvent(stop)) {
            ++mDroppedEvents;
            return;
        }
        voice.stopPending = false;
    }
    if (row.pushEvent(record)) {
        if (!on) {
            // This stop ends the gate the owed one would have ended.
            voice.stopPending = false;
        }
        return;
    }
    if (on) {
        ++mDroppedEvents;
    } else if (!voice.stopPending) {
        voice.pendingStop = record;
        voice.stopPending = true;
    }
}

void NoteVoiceExpanderProcessor::pushNote(VoiceRecord& voice, const NoteEvent& event) noexcept {
    if (!voice.pendingOffs.push(event, *eventRow(voice, kNoteEventRow).buffer())) {
        ++mDroppedEvents;
    }
}

// Must run after the rows were cleared for the block, or the flushed events would be wiped, and
// before new events are handled, so that old stops precede new starts. A gate stop that finds no
// room again stays owed.
void NoteVoiceExpanderProcessor::flushPendingStops(VoiceRecord& voice) noexcept {
    if (voice.stopPending) {
        GateRecord stop = voice.pendingStop;
        stop.mTime = 0;
        voice.stopPending = !eventRow(voice, kGateRow).pushEvent(stop);
    }
    voice.pendingOffs.flush(*eventRow(voice, kNoteEventRow).buffer());
}

// Writes an event only when the value differs from the row's last one. This works across blocks
// because processBlock keeps the last event of this row instead of clearing it.
void NoteVoiceExpanderProcessor::setStackIndex(VoiceRecord& voice, int32 stackIndex) noexcept {
    EventOutport& row = eventRow(voice, kStackIndexRow);
    const void* last = row.buffer()->lastSlot();
    if (last != nullptr) {
        IntEvent current;
        std::memcpy(&current, last, sizeof(current));
        if (current.mValue == stackIndex) {
            return;
        }
    }
    if (!row.pushEvent(IntEvent{0, stackIndex})) {
        ++mDroppedEvents;
    }
}

// Holds the four expression rows at fixed values for a voice without a note. renderVoice does not
// write these rows for such a voice, so the values last until a note takes it. The gain must
// arrive already cubed, as the cubing in renderVoice is skipped too.
void NoteVoiceExpanderProcessor::setHeldConstants(VoiceRecord& voice, float pressure, float timbre, float gain,
                                                  float pan) noexcept {
    setConstantValue(audioRow(voice, kPressureRow), pressure);
    setConstantValue(audioRow(voice, kTimbreRow), timbre);
    setConstantValue(audioRow(voice, kGainRow), gain);
    setConstantValue(audioRow(voice, kPanRow), pan);
}

// Spreads the copies evenly from -1 to 1: with a stacking of 3, indices 0, 1 and 2 give -1, 0 and
// 1. A stacking below 2 returns the centre, which also avoids a division by zero.
float NoteVoiceExpanderProcessor::spreadPosition(int32 stackIndex) const noexcept {
    if (mVoiceStacking < 2) {
        return 0.0f;
    }
    return 2.0f * static_cast<float>(stackIndex) / static_cast<float>(mVoiceStacking - 1) - 1.0f;
}

// ---- Note and voice bookkeeping

NoteVoiceExpanderProcessor::NoteRecord* NoteVoiceExpanderProcessor::takeNoteRecord() noexcept {
    // The record is not marked here; the caller sets inUse, and until then a second call would
    // return the same one.
    for (NoteRecord& note : mNotes) {
        if (!note.inUse) {
            return &note;
        }
    }
    return nullptr;
}

// The note must be in mActiveNotes, as erasing the end iterator is undefined. A voice that still
// points at the note is not told, so detach comes first. Erasing keeps the order of the list and
// moves later notes down by one, which the loop in releaseNote depends on.
void NoteVoiceExpanderProcessor::freeNoteRecord(NoteRecord& note) noexcept {
    note.inUse = false;
    note.stackIndex = -1;
    note.voice = nullptr;
    mActiveNotes.erase(std::find(mActiveNotes.begin(), mActiveNotes.end(), &note));
}

// Cuts the link on both sides and saves the current transpose value, so the pitch does not jump
// while the voice sounds on without the note. The voice stays busy and the note stays in the
// active list, where it now counts as waiting. A note without a voice is left as it is.
void NoteVoiceExpanderProcessor::detach(NoteRecord& note) noexcept {
    VoiceRecord* voice = note.voice;
    if (voice == nullptr) {
        return;
    }
    voice->heldPitchOffset = note.expressions[kTranspose].value();
    voice->note = nullptr;
    note.voice = nullptr;
}

// Pairs note and voice and sets up the glides. Without a glide the current value equals the
// target, so addGlide adds a constant. With one, the pitch starts at origin and the velocity at
// whatever the voice last had.
void NoteVoiceExpanderProcessor::beginNote(VoiceRecord& voice, NoteRecord& note, float origin, bool glidePitch,
                                           bool glideVelocity) noexcept {
    // Keep the pairing one to one: a note the voice still holds waits without it.
    if (voice.note != nullptr && voice.note != &note) {
        detach(*voice.note);
    }
    const float key = static_cast<float>(note.event.getKey());
    const float velocity = note.event.getValue();
    voice.note = &note;
    note.voice = &voice;
    // A rising number gives the voices an age: oldestPlaying picks the smallest.
    voice.serial = mNextSerial++;
    voice.channel = note.event.getChannel();
    voice.targetPitch = key;
    voice.currentPitch = glidePitch ? origin : key;
    // The step per frame is this distance times the glide rate, so every interval takes equally
    // long. From 60 to 67 at a rate of 0.001 the step is 0.007 and the glide lasts about 1,000
    // frames, as it would for one semitone.
    voice.pitchDistance = std::fabs(key - voice.currentPitch);
    voice.targetVelocity = velocity;
    if (!glideVelocity) {
        voice.currentVelocity = velocity;
    }
    voice.velocityDistance = std::fabs(voice.targetVelocity - voice.currentVelocity);
    voice.heldPitchOffset = 0.0f;
    voice.busy = true;
}

// ---- Voice selection

NoteVoiceExpanderProcessor::VoiceRecord* NoteVoiceExpanderProcessor::selectVoice(EventTime time, const NoteRecord& note,
                                                                                 bool& legato, bool release) noexcept {
    // With no voices the result is null, which the callers must handle; freeOrNextVoice below
    // would otherwise take a remainder by zero.
    if (mVoices.empty()) {
        return nullptr;
    }
    VoiceRecord* chosen =
        isMono() ? selectMonophonic(time, note, legato, release) : selectPolyphonic(time, note, legato);
    return chosen != nullptr ? chosen : freeOrNextVoice();
}

// With withoutNoteOnly set, voices that still hold a note are passed over, so that stealing can
// start with those already detached. Null when no playing voice qualifies.
NoteVoiceExpanderProcessor::VoiceRecord* NoteVoiceExpanderProcessor::oldestPlaying(bool withoutNoteOnly) noexcept {
    VoiceRecord* oldest = nullptr;
    for (VoiceRecord& voice : mVoices) {
        if (!isVoicePlaying(voice.index) || (withoutNoteOnly && voice.note != nullptr)) {
            continue;
        }
        if (oldest == nullptr || voice.serial < oldest->serial) {
            oldest = &voice;
        }
    }
    return oldest;
}

// Makes room rather than choosing: it returns null each time, and selectVoice then takes a free or
// the next voice. legato is set when a busy voice goes on holding a note, and is not reset here,
// so the caller must start it at false.
NoteVoiceExpanderProcessor::VoiceRecord*
NoteVoiceExpanderProcessor::selectPolyphonic(EventTime time, const NoteRecord& note, bool& legato) noexcept {
    const int32 key = note.event.getKey();
    int32 playing = 0;
    for (VoiceRecord& voice : mVoices) {
        if (!voice.busy) {
            continue;
        }
        if (isVoicePlaying(voice.index)) {
            ++playing;
        }
        // A voice without a note matches any stack index. Otherwise copies of one stacked note
        // would release each other, as they share a key.
        const bool sameStack = voice.note == nullptr || voice.note->stackIndex == note.stackIndex;
        if (voice.key == key && mStealSameKey && sameStack) {
            releaseVoice(time, voice.index);
            if (voice.note != nullptr) {
                detach(*voice.note);
            }
        } else if (voice.note != nullptr) {
            legato = true;
        }
    }
    // The + 1 leaves room for the new note: with a limit of 8 and 8 voices playing, 8 - 8 + 1 = 1
    // voice is stolen, and with 7 playing none is. Voices without a note go first, since nobody
    // holds their key any more.
    for (int32 steals = playing - mSoftVoiceLimit + 1; steals > 0; --steals) {
        VoiceRecord* victim = oldestPlaying(true);
        if (victim == nullptr) {
            victim = oldestPlaying(false);
        }
        if (victim == nullptr) {
            break;
        }
        releaseVoice(time, victim->index);
        if (victim->note != nullptr) {
            detach(*victim->note);
        }
    }
    return nullptr;
}

// Finds the voice that carries the line on for this stack index. When retriggering, true mono
// returns the busy voice itself, while the other mono mode releases it and returns null, so the
// new note gets another voice. Without retriggering, the voice that holds a note of the same stack
// index is returned and its gate can stay open.
NoteVoiceExpanderProcessor::VoiceRecord* NoteVoiceExpanderProcessor::selectMonophonic(EventTime time,
                                                                                      const NoteRecord& note,
                                                                                      bool& legato,
                                                                                      bool release) noexcept {
    const bool retrigger = retriggers(release);
    for (VoiceRecord& voice : mVoices) {
        if (voice.note != nullptr) {
            legato = true;
        }
        const bool sameStack = voice.note == nullptr || voice.note->stackIndex == note.stackIndex;
        if (voice.busy && (retrigger || voice.note == nullptr) && sameStack) {
            if (isTrueMono()) {
                return &voice;
            }
            releaseVoice(time, voice.index);
            if (voice.note != nullptr) {
                detach(*voice.note);
            }
        }
    }
    if (!retrigger) {
        for (VoiceRecord& voice : mVoices) {
            if (voice.note != nullptr && voice.note->stackIndex == note.stackIndex) {
                return &voice;
            }
        }
    }
    return nullptr;
}

// Takes the first voice that is not busy, else the one after the voice handed out last, whether it
// sounds or not. Needs at least one voice.
NoteVoiceExpanderProcessor::VoiceRecord* NoteVoiceExpanderProcessor::freeOrNextVoice() noexcept {
    for (VoiceRecord& voice : mVoices) {
        if (!voice.busy) {
            mRoundRobinVoice = &voice;
            return &voice;
        }
    }
    // Wraps at the end: with 4 voices and voice 3 handed out last, (3 + 1) % 4 gives voice 0.
    const std::size_t next = mRoundRobinVoice == nullptr ? 0 : (mRoundRobinVoice->index + 1u) % mVoices.size();
    mRoundRobinVoice = &mVoices[next];
    return mRoundRobinVoice;
}

// ---- Notes

void NoteVoiceExpanderProcessor::startNote(const NoteEvent& event, int32 channel, int32 key) noexcept {
    const EventTime time = event.getTime();
    const float velocity = event.getValue();
    bool legato = false;
    float origin = 0.0f;
    bool originSet = false;
    for (int32 d = 0; d < mVoiceStacking; ++d) {
        NoteRecord* note = takeNoteRecord();
        // Copies already started keep sounding when the records run out; the rest of the stack is
        // left out.
        if (note == nullptr) {
            ++mDroppedEvents;
            return;
        }
        note->event = event;
        note->voice = nullptr;
        note->inUse = true;
        note->stackIndex = d;
        for (int32 e = 0; e < 5; ++e) {
            note->expressions[e].init(kExpressionStart[e]);
        }
        mActiveNotes.push_back(note);

        bool report = false;
        VoiceRecord* chosen = selectVoice(time, *note, report, false);
        if (chosen == nullptr) {
            freeNoteRecord(*note);
            return;
        }
        VoiceRecord& voice = *chosen;
        // Just the first copy decides. By the second pass the first copy already holds a voice, so
        // selectVoice would report legato for a note played on its own.
        if (d == 0) {
            legato = report;
        }
        // A legato mono note glides from where the voice sounds now, which may be partway through
        // an earlier glide. The origin is found once, so all copies start from the same pitch.
        if (legato && isMono() && d == 0) {
            origin = voice.currentPitch;
            mLastPitch = origin;
            originSet = true;
        }
        note->voice = &voice;
        startVoice(voice.index);
        // Ends what the voice played before, under the voice's old key, so this must precede the
        // assignment of voice.key below.
        if (legato && (!isMono() || mRetriggerOnNoteOn)) {
            const int32 stack = voice.note != nullptr ? voice.note->stackIndex : 0;
            pushGate(voice, time, false, voice.key, velocity, stack, channel);
            pushNote(voice, NoteEvent(time, voice.channel, voice.key, NOTE_OFF, velocity, 0));
        }
        if (voice.note != nullptr) {
            detach(*voice.note);
        }
        // A mono legato note without retrigger writes no gate and no note-on, and voice.key keeps
        // the key the gate started with. Going from key 60 to 64 this way, the relative pitch row
        // moves to 4 instead of starting again at 0.
        if (!(legato && isMono() && !mRetriggerOnNoteOn)) {
            voice.key = key;
            pushGate(voice, time, true, key, velocity, d, channel);
            pushNote(voice, event);
        }
        if (d == 0 && !originSet) {
            // -1 marks that no pitch has been played yet; the first note then starts at its own
            // key and has nothing to glide from.
            origin = mLastPitch == -1.0f ? static_cast<float>(key) : mLastPitch;
            mLastPitch = static_cast<float>(key);
            originSet = true;
        }
        const bool glide = glideAllowed(legato);
        beginNote(voice, *note, origin, glide, glide);
    }
}

// Frees every record of this key and channel, which covers all stacked copies. In mono modes a
// freed voice can pass to a waiting note of the same stack index, either by a new gate or by
// gliding there under the open one. A record without a voice is freed without writing a stop.
void NoteVoiceExpanderProcessor::releaseNote(const NoteEvent& event, int32 channel, int32 key) noexcept {
    const EventTime time = event.getTime();
    bool soundingPitchTaken = false;
    float soundingPitch = 0.0f;
    std::size_t i = 0;
    while (i < mActiveNotes.size()) {
        NoteRecord& note = *mActiveNotes[i];
        if (note.event.getKey() != key || note.event.getChannel() != channel) {
            ++i;
            continue;
        }
        VoiceRecord* voice = note.voice;
        const bool sounded = voice != nullptr && voice->busy && voice->note != nullptr;
        // Read once, before any voice is handed on, because beginNote overwrites currentPitch. All
        // copies then glide back from the same pitch.
        if (isMono() && sounded && !soundingPitchTaken) {
            soundingPitch = voice->currentPitch;
            mLastPitch = soundingPitch;
            soundingPitchTaken = true;
        }
        if (voice != nullptr && voice->note == &note) {
            // The voice keeps sounding the note's last expression values while it releases.
            detach(note);
            for (ParameterSmoother& expression : note.expressions) {
                expression.reset();
            }
            const float gain = note.expressions[kGain].value();
            setHeldConstants(*voice, note.expressions[kPressure].value(), note.expressions[kTimbre].value(),
                             gain * gain * gain, note.expressions[kPan].value());
        }
        const int32 stackIndex = note.stackIndex;
        freeNoteRecord(note);

        NoteRecord* next = nullptr;
        if (isMono()) {
            for (NoteRecord* waiting : mActiveNotes) {
                // The highest waiting key wins, and of equal keys the later in the list: with 60,
                // 67 and 64 waiting, 67 is next. The released note cannot be found here, as it was
                // freed above.
                if (waiting->voice == nullptr && waiting->stackIndex == stackIndex &&
                    (next == nullptr || waiting->event.getKey() >= next->event.getKey())) {
                    next = waiting;
                }
            }
        }
        // The stop is held back when a waiting note takes over without retriggering: the gate
        // stays open and just the pitch and velocity move.
        if (sounded && (next == nullptr || !isMono() || mRetriggerOnRelease)) {
            const int32 stack = voice->note != nullptr ? voice->note->stackIndex : 0;
            pushGate(*voice, time, false, 0, event.getValue(), stack, channel);
            pushNote(*voice, event);
        }
        if (voice != nullptr && next != nullptr) {
            VoiceRecord* target = voice;
            if (mRetriggerOnRelease) {
                bool legato = false;
                target = selectVoice(time, *next, legato, true);
                if (target == nullptr) {
                    // The released record is already out of the list, so i now names the following
                    // note and must not be advanced.
                    continue;
                }
                startVoice(target->index);
            }
            const int32 nextKey = next->event.getKey();
            if (mRetriggerOnRelease) {
                pushGate(*target, time, true, nextKey, next->event.getValue(), next->stackIndex, channel);
                pushNote(*target, NoteEvent(time, next->event.getChannel(), nextKey, NOTE_ON, next->event.getValue(),
                                            next->event.getNoteId()));
                // Set only when a new start was written. Otherwise the voice keeps the key its
                // gate started with, which the relative pitch is measured from.
                target->key = nextKey;
            }
            const float origin =
                soundingPitchTaken ? soundingPitch : (mLastPitch == -1.0f ? static_cast<float>(nextKey) : mLastPitch);
            mLastPitch = static_cast<float>(nextKey);
            const bool holdsNote = target->note != nullptr;
            beginNote(*target, *next, origin, !mGlideOff || holdsNote, !mGlideOff);
        }
        // The list closed the gap at i: look at the same index again.
    }
}

// ---- Events

void NoteVoiceExpanderProcessor::handleNoteOn(const NoteEvent& event, int32 channel, int32 key) noexcept {
    // A key that is struck again is released first, so its old records do not pile up beside the
    // new ones. Clearing mSustainedKeys here also keeps a key from being held and sustained at
    // once, so a later pedal release does not end the new note.
    if (mHeldKeys[channel][key] || mSustainedKeys[channel][key]) {
        releaseNote(NoteEvent(event.getTime(), channel, key, NOTE_OFF, event.getValue(), 0), channel, key);
        mHeldKeys[channel][key] = false;
        mSustainedKeys[channel][key] = false;
    }
    startNote(event, channel, key);
    mHeldKeys[channel][key] = true;
}

// With the pedal down the note is not released; the key moves from the held to the sustained set
// and handleWrappedMidi releases it when the pedal goes up. A note-off for a key that is not held
// does nothing.
void NoteVoiceExpanderProcessor::handleNoteOff(const NoteEvent& event, int32 channel, int32 key) noexcept {
    if (!mHeldKeys[channel][key]) {
        return;
    }
    if (mSustainDown[channel]) {
        mSustainedKeys[channel][key] = true;
    } else {
        releaseNote(event, channel, key);
    }
    mHeldKeys[channel][key] = false;
}

void NoteVoiceExpanderProcessor::handleExpression(const NoteEvent& event, int32 channel, int32 key) noexcept {
    // The five expression types are consecutive, so this gives 0 to 4. The type check in
    // handleEvent keeps the index inside the array.
    const int32 expression = event.getEventType() - TRANSPOSE;
    for (NoteRecord* note : mActiveNotes) {
        if (note->event.getKey() != key || note->event.getChannel() != channel) {
            continue;
        }
        // The shift divides the event time by 256, so a time of 2560 reaches the smoother as 10.
        // Notes waiting without a voice get the target as well, so they have the right value if
        // they sound again.
        if (!note->expressions[expression].setTarget(event.getTime() >> 8, event.getValue(), event.getRampFrames())) {
            ++mDroppedEvents;
        }
        if (note->voice != nullptr) {
            pushNote(*note->voice, event);
        }
    }
}

void NoteVoiceExpanderProcessor::handleWrappedMidi(const NoteEvent& event) noexcept {
    const int32 message = event.getMidiMessage();
    const int32 status = message & 0xFF;
    const int32 data1 = (message >> 8) & 0xFF;
    const int32 data2 = (message >> 16) & 0xFF;
    if ((status & 0xF0) == 0xB0 && data1 == 64) {
        const int32 channel = event.getChannel() & 15;
        const bool wasDown = mSustainDown[channel];
        mSustainDown[channel] = data2 > 63;
        // Acts on the change from down to up alone; a repeated pedal-up message releases nothing
        // more.
        if (wasDown && !mSustainDown[channel]) {
            for (int32 key = 0; key < 128; ++key) {
                if (mSustainedKeys[channel][key]) {
                    releaseNote(NoteEvent(event.getTime(), channel, key, NOTE_OFF, 0.5f, 0), channel, key);
                }
            }
            // Only this channel's pedal went up: keys sustained on other channels still wait for theirs.
            mSustainedKeys[channel].reset();
        }
        return;
    }
    if (status == 0xD0) {
        mChannelPressure = static_cast<float>(data1) * (1.0f / 127.0f);
    }
    // Other messages carry no key, so each voice that holds a note gets a copy. Pedal messages
    // have returned above and are not passed on.
    for (VoiceRecord& voice : mVoices) {
        if (voice.note != nullptr) {
            pushNote(voice, event);
        }
    }
}

// The event's own key, if valid, first goes through the normal note-off, so a pressed pedal can
// still mark it as sustained. Then every busy voice is released, whatever its channel. The notes
// are detached but not freed, so their records remain in mActiveNotes for a later release of their
// key.
void NoteVoiceExpanderProcessor::handleAllNotesOff(const NoteEvent& event) noexcept {
    const int32 channel = event.getChannel() & 15;
    const int32 key = event.getKey();
    if (key >= 0 && key < 128) {
        handleNoteOff(NoteEvent(event.getTime(), channel, key, NOTE_OFF, 0.0f, 0), channel, key);
    }
    for (VoiceRecord& voice : mVoices) {
        if (!voice.busy) {
            continue;
        }
        releaseVoice(event.getTime(), voice.index);
        if (voice.note != nullptr) {
            detach(*voice.note);
        }
    }
}

void NoteVoiceExpanderProcessor::handleEvent(const NoteEvent& event) noexcept {
    const int32 type = event.getEventType();
    if (type == WRAPPED_MIDI_EVENT) {
        handleWrappedMidi(event);
        return;
    }
    if (type == ALL_NOTES_OFF) {
        handleAllNotesOff(event);
        return;
    }
    // Drops unknown types before the else branch below, which takes every remaining type for an
    // expression.
    if (type < NOTE_ON || type > PRESSURE) {
        return;
    }
    const int32 channel = event.getChannel() & 15;
    const int32 key = event.getKey();
    // A record from elsewhere may carry any key: one outside the key sets is no note of ours.
    if (key < 0 || key >= 128) {
        return;
    }
    if (type == NOTE_ON) {
        handleNoteOn(event, channel, key);
    } else if (type == NOTE_OFF) {
        handleNoteOff(event, channel, key);
    } else {
        handleExpression(event, channel, key);
    }
}

// ---- The block

void NoteVoiceExpanderProcessor::renderVoice(VoiceRecord& voice, const ProcessContext& context,
                                             float glideRate) noexcept {
    // The block length is limited to what the pitch buffer can hold, and this one limit serves all
    // rows of the voice.
    const int32 frames = std::clamp(context.mFrames, 0, audioRow(voice, kPitchRow).maxFrames());
    const uint32 count = static_cast<uint32>(frames);
    AudioBuffer& pitch = audioRow(voice, kPitchRow);
    AudioBuffer& relative = audioRow(voice, kRelativePitchRow);
    AudioBuffer& velocity = audioRow(voice, kVelocityRow);
    const float pitchStep = voice.pitchDistance * glideRate;
    const float velocityStep = voice.velocityDistance * glideRate;

    if (voice.note != nullptr) {
        NoteRecord& note = *voice.note;
        ProcessContext block = context;
        block.mFrames = frames;
        note.expressions[kTranspose].processBlock(block, pitch);
        // The smoother has just written the transpose into the pitch row, so the key's pitch is
        // added on top: a transpose of 0.5 on key 60 gives 60.5.
        addGlide(pitch, voice.currentPitch, voice.targetPitch, pitchStep, frames);
        AudiobufferOperations::subtractScalar(relative, pitch, static_cast<float>(voice.key), count);
        AudioBuffer& gain = audioRow(voice, kGainRow);
        note.expressions[kGain].processBlock(block, gain);
        cubeInPlace(gain, frames);
        note.expressions[kPan].processBlock(block, audioRow(voice, kPanRow));
        note.expressions[kTimbre].processBlock(block, audioRow(voice, kTimbreRow));
        AudioBuffer& pressure = audioRow(voice, kPressureRow);
        note.expressions[kPressure].processBlock(block, pressure);
        // Channel pressure is added once the note's own pressure has stopped moving; while that
        // still ramps, it stands alone.
        if (mChannelPressure > 0.0f && note.expressions[kPressure].isSettled()) {
            AudiobufferOperations::addScalarInPlace(pressure, mChannelPressure, count);
        }
        // addGlide adds to what is there, so the row must start from zero or last block's velocity
        // would pile up.
        setConstantValue(velocity, 0.0f);
        addGlide(velocity, voice.currentVelocity, voice.targetVelocity, velocityStep, frames);
        setStackIndex(voice, note.stackIndex);
        setConstantValue(audioRow(voice, kSpreadRow), spreadPosition(note.stackIndex));
        return;
    }
    // The release phase: pitch and velocity finish their glides over the saved transpose, while
    // the expression rows keep the constants set earlier. A voice that is neither busy nor paired
    // writes nothing.
    if (voice.busy) {
        setConstantValue(pitch, voice.heldPitchOffset);
        addGlide(pitch, voice.currentPitch, voice.targetPitch, pitchStep, frames);
        AudiobufferOperations::subtractScalar(relative, pitch, static_cast<float>(voice.key), count);
        setConstantValue(velocity, 0.0f);
        addGlide(velocity, voice.currentVelocity, voice.targetVelocity, velocityStep, frames);
        // Tested after rendering, so the voice's last block is still written. From then on
        // freeOrNextVoice can hand it out.
        if (!isVoiceInUse(voice.index)) {
            voice.busy = false;
        }
    }
}

// Runs one block; the order of its steps carries meaning. Owed stops go out before new events, and
// rendering comes last, when all events of the block have changed their notes and voices. A glide
// begun by an event therefore runs from the start of the block's rendering.
void NoteVoiceExpanderProcessor::processBlock(ProcessContext& context, float glideRate) noexcept {
    for (VoiceRecord& voice : mVoices) {
        eventRow(voice, kGateRow).clear();
        eventRow(voice, kNoteEventRow).clear();
        eventRow(voice, kStackIndexRow).keepLastEvent();
        flushPendingStops(voice);
    }

    // True mono keeps one voice per stack index in use even with no note played, with neutral
    // values: no pressure or timbre, gain 1 and centred pan. Voices that are being released are
    // left to finish first.
    if (isTrueMono()) {
        const int32 stacked = std::min(mVoiceStacking, static_cast<int32>(mVoices.size()));
        for (int32 j = 0; j < stacked; ++j) {
            VoiceRecord& voice = mVoices[static_cast<std::size_t>(j)];
            if (isVoiceReleased(j)) {
                continue;
            }
            if (!isVoiceInUse(j)) {
                voice.busy = true;
                startVoice(j);
            }
            if (voice.note == nullptr) {
                setHeldConstants(voice, 0.0f, 0.0f, 1.0f, 0.0f);
                setStackIndex(voice, j);
                setConstantValue(audioRow(voice, kSpreadRow), spreadPosition(j));
            }
        }
    }

    // The constructor made sure inport 0 is a note event port.
    const EventInport& input = *static_cast<EventInport*>(mMonoPorts[0].get());
    const EventBufferBase& events = *input.buffer();
    // Records shorter than a NoteEvent count as none, since the copies below read the full size
    // from each slot.
    const uint32 count = events.eventSize() >= NoteEvent::kSize ? events.count() : 0;
    // Of events that share a time, an all-notes-off stands alone: it ends whatever the others would start.
    uint32 first = 0;
    while (first < count) {
        const EventTime time = events.timeAt(first);
        uint32 end = first + 1;
        // Only neighbours are compared, so events of one time must lie side by side to form a
        // group.
        while (end < count && events.timeAt(end) == time) {
            ++end;
        }
        int32 allNotesOff = -1;
        for (uint32 i = first; i < end && allNotesOff < 0; ++i) {
            NoteEvent event;
            std::memcpy(&event, events.slot(i), sizeof(event));
            if (event.getEventType() == ALL_NOTES_OFF) {
                allNotesOff = static_cast<int32>(i);
            }
        }
        for (uint32 i = first; i < end; ++i) {
            if (allNotesOff >= 0 && static_cast<int32>(i) != allNotesOff) {
                continue;
            }
            NoteEvent event;
            std::memcpy(&event, events.slot(i), sizeof(event));
            handleEvent(event);
        }
        first = end;
    }

    const int32 frames = std::max(0, context.mFrames);
    // Waiting notes are not rendered, so their smoothers are moved on by hand. A note that gets a
    // voice back later then continues at the value its ramp has reached by that time.
    for (NoteRecord* note : mActiveNotes) {
        if (note->voice == nullptr) {
            for (ParameterSmoother& expression : note->expressions) {
                expression.advance(frames);
            }
        }
    }
    for (VoiceRecord& voice : mVoices) {
        renderVoice(voice, context, glideRate);
    }
}

} // namespace engine
