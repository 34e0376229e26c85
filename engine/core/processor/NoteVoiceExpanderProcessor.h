#pragma once

// Turns one monophonic NoteEvent stream into the control signals of a fixed set of voices.
//
// Aims
// - Assign each note to a voice, steal voices when the polyphony is used up, keep held and pedal-sustained notes,
//   return a monophonic voice to a still-held key, glide pitch and velocity between notes and smooth per-note
//   expressions. Per voice and block it writes gate records, the voice's note events and audio-rate pitch,
//   velocity and expression signals (the output rows below, once per voice).
// - The voice hooks (startVoice ... isVoicePlaying) belong to the subclass, which owns the real voice state; this
//   class only asks and tells through them.
//
// Notes
// - Output rows per voice: 0 gate records (GateRecord), 1 pitch in semitones, 2 velocity, 3 gain cubed, 4 pan,
//   5 timbre, 6 pressure, 7 pitch minus the voice's key, 8 the voice's NoteEvents, 9 the stack index (int
//   discrete parameter), 10 the stack spread position. Rows 1-7 and 10 are mono audio.
// - All note and voice storage is made at construction; processBlock allocates nothing. Output buffers never grow
//   while written (EventBuffer.h): a voice's stop gate record or note-off that finds its row full is kept and goes
//   out first in the voice's next block (at time 0), so no voice is left sounding; any other event that finds its
//   row full is dropped and counted (droppedEvents()). A note that finds no free note record is dropped.
// - Keys outside 0-127 and channels outside 0-15 never index the key sets: such note events are ignored.
// - processBlock runs on the thread that runs the device's graph; settings are written on that thread too.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/include/engine/event/PendingNoteOffs.h"
#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/PolyphonicExpanderProcessor.h"

#include <bitset>
#include <vector>

namespace engine {

using base::core::uint64;

#pragma pack(push, 1)

/// One gate change of a voice (row 0).
struct GateRecord {
    /// Position in the block, 24.8 frames.
    EventTime mTime;
    /// 1 start, 0 stop.
    uint8 mOn;
    /// The key.
    uint8 mKey;
    /// Velocity 1-127.
    uint8 mVelocity;
    /// Stack index of the note.
    uint8 mStackIndex;
    /// MIDI channel.
    uint8 mChannel;
};

#pragma pack(pop)

static_assert(sizeof(GateRecord) == 9, "a gate record is 9 bytes");

/// Drives a fixed set of voices from one NoteEvent input; the subclass implements the voice hooks.
class NoteVoiceExpanderProcessor : public PolyphonicExpanderProcessor {
public:
    /// The port code of the gate record rows (a generic code with the 5-byte payload).
    static constexpr int32 kGateRecordCode = makeGenericCode(0, 5);
    /// The number of output rows per voice.
    static constexpr int32 kOutputRows = 11;
    /// The number of note records.
    static constexpr int32 kNoteRecords = 128;

    /// Output rows.
    enum Row : uint32 {
        kGateRow = 0,          ///< gate records
        kPitchRow = 1,         ///< pitch in semitones
        kVelocityRow = 2,      ///< velocity
        kGainRow = 3,          ///< gain expression cubed
        kPanRow = 4,           ///< pan expression
        kTimbreRow = 5,        ///< timbre expression
        kPressureRow = 6,      ///< pressure expression
        kRelativePitchRow = 7, ///< pitch minus the voice's key
        kNoteEventRow = 8,     ///< the voice's note events
        kStackIndexRow = 9,    ///< stack index of the voice's note
        kSpreadRow = 10,       ///< stack spread position
    };

    /// Builds the ports and one voice record per voice; row 9 of every voice holds the carried-over value 0. Throws
    /// std::invalid_argument for a layout whose input 0 is no note-event port or whose outputs are not the rows
    /// above (so the block never writes past a buffer), std::bad_alloc.
    NoteVoiceExpanderProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount);
    /// Frees the voice and note storage.
    ~NoteVoiceExpanderProcessor() override;

