#pragma once

// The transport's graph node: the project's clock on the audio thread.
//
// Aims
// - Per internal block, work out frame by frame the play position (32.32 quarter notes), tempo, time signature and
//   grid ticks, with start, stop, pre-roll, loop wraps, punch in and out and queued jumps applied at the exact frame,
//   and publish them in the block's ProcessContext and in blockState().
// - Positions are integer 32.32 with an exact remainder carry, so they never drift against the tempo.
// - Keep two seconds of per-frame history in rings for readers that run with latency.
//
// Notes
// - Not a processor: the document's root node calls prepareBlock, processBlock, runAutomationLanes,
//   refreshTimeSignatureAndGrid and finishBlock in that order around the graph.
// - The node owns the processor of its automation lane (the time signature's), made with the node.
// - The host's tempo is the record of the tempo atom's node, which finishBlock runs after the graph (where the
//   atom's automation lane played): a change, and each automated frame, plays from the next block's first frame.
// - The sources the transport reads (tempo, time signature, loop region) are handed in through small setters, so
//   the node does not depend on how those objects' nodes are built. A missing source only skips its step.
// - Everything after construction runs on the audio thread: no locks, no heap (node messages use the pools).

#include "engine/core/core/MusicalTime.h"
#include "engine/core/core/NodeMessage.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/ComponentNode.h"

#include <cstring>
#include <memory>

namespace vnl::core {

using base::core::int16;
using base::core::uint16;
using base::core::uint64;
using base::core::uint8;
using engine::BeatTime;
using engine::EventTime;
using engine::GridCode;

/// "None" for a 32.32 position: high 32 bits all ones, low 32 bits zero.
inline constexpr BeatTime kNoPosition = -(BeatTime{1} << 32);

/// A time signature in force from a position on, as the time-signature atom emits it.
struct TimeSignature {
    /// Where the signature starts (32.32).
    BeatTime mStart = 0;
    /// The packed signature and tick rate.
    GridCode mCode;
    /// The bar number at mStart.
    int32 mStartMeasure = 0;
    /// The tick count at mStart.
    int32 mStartTicks = 0;
    /// Set only for a signature a launched clip brought.
    bool mFromLauncher = false;

    /// The packed code when valid, else 4/4 in sixteenths, so no reader divides by zero.
    GridCode effectiveCode() const noexcept { return mCode.isValid() ? mCode : GridCode(); }
    friend bool operator==(const TimeSignature&, const TimeSignature&) noexcept = default;
};

/// A time-signature change inside the block: 24.8 frames and the value.
struct TimeSignatureChange {
    EventTime mTime = 0;
    TimeSignature mValue;
};

/// The arrangement's loop region.
struct TransportLoopRegion {
    BeatTime mStart = 0;
    BeatTime mLength = 0;
    bool mEnabled = false;

