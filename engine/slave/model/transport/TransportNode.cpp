#include "engine/slave/model/transport/TransportNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/track/AutomationLanesProcessor.h"
#include "engine/slave/model/transport/AbletonLinkComponent.h"
#include "engine/slave/model/transport/Groove.h"
#include "engine/slave/model/transport/LaunchPoint.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/TransportMessages.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr int64 kTwoTo32Int = int64{1} << 32;

__extension__ using Int128 = __int128;

/// Floor division and modulo, so positions before a signature's start (a pre-roll) count bars and beats down.
template <typename T> constexpr T floorDiv(T a, T b) noexcept {
    const T q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
template <typename T> constexpr T floorMod(T a, T b) noexcept {
    return a - floorDiv(a, b) * b;
}

/// A position from outside kept within what a conversion gives, so that playing on from it cannot overflow.
constexpr BeatTime boundedPosition(BeatTime position) noexcept {
    return std::clamp(position, -engine::kLargestBeatTime, engine::kLargestBeatTime);
}

/// The last point of the grid of `quantum` from `start` at or before `position`. The distance is taken in 128 bits:
/// a position and a signature start from the peer may lie as far apart as the whole 64-bit range.
BeatTime gridFloor(BeatTime position, BeatTime start, BeatTime quantum) noexcept {
    return position - static_cast<BeatTime>(floorMod<Int128>(static_cast<Int128>(position) - start, quantum));
}

/// The grid tick at `position` of a signature with `q` ticks per quarter note: floor(q × (position - start) × 2^-32)
/// plus its start ticks, in 128 bits for the same reason (a tick count can outgrow 32 bits, the product 64).
int64 gridTickAt(BeatTime position, const TimeSignature& signature, int64 q) noexcept {
    return static_cast<int64>((q * (static_cast<Int128>(position) - signature.mStart)) >> 32) + signature.mStartTicks;
}

/// The frames `seconds` take at `rate`, as the unsigned count a context carries: 0 for none or a time before the
/// timeline's start, the largest count past it.
uint64 sampleCount(double rate, double seconds) noexcept {
    const double samples = rate * seconds;
    if (!(samples > 0.0))
        return 0;
    return samples < 18446744073709551616.0 ? static_cast<uint64>(samples) : UINT64_MAX;
}

/// floor(delta * 2^32 / increment) for -increment < delta <= 0: where inside the frame a tick lies, in 32.32 frames.
int64 frameFraction(int64 delta, int64 increment) noexcept {
    const Int128 scaled = static_cast<Int128>(delta) << 32;
    Int128 quotient = scaled / increment;
    if (scaled % increment != 0 && (scaled < 0) != (increment < 0))
        --quotient;
    return static_cast<int64>(quotient);
}

/// Restores the rounding mode when the frame loop ends.
class RoundingModeScope {
public:
    explicit RoundingModeScope(int mode) noexcept : mPrevious(std::fegetround()) { std::fesetround(mode); }
    ~RoundingModeScope() { std::fesetround(mPrevious); }
    RoundingModeScope(const RoundingModeScope&) = delete;
    RoundingModeScope& operator=(const RoundingModeScope&) = delete;

private:
    int mPrevious;
};

} // namespace

template <typename T> void TransportNode::Ring<T>::allocate(int32 capacity) {
    mStorage = std::make_unique<T[]>(static_cast<size_t>(capacity));
    mView = {-1, capacity, mStorage.get()};
}

template <typename T> void TransportNode::Ring<T>::writeRepeated(T value, int32 count) noexcept {
    const int32 capacity = mView.mCapacity;
    if (capacity <= 0 || count <= 0)
        return;
    if (!holdsOnly(value)) {
        // In at most two runs of the storage, as writeBlock does; more than the capacity writes every entry once.
        int32 at = mView.mNewest + 1 >= capacity ? 0 : mView.mNewest + 1;
        for (int32 left = std::min(count, capacity); left > 0;) {
            const int32 part = std::min(left, capacity - at);
            std::fill_n(&mStorage[static_cast<size_t>(at)], part, value);
            left -= part;
            at = 0;
        }
    }
    mView.mNewest = static_cast<int32>((static_cast<int64>(mView.mNewest) + count) % capacity);
    mRun = sameBits(value, mRunValue) ? std::min<int64>(int64{mRun} + count, capacity) : std::min(count, capacity);
    mRunValue = value;
}

template <typename T> void TransportNode::Ring<T>::writeBlock(const T* values, int32 count) noexcept {
    if (count <= 0)
        return;
    // The block's newest values that equal its last one.
    const T last = values[count - 1];
    int32 tail = 1;
    while (tail < count && sameBits(values[count - 1 - tail], last))
        ++tail;
    if (tail == count) {
        writeRepeated(last, count);
        return;
    }
    const int32 capacity = mView.mCapacity;
    if (capacity <= 0)
        return;
    // In at most two runs of the storage: up to its end, then from its start.
    int32 newest = mView.mNewest;
    for (int32 done = 0; done < count;) {
        const int32 at = newest + 1 >= capacity ? 0 : newest + 1;
        const int32 part = std::min(count - done, capacity - at);
        std::memcpy(&mStorage[static_cast<size_t>(at)], values + done, static_cast<size_t>(part) * sizeof(T));
        done += part;
        newest = at + part - 1;
    }
    mView.mNewest = newest;
    mRun = std::min(tail, capacity);
    mRunValue = last;
}

template <typename T> void TransportNode::Ring<T>::prefetchNext(int32 count) const noexcept {
    const int32 capacity = mView.mCapacity;
    if (capacity <= 0 || count <= 0)
        return;
    int32 at = mView.mNewest + 1 >= capacity ? 0 : mView.mNewest + 1;
    for (int32 left = std::min(count, capacity); left > 0;) {
        const int32 part = std::min(left, capacity - at);
        const char* first = reinterpret_cast<const char*>(&mStorage[static_cast<size_t>(at)]);
        const char* last = first + static_cast<size_t>(part) * sizeof(T) - 1;
        // As asm statements: a loop of prefetch built-ins has no effect the compiler keeps, and it deletes it.
        for (const char* line = first; line <= last; line += 64)
            asm volatile("prefetcht0 %0" : : "m"(*line));
        asm volatile("prefetcht0 %0" : : "m"(*last));
        left -= part;
        at = 0;
    }
}

