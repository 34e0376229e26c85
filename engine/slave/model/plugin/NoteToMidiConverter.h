#pragma once

// Turns the engine's note events into the MIDI records a hosted instance reads from its audio context's input
// events, once per block on the audio thread.
//
// Aims
// - Plain mode: note on and off per channel (a second note on for a held key ends it first), wrapped MIDI and short
//   system-exclusive messages as they are, pressure as polyphonic aftertouch of held keys.
// - MPE mode: the MPE configuration first (a lower zone of 15 member channels and the pitch-bend range), then
//   every sounding note on a member channel of its own, with its pitch bend, controller 74 and channel pressure.
// - VST 3 note-expression mode: plain notes, and every held key's five expressions as note-expression records.
// - No locks, no heap: the note queue and the channel states are embedded; the note-expression tables are made on
//   the model thread and handed over.
//
// Notes
// - Expressions are smoothed: each event schedules a ramp of its length at its frame. The smoothers advance over
//   a whole block in the next block's expression step, where the changed values are sent; in MPE mode a note on
//   also sends its channel's values as they stand.
// - Wrapped MIDI and system exclusive are written when read; the notes of a frame are written when a later frame
//   begins or the channel's events end, so at one frame MIDI precedes notes.
// - With a device MIDI input, a channel that one of its sources feeds takes that source's events, whatever their
//   channels; other channels take the note input's events of their channel. A channel whose sources changed
//   first ends the keys it holds.
// - A record beyond the area's capacity is dropped.

#include "base/core/Types.h"
#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

namespace engine {
struct PluginAudioEvent;
class EventBufferBase;
class EventInport;
class PluginAudioContext;
class ProcessContext;
} // namespace engine

namespace vnl::core {

using base::core::int32;

class EngineDeviceMidiNoteDestinationNode;

/// See the top of this header.
class NoteToMidiConverter {
public:
    /// Events queued per channel and frame.
    static constexpr int32 kQueueSize = 256;
    /// The per-note expressions of note-expression mode: the note event kinds TRANSPOSE to PRESSURE.
    static constexpr int32 kExpressionKinds = 5;

    /// One key's note expressions: a smoother per kind and the value last sent.
    struct KeyExpressions {
        std::array<engine::ParameterSmoother, kExpressionKinds> smoothers{};
        std::array<float, kExpressionKinds> sent{};
    };
    /// The note-expression state of the 16 channels (large: made on the model thread, only when needed).
    struct ExpressionTables {
        ExpressionTables() noexcept;
        std::array<std::array<KeyExpressions, 128>, 16> channels;
    };

    NoteToMidiConverter();
    ~NoteToMidiConverter();

    /// MPE output on or off; a change sends the configuration again.
    void setMpeMode(bool mpe) noexcept;
    /// Note-expression output on or off; on only once tables were adopted. A change sends the set-up again.
    void setNoteExpressionMode(bool on) noexcept;
    /// Takes `tables` for note-expression mode when none are held yet (true); false leaves them with the caller.
    bool adoptExpressionTables(ExpressionTables* tables) noexcept;
    bool hasExpressionTables() const noexcept { return mTables != nullptr; }
    /// Pitch-bend range of the member channels in semitones; a change sends the configuration again.
    void setPitchBendRange(int32 semitones) noexcept;
    /// The device's MIDI input whose sources feed channels of their own (null: none).
    void setDestination(EngineDeviceMidiNoteDestinationNode* destination) noexcept { mDestination = destination; }
    EngineDeviceMidiNoteDestinationNode* destination() const noexcept { return mDestination; }
    bool isMpeMode() const noexcept { return mMpe; }
    bool isNoteExpressionMode() const noexcept { return mNoteExpressions; }

    /// One block: the events of `notes` into `output`'s input events, positioned from `context`.
    void convert(const engine::EventInport& notes, engine::PluginAudioContext& output,
                 const engine::ProcessContext& context) noexcept;

    /// The keys held on `channel` (tests).
    const std::bitset<128>& heldKeys(int32 channel) const noexcept {
        return mChannels[static_cast<std::size_t>(channel & 15)].held;
    }

private:
    struct Channel {
        int32 assignedKey = -1;    ///< MPE member channel in use for this key; -1 free
        int32 assignedSource = -1; ///< the source channel of that note
        std::bitset<128> held;     ///< note on sent, note off not yet
        engine::ParameterSmoother pitch; ///< semitones
        engine::ParameterSmoother timbre;
        engine::ParameterSmoother pressure;
        int32 sentPitch = 0;
        int32 sentTimbre = 64;
        int32 sentPressure = 0;
        std::array<engine::ParameterSmoother, 128> keyPressure{};
        std::array<int32, 128> sentKeyPressure{};
    };

    engine::PluginAudioEvent* addRecord(std::int16_t kind, int32 frame, double position) noexcept;
    void send(int32 frame, int32 status, int32 data1, int32 data2) noexcept;
    void sendSysex(int32 frame, const engine::NoteEvent& event) noexcept;
    void sendExpressions(int32 channel, int32 frame) noexcept;
    /// Advances every smoother of `channel` that is in use over the block, then sends what changed at frame 0.
    void advanceExpressions(int32 channel, int32 frames) noexcept;
    void advanceNoteExpressions(int32 channel, int32 frames) noexcept;
    /// Schedules the expression `event` of source channel `channel` at `frame`.
    void scheduleExpression(const engine::NoteEvent& event, int32 channel, int32 frame) noexcept;
    void processChannel(const engine::EventInport& notes, int32 channel) noexcept;
    void flush(int32 frame) noexcept;
    int32 memberChannelFor(int32 key, int32 source) const noexcept;
    int32 memberHolding(int32 key, int32 source) const noexcept;
    double positionAt(int32 frame) const noexcept;

    std::array<engine::NoteEvent, kQueueSize> mQueue{};
    int32 mQueued = 0;
    std::array<Channel, 16> mChannels{};
    bool mMpe = false;
    bool mNoteExpressions = false;
    bool mConfigured = false;
    int32 mPitchBendRange = 48;
    std::unique_ptr<ExpressionTables> mTables;
    EngineDeviceMidiNoteDestinationNode* mDestination = nullptr;
    engine::PluginAudioContext* mOutput = nullptr;
    const engine::ProcessContext* mContext = nullptr;
};

} // namespace vnl::core