    /// Start plus length, saturated: both come from the peer and may each be as large as a conversion gives.
    BeatTime end() const noexcept {
        BeatTime end;
        return __builtin_add_overflow(mStart, mLength, &end) ? (mLength < 0 ? INT64_MIN : INT64_MAX) : end;
    }
};

/// One grid tick the block passes.
struct GridTick {
    /// The exact tick position (32.32).
    int64 mPosition = 0;
    int32 mBar = 0;
    uint16 mBeat = 0;
    int16 mTick = 0;
    /// 32.32 frames; the tick lies at or before this frame.
    int64 mFrameOffset = 0;
    /// Groove accent of the frame.
    float mAccent = 0.0f;
    uint32 mReserved = 0;
};

/// A payload of transport node messages: a position or a flag.
struct TransportMessage : engine::NodeMessagePayload {
    explicit TransportMessage(int64 value) noexcept : mValue(value) {}
    int64 mValue;
};

class AbletonLinkComponentNode;
class DecimalValueAtomNode;
class EngineSharedMemoryHelperNode;
class GrooveNode;
class MidiClockSlaveComponentNode;
class TimeSignatureValueAtomNode;
class TransportAutomationLanesProcessor;
class TransportNode;

/// The audio device's transport hooks; the node asks through them to start or stop, and the device answers by
/// calling onDeviceStart or resetPlayState (possibly later).
class TransportDevice {
public:
    virtual ~TransportDevice() = default;
    virtual void requestTransportStart(TransportNode& node) noexcept = 0;
    virtual void requestTransportStop(TransportNode& node) noexcept = 0;
};

/// The model values a node starts from.
struct TransportInitialValues {
    double mPlaybackStartTime = 0.0;
    double mPlaybackStartSeconds = 0.0;
    double mStopAfterDuration = -1.0;
    double mLoopStartSeconds = 0.0;
    double mTempo = 120.0;
    bool mPlaying = false;
    bool mRecord = false;
    bool mOverdubWhenRecording = true;
    bool mOverdubPlayingLauncherClips = false;
    bool mPunchIn = false;
    bool mPunchOut = false;
    int32 mPreRollBars = 0;
    bool mWriteArrangerAutomation = false;
    bool mWriteClipLauncherAutomation = false;
    int32 mAutomationWriteMode = 0;
};

/// What the transport publishes for a block beyond the shared ProcessContext fields.
struct TransportBlockState {
    BeatTime mPlayPosition = 0;
    BeatTime mBeatTime = 0;
    double mPlayTimeSeconds = 0.0;
    BeatTime mPlayStartPosition = 0;
    double mPlayStartSeconds = 0.0;
    const double* mTempoPerFrame = nullptr;
    const TimeSignature* mTimeSignaturePerFrame = nullptr;
    double mSecondsPerBeat = 0.0;
    /// Nothing moves in the block: the transport neither plays, records nor writes automation, and nothing starts,
    /// stops, jumps, loops, locates, arms a record start or sets a record frame. Worked out once by settle for
    /// every track that asks.
    bool mStands = true;
    /// Nothing in the block for a track sequencer to act on: the transport neither stops, jumps nor records, and
    /// arms no record start and sets no record frame (settle).
    bool mSequencersRest = true;
    /// Nothing in the block for a recorder to take: the transport neither records nor writes arranger automation,
    /// and sets no record frame (settle).
    bool mRecordersRest = true;
    bool mLocated = false;
    bool mPlaying = false;
    bool mRecording = false;
    bool mOverdubWhenRecording = false;
    bool mOverdubPlayingLauncherClips = false;
    bool mWritingArrangerAutomation = false;
    bool mWritingClipLauncherAutomation = false;
    bool mJumped = false;
    bool mLooped = false;
    bool mStarted = false;
    bool mStopped = false;
    bool mRecordStartArmed = false;
    int32 mRecordStartReachedFrame = 0;
    const BeatTime* mPositionPerFrame = nullptr;
    const BeatTime* mUnloopedPositionPerFrame = nullptr;
    const BeatTime* mIncrementPerFrame = nullptr;
    const BeatTime* mBeatTimePerFrame = nullptr;
    const float* mAccentPerFrame = nullptr;
    int64 mBlockIncrement = 0;
    int32 mRecordStartFrame = -1;
    int32 mRecordStopFrame = -1;
    int32 mJumpFrame = -1;
    BeatTime mJumpFromPosition = 0;
    BeatTime mJumpToPosition = 0;
    BeatTime mLoopStart = 0;
    BeatTime mLoopEnd = 0;
    bool mLoopEnabled = false;
    double mShuffleCycles = 0.0;
    double mShuffleAmount = 0.0;
    int32 mAutomationWriteMode = 0;
    const GridTick* mGridTicks = nullptr;
    int32 mGridTickCount = 0;
    /// Leading frames of mPositionPerFrame in which the position never goes down (a playing block of steady steps
    /// with no jump or loop; 0 otherwise).
    int32 mAscendingFrames = 0;
    /// Leading frames of mTempoPerFrame that hold its first tempo, bit for bit.
    int32 mUniformTempoFrames = 0;
    const engine::TransportRing<int64>* mPositionRing = nullptr;
    const engine::TransportRing<int64>* mIncrementRing = nullptr;
    const engine::TransportRing<int64>* mBeatTimeRing = nullptr;
    const engine::TransportRing<uint8>* mFlagRing = nullptr;
    const engine::TransportRing<double>* mTempoRing = nullptr;
    uint64 mPlayTimeSamples = 0;
    int64 mIncrementAtStart = 0;
    int32 mLatencyFrames = 0;