template <typename T> void TransportNode::Ring<T>::fill(T value) noexcept {
    std::fill(mStorage.get(), mStorage.get() + mView.mCapacity, value);
    mRun = mView.mCapacity;
    mRunValue = value;
}

TransportNode::TransportNode(Component* transport, double sampleRate, const TransportInitialValues& values)
    : ComponentNode(transport), mSampleRate(sampleRate), mRingFrames(std::max(1, static_cast<int32>(sampleRate * 2))) {
    mPositionRing.allocate(mRingFrames);
    mIncrementRing.allocate(mRingFrames);
    mBeatTimeRing.allocate(mRingFrames);
    mFlagRing.allocate(mRingFrames);
    mTempoRing.allocate(mRingFrames);
    mLanesProcessor = std::make_unique<TransportAutomationLanesProcessor>();

    mHostTempo = mProjectTempo = values.mTempo;
    mTempoRing.fill(mHostTempo);
    mPlayStartPosition = mPosition = mPreviousPosition = engine::beatsFromDouble(values.mPlaybackStartTime);
    mPlayStartSeconds = values.mPlaybackStartSeconds;
    mStopAfter = engine::beatsFromDouble(values.mStopAfterDuration);
    mLoopStartSeconds = values.mLoopStartSeconds;
    mPlaying = values.mPlaying;
    mRecording = values.mPlaying && values.mRecord;
    mRecordArmed = values.mRecord && !values.mPlaying;
    mOverdubWhenRecording = values.mOverdubWhenRecording;
    mOverdubPlayingLauncherClips = values.mOverdubPlayingLauncherClips;
    mPunchIn = values.mPunchIn;
    mPunchOut = values.mPunchOut;
    mPreRollBars = values.mPreRollBars;
    mFlagRing.fill(mPlaying ? kFlagPlaying : uint8{0});
    mPositionRing.fill(mPosition);
    mIncrementRing.fill(0);
    mBeatTimeRing.fill(mBeatTime);
    mWriteArrangerAutomation = values.mWriteArrangerAutomation;
    mWriteClipLauncherAutomation = values.mWriteClipLauncherAutomation;
    mAutomationWriteMode = values.mAutomationWriteMode;
    mStarted = mPlaying;
}

TransportNode::~TransportNode() {
    delete mSharedMemoryHelperNode;
    delete mLinkNode;
    delete mMidiClockSlaveNode;
    delete mTimeSignatureNode;
    delete mTempoNode;
    delete mGrooveNode;
}

BeatTime TransportNode::linkQuantum32() const noexcept {
    const double quantum = linkQuantum(mTimeSignatures[0].effectiveCode(), VantelDocument::currentLaunchQuantization());
    return std::max<BeatTime>(1, static_cast<BeatTime>(quantum * kTwoTo32));
}

void TransportNode::setLinkStartState(int32 state) noexcept {
    if (mLinkNode != nullptr)
        mLinkNode->setStartState(state);
}

void TransportNode::post(int32 id, int64 value, bool withPayload) noexcept {
    postMessageToObject(id, withPayload ? new TransportMessage(value) : nullptr);
}

void TransportNode::setHostTempo(double tempo, const float* perFrame) noexcept {
    mHostTempo = tempo;
    mHostTempoPerFrame = perFrame;
}

void TransportNode::setTimeSignatureSource(const TimeSignature& current, const TimeSignatureChange* events,
                                           int32 count) noexcept {
    mCurrentSignature = current;
    mSignatureEvents = events;
    mSignatureEventCount = events != nullptr ? std::max(0, count) : 0;
}

bool* TransportNode::flagForKey(int32 key) noexcept {
    switch (key) {
    case OverdubWhenRecordingMessage::kKey:
        return &mOverdubWhenRecording;
    case OverdubPlayingLauncherClipsMessage::kKey:
        return &mOverdubPlayingLauncherClips;
    case PunchInMessage::kKey:
        return &mPunchIn;
    case PunchOutMessage::kKey:
        return &mPunchOut;
    case WriteArrangerAutomationMessage::kKey:
        return &mWriteArrangerAutomation;
    case WriteClipLauncherAutomationMessage::kKey:
        return &mWriteClipLauncherAutomation;
    default:
        return nullptr;
    }
}

void TransportNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (bool* flag = flagForKey(key)) {
        // The flags share one layout.
        PunchInMessage::read(arguments, *flag);
        return;
    }
    switch (key) {
    case PlaybackStartTimeMessage::kKey: {
        int64 position = 0;
        if (!PlaybackStartTimeMessage::read(arguments, position))
            return;
        mPlayStartPosition = boundedPosition(position);
        if (!mPlaying) {
            mPosition = mPreviousPosition = mPlayStartPosition;
            mJumped = true;
            mJumpFrame = 0;
        }
        return;
    }
    case PlaybackStartSecondsMessage::kKey:
        if (!PlaybackStartSecondsMessage::read(arguments, mPlayStartSeconds))
            return;
        if (!mPlaying)
            mPlayTimeSeconds = mPlayStartSeconds;
        return;
    case StopAfterMessage::kKey:
        if (double beats = 0.0; StopAfterMessage::read(arguments, beats))
            mStopAfter = engine::beatsFromDouble(beats);
        return;
    case LoopStartSecondsMessage::kKey:
        LoopStartSecondsMessage::read(arguments, mLoopStartSeconds);
        return;
    case StopMessage::kKey:
        requestStop();
        return;
    case ReadyToStartMessage::kKey:
        if (mDevice != nullptr)
            mDevice->requestTransportStart(*this);
        else
            onDeviceStart();
        return;
    case IsPlayingMessage::kKey: {
        bool playing = false;
        if (!IsPlayingMessage::read(arguments, playing))
            return;
        if (playing)
            onDeviceStart();
        else
            resetPlayState();
        return;
    }
    case RecordMessage::kKey: {
        bool value = false;
        if (!RecordMessage::read(arguments, value))
            return;
        if (mPlaying) {
            if (value != mRecording) {
                mRecording = value;
                (value ? mRecordStartFrame : mRecordStopFrame) = 0;
            }
            mRecordStartPosition = kNoPosition;
        } else {
            mRecordArmed = value;
        }
        return;
    }
    case 17:
        // No model object sends this one: it stays a bare bool.
        if (arguments != nullptr && arguments->count() > 0) {
            mExternalPositionControl = arguments->boolAt(0);
            mLocated = true;
        }
        return;
    case AutomationWriteModeMessage::kKey:
        AutomationWriteModeMessage::read(arguments, mAutomationWriteMode);
        return;
    case PreRollMessage::kKey:
        PreRollMessage::read(arguments, mPreRollBars);
        return;
    case QueuedPositionMessage::kKey: {
        QueuedPositionMessage message;
        if (QueuedPositionMessage::read(arguments, message) && message.mBeats >= 0.0) {
            mQueuedPosition = boundedPosition(engine::beatsFromDouble(message.mBeats));
            mQueuedIsQuantized = message.mQuantized;
        }
        return;
    }
    case SyncToHostMessage::kKey:
    case SyncToMidiClockMessage::kKey:
        mSyncSource = static_cast<uint32>(key - SyncToHostMessage::kKey);
        return;
    case SyncToLinkMessage::kKey:
        mSyncSource = 2;
        if (mPlaying) {
            // Keep playing, and line the position up with Link's quantum grid at the next block.
            mLinkAlignPending = true;
            setLinkStartState(AbletonLinkComponentNode::kStartRequested);
        }
        return;
    default:
        return;
    }
}

// ---- Start and stop

void TransportNode::clearPlayState() noexcept {
    // Only a transport that played stops: a locate of a standing transport followed by a start in the same block
    // would otherwise hand the block a stop beside the start, and the sequencers would drop what the start began.
    if (mPlaying)
        mStopped = true;
    mPlaying = false;
    mStartState = 0;
    mRecordArmed = false;
    if (mRecording) {
        mRecording = false;
        mRecordStopFrame = 0;
    }
    mRecordStartPosition = kNoPosition;
}

void TransportNode::resetPlayState() noexcept {
    clearPlayState();
    if (!mIsPreview)
        post(kStoppedMessage, 0, false);
}

void TransportNode::onDeviceStart() noexcept {
    if (mSyncSource == 2 && mLinkNode != nullptr && mLinkNode->startState() == AbletonLinkComponentNode::kIdle) {
        // Playback starts when Link reaches beat 0 (prepareBlock).
        mLinkNode->setStartState(AbletonLinkComponentNode::kStartRequested);
        mStartState = 1;
        return;
    }
    resetPlayback();
    if (!mIsPreview)
        post(kStartedMessage, 0, false);
}

void TransportNode::requestStop() noexcept {
    if (!mPlaying)
        return;
    if (mDevice != nullptr)
        mDevice->requestTransportStop(*this);
    else
        resetPlayState();
    setLinkStartState(AbletonLinkComponentNode::kIdle);
}

void TransportNode::startAt(BeatTime at) noexcept {
    const BeatTime position = boundedPosition(at);
    mExternalPositionControl = true;
    mLocated = true;
    post(kPlaybackStartTimeMessage, position, true);
    mPlayStartPosition = mPosition = mPreviousPosition = position;
    mElapsed = 0;
    mIncrementRemainder = 0;
    mJumped = true;
    mJumpFrame = 0;
    setLinkStartState(AbletonLinkComponentNode::kIdle);
    resetPlayback();
}

void TransportNode::stopAndLocate(BeatTime position) noexcept {
    mLocated = true;
    clearPlayState();
    mPosition = mPreviousPosition = mPlayStartPosition = boundedPosition(position);
    mJumped = true;
    mJumpFrame = 0;
    mExternalPositionControl = false;
}

void TransportNode::locateFromClock(BeatTime at) noexcept {
    const BeatTime position = boundedPosition(at);
    if (mPlaying)
        mPosition = mPlayStartPosition = position;
    else
        stopAndLocate(position);
    post(kPlaybackStartTimeMessage, position, true);
}

void TransportNode::resetPlayback() noexcept {
    mLastTick[0] = mLastTick[1] = -1;
    mPosition = mPreviousPosition = mPlayStartPosition;
    mElapsed = 0;
    mPlayTimeSeconds = mPlayStartSeconds;
    mIncrementRemainder = 0;
    if (mRecordArmed && mPreRollBars == 0) {
        mRecording = true;
        mRecordStartFrame = 0;
        mRecordArmed = false;
    }
    if (mPreRollBars != 0 && mSyncSource != 2) {
        // The bar length in 32.32, so odd meters keep their half beats (7/8 is 3.5 quarter notes).
        // In 128 bits: any count of bars of any length goes back no further than the positions the transport takes.
        const BeatTime bar = mTimeSignatures[0].effectiveCode().barLength();
        const Int128 start = static_cast<Int128>(mPlayStartPosition) - static_cast<Int128>(mPreRollBars) * bar;
        mPosition = mPreviousPosition = static_cast<BeatTime>(
            std::clamp<Int128>(start, -engine::kLargestBeatTime, engine::kLargestBeatTime));
        mRecordStartPosition = mPlayStartPosition;
    } else {
        mRecordStartPosition = kNoPosition;
    }
    mStartState = 2;
    mPlaying = true;
    mStarted = true;
    const BeatTime quantum = linkQuantum32();
    mLinkOrigin = gridFloor(mPosition, mTimeSignatures[0].mStart, quantum);
    mPositionRing.fill(mPosition);
    mBeatTimeRing.fill(mBeatTime);
}