    /// Sets the "user_requested_voices" value; 1 selects the monophonic behaviour.
    void setUserRequestedVoices(int32 voices) noexcept { mUserRequestedVoices = voices; }
    /// Sets the "soft_voice_limit" value: playing voices beyond it are stolen.
    void setSoftVoiceLimit(int32 limit) noexcept { mSoftVoiceLimit = limit; }
    /// Sets the "voice_stacking" value: voices started per note (at least 1; at most the note records).
    void setVoiceStacking(int32 stacking) noexcept;
    /// Sets whether "mono_mode" is "alternating_voices" (else "true_mono").
    void setAlternatingVoices(bool alternating) noexcept { mAlternatingVoices = alternating; }
    /// Sets the "voice_priority" ordinal (kept for the subclass).
    void setVoicePriority(int32 priority) noexcept { mVoicePriority = priority; }
    /// Sets "legato_glide": glide only between overlapping notes.
    void setLegatoGlide(bool legato) noexcept { mLegatoGlide = legato; }
    /// Sets "steal_same_key".
    void setStealSameKey(bool steal) noexcept { mStealSameKey = steal; }
    /// Sets "steal_fade_time" (kept for the subclass).
    void setStealFadeTime(int32 time) noexcept { mStealFadeTime = time; }
    /// Sets the retrigger flags from "retrigger_mode".
    void setRetrigger(bool onNoteOn, bool onRelease) noexcept {
        mRetriggerOnNoteOn = onNoteOn;
        mRetriggerOnRelease = onRelease;
    }
    /// Sets whether glide is off this block (the glide time is at its minimum).
    void setGlideOff(bool off) noexcept { mGlideOff = off; }
    /// Sets the channel pressure from a 0-127 value.
    void setChannelPressure(int32 value) noexcept { mChannelPressure = static_cast<float>(value) * (1.0f / 127.0f); }

    /// True when one voice is requested.
    bool isMono() const noexcept { return mUserRequestedVoices == 1; }
    /// True in monophonic "true_mono" mode.
    bool isTrueMono() const noexcept { return isMono() && !mAlternatingVoices; }
    /// Whether a voice is started anew: on release (`release`) or on note on, in monophonic mode; always otherwise.
    bool retriggers(bool release) const noexcept;
    /// Whether a note glides: glide is on, and the note is `legato` or glide is not legato-only.
    bool glideAllowed(bool legato) const noexcept { return !mGlideOff && (legato || !mLegatoGlide); }

    /// The "voice_priority" ordinal.
    int32 voicePriority() const noexcept { return mVoicePriority; }
    /// The "steal_fade_time" value.
    int32 stealFadeTime() const noexcept { return mStealFadeTime; }
    /// The channel pressure, 0 to 1.
    float channelPressure() const noexcept { return mChannelPressure; }
    /// The number of notes being held or sounding.
    uint32 activeNoteCount() const noexcept { return static_cast<uint32>(mActiveNotes.size()); }
    /// True while voice `voice` has been started and not yet reported stopped; false for a voice out of range.
    bool isVoiceBusy(uint32 voice) const noexcept { return voice < mVoices.size() && mVoices[voice].busy; }
    /// The key of the note voice `voice` plays, or -1 when it plays none (or is out of range).
    int32 voiceNoteKey(uint32 voice) const noexcept;
    /// Events refused by a full output buffer and notes refused for want of a note record, since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }
    /// True while voice `voice` owes its rows a stop gate record or a note-off that found no room.
    bool hasPendingStop(uint32 voice) const noexcept {
        return voice < mVoices.size() && (mVoices[voice].stopPending || mVoices[voice].pendingOffs.hasPending());
    }

    /// Runs one block: handles the input's events and renders every voice's rows; `glideRate` is the fraction of a
    /// glide's distance covered per frame.
    void processBlock(ProcessContext& context, float glideRate) noexcept;

protected:
    /// Marks voice `voice` playing; nothing by default.
    virtual void startVoice(int32 voice);
    /// Ends voice `voice` at event time `time` and marks it released until the next startVoice.
    virtual void releaseVoice(EventTime time, int32 voice) = 0;
    /// True while voice `voice` is released.
    virtual bool isVoiceReleased(int32 voice) = 0;
    /// True until a released voice has finished sounding.
    virtual bool isVoiceInUse(int32 voice) = 0;
    /// True from startVoice until releaseVoice.
    virtual bool isVoicePlaying(int32 voice) = 0;

private:
    struct VoiceRecord;

    /// A note being held or sounding; a note stacked n times takes n records.
    struct NoteRecord {
        NoteEvent event;                  ///< copy of the note on
        VoiceRecord* voice = nullptr;     ///< the voice playing it; null while held without a voice
        bool inUse = false;               ///< the record is taken
        int32 stackIndex = -1;            ///< 0 .. stacking - 1; -1 when free
        ParameterSmoother expressions[5]; ///< transpose, gain, pan, timbre, pressure
    };