    /// Works out the answers above from the block's flags and record frames: publish calls it, and so must
    /// whatever else fills a state.
    void settle() noexcept;

    /// The first of the first `frames` frames (within the tables) whose position is at or past `end`, or -1.
    int32 firstFrameAtOrPast(BeatTime end, int32 frames) const noexcept {
        const int32 ascending = mAscendingFrames < frames ? mAscendingFrames : frames;
        // Frames that never go down are all before `end` when the last of them is.
        int32 f = ascending > 0 && mPositionPerFrame[ascending - 1] < end ? ascending : 0;
        for (; f < frames; ++f) {
            if (mPositionPerFrame[f] >= end)
                return f;
        }
        return -1;
    }
};

/// The transport's node; see the notes at the top of this header.
class alignas(64) TransportNode : public ComponentNode {
public:
    /// The largest internal block.
    static constexpr int32 kMaxFrames = 1024;
    /// The tempo the transport plays when its tempo atom holds none it can use (0 while the peer left it unset).
    static constexpr double kDefaultTempo = 120.0;
    /// The fastest tempo the transport plays.
    static constexpr double kHighestTempo = 999.0;
    /// A tempo from the tempo atom as the transport plays it: the default for none (not above 0), at most
    /// kHighestTempo, so that no frame stalls or races.
    static constexpr double usableTempo(double tempo) noexcept {
        return !(tempo > 0.0) ? kDefaultTempo : tempo < kHighestTempo ? tempo : kHighestTempo;
    }
    /// Node messages to the model.
    enum Message : int32 {
        kPlaybackStartTimeMessage = 0,
        /// A device's transport is about to start ("transport_starting").
        kStartRequestMessage = 5,
        kStartedMessage = 6,
        kStoppedMessage = 7,
        kRecordMessage = 10,
        kWriteArrangerAutomationMessage = 11,
        kJumpedToQueuedMessage = 23,
    };
    /// Frame flags in the flag ring.
    static constexpr uint8 kFlagPlaying = 1;
    static constexpr uint8 kFlagStarted = 2;
    static constexpr uint8 kFlagStopped = 4;

    /// Built on the model thread; rings hold two seconds at `sampleRate`.
    TransportNode(Component* transport, double sampleRate, const TransportInitialValues& values);
    ~TransportNode() override;

    /// The keyed changes of the transport (audio thread, before the block).
    void setArguments(int32 key, engine::Arguments* arguments) override;

    // ---- Per-block steps (audio thread)

    /// Tempo per frame and the frame-by-frame advance.
    void prepareBlock(engine::ProcessContext& engineContext, int32 latencyFrames) noexcept;
    /// Copies the engine context into the document's, publishes the block and clears the per-block flags.
    void processBlock(const engine::ProcessContext& engineContext, engine::ProcessContext& documentContext,
                      int32 latencyFrames) noexcept;
    /// The transport's automation lanes, with the master track's clip and arrangement commands of this block
    /// (either may be null): the lane that drives the time-signature atom plays into it. Runs before
    /// refreshTimeSignatureAndGrid, so that automated signatures hold from their frames in this block.
    void runAutomationLanes(engine::ProcessContext& documentContext, const engine::EventBufferBase* clipCommands,
                            const engine::EventBufferBase* arrangementCommands) noexcept;
    /// The document's pass: per-frame time signatures and grid ticks again, before any sequencer runs.
    void refreshTimeSignatureAndGrid(engine::ProcessContext& documentContext) noexcept;
    /// After the graph: the tempo atom's block, play time in seconds; ends the first block.
    void finishBlock(engine::ProcessContext& documentContext) noexcept;

    // ---- Device hooks and control (audio thread)