// ---- Per-block steps

void TransportNode::prepareBlock(engine::ProcessContext& engineContext, int32 latencyFrames) noexcept {
    const int32 frames = std::clamp(engineContext.mFrames, 0, kMaxFrames);
    const BeatTime elapsedAtStart = mElapsed;
    if (!mExternalPositionControl && mSyncSource == 2 && mLinkNode != nullptr) {
        mLinkNode->processLinkBlock(engineContext, latencyFrames, mTimeSignatures[0]);
        if (mLinkNode->startState() == AbletonLinkComponentNode::kStarted && mStartState == 1) {
            resetPlayback();
            if (!mIsPreview)
                post(kStartedMessage, 0, false);
        }
    }
    fillTempos(frames);
    advance(frames);
    if (mPlaying && mStopAfter > 0 && elapsedAtStart >= mStopAfter)
        requestStop();
}

void TransportNode::fillTempos(int32 frames) noexcept {
    // A render that starts with the transport's first block plays its range at the project's tempo.
    const bool startTempo = mFirstBlock && !mExternalPositionControl;
    // The host source: a followed MIDI clock while it drives the tempo, else the record the tempo atom's node
    // rendered last (in the previous block's finishBlock), else the tempo handed in. Before the node's first block
    // the record is empty, and the atom's value at construction stands in.
    double hostTempo = mHostTempo;
    const float* hostPerFrame = mHostTempoPerFrame;
    int32 hostFrames = frames;
    const bool clockDrives = mMidiClockSlaveNode != nullptr && mMidiClockSlaveNode->drivesTransportTempo();
    const bool fromTempoNode = mTempoNode != nullptr && !clockDrives && mTempoNode->renderedFrames() > 0;
    if (fromTempoNode) {
        const engine::AudioBuffer& record = mTempoNode->output();
        hostTempo = usableTempo(static_cast<double>(record.samples()[0]));
        hostPerFrame = record.isConstant() ? nullptr : record.samples();
        hostFrames = mTempoNode->renderedFrames();
    }
    const bool linkTempo = mSyncSource == 2 && mLinkNode != nullptr;
    // Without Link and without a tempo per frame from the host, every frame holds one tempo: the table is rewritten
    // only when it changes or the block grows, and the ring takes it as a repeated value.
    if (startTempo || (!linkTempo && hostPerFrame == nullptr)) {
        const double tempo = startTempo ? (mIsPreview ? 120.0 : 110.0) : hostTempo;
        if (mUniformTempoFrames < frames || !Ring<double>::sameBits(mUniformTempo, tempo)) {
            std::fill(mTempos, mTempos + frames, tempo);
            mUniformTempo = tempo;
            mUniformTempoFrames = frames;
        }
        mTempoRing.writeRepeated(tempo, frames);
        return;
    }
    mUniformTempoFrames = 0;
    for (int32 i = 0; i < frames; ++i) {
        double tempo;
        if (linkTempo && !mExternalPositionControl) {
            tempo = mLinkNode->tempos()[i];
        } else if (linkTempo && mLinkNode->isLinkEnabled()) {
            tempo = mLinkNode->currentTempo();
        } else if (hostPerFrame != nullptr) {
            // A block longer than the record holds its last value.
            const double value = static_cast<double>(hostPerFrame[std::min(i, hostFrames - 1)]);
            tempo = fromTempoNode ? usableTempo(value) : value;
        } else {
            tempo = hostTempo;
        }
        mTempos[i] = tempo;
    }
    mTempoRing.writeBlock(mTempos, frames);
}

void TransportNode::advance(int32 frames) noexcept {
    mJumpFromPosition = mJumpToPosition = 0;
    mUsingLinkPositions = !mExternalPositionControl && mSyncSource == 2 && mLinkNode != nullptr &&
                          mLinkNode->isLinkEnabled() && frames > 0;
    if (mUsingLinkPositions && mLinkAlignPending) {
        // Stay within one quantum of where we are, on Link's quantum grid.
        const BeatTime quantum = linkQuantum32();
        const BeatTime p = mPosition;
        const BeatTime b0 = mLinkNode->beats()[0];
        mLinkOrigin = gridFloor(p, mTimeSignatures[0].mStart, quantum) + quantum;
        while (p + quantum < b0 + mLinkOrigin)
            mLinkOrigin -= quantum;
        while (b0 + mLinkOrigin < p - quantum)
            mLinkOrigin += quantum;
        mJumpFromPosition = p;
        mJumpToPosition = b0 + mLinkOrigin;
        mJumped = true;
        mJumpFrame = 0;
        mLinkAlignPending = false;
    }
    mGridTickCount = 0;
    mUnloopedPosition = mPosition;
    if (!mPlaying) {
        mSteppedFrames = 0;
        // A block longer than the last one filled would leave its last frames at what they held before.
        if (mStopped || mFirstBlock || mJumped || mStillFrames < frames) {
            for (int32 i = 0; i < frames; ++i) {
                mPositions[i] = mUnloopedPositions[i] = mPosition;
                mIncrements[i] = 0;
            }
            mStillFrames = frames;
            fillUniformSignatures(frames, mCurrentSignature);
            mBlockIncrement = 0;
        }
    } else {
        const bool wasRecording = mRecording;
        const bool wasWriting = mWriteArrangerAutomation;
        {
            RoundingModeScope rounding(FE_DOWNWARD);
            advanceFrames(frames);
        }
        fillTimeSignatures(frames);
        if (mSteppedFrames < frames) {
            for (int32 i = 0; i < frames; ++i) {
                mBeatTimes[i] = mBeatTime;
                mBeatTime += mIncrements[i];
            }
        }
        mUniformBeatTimeFrames = 0;
        computeAccents(frames);
        computeGridTicks(frames, 0);
        mUnloopedPositions[frames] = mUnloopedPosition;
        if (mRecording != wasRecording)
            post(kRecordMessage, mRecording ? 1 : 0, true);
        if (mWriteArrangerAutomation != wasWriting)
            post(kWriteArrangerAutomationMessage, mWriteArrangerAutomation ? 1 : 0, true);
    }
    writeRings(frames);
}

