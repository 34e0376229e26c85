#pragma once

// Aims: the one per-block view of musical and wall-clock time that the MIDI components (clock master, timecode,
// arpeggiator, note latch) read, so that each of them asks "where is the transport at frame i" the same way and
// tests can drive them with hand-made time lines.
//
// Notes:
// - Positions are 32.32 beats. Per-frame tables are used when present, else the block start plus i increments.
// - Built from the document's context and the transport's block state by fromContext(); without a transport the
//   view stands still at position 0 (not playing) at the context's tempo or 120.

#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

using base::core::int32;
using base::core::int64;
using engine::BeatTime;

struct TransportBlockState;

/// Time of one block as the MIDI components read it.
struct MidiTransportFrames {
    int32 mFrames = 0;
    double mSampleRate = 48000.0;
    /// False while rendering offline.
    bool mRealTime = true;
    bool mPlaying = false;
    /// Beat position at each frame, or null (then mPosition + i × mIncrement).
    const BeatTime* mPositionPerFrame = nullptr;
    BeatTime mPosition = 0;
    BeatTime mIncrement = 0;
    /// Continuous (unlooped) beat time at each frame, or null (then the position).
    const BeatTime* mBeatTimePerFrame = nullptr;
    /// Tempo in beats per minute at each frame, or null (then mTempo).
    const double* mTempoPerFrame = nullptr;
    double mTempo = 120.0;
    /// Beats per frame the free-running clocks advance by while the transport stands.
    BeatTime mStoppedIncrement = 0;
    /// Transport time in seconds at frame 0.
    double mBlockStartSeconds = 0.0;
    /// The frame at which the position jumped in this block, or -1.
    int32 mJumpFrame = -1;
    /// The frame of a scheduled start in this block, or -1; while mScheduledStartPending the start is held back.
    int32 mScheduledStartFrame = -1;
    bool mScheduledStartPending = false;
    /// Frames of the device block (the clock master aims that far behind its own count).
    int32 mDeviceFrames = 0;
    /// Offset of this block inside the device block and the device block's host time.
    int32 mBlockOffset = 0;
    int64 mDeviceBlockNanos = 0;
    double mGrooveRate = 0.0;
    double mGrooveAmount = 0.0;

    BeatTime positionAt(int32 frame) const noexcept {
        return mPositionPerFrame != nullptr ? mPositionPerFrame[frame] : mPosition + mIncrement * frame;
    }
    BeatTime beatTimeAt(int32 frame) const noexcept {
        return mBeatTimePerFrame != nullptr ? mBeatTimePerFrame[frame] : positionAt(frame);
    }
    double tempoAt(int32 frame) const noexcept { return mTempoPerFrame != nullptr ? mTempoPerFrame[frame] : mTempo; }
    double secondsPerFrame() const noexcept { return mSampleRate > 0.0 ? 1.0 / mSampleRate : 0.0; }

    /// The view of the document's block; `transport` may be null.
    static MidiTransportFrames fromContext(const engine::ProcessContext& context,
                                           const TransportBlockState* transport) noexcept;
};

/// 32.32 beats as a double.
constexpr double beatsOf(BeatTime position) noexcept {
    return static_cast<double>(position) / static_cast<double>(engine::kOneBeat);
}

} // namespace vnl::core