    /// Stops playback.
    void resetPlayState() noexcept;
    /// Starts playback (the device's answer to a start request).
    void onDeviceStart() noexcept;
    /// Asks the device to stop when playing.
    void requestStop() noexcept;
    /// Starts playback at `position` under external (offline render) control.
    void startAt(BeatTime position) noexcept;
    /// Stops and places the position at `position`, ending external control.
    void stopAndLocate(BeatTime position) noexcept;
    void markAsPreview() noexcept { mIsPreview = true; }

    // ---- Sources (audio thread, or before the node is published)

    void setLoopRegion(const TransportLoopRegion* region) noexcept { mLoopRegion = region; }
    /// The node of the transport's shared-memory helper, owned from here on: finishBlock writes the play position
    /// (beats) and the phase within the bar (0 to 1) there as two doubles for the application.
    void attachSharedMemoryHelper(EngineSharedMemoryHelperNode* node) noexcept { mSharedMemoryHelperNode = node; }
    /// The node of the transport's tempo atom, owned from here on: finishBlock runs it, and the next block plays
    /// the values it rendered (one per frame while they move, else one).
    void attachTempoNode(DecimalValueAtomNode* node) noexcept { mTempoNode = node; }
    DecimalValueAtomNode* tempoNode() const noexcept { return mTempoNode; }
    /// The node of the transport's time-signature atom, owned from here on: its block step runs in
    /// refreshTimeSignatureAndGrid and its events become the per-frame signatures.
    void attachTimeSignatureNode(TimeSignatureValueAtomNode* node) noexcept { mTimeSignatureNode = node; }
    TimeSignatureValueAtomNode* timeSignatureNode() const noexcept { return mTimeSignatureNode; }
    /// The processor of the transport's automation lane (made with the node).
    TransportAutomationLanesProcessor& lanesProcessor() const noexcept { return *mLanesProcessor; }
    /// The node of the transport's groove, owned from here on: its values give the shuffle and the accents.
    void attachGrooveNode(GrooveNode* node) noexcept { mGrooveNode = node; }
    /// The node of the transport's Link component, owned from here on (null: no Link).
    void attachLinkNode(AbletonLinkComponentNode* node) noexcept { mLinkNode = node; }
    AbletonLinkComponentNode* linkNode() const noexcept { return mLinkNode; }
    /// The MIDI clock slave's node (owned), which the transport follows while its sync source is MIDI clock.
    void attachMidiClockSlaveNode(MidiClockSlaveComponentNode* node) noexcept { mMidiClockSlaveNode = node; }
    MidiClockSlaveComponentNode* midiClockSlaveNode() const noexcept { return mMidiClockSlaveNode; }
    /// Offset from Link's beat timeline to the transport position.
    BeatTime linkOrigin() const noexcept { return mLinkOrigin; }
    void setDevice(TransportDevice* device) noexcept { mDevice = device; }
    /// The tempo the host source plays without a tempo node, and while a followed MIDI clock drives it: one
    /// tempo, or per-frame values when `perFrame` is not null.
    void setHostTempo(double tempo, const float* perFrame = nullptr) noexcept;
    /// The time-signature atom's current value and this block's changes (in time order; borrowed).
    void setTimeSignatureSource(const TimeSignature& current, const TimeSignatureChange* events, int32 count) noexcept;

    // ---- Reading

