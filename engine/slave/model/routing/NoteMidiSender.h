#pragma once

// Aims: a note stream turned back into plain MIDI for a MIDI output port, one source buffer at a time: note on and
// off per channel, wrapped MIDI messages on their channel, and polyphonic pressure of the keys that are on,
// smoothed along the events' ramps.
//
// Notes
// - Per channel the events are walked in order; note ons and offs wait until their frame is complete, so at one
//   frame wrapped messages go out before notes. A note on for a key that is already on ends it first (velocity 0).
// - Velocity = (int)(value × 126 + 0.5) + 1, limited to 1..127, for note ons and note offs alike.
// - Notes and expressions whose stored key lies outside 0..127 (from a plug-in or a record written byte by byte)
//   are dropped; other event types are ignored.
// - A frame with more note ons and offs than the pending ring holds flushes it early: nothing is lost.
// - All state is embedded (about 1.6 MB with the 2,048 pressure smoothers): allocate the owner once, off the audio
//   thread. Processing allocates nothing.

#include "base/core/Types.h"
#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <array>
#include <bitset>

namespace vnl::core {

using base::core::int32;

/// Where the sender's messages go.
class NoteMidiOutput {
public:
    virtual ~NoteMidiOutput() = default;
    /// A short message (status | data1 << 8 | data2 << 16) at `frame` of the block.
    virtual void sendShortMessage(int32 message, int32 frame) noexcept = 0;
};

/// True when `event` carries a key the routing can hold: notes and expressions need a stored key in 0..127.
bool hasRoutableKey(const engine::NoteEvent& event) noexcept;

/// See the top of this header.
class NoteMidiSender {
public:
    static constexpr int32 kChannels = 16;
    static constexpr int32 kKeys = 128;
    /// Note ons and offs of one frame that wait at most.
    static constexpr int32 kPendingSlots = 256;

    /// The velocity byte of a note value.
    static int32 velocityOf(float value) noexcept;
    /// The pressure byte of a smoothed value: v × 127 (v × 128 below 0), halves away from zero.
    static int32 pressureByteOf(float value) noexcept;

    /// One block of `frames` frames for the note events of `events`: each on channel `channelOverride` (0-15), or
    /// on its own channel when the override is -1.
    void send(const engine::EventBufferBase& events, int32 channelOverride, int32 frames,
              NoteMidiOutput& output) noexcept;

    /// True while a note on for `key` was sent on `channel` without its note off.
    bool isKeyOn(int32 channel, int32 key) const noexcept;

private:
    void sendPressure(int32 channel, int32 frames, NoteMidiOutput& output) noexcept;
    void sendChannel(const engine::EventBufferBase& events, int32 channel, int32 channelOverride,
                     NoteMidiOutput& output) noexcept;
    void flush(int32 channel, NoteMidiOutput& output) noexcept;

    std::array<std::bitset<kKeys>, kChannels> mOn{};
    std::array<std::array<engine::ParameterSmoother, kKeys>, kChannels> mPressure{};
    std::array<std::array<int32, kKeys>, kChannels> mSentPressure{};
    std::array<engine::NoteEvent, kPendingSlots> mPending{};
    int32 mPendingCount = 0;
};

} // namespace vnl::core