void TransportNode::advanceFrames(int32 frames) noexcept {
    mBlockIncrement = 0;
    mStillFrames = 0;
    mSteppedFrames = 0;
    const int64 r = static_cast<int64>(mSampleRate) * 60;
    if (r <= 0)
        return;
    // One tempo in every frame: its quotient and remainder by r once, then per frame only the carry of the
    // remainders, which is what the division per frame gives (a 64-bit division per frame was most of the block's
    // transport work).
    const int64 uniformTempo = mUniformTempoFrames >= frames ? static_cast<int64>(mUniformTempo * kTwoTo32) : -1;
    const bool uniform = uniformTempo >= 0 && mIncrementRemainder >= 0 && mIncrementRemainder < r;
    const int64 uniformQuotient = uniform ? uniformTempo / r : 0;
    const int64 uniformRemainder = uniform ? uniformTempo % r : 0;
    // Where no frame can jump, loop, punch or start recording, the frames only step: on locals, without the
    // checks per frame or the stores to the node that every frame of the loop below makes, and with the frames'
    // beat times and the context's spans written on the way instead of in two more passes.
    const bool loopOrPunchMayAct =
        mLoopRegion != nullptr && !mJumped &&
        ((mLoopRegion->mEnabled && !mExternalPositionControl) || mPunchIn || mPunchOut ||
         (mStopAfter >= 1 && mRecording));
    if (uniform && !mUsingLinkPositions && (mQueuedPosition < 0 || mExternalPositionControl) &&
        mRecordStartPosition == kNoPosition && !loopOrPunchMayAct) {
        BeatTime position = mPosition;
        BeatTime unlooped = mUnloopedPosition;
        BeatTime beat = mBeatTime;
        BeatTime span = 0;
        int64 remainder = mIncrementRemainder;
        for (int32 i = 0; i < frames; ++i) {
            BeatTime increment = uniformQuotient;
            remainder += uniformRemainder;
            if (remainder >= r) {
                remainder -= r;
                ++increment;
            }
            mPositions[i] = position;
            mUnloopedPositions[i] = unlooped;
            mIncrements[i] = increment;
            mBeatTimes[i] = beat;
            position += increment;
            unlooped += increment;
            beat += increment;
            span += increment;
            mSpans[i + 1] = span;
        }
        mBeatTime = beat;
        mZeroSpans = 0;
        if (frames > 0)
            mPreviousPosition = mPositions[frames - 1];
        mIncrementRemainder = remainder;
        mPosition = position;
        mUnloopedPosition = unlooped;
        mElapsed += span;
        mBlockIncrement = span;
        mSteppedFrames = frames;
        return;
    }
    for (int32 i = 0; i < frames; ++i) {
        // Truncating division with the remainder carried: a block's frames add up exactly to the tempo.
        BeatTime increment;
        if (uniform) {
            increment = uniformQuotient;
            mIncrementRemainder += uniformRemainder;
            if (mIncrementRemainder >= r) {
                mIncrementRemainder -= r;
                ++increment;
            }
        } else {
            const int64 n = static_cast<int64>(mTempos[i] * kTwoTo32) + mIncrementRemainder;
            increment = n / r;
            mIncrementRemainder = n % r;
        }
        if (mUsingLinkPositions) {
            const BeatTime* link = mLinkNode->beats();
            mPosition = link[i] + mLinkOrigin;
            increment = link[i + 1] - link[i];
        }
        BeatTime next = mPosition + increment;

        if (mQueuedPosition >= 0 && !mExternalPositionControl &&
            (!mQueuedIsQuantized || queuedLaunchPointInFrame(next)))
            jumpToQueued(i, next, increment);

        if (mRecordStartPosition != kNoPosition && mPosition >= mRecordStartPosition && !mRecording) {
            mRecordStartPosition = kNoPosition;
            mRecordStartReachedFrame = i;
            if (mRecordArmed) {
                mRecording = true;
                mRecordStartFrame = i;
                mRecordArmed = false;
            }
        }

        if (mLoopRegion != nullptr && !mJumped)
            applyLoopAndPunch(i, next, increment);

        mPositions[i] = mPosition;
        mUnloopedPositions[i] = mUnloopedPosition;
        mIncrements[i] = increment;
        mBlockIncrement += increment;
        mPreviousPosition = mPosition;
        mPosition = next;
        mUnloopedPosition += increment;
        mElapsed += increment;
    }
}

bool TransportNode::queuedLaunchPointInFrame(BeatTime next) const noexcept {
    // Grid ticks counted from the queued position: one passes in this frame when the tick count changes.
    const GridCode code = mCurrentSignature.effectiveCode();
    const int64 t = code.stepsPerBeat();
    const int64 n = code.numerator();
    const int64 q = t * code.denominator() / 4;
    if (t <= 0 || n <= 0 || q <= 0)
        return false;
    const auto ticksAt = [&](BeatTime position) {
        return static_cast<int64>((static_cast<Int128>(q) * (position - mQueuedPosition)) >> 32);
    };
    const int64 t1 = ticksAt(next);
    if (ticksAt(mPosition) == t1)
        return false;
    const int64 k = t1 < 0 ? -t1 : t1;
    return isLaunchPoint(k / t / n, (k / t) % n, k % t, VantelDocument::currentLaunchQuantization(),
                         VantelDocument::currentLaunchQuantization());
}

