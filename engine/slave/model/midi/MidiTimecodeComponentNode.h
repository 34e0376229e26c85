#pragma once

// Aims: MIDI Time Code for the transport's time position: a quarter frame whenever a quarter of a timecode frame
// has passed while the transport plays (eight pieces make one time, over two frames), and a full frame when the
// position jumps while playing or is moved while stopped.
//
// Notes:
// - Rates: 0 24, 1 25, 2 29.97 (numbered modulo 30, no dropped frame numbers), 3 30 frames per second; other
//   ordinals count as 24.
// - Full frames are system-exclusive note events (MidiMessages.h), quarter frames wrapped short messages.
// - Nothing is written while rendering offline. Audio thread only after creation; argument key 0 is the rate.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/OwnedNode.h"
#include "engine/slave/model/midi/MidiTransportFrames.h"

namespace vnl::core {

/// Frames per second, frames counted per second and the rate code of a "midi_timecode_rate" ordinal.
struct MidiTimecodeFrameRate {
    double mFramesPerSecond = 24.0;
    int32 mFramesCounted = 24;
    int32 mRateCode = 0;

    static MidiTimecodeFrameRate ofOrdinal(int32 ordinal) noexcept;
};

/// A time decoded from quarter frames or a full frame.
struct MidiTimecodeTime {
    int32 mHours = 0;
    int32 mMinutes = 0;
    int32 mSeconds = 0;
    int32 mFrames = 0;
    int32 mRateCode = 0;
};

/// Decodes the eight data bytes of pieces 0 to 7.
MidiTimecodeTime decodeQuarterFrames(const base::core::uint8 (&data)[8]) noexcept;
/// Decodes the ten bytes of a full frame; false when they are not one.
bool decodeFullFrame(const base::core::uint8* bytes, int32 length, MidiTimecodeTime& time) noexcept;

/// The node of a MidiTimecodeComponent; see the notes at the top of this header.
class alignas(64) MidiTimecodeComponentNode : public ComponentNode {
public:
    enum Key : int32 { kRateKey = 0 };
    static constexpr base::core::uint32 kOutportCapacity = 32;

    /// Throws std::bad_alloc.
    MidiTimecodeComponentNode(Component* component, const MidiTimecodeFrameRate& rate);

    /// Key 0 {frames per second (double), frames counted (int), rate code (int)}.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    engine::Outport* getOutport(uint32 index) override;

    void process(engine::ProcessContext& context) noexcept;
    /// One block; `stoppedSeconds` is the stopped transport's time position.
    void processFrames(const MidiTransportFrames& frames) noexcept;

    engine::EventOutport& outport() noexcept { return mOutport; }
    /// The node of the source the outport is pulled through.
    OwnedNode<EngineObjectNode>& pulledSource() noexcept { return mPulledSource; }
    bool forgetChild(EngineObjectNode* child) override;

private:
    void writeFullFrame(int32 frame, double seconds, int64 frameNumber) noexcept;
    void writeQuarterFrame(int32 frame, double seconds, int64 frameNumber) noexcept;

    MidiTimecodeFrameRate mRate;
    int64 mLastFrame = -1;
    int64 mLastQuarterCount = -1;
    int32 mPiece = 0;
    int32 mHours = 0;
    int32 mMinutes = 0;
    int32 mSeconds = 0;
    int32 mFrames = 0;
    bool mWasPlaying = false;
    engine::EventOutport mOutport;
    OwnedNode<EngineObjectNode> mPulledSource;
};

} // namespace vnl::core
