#pragma once

// The per-block context handed to every process callback.
//
// Aims
// - One record per engine says how long the internal block is, where it lies in the device block, in wall-clock
//   time and in musical time. The engine writes the audio-side fields per internal block, the transport the
//   musical-time fields at the start of each block; processors only read.
// - Processors never compute musical time themselves: they convert between frames of the block and beats through
//   the context, so tempo changes inside a block (per-frame tables) and oversampling (the shift) are handled once.
//
// Notes
// - Per-frame tables are indexed by frame >> mOversamplingShift, so an oversampled copy reads the tables of the
//   context it was derived from. The span table holds mFrames + 1 entries (the cumulative beats at frame 0, 0, up
//   to those at the end of the block); the other tables hold mFrames entries.
// - Everything here runs on the audio thread: no locks, no heap, no exceptions.

#include "engine/core/core/MusicalTime.h"

namespace engine {

class AudioBuffer;

/// A ring of per-frame history the transport keeps for readers that run late.
template <typename Entry> struct TransportRing {
    /// Index of the newest entry (the last frame of the current block).
    int32 mNewest = 0;
    /// Number of entries.
    int32 mCapacity = 0;
    /// The entries.
    const Entry* mEntries = nullptr;
};

/// The processing context of one engine, handed to every process callback.
class alignas(64) ProcessContext {
public:
    /// Highest oversampling shift that has a derived context.
    static constexpr int32 kMaxOversamplingShift = 4;

    /// All zero, except mRealTime (true) and mJumpFrame (-1).
    ProcessContext() noexcept = default;
    /// Copies are plain field copies (see oversampled()).
    ProcessContext(const ProcessContext&) noexcept = default;
    /// Copies every field.
    ProcessContext& operator=(const ProcessContext&) noexcept = default;

    // ---- Engine-side setters

    /// Sets the frames of the internal block and their reciprocal.
    void setFrames(int32 frames) noexcept;
    /// Sets the frames of the device block.
    void setDeviceFrames(int32 frames) noexcept { mDeviceFrames = frames; }
    /// Sets the offset of the internal block inside the device block.
    void setBlockOffset(int32 offset) noexcept { mBlockOffset = offset; }
    /// Sets the frames processed since the engine started.
    void setFramesProcessed(int64 frames) noexcept { mFramesProcessed = frames; }
    /// Sets the sample rate and its reciprocal.
    void setSampleRate(double sampleRate) noexcept;
    /// Sets the device's output latency in frames.
    void setOutputLatency(int32 frames) noexcept { mOutputLatency = frames; }
    /// Marks whether the housekeeping tick falls into this block.
    void setTick(bool tick) noexcept { mTick = tick; }
    /// Counts one more block.
    void incrementBlockCounter() noexcept { ++mBlockCounter; }
    /// Points at the current tempo (beats per minute) and derives seconds per beat and beats per frame from it and
    /// the sample rate; set the sample rate first.
    void setTempo(const double* tempo) noexcept;

    /// Copies `source` into `target` scaled for 2^shift oversampling (frames, frame counts and rate; the tables
    /// stay shared through mOversamplingShift) and records `target` as the source's context for that shift.
    /// Returns 2^shift. Shifts outside 1 to 4 are refused with an assertion and change nothing (returning 1).
    static int32 oversampled(ProcessContext& source, ProcessContext& target, int32 shift) noexcept;

    /// The grid record of `lane`, or a process-wide default record (position 0, the default code) without grid
    /// records.
    const GridRecord& gridCodeFor(int32 lane) const noexcept;

    // ---- Frames and beats

    /// Beats (32.32) covered by `eventTime` 24.8 frames at the current tempo; 0 while the transport stands.
    BeatTime framesToBeats(int64 eventTime) const noexcept;
    /// The beat increment at frame `frame`: the per-frame table, else one frame's beats at the current tempo while
    /// advancing, else mBeatsPerFrame.
    BeatTime beatsPerFrameAt(int32 frame) const noexcept;
    /// Beats between the event times `from` and `to` of this block; a carried-over start counts from frame 0 and
    /// ends past the block count to its end.
    BeatTime beatSpan(EventTime from, EventTime to) const noexcept;
    /// The beat position at frame `frame`.
    BeatTime positionAtFrame(int32 frame) const noexcept;
    /// The position of the second clock at frame `frame`.
    BeatTime secondaryPositionAtFrame(int32 frame) const noexcept;
    /// `position` on the main clock moved to the second clock at frame `frame`.
    BeatTime beatToPosition(BeatTime position, int32 frame) const noexcept;
    /// The event time of the first frame in from / 256 .. to / 256 whose cumulative beats reach those at from / 256
    /// plus `offset` (frame from / 256 when none does); `from` itself for offset <= 0 or without a span table.
    EventTime findPositionIndex(BeatTime offset, EventTime from, EventTime to) const noexcept;
    /// `position` moved later by the groove at its fractional beat.
    BeatTime grooveOffset(BeatTime position) const noexcept;
    /// `position` moved earlier by the groove amount at its fractional beat.
    BeatTime removeGroove(BeatTime position) const noexcept;
    /// The position of the first marker whose id is `id`, else positionAtFrame(id).
    BeatTime positionForId(int32 id) const noexcept;