void TransportNode::jumpToQueued(int32 frame, BeatTime& next, BeatTime increment) noexcept {
    mJumpFromPosition = mPosition;
    mJumped = true;
    mJumpFrame = frame;
    if (mUsingLinkPositions)
        mLinkOrigin += mQueuedPosition - mPosition;
    mPosition = mJumpToPosition = mQueuedPosition;
    mQueuedPosition = kNoPosition;
    next = mPosition + increment;
    post(kJumpedToQueuedMessage, 0, false);
    if (mRecording) {
        mRecording = false;
        mRecordStopFrame = frame;
    }
    mWriteArrangerAutomation = false;
}

void TransportNode::applyLoopAndPunch(int32 frame, BeatTime& next, BeatTime increment) noexcept {
    const BeatTime start = mLoopRegion->mStart;
    const BeatTime end = mLoopRegion->end();
    // Only a frame that crosses the end wraps: a position placed past it plays on.
    if (mLoopRegion->mEnabled && !mExternalPositionControl && mPosition >= end && mPreviousPosition < end &&
        !mStarted && mRecordStartPosition == kNoPosition) {
        mJumped = mLooped = true;
        mJumpFrame = frame;
        mPosition -= end - start;
        next = mPosition + increment;
        if (mUsingLinkPositions)
            mLinkOrigin -= end - start;
        mJumpFromPosition = end;
        mJumpToPosition = start;
        if (mPunchIn && !mRecording) {
            mRecording = true;
            mRecordStartFrame = frame;
        }
    }
    if (mPunchIn && !mJumped && !mRecording && start <= mPosition && mPosition < end) {
        mRecording = true;
        mRecordStartFrame = frame;
    }
    if (mPunchOut && !mJumped && mRecording && mPosition >= end) {
        mRecording = false;
        mRecordStopFrame = frame;
    }
    if (mStopAfter >= 1 && mElapsed >= mStopAfter && mRecording) {
        mRecording = false;
        mRecordStopFrame = frame;
    }
}

void TransportNode::fillUniformSignatures(int32 frames, const TimeSignature& signature) noexcept {
    if (mUniformSignatureFrames >= frames && mUniformSignature == signature)
        return;
    std::fill(mTimeSignatures, mTimeSignatures + frames, signature);
    mUniformSignature = signature;
    mUniformSignatureFrames = frames;
}

void TransportNode::fillTimeSignatures(int32 frames) noexcept {
    // A single event holds from before the block (the signature carried in): the block has one signature.
    if (mSignatureEventCount <= 1) {
        fillUniformSignatures(frames, mSignatureEventCount == 0 ? mCurrentSignature : mSignatureEvents[0].mValue);
        return;
    }
    mUniformSignatureFrames = 0;
    int32 event = 0;
    for (int32 j = 0; j < frames; ++j) {
        while (event + 1 < mSignatureEventCount && mSignatureEvents[event + 1].mTime <= j * engine::kOneFrame)
            ++event;
        mTimeSignatures[j] = mSignatureEvents[event].mValue;
    }
}

void TransportNode::computeAccents(int32 frames) noexcept {
    const double cycles = mGrooveNode != nullptr ? mGrooveNode->values().accentCycles() : 0.0;
    if (cycles == 0.0) {
        // The tracks read the table every block: rewriting zeros would take its lines back from them each time.
        if (mZeroAccentFrames < frames) {
            std::fill(mAccents, mAccents + frames, 0.0f);
            mZeroAccentFrames = frames;
        }
        return;
    }
    mZeroAccentFrames = 0;
    constexpr double kTwoPi = 6.283185307179586;
    const GrooveValues& groove = mGrooveNode->values();
    const double k = kTwoPi * cycles / kTwoTo32;
    const double phase = groove.mAccentPhase * kTwoPi;
    for (int32 i = 0; i < frames; ++i) {
        const double d = static_cast<double>(mPositions[i] - mTimeSignatures[i].mStart);
        mAccents[i] = static_cast<float>(groove.mAccentAmount * std::cos(d * k + phase));
    }
}

void TransportNode::computeGridTicks(int32 frames, int32 pass) noexcept {
    // Standing under one signature, every frame is frame 0 again: a tick frame 0 finds (or misses) is the only one.
    const bool uniform = mUniformSignatureFrames >= frames;
    const int32 distinct = mStillFrames >= frames && uniform ? std::min(frames, 1) : frames;
    if (distinct > 1 && uniform && mSteppedFrames >= frames) {
        // Stepping forward under one signature the tick only grows: where the first and the last frame are in the
        // tick found last, so is every frame between, and none finds a tick. Most blocks fall between two ticks.
        const TimeSignature& signature = mTimeSignatures[0];
        const int64 q = signature.effectiveCode().stepValue() / 4;
        if (gridTickAt(mPositions[0], signature, q) == mLastTick[pass] &&
            gridTickAt(mPositions[frames - 1], signature, q) == mLastTick[pass])
            return;
    }
    for (int32 j = 0; j < distinct; ++j) {
        const TimeSignature& signature = mTimeSignatures[j];
        const GridCode code = signature.effectiveCode();
        const int64 q = code.stepValue() / 4;
        const int64 t = code.stepsPerBeat();
        const int64 n = code.numerator();
        const BeatTime position = mPositions[j];
        const int64 g = gridTickAt(position, signature, q);
        if (g == mLastTick[pass])
            continue;
        const int64 d = g - signature.mStartTicks;
        const Int128 tickPosition = signature.mStart + floorDiv<Int128>(static_cast<Int128>(d) * kTwoTo32Int, q);
        if (tickPosition < static_cast<Int128>(position) - mIncrements[j] || tickPosition > position ||
            mGridTickCount >= kMaxFrames)
            continue;
        const auto exact = static_cast<BeatTime>(tickPosition);
        GridTick& tick = mGridTicks[mGridTickCount++];
        tick.mPosition = exact;
        tick.mBar = static_cast<int32>(signature.mStartMeasure + floorDiv(floorDiv(d, t), n));
        tick.mBeat = static_cast<uint16>(floorMod(floorDiv(d, t), n));
        tick.mTick = static_cast<int16>(floorMod(d, t));
        const int64 whole = int64{j} << 32;
        tick.mFrameOffset = mIncrements[j] == 0 ? whole : whole + frameFraction(exact - position, mIncrements[j]);
        tick.mAccent = mAccents[j];
        tick.mReserved = 0;
        mLastTick[pass] = g;
    }
}

