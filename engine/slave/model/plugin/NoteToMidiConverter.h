#pragma once

// Turns the engine's note events into the MIDI records a hosted instance reads from its audio context's input
// events, once per block on the audio thread.
//
// Aims
// - Plain mode: note on and off per channel (a second note on for a held key ends it first), wrapped MIDI as it
//   is, pressure as polyphonic aftertouch of held keys.
// - MPE mode: the MPE configuration first (a lower zone of 15 member channels and the pitch-bend range), then
//   every sounding note on a member channel of its own, with its pitch bend, controller 74 and channel pressure.
// - No locks, no heap: the note queue and the channel states are embedded.
//
// Notes
// - Expressions are smoothed: each event schedules a ramp of its length at its frame. The smoothers advance over
//   a whole block in the next block's expression step, where the changed values are sent; in MPE mode a note on
//   also sends its channel's values as they stand.
// - Wrapped MIDI is written when it is read; the notes of a frame are written when a later frame begins or the
//   channel's events end, so at one frame MIDI precedes notes.
// - A record beyond the area's capacity is dropped.

#include "base/core/Types.h"
#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <array>
#include <bitset>

namespace engine {
class EventInport;
class PluginAudioContext;
class ProcessContext;
} // namespace engine

namespace vnl::core {

using base::core::int32;

/// See the top of this header.
class NoteToMidiConverter {
public:
    /// Events queued per channel and frame.
    static constexpr int32 kQueueSize = 256;

    /// MPE output on or off; a change sends the configuration again.
    void setMpeMode(bool mpe) noexcept;
    /// Pitch-bend range of the member channels in semitones; a change sends the configuration again.
    void setPitchBendRange(int32 semitones) noexcept;
    bool isMpeMode() const noexcept { return mMpe; }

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

    void send(int32 frame, int32 status, int32 data1, int32 data2) noexcept;
    void sendExpressions(int32 channel, int32 frame) noexcept;
    /// Advances every smoother of `channel` that is in use over the block, then sends what changed at frame 0.
    void advanceExpressions(int32 channel, int32 frames) noexcept;
    void processChannel(const engine::EventInport& notes, int32 channel) noexcept;
    void flush(int32 frame) noexcept;
    int32 memberChannelFor(int32 key, int32 source) const noexcept;
    int32 memberHolding(int32 key, int32 source) const noexcept;
    double positionAt(int32 frame) const noexcept;

    std::array<engine::NoteEvent, kQueueSize> mQueue{};
    int32 mQueued = 0;
    std::array<Channel, 16> mChannels{};
    bool mMpe = false;
    bool mConfigured = false;
    int32 mPitchBendRange = 48;
    engine::PluginAudioContext* mOutput = nullptr;
    const engine::ProcessContext* mContext = nullptr;
};

} // namespace vnl::core