    // ---- Written by the engine

    /// The contexts derived by oversampled() for shifts 1 to 4 (null until derived).
    ProcessContext* mOversampled[kMaxOversamplingShift] = {};
    /// Monotonic time (ns) at the start of the internal block.
    int64 mBlockStartNanos = 0;
    /// Smoothed start time (ns) of the device block.
    int64 mBlockTimeNanos = 0;
    /// Deadline (ns) of the device block.
    int64 mDeadlineNanos = 0;
    /// Frames processed since the engine started; advanced after each internal block.
    int64 mFramesProcessed = 0;
    /// Blocks processed; incremented once per block.
    int64 mBlockCounter = 0;
    /// Frames per second.
    double mSampleRate = 0.0;
    /// 1 / mSampleRate (0 while the rate is 0).
    double mInverseSampleRate = 0.0;
    /// Frames of the current internal block.
    int32 mFrames = 0;
    /// Frames of the current device block.
    int32 mDeviceFrames = 0;
    /// Offset of the internal block inside the device block.
    int32 mBlockOffset = 0;
    /// 1 / mFrames (0 while there are no frames).
    float mInverseFrames = 0.0f;
    /// The device's output latency in frames.
    int32 mOutputLatency = 0;
    /// Shift applied to frame indexes before per-frame table lookups; 0 in the engine's own context.
    uint8 mOversamplingShift = 0;
    /// The deadline came from the driver's host time.
    bool mDeadlineFromHost = false;
    /// The engine runs against a real-time device.
    bool mRealTime = true;
    /// The housekeeping tick falls into this block.
    bool mTick = false;

    // ---- Written by the transport

    /// The transport's positions advance during this block.
    bool mAdvancing = false;
    /// The position jumped in this block (a locate, a queued jump or a loop wrap): sequencers end what they play.
    bool mPositionJumped = false;
    /// The frame of that jump; -1 when there was none.
    int32 mJumpFrame = -1;
    /// The current tempo in beats per minute (null until the transport sets it).
    const double* mTempo = nullptr;
    /// 60 / tempo.
    double mSecondsPerBeat = 0.0;
    /// Beats per frame at the current tempo (32.32).
    BeatTime mBeatsPerFrame = 0;
    /// Beat position at the start of the block.
    BeatTime mPosition = 0;
    /// Position of the transport's second clock at the start of the block.
    BeatTime mSecondaryPosition = 0;
    /// Beats covered by the whole block.
    BeatTime mBlockSpan = 0;
    /// Beat position at each frame, or null.
    const BeatTime* mPositionTable = nullptr;
    /// Cumulative beats from the block start at each frame (mFrames + 1 entries), or null.
    const BeatTime* mSpanTable = nullptr;
    /// Beat increment at each frame, or null.
    const BeatTime* mBeatsPerFrameTable = nullptr;
    /// Second-clock position at each frame, or null.
    const BeatTime* mSecondaryPositionTable = nullptr;
    /// A per-frame float value of the transport, or null.
    const float* mFloatTable = nullptr;
    /// Groove cycles per beat.
    double mGrooveRate = 0.0;
    /// Groove depth; 1 moves by up to an eighth of a beat.
    double mGrooveAmount = 0.0;
    /// Grid records per lane, or null.
    const GridRecord* mGridRecords = nullptr;
    /// Markers looked up by id.
    const PositionRecord* mMarkers = nullptr;
    /// Number of markers.
    int32 mMarkerCount = 0;
    /// The transport's latency in frames (scaled with oversampling).
    int32 mLatencyFrames = 0;
    /// The total processing delay in frames the document's transport step stores (scaled with oversampling).
    int32 mProcessingDelay = 0;
    /// Earlier blocks' beat increments per frame.
    const TransportRing<BeatTime>* mHistory = nullptr;
    /// Earlier blocks' playing flags per frame.
    const TransportRing<uint8>* mPlayingHistory = nullptr;
    /// The block's crossfader signal: the output buffer of the transport's crossfade parameter, or null.
    const AudioBuffer* mCrossfade = nullptr;

private:
    /// Beats for `eventTime` 24.8 frames at the current tempo, truncated; 0 while the transport stands.
    BeatTime beatsFor(int64 eventTime) const noexcept;
    /// The frame index for a per-frame table lookup.
    int32 tableIndex(int32 frame) const noexcept { return frame >> mOversamplingShift; }
    /// The groove displacement at the fractional beat of `position`.
    BeatTime grooveAmountAt(BeatTime position) const noexcept;
};

} // namespace engine