void TransportNode::writeRings(int32 frames) noexcept {
    if (frames <= 0)
        return;
    // Only the block's first frame carries the started and stopped flags.
    const uint8 flags = mPlaying ? kFlagPlaying : uint8{0};
    mFlagRing.write(static_cast<uint8>(flags | (mStarted ? kFlagStarted : 0) | (mStopped ? kFlagStopped : 0)));
    mFlagRing.writeRepeated(flags, frames - 1);
    if (mStillFrames >= frames) {
        // Standing: one position and no increment in every frame, which the rings' scans would only confirm.
        mPositionRing.writeRepeated(mPositions[0], frames);
        mIncrementRing.writeRepeated(0, frames);
    } else {
        mPositionRing.writeBlock(mPositions, frames);
        mIncrementRing.writeBlock(mIncrements, frames);
    }
    // A transport that never played holds one beat time in every frame, which the ring's scan would only confirm.
    if (mUniformBeatTimeFrames >= frames)
        mBeatTimeRing.writeRepeated(mBeatTimes[0], frames);
    else
        mBeatTimeRing.writeBlock(mBeatTimes, frames);
}

void TransportNode::processBlock(const engine::ProcessContext& engineContext, engine::ProcessContext& documentContext,
                                 int32 latencyFrames) noexcept {
    if (&documentContext != &engineContext)
        documentContext = engineContext;
    publish(documentContext, latencyFrames);
    mJumped = mLooped = mStarted = mStopped = mLocated = false;
    mJumpFrame = mRecordStartFrame = mRecordStopFrame = -1;
    const int32 frames = std::clamp(engineContext.mFrames, 0, kMaxFrames);
    mRecordStartReachedFrame = mRecordStartReachedFrame > -mRingFrames ? mRecordStartReachedFrame - frames : INT32_MIN;
}

void TransportBlockState::settle() noexcept {
    const bool recordFrame = mRecordStartFrame >= 0 || mRecordStopFrame >= 0;
    mStands = !(mPlaying || mRecording || mStarted || mStopped || mJumped || mLooped || mLocated || mRecordStartArmed ||
                mWritingArrangerAutomation || mWritingClipLauncherAutomation || recordFrame);
    mSequencersRest = !(mStopped || mJumped || mRecording || mRecordStartArmed || recordFrame);
    mRecordersRest = !(mRecording || mWritingArrangerAutomation || recordFrame);
}

void TransportNode::publish(engine::ProcessContext& context, int32 latencyFrames) noexcept {
    const int32 frames = std::clamp(context.mFrames, 0, kMaxFrames);
    const double tempo0 = frames > 0 ? mTempos[0] : mHostTempo;
    TransportBlockState& s = mState;
    s.mPlayPosition = mPosition;
    s.mBeatTime = mBeatTime;
    s.mPlayTimeSeconds = mPlayTimeSeconds;
    s.mPlayStartPosition = mPlayStartPosition;
    s.mPlayStartSeconds = mPlayStartSeconds;
    s.mTempoPerFrame = mTempos;
    s.mTimeSignaturePerFrame = mTimeSignatures;
    s.mSecondsPerBeat = tempo0 > 0.0 ? 60.0 / tempo0 : 0.0;
    s.mLocated = mLocated && !mStopped;
    s.mPlaying = mPlaying;
    s.mRecording = mRecording;
    s.mOverdubWhenRecording = mOverdubWhenRecording;
    s.mOverdubPlayingLauncherClips = mOverdubPlayingLauncherClips;
    s.mWritingArrangerAutomation = mWriteArrangerAutomation && mPlaying && mRecordStartPosition == kNoPosition;
    s.mWritingClipLauncherAutomation = mWriteClipLauncherAutomation && mPlaying && mRecordStartPosition == kNoPosition;
    s.mJumped = mJumped;
    s.mLooped = mLooped;
    s.mStarted = mStarted;
    s.mStopped = mStopped;
    s.mRecordStartArmed = mRecordStartPosition != kNoPosition;
    s.mRecordStartReachedFrame = mRecordStartReachedFrame;
    s.mPositionPerFrame = mPositions;
    s.mUnloopedPositionPerFrame = mUnloopedPositions;
    s.mIncrementPerFrame = mIncrements;
    s.mBeatTimePerFrame = mBeatTimes;
    s.mAccentPerFrame = mAccents;
    s.mBlockIncrement = mBlockIncrement;
    s.mRecordStartFrame = mRecordStartFrame;
    s.mRecordStopFrame = mRecordStopFrame;
    s.mJumpFrame = mJumpFrame;
    s.mJumpFromPosition = mJumpFromPosition;
    s.mJumpToPosition = mJumpToPosition;
    if (mLoopRegion != nullptr) {
        s.mLoopStart = mLoopRegion->mStart;
        s.mLoopEnd = mLoopRegion->end();
        s.mLoopEnabled = mLoopRegion->mEnabled;
    }
    s.mShuffleCycles = mGrooveNode != nullptr ? mGrooveNode->values().shuffleCycles() : 0.0;
    s.mShuffleAmount = mGrooveNode != nullptr ? mGrooveNode->values().shuffleAmount() : 0.0;
    s.mAutomationWriteMode = (mAutomationWriteMode == 1 || mAutomationWriteMode == 2) ? mAutomationWriteMode : 0;
    s.mGridTicks = mGridTicks;
    s.mGridTickCount = mGridTickCount;
    s.mAscendingFrames = mPlaying ? std::min(mSteppedFrames, frames) : 0;
    s.mUniformTempoFrames = std::min(mUniformTempoFrames, frames);
    s.mPositionRing = &mPositionRing.mView;
    s.mIncrementRing = &mIncrementRing.mView;
    s.mBeatTimeRing = &mBeatTimeRing.mView;
    s.mFlagRing = &mFlagRing.mView;
    s.mTempoRing = &mTempoRing.mView;
    s.mPlayTimeSamples = sampleCount(context.mSampleRate, mPlayTimeSeconds);
    s.mIncrementAtStart = static_cast<int64>(context.mInverseSampleRate * tempo0 * kTwoTo32 / 60.0);
    s.mLatencyFrames = latencyFrames;
    s.settle();

    // The shared context's musical-time fields, for every reader that converts frames and beats.
    // Standing frames have no increment: their spans are all 0, which they hold already after the first such block.
    // Stepped frames wrote theirs.
    if (mSteppedFrames < frames && (mStillFrames < frames || mZeroSpans <= frames)) {
        mSpans[0] = 0;
        for (int32 i = 0; i < frames; ++i)
            mSpans[i + 1] = mSpans[i] + mIncrements[i];
        mZeroSpans = mStillFrames >= frames ? frames + 1 : 0;
    }
    context.mAdvancing = mPlaying;
    context.mPositionJumped = mJumped;
    context.mJumpFrame = mJumped ? mJumpFrame : -1;
    context.mTempo = mTempos;
    context.mSecondsPerBeat = s.mSecondsPerBeat;
    context.mBeatsPerFrame = s.mIncrementAtStart;
    context.mPosition = frames > 0 ? mPositions[0] : mPosition;
    context.mBlockSpan = mBlockIncrement;
    context.mPositionTable = mPositions;
    context.mSpanTable = mSpans;
    context.mBeatsPerFrameTable = mIncrements;
    context.mFloatTable = mAccents;
    context.mGrooveRate = s.mShuffleCycles;
    context.mGrooveAmount = s.mShuffleAmount;
    context.mLatencyFrames = latencyFrames;
    context.mHistory = &mIncrementRing.mView;
    context.mPlayingHistory = &mFlagRing.mView;
}