    const TransportBlockState& blockState() const noexcept { return mState; }
    BeatTime position() const noexcept { return mPosition; }
    bool isPlaying() const noexcept { return mPlaying; }
    bool isRecording() const noexcept { return mRecording; }
    BeatTime recordStartPosition() const noexcept { return mRecordStartPosition; }
    double playTimeSeconds() const noexcept { return mPlayTimeSeconds; }
    int32 ringFrames() const noexcept { return mRingFrames; }
    uint32 syncSource() const noexcept { return mSyncSource; }
    /// Set while a render drives the position (startAt) until the transport is located again.
    bool externalPositionControl() const noexcept { return mExternalPositionControl; }
    /// The project's tempo, which the transport plays when no sync source sets one.
    double projectTempo() const noexcept { return mProjectTempo; }
    /// A song position from the followed clock: the play position and the play start move there (located when
    /// stopped), and the application hears of it (message 0).
    void locateFromClock(BeatTime position) noexcept;

private:
    /// A history ring. It knows how many of its newest entries hold one value (bit for bit): a standing
    /// transport writes the same frames block after block, and once the whole ring holds them a write only moves
    /// the newest index, so the ring's cache lines are not touched again until a value changes.
    template <typename T> struct Ring {
        engine::TransportRing<T> mView;
        std::unique_ptr<T[]> mStorage;
        /// The newest entries (at most the capacity) that hold mRunValue.
        int32 mRun = 0;
        T mRunValue{};
        void allocate(int32 capacity);
        void write(T value) noexcept { writeBlock(&value, 1); }
        /// `count` values repeated.
        void writeRepeated(T value, int32 count) noexcept;
        /// `count` values, oldest first.
        void writeBlock(const T* values, int32 count) noexcept;
        void fill(T value) noexcept;
        /// Asks for the lines the next `count` values go to: they were last written a ring's length ago.
        void prefetchNext(int32 count) const noexcept;
        /// Whether the whole ring holds `value` already.
        bool holdsOnly(T value) const noexcept { return mRun >= mView.mCapacity && sameBits(value, mRunValue); }
        static bool sameBits(T a, T b) noexcept { return std::memcmp(&a, &b, sizeof(T)) == 0; }
    };

    void resetPlayback() noexcept;
    /// The state changes of a stop, without its message.
    void clearPlayState() noexcept;
    /// The flag a boolean key sets, or null.
    bool* flagForKey(int32 key) noexcept;
    void post(int32 id, int64 value, bool withPayload) noexcept;
    void fillTempos(int32 frames) noexcept;
    void advance(int32 frames) noexcept;
    void advanceFrames(int32 frames) noexcept;
    /// A grid tick counted from the quantized queued position passes before `next`, at a launch point of the
    /// document's launch quantization.
    bool queuedLaunchPointInFrame(BeatTime next) const noexcept;
    void jumpToQueued(int32 frame, BeatTime& next, BeatTime increment) noexcept;
    void applyLoopAndPunch(int32 frame, BeatTime& next, BeatTime increment) noexcept;
    void fillTimeSignatures(int32 frames) noexcept;
    /// The first `frames` per-frame signatures set to `signature` (unless they hold it already).
    void fillUniformSignatures(int32 frames, const TimeSignature& signature) noexcept;
    void computeGridTicks(int32 frames, int32 pass) noexcept;
    void writeRings(int32 frames) noexcept;
    void publish(engine::ProcessContext& context, int32 latencyFrames) noexcept;

    /// The play position the application sees, `mLatencyFrames` behind the newest frame.
    void writeSharedMemory(int32 frames) noexcept;

    TransportDevice* mDevice = nullptr;
    const TransportLoopRegion* mLoopRegion = nullptr;
    EngineSharedMemoryHelperNode* mSharedMemoryHelperNode = nullptr;
    AbletonLinkComponentNode* mLinkNode = nullptr;
    MidiClockSlaveComponentNode* mMidiClockSlaveNode = nullptr;
    TimeSignatureValueAtomNode* mTimeSignatureNode = nullptr;
    DecimalValueAtomNode* mTempoNode = nullptr;
    std::unique_ptr<TransportAutomationLanesProcessor> mLanesProcessor;
    GrooveNode* mGrooveNode = nullptr;
    /// The groove's accent of each frame (zero without an enabled groove).
    void computeAccents(int32 frames) noexcept;
    BeatTime mLinkOrigin = 0;
    bool mLinkAlignPending = false;
    /// This block's positions come from Link.
    bool mUsingLinkPositions = false;
    /// Link's quantum (32.32) for the signature of frame 0.
    BeatTime linkQuantum32() const noexcept;
    /// The Link node's start state, when there is one.
    void setLinkStartState(int32 state) noexcept;
    double mSampleRate;
    int32 mRingFrames;
    uint32 mStartState = 0;
    /// 0 host, 1 MIDI clock beat, 2 Ableton Link; only the host source drives the tempo so far.
    uint32 mSyncSource = 0;