    /// One voice.
    struct VoiceRecord {
        NoteRecord* note = nullptr;    ///< the note played; null when free or releasing
        int32 index = 0;               ///< voice number
        int32 key = 60;                ///< key of the last note started
        int32 channel = 0;             ///< channel of the last note started
        int32 serial = 0;              ///< start serial; smaller is older
        float currentPitch = 60.0f;    ///< glide position in semitones
        float targetPitch = 60.0f;     ///< key the glide heads for
        float pitchDistance = 0.0f;    ///< glide distance at its start
        float currentVelocity = 0.0f;  ///< velocity glide position
        float targetVelocity = 0.0f;   ///< velocity of the note
        float velocityDistance = 0.0f; ///< velocity glide distance at its start
        float heldPitchOffset = 0.0f;  ///< the note's transpose when it left the voice
        bool busy = false;             ///< started and not yet reported stopped
        bool stopPending = false;      ///< pendingStop waits for room in the gate row
        GateRecord pendingStop{};      ///< the stop gate record that found the gate row full
        PendingNoteOffs pendingOffs;   ///< note-offs that found the note row full
    };

    /// One bit per key of each channel.
    using KeySets = std::bitset<128>[16];

    // Event handling.
    void handleEvent(const NoteEvent& event) noexcept;
    void handleNoteOn(const NoteEvent& event, int32 channel, int32 key) noexcept;
    void handleNoteOff(const NoteEvent& event, int32 channel, int32 key) noexcept;
    void handleExpression(const NoteEvent& event, int32 channel, int32 key) noexcept;
    void handleWrappedMidi(const NoteEvent& event) noexcept;
    void handleAllNotesOff(const NoteEvent& event) noexcept;
    void startNote(const NoteEvent& event, int32 channel, int32 key) noexcept;
    void releaseNote(const NoteEvent& event, int32 channel, int32 key) noexcept;

    // Voice selection.
    VoiceRecord* selectVoice(EventTime time, const NoteRecord& note, bool& legato, bool release) noexcept;
    VoiceRecord* selectPolyphonic(EventTime time, const NoteRecord& note, bool& legato) noexcept;
    VoiceRecord* selectMonophonic(EventTime time, const NoteRecord& note, bool& legato, bool release) noexcept;
    VoiceRecord* freeOrNextVoice() noexcept;
    VoiceRecord* oldestPlaying(bool withoutNoteOnly) noexcept;

    // Voice and note bookkeeping.
    void detach(NoteRecord& note) noexcept;
    void beginNote(VoiceRecord& voice, NoteRecord& note, float origin, bool glidePitch, bool glideVelocity) noexcept;
    NoteRecord* takeNoteRecord() noexcept;
    void freeNoteRecord(NoteRecord& note) noexcept;

    // Output.
    void pushGate(VoiceRecord& voice, EventTime time, bool on, int32 key, float velocity, int32 stackIndex,
                  int32 channel) noexcept;
    void pushNote(VoiceRecord& voice, const NoteEvent& event) noexcept;
    void flushPendingStops(VoiceRecord& voice) noexcept;
    void setStackIndex(VoiceRecord& voice, int32 stackIndex) noexcept;
    void setHeldConstants(VoiceRecord& voice, float pressure, float timbre, float gain, float pan) noexcept;
    void renderVoice(VoiceRecord& voice, const ProcessContext& context, float glideRate) noexcept;
    float spreadPosition(int32 stackIndex) const noexcept;
    EventOutport& eventRow(const VoiceRecord& voice, uint32 row) noexcept;
    AudioBuffer& audioRow(const VoiceRecord& voice, uint32 row) noexcept;

    bool mGlideOff = false;
    VoiceRecord* mRoundRobinVoice = nullptr;
    float mLastPitch = -1.0f;
    NoteRecord mNotes[kNoteRecords];
    std::vector<NoteRecord*> mActiveNotes;
    std::vector<VoiceRecord> mVoices;
    bool mAlternatingVoices = false;
    bool mRetriggerOnNoteOn = true;
    bool mRetriggerOnRelease = true;
    int32 mVoicePriority = 1;
    bool mLegatoGlide = false;
    bool mSustainDown[16] = {};
    bool mStealSameKey = true;
    int32 mStealFadeTime = 10;
    int32 mVoiceStacking = 1;
    int32 mUserRequestedVoices = 1;
    int32 mSoftVoiceLimit = 1;
    int32 mNextSerial = 0;
    KeySets mSustainedKeys;
    KeySets mHeldKeys;
    float mChannelPressure = 0.0f;
    uint64 mDroppedEvents = 0;
};

} // namespace engine