void TransportNode::runAutomationLanes(engine::ProcessContext& documentContext,
                                       const engine::EventBufferBase* clipCommands,
                                       const engine::EventBufferBase* arrangementCommands) noexcept {
    const AutomationLaneChain* chain =
        mTimeSignatureNode != nullptr ? mTimeSignatureNode->attachedLaneChain() : nullptr;
    mLanesProcessor->setLane(chain != nullptr ? chain->laneNode() : nullptr);
    mLanesProcessor->process(documentContext, clipCommands, arrangementCommands);
}

void TransportNode::refreshTimeSignatureAndGrid(engine::ProcessContext& documentContext) noexcept {
    const int32 frames = std::clamp(documentContext.mFrames, 0, kMaxFrames);
    if (mTimeSignatureNode != nullptr) {
        mTimeSignatureNode->processBlock();
        setTimeSignatureSource(mTimeSignatureNode->current(), mTimeSignatureNode->events(),
                               mTimeSignatureNode->eventCount());
    }
    fillTimeSignatures(frames);
    mGridTickCount = 0;
    computeGridTicks(frames, 1);
    mState.mTimeSignaturePerFrame = mTimeSignatures;
    mState.mGridTicks = mGridTicks;
    mState.mGridTickCount = mGridTickCount;
}

void TransportNode::writeSharedMemory(int32 frames) noexcept {
    base::core::uint8* record = mSharedMemoryHelperNode != nullptr ? mSharedMemoryHelperNode->record(2 * sizeof(double)) : nullptr;
    const engine::TransportRing<int64>& ring = mPositionRing.mView;
    if (record == nullptr || ring.mCapacity <= 0 || ring.mNewest < 0)
        return;
    const int32 back = std::clamp(mState.mLatencyFrames, 0, ring.mCapacity - 1);
    const int32 index = ring.mNewest >= back ? ring.mNewest - back : ring.mNewest - back + ring.mCapacity;
    const TimeSignature& last = mTimeSignatures[std::max(frames, 1) - 1];
    const double quantum = linkQuantum(last.effectiveCode(), VantelDocument::currentLaunchQuantization());
    double beat = engine::beatsToDouble(mPosition);
    if (mSyncSource == 2) {
        const bool link = mLinkNode != nullptr && mLinkNode->isLinkEnabled() && frames > 0;
        beat = link ? engine::beatsToDouble(mLinkNode->beats()[frames - 1]) : 0.0;
    }
    const double values[2] = {engine::beatsToDouble(ring.mEntries[index]), std::fmod(beat, quantum) / quantum};
    std::memcpy(record, values, sizeof(values));
}

void TransportNode::finishBlock(engine::ProcessContext& documentContext) noexcept {
    const int32 frames = std::clamp(documentContext.mFrames, 0, kMaxFrames);
    // The tempo atom's block after the graph, where its automation lane has played: the next block plays it.
    if (mTempoNode != nullptr)
        mTempoNode->processCallback().invoke(documentContext);
    writeSharedMemory(frames);
    if (mPlaying && mSampleRate > 0.0) {
        mPlayTimeSeconds += frames / mSampleRate;
        if (mState.mLooped)
            mPlayTimeSeconds = (frames - mState.mJumpFrame) / mSampleRate + mLoopStartSeconds;
        else if (mState.mJumped && frames > 0 && mTempos[0] > 0.0)
            mPlayTimeSeconds = engine::beatsToDouble(mPositions[frames - 1]) * 60.0 / mTempos[0];
    }
    mFirstBlock = false;
    // A playing transport writes the next block's positions, increments and beat times over ring lines two seconds
    // old: asked for now, they arrive while the block is written out and the next one starts.
    if (mPlaying) {
        mPositionRing.prefetchNext(frames);
        mIncrementRing.prefetchNext(frames);
        mBeatTimeRing.prefetchNext(frames);
    }
}

} // namespace vnl::core