    double mHostTempo = 120.0;
    double mProjectTempo = 120.0;
    const float* mHostTempoPerFrame = nullptr;
    TimeSignature mCurrentSignature;
    const TimeSignatureChange* mSignatureEvents = nullptr;
    int32 mSignatureEventCount = 0;

    BeatTime mPlayStartPosition = 0;
    BeatTime mElapsed = 0;
    double mPlayStartSeconds = 0.0;
    BeatTime mStopAfter = 0;
    BeatTime mPosition = 0;
    BeatTime mPreviousPosition = 0;
    BeatTime mBeatTime = 0;
    BeatTime mUnloopedPosition = 0;
    double mPlayTimeSeconds = 0.0;
    double mLoopStartSeconds = 0.0;
    int64 mIncrementRemainder = 0;
    BeatTime mQueuedPosition = kNoPosition;
    bool mQueuedIsQuantized = false;
    BeatTime mJumpFromPosition = kNoPosition;
    BeatTime mJumpToPosition = kNoPosition;

    bool mPlaying = false;
    bool mRecording = false;
    bool mOverdubWhenRecording = false;
    bool mOverdubPlayingLauncherClips = false;
    bool mRecordArmed = false;
    bool mJumped = false;
    bool mLooped = false;
    bool mStarted = false;
    bool mStopped = false;
    bool mFirstBlock = true;
    bool mExternalPositionControl = false;
    bool mPunchIn = false;
    bool mPunchOut = false;
    bool mLocated = false;
    bool mIsPreview = false;
    bool mWriteArrangerAutomation = false;
    bool mWriteClipLauncherAutomation = false;
    int32 mAutomationWriteMode = 0;
    int32 mPreRollBars = 0;
    BeatTime mRecordStartPosition = kNoPosition;
    int32 mRecordStartReachedFrame = INT32_MIN;
    int32 mJumpFrame = -1;
    int32 mRecordStartFrame = -1;
    int32 mRecordStopFrame = -1;
    /// Grid ticks count from a signature's start: at the largest positions they outgrow 32 bits.
    int64 mLastTick[2] = {-1, -1};

    TimeSignature mTimeSignatures[kMaxFrames];
    double mTempos[kMaxFrames] = {};
    float mAccents[kMaxFrames] = {};
    /// The first entries of mAccents known to hold 0.
    int32 mZeroAccentFrames = 0;
    BeatTime mPositions[kMaxFrames] = {};
    BeatTime mUnloopedPositions[kMaxFrames + 2] = {};
    BeatTime mBeatTimes[kMaxFrames] = {};
    /// Leading frames of mBeatTimes that hold mBeatTimes[0] (all of them until a playing block writes them).
    int32 mUniformBeatTimeFrames = kMaxFrames;
    BeatTime mIncrements[kMaxFrames] = {};
    /// Cumulative increments from the block start (frames + 1 entries), for ProcessContext readers.
    BeatTime mSpans[kMaxFrames + 1] = {};
    /// Leading entries of mSpans that hold 0.
    int32 mZeroSpans = kMaxFrames + 1;
    /// Leading frames of mPositions and mIncrements that hold the standing position and no increment.
    int32 mStillFrames = 0;
    /// Leading frames of mPositions that only step forward: the last playing block where no frame could jump or loop.
    int32 mSteppedFrames = 0;
    /// Leading frames of mTimeSignatures that hold mUniformSignature.
    int32 mUniformSignatureFrames = 0;
    TimeSignature mUniformSignature;
    /// Leading frames of mTempos that hold mUniformTempo (bit for bit).
    int32 mUniformTempoFrames = 0;
    double mUniformTempo = 0.0;
    GridTick mGridTicks[kMaxFrames];
    int32 mGridTickCount = 0;
    int64 mBlockIncrement = 0;

    Ring<int64> mPositionRing;
    Ring<int64> mIncrementRing;
    Ring<int64> mBeatTimeRing;
    Ring<uint8> mFlagRing;
    Ring<double> mTempoRing;

    TransportBlockState mState;
};

} // namespace vnl::core
