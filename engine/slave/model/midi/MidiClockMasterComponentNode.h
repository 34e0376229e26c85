#pragma once

// Aims: MIDI beat clock out of the engine's transport. Every block the node writes Timing Clock (24 per beat),
// Start, Continue, Stop and Song Position Pointer as wrapped MIDI events into its note outport, which the node of
// the component's "source_to_pull" note source carries to the MIDI outputs.
//
// Notes:
// - The clock runs all the time, also while the transport stands: a smoothed clock position follows the position
//   the tempo implies, at no more than twice the tempo (300 beats per minute at most) and no less than half of it
//   (20 at least), so it never stops or runs backwards; at most one Timing Clock per frame.
// - Nothing is written while rendering offline.
// - Audio thread only after creation; argument keys 0 offset (ms), 1 song position pointer, 2 start and stop.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/OwnedNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/midi/MidiTransportFrames.h"

namespace vnl::core {

/// What the clock master starts with.
struct MidiClockMasterSettings {
    double mOffsetMilliseconds = 0.0;
    bool mSongPositionPointer = false;
    bool mStartStop = true;
};

/// The node of a MidiClockMasterComponent; see the notes at the top of this header.
class alignas(64) MidiClockMasterComponentNode : public ComponentNode {
public:
    enum Key : int32 { kOffsetKey = 0, kSongPositionKey = 1, kStartStopKey = 2 };
    /// The note outport's starting capacity.
    static constexpr base::core::uint32 kOutportCapacity = 32;

    /// A node of `component` (may be null in tests) at `sampleRate`. Throws std::bad_alloc.
    MidiClockMasterComponentNode(Component* component, const MidiClockMasterSettings& settings, double sampleRate);

    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    /// Output 0: the clock's note events.
    engine::Outport* getOutport(uint32 index) override;

    /// The document's block routine: reads the document's transport.
    void process(engine::ProcessContext& context) noexcept;
    /// One block of `frames`.
    void processFrames(const MidiTransportFrames& frames) noexcept;

    engine::EventOutport& outport() noexcept { return mOutport; }
    double clockPosition() const noexcept { return mClockPosition; }
    /// The node of the source the outport is pulled through.
    OwnedNode<EngineObjectNode>& pulledSource() noexcept { return mPulledSource; }
    bool forgetChild(EngineObjectNode* child) override;

private:
    /// Clock, target and accumulated positions jump to `position`.
    void resetClock(double position) noexcept;
    void write(int32 frame, int32 status, int32 data1 = 0, int32 data2 = 0) noexcept;
    void writeSongPosition(int32 frame, double position) noexcept;

    double mSampleRate;
    double mOffsetMilliseconds;
    int32 mOffsetFrames;
    bool mSongPositionPointer;
    bool mStartStop;
    bool mPreviousPlaying = false;
    int64 mLastClockCount = 0;
    double mStopPosition = -1.0;
    double mAccumulatedPosition = 0.0;
    double mTargetPosition = 0.0;
    double mClockPosition = 0.0;
    engine::EventOutport mOutport;
    OwnedNode<EngineObjectNode> mPulledSource;
};

/// Runs every clock master node of `components` (the document's list) for the block.
void runMidiClockMasters(const NodeChildContainer<EngineObjectNode>& components, engine::ProcessContext& context);

} // namespace vnl::core
