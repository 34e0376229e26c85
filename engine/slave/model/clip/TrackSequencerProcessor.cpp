#include "engine/slave/model/clip/TrackSequencerProcessor.h"

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>

namespace vnl::core {

namespace {

constexpr double kOneBeat = 4294967296.0;

const CueMarkerTimelineNode* markersOf(const ClipEventNode& clip) noexcept {
    const ClipContentTimelineNode* content = clip.clipContent();
    return content != nullptr ? content->cueMarkerTimelineNode() : nullptr;
}

BeatTime playStartOf(const ClipEventNode& clip) noexcept {
    const auto* markers = dynamic_cast<const ClipCueMarkerTimelineNode*>(markersOf(clip));
    return markers != nullptr ? markers->startMarkerPosition() : 0;
}

BeatTime playStopOf(const ClipEventNode& clip) noexcept {
    const auto* markers = dynamic_cast<const ClipCueMarkerTimelineNode*>(markersOf(clip));
    return markers != nullptr ? markers->stopMarkerPosition() : 0;
}

int32 recordsVersionOf(const ClipEventNode& clip) noexcept {
    const auto* content = dynamic_cast<const NoteClipContentTimelineNode*>(clip.clipContent());
    return content != nullptr ? content->recordsVersion() : 0;
}

EventTime tickTime(const GridTick& tick) noexcept {
    // The tick lies at or before its frame: the first frame that reaches it.
    const int64 frame = (tick.mFrameOffset + 0xFFFFFFFFLL) >> 32;
    return static_cast<EventTime>(std::max<int64>(frame, 0) << 8);
}

} // namespace

TrackSequencerProcessor::TrackSequencerProcessor() : mOutput(engine::kClipEventCode, 32) {}

TrackSequencerProcessor::~TrackSequencerProcessor() = default;

void TrackSequencerProcessor::setInitialState(int32 mode, ClipEventNode* currentClip) noexcept {
    mMode = mode;
    mCurrentClip = currentClip;
}

bool TrackSequencerProcessor::isLaunchPoint(const GridTick& tick, int32 q) noexcept {
    if (q == kDefault)
        q = VantelDocument::currentLaunchQuantization();
    // A document without a default of its own launches on bars.
    if (q == kDefault)
        q = kBar;
    const bool onBeat = tick.mBeat == 0 && tick.mTick == 0;
    switch (q) {
    case kOff:
        return true;
    case kBars8:
        return tick.mBar % 8 == 0 && onBeat;
    case kBars4:
        return tick.mBar % 4 == 0 && onBeat;
    case kBars2:
        return tick.mBar % 2 == 0 && onBeat;
    case kBar:
        return onBeat;
    case kHalf:
        return tick.mBeat % 2 == 0 && tick.mTick == 0;
    case kQuarter:
        return tick.mTick == 0;
    case kEighth:
        return tick.mTick % 2 == 0;
    default:
        return true;
    }
}

// ---- Requests

void TrackSequencerProcessor::createLaunchClipAction(ClipEventNode* clip) noexcept {
    mPending = LaunchAction{LaunchAction::kLaunchClip, clip, mCurrentClip, 0, false};
}

void TrackSequencerProcessor::createLaunchClipFromBeatTimeAction(ClipEventNode* clip, BeatTime beatTime,
                                                                 bool shouldQuantize) noexcept {
    mPending = LaunchAction{LaunchAction::kLaunchClipFromBeatTime, clip, mCurrentClip, beatTime, shouldQuantize};
}

void TrackSequencerProcessor::createLaunchArrangementAction() noexcept {
    mPending = LaunchAction{LaunchAction::kLaunchArrangement, nullptr, mCurrentClip, 0, false};
}

void TrackSequencerProcessor::clipRemoved(ClipEventNode* clip) noexcept {
    if (clip == nullptr)
        return;
    if (clip == mCurrentClip && mPlaying) {
        mStopRequested = true;
        mPending = LaunchAction{};
        if (mHost != nullptr)
            mHost->postSequencerMessage(kQueuedMessage, nullptr);
        mFollowAction.mArmed = false;
    }
    if (mPending.mKind == LaunchAction::kLaunchClip && mPending.mClip == clip)
        mPending = LaunchAction{};
    if (mPending.mCurrentAtCreation == clip)
        mPending.mCurrentAtCreation = nullptr;
    if (mCurrentClip == clip)
        mCurrentClip = nullptr;
    if (mPreviousClip == clip)
        mPreviousClip = nullptr;
    if (mFollowAction.mTarget == clip)
        announceFollowTarget();
}

// ---- Helpers

bool TrackSequencerProcessor::transportPlaying() const noexcept {
    return mTransport != nullptr ? mTransport->mPlaying : mContext != nullptr && mContext->mAdvancing;
}

BeatTime TrackSequencerProcessor::playPositionAt(int32 frame) const noexcept {
    return mContext->positionAtFrame(std::clamp(frame, 0, std::max(mContext->mFrames - 1, 0)));
}

BeatTime TrackSequencerProcessor::beatTimeAt(int32 frame) const noexcept {
    return mContext->secondaryPositionAtFrame(std::clamp(frame, 0, std::max(mContext->mFrames - 1, 0)));
}

BeatTime TrackSequencerProcessor::referenceStart(const ClipEventNode& clip, bool startFromLoopStart) noexcept {
    const CueMarkerTimelineNode* markers = markersOf(clip);
    if (clip.settings().mUseLoopStartAsQuantizationReference && startFromLoopStart && markers != nullptr)
        return markers->loopStart();
    return playStartOf(clip);
}

TrackSequencerProcessor::Snapshot TrackSequencerProcessor::snapshotOf(const ClipEventNode& clip) noexcept {
    Snapshot s;
    const CueMarkerTimelineNode* markers = markersOf(clip);
    s.mLoopEnabled = markers != nullptr && markers->isLoopEnabled();
    s.mPlayStart = playStartOf(clip);
    if (s.mLoopEnabled) {
        s.mLoopStart = markers->loopStart();
        s.mLoopEnd = markers->loopEnd();
    } else {
        s.mPlayStop = playStopOf(clip);
    }
    return s;
}

void TrackSequencerProcessor::emit(int32 kind, EventTime time, BeatTime position, BeatTime timelinePosition,
                                   BeatTime leadIn, BeatTime preRoll, ClipEventNode* clip) {
    ClipEvent e;
    e.mKind = kind;
    e.mTime = time;
    e.mPosition = position;
    e.mTimelinePosition = timelinePosition;
    e.mLeadIn = leadIn;
    e.mPreRoll = preRoll;
    e.mNode = clip;
    e.mArrangement = kind == ClipEvent::kStartArrangement || kind == ClipEvent::kStopArrangement ||
                     kind == ClipEvent::kEvaluate;
    if (!mOutput.pushEvent(e))
        ++mDropped;
    switch (kind) {
    case ClipEvent::kStart:
        ++mPlayingCount;
        mPlaying = true;
        break;
    case ClipEvent::kStop:
        --mPlayingCount;
        mPlaying = false;
        break;
    case ClipEvent::kStartArrangement:
    case ClipEvent::kRecordIntoSlot:
        mPlaying = true;
        break;
    case ClipEvent::kStopArrangement:
    case ClipEvent::kStopRecording:
        mPlaying = false;
        break;
    default:
        break;
    }
}

void TrackSequencerProcessor::stopCurrent(EventTime time, BeatTime position, BeatTime leadIn, BeatTime preRoll) {
    switch (mMode) {
    case kArrangement:
        emit(ClipEvent::kStopArrangement, time, position);
        break;
    case kLauncherClip:
        emit(ClipEvent::kStop, time, position, 0, leadIn, preRoll, mCurrentClip);
        break;
    case kRecording:
        emit(ClipEvent::kStopRecording, time, position);
        mMode = kStopped;
        break;
    default:
        break;
    }
}

void TrackSequencerProcessor::setStatus(int32 state, BeatTime start) noexcept {
    mStatus.mState = state;
    mStatus.mStart = start;
    mStatus.mCounter = 0;
    mStatus.mRemaining = 0;
}

// ---- The block

void TrackSequencerProcessor::process(engine::ProcessContext& context) {
    mContext = &context;
    mOutput.clear();
    const bool playing = transportPlaying();
    const bool started = mTransport != nullptr && mTransport->mStarted;
    const bool stopped = mTransport != nullptr && mTransport->mStopped;
    const bool jumped = mTransport != nullptr && mTransport->mJumped;
    const bool recording = mTransport != nullptr && mTransport->mRecording;
    const int32 recordStart = mTransport != nullptr ? mTransport->mRecordStartFrame : -1;
    const int32 recordStop = mTransport != nullptr ? mTransport->mRecordStopFrame : -1;
    const bool pending = mPending.mKind != LaunchAction::kNone;
    const BeatTime p0 = playPositionAt(0);

    if (mStopRequested) {
        emit(ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
        mStopRequested = false;
        mMode = kStopped;
        mPhaseLocked = false;
    }

    if (!(mResyncRequested && playing && !(started && pending))) {
        if (stopped && mPlaying) {
            if (mMode == kArrangement)
                emit(ClipEvent::kStopArrangement, 0, p0);
            else if (mMode == kLauncherClip)
                emit(ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
            else if (mMode == kRecording)
                emit(ClipEvent::kStopRecording, 0, p0);
        } else if (playing) {
            if (recordStart >= 0 && mMode == kArrangement && mPlaying && !mArmOverride && mArmed) {
                emit(ClipEvent::kStopArrangement, recordStart << 8, playPositionAt(recordStart));
            } else if (recordStop >= 0) {
                if (mMode == kArrangement && !mPlaying) {
                    const BeatTime at = playPositionAt(recordStop);
                    emit(ClipEvent::kStartArrangement, recordStop << 8, at, at);
                }
            } else if (recordStart < 0 && mMode == kArrangement && recording) {
                if (mPlaying && !mArmOverride && mArmed)
                    emit(ClipEvent::kStopArrangement, 0, p0);
                else if (!mPlaying && (mArmOverride || !mArmed))
                    emit(ClipEvent::kStartArrangement, 0, p0, p0);
            }
        }
    } else {
        if (mMode == kArrangement) {
            if (mPlaying)
                emit(ClipEvent::kStopArrangement, 0, p0);
            emit(ClipEvent::kStartArrangement, 0, p0, p0);
        } else if (mMode == kLauncherClip && mCurrentClip != nullptr) {
            if (mPlaying)
                emit(ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
            restartCurrentClip();
        }
    }

    if (mTransport != nullptr && jumped && !started && mMode == kArrangement && mPlaying) {
        const EventTime t = std::max(mTransport->mJumpFrame, 0) << 8;
        emit(ClipEvent::kStopArrangement, t, mTransport->mJumpFromPosition);
        emit(ClipEvent::kStartArrangement, t, mTransport->mJumpToPosition, mTransport->mJumpToPosition);
    }
    if (jumped && mMode == kArrangement && !playing)
        emit(ClipEvent::kEvaluate, 0, p0, p0);

    if (playing) {
        if (!mPlaying && (!pending || (!started && recordStart < 0))) {
            if (mMode == kLauncherClip && mCurrentClip != nullptr && !pending)
                restartCurrentClip();
            else if (mMode == kArrangement && (!recording || mArmOverride || !mArmed))
                emit(ClipEvent::kStartArrangement, 0, p0, p0);
        }
        BeatTime preRoll = 0;
        if (mPending.mKind != LaunchAction::kNone && launchesImmediately(mPending, preRoll))
            applyAction(nullptr, false, 0, preRoll);
        int32 previousFrame = 0;
        const int32 tickCount = mTransport != nullptr ? mTransport->mGridTickCount : 0;
        for (int32 i = 0; i < tickCount; ++i) {
            const GridTick& gridTick = mTransport->mGridTicks[i];
            const Tick tick{gridTick.mPosition, tickTime(gridTick), tickTime(gridTick) >> 8};
            advanceFollowAction(previousFrame, tick.mFrame);
            previousFrame = tick.mFrame;
            bool startFromLoopStart = false;
            if (mPending.mKind != LaunchAction::kNone && isDue(mPending, gridTick, startFromLoopStart)) {
                mFollowAction.mArmed = false;
                applyAction(&tick, startFromLoopStart, 0, 0);
            }
            if (gridTick.mTick == 0 && mMode == kLauncherClip && mCurrentClip != nullptr) {
                const Snapshot now = snapshotOf(*mCurrentClip);
                if (!(now == mSnapshot)) {
                    const BeatTime launchPosition = mLaunchPosition;
                    const BeatTime clipPreRoll = mCurrentClip->isInstrumentClip() ? 0 : kPreRoll;
                    launchClip(&tick, mCurrentClip, true, tick.mPosition + clipPreRoll - mLaunchPosition, 0,
                               clipPreRoll, false);
                    mLaunchPosition = launchPosition;
                }
                if (mCurrentClip != nullptr && recordsVersionOf(*mCurrentClip) != mClipChangeCount) {
                    emit(ClipEvent::kClipContentChanged, tick.mTime, tick.mPosition, 0, 0, 0, mCurrentClip);
                    mClipChangeCount = recordsVersionOf(*mCurrentClip);
                }
            }
        }
        advanceFollowAction(previousFrame, context.mFrames);
    } else {
        const bool whenStopped = mPending.mKind == LaunchAction::kLaunchArrangement ||
                                 (mPending.mKind == LaunchAction::kLaunchClip && mPending.mClip == nullptr);
        if (whenStopped)
            applyAction(nullptr, true, 0, 0);
        else if (mPending.mKind == LaunchAction::kNone)
            mPhaseLocked = false;
    }

    mResyncRequested = false;
    publishStatus();
    mContext = nullptr;
}

void TrackSequencerProcessor::restartCurrentClip() {
    BeatTime offset = playPositionAt(0) + referenceStart(*mCurrentClip, false);
    if (offset >= mLaunchPosition)
        offset -= mLaunchPosition;
    startClip(nullptr, mCurrentClip, offset, false, 0, 0, true);
}

void TrackSequencerProcessor::publishStatus() {
    mStatus.mFollowPending = mFollowAction.mArmed;
    mStatus.mRemaining = mFollowAction.mArmed ? mFollowAction.mRemaining - mFollowAction.mPreRoll : 0;
    if (mMode == kArrangement || mMode == kStopped) {
        mStatus.mState = 0;
        mStatus.mStart = 0;
        mStatus.mCounter = 0;
        mStatus.mRemaining = 0;
    }
    if (mHost != nullptr)
        mHost->publishLauncherStatus(mStatus);
}

// ---- Launch actions

bool TrackSequencerProcessor::isDue(const LaunchAction& action, const GridTick& tick, bool& startFromLoopStart) const noexcept {
    startFromLoopStart = false;
    switch (action.mKind) {
    case LaunchAction::kLaunchArrangement:
        return true;
    case LaunchAction::kLaunchClip: {
        const int32 q = action.mClip != nullptr ? action.mClip->settings().mLaunchQuantization : kDefault;
        if (isLaunchPoint(tick, q)) {
            startFromLoopStart = action.mClip != nullptr && action.mClip->settings().mUseLoopStartAsQuantizationReference;
            return true;
        }
        return false;
    }
    case LaunchAction::kLaunchClipFromBeatTime: {
        if (!action.mShouldQuantize)
            return true;
        const int32 q = action.mClip != nullptr ? action.mClip->settings().mLaunchQuantization : kDefault;
        // The tick moved back by the beat time must be a launch point.
        GridTick moved = tick;
        const GridCode code = mContext->gridCodeFor(0).mCode.isValid() ? mContext->gridCodeFor(0).mCode : GridCode();
        const int64 steps = code.stepsPerBeat();
        const int64 perBar = steps * code.numerator();
        int64 total = (static_cast<int64>(tick.mBar) * code.numerator() + tick.mBeat) * steps + tick.mTick -
                      ((action.mBeatTime * steps) >> 32);
        if (perBar <= 0)
            return isLaunchPoint(tick, q);
        int64 bar = total >= 0 ? total / perBar : -((-total + perBar - 1) / perBar);
        total -= bar * perBar;
        moved.mBar = static_cast<int32>(bar);
        moved.mBeat = static_cast<uint16>(total / steps);
        moved.mTick = static_cast<int16>(total % steps);
        return isLaunchPoint(moved, q);
    }
    default:
        return false;
    }
}

bool TrackSequencerProcessor::launchesImmediately(const LaunchAction& action, BeatTime& preRoll) const noexcept {
    preRoll = 0;
    if (action.mKind != LaunchAction::kLaunchClip || action.mClip == nullptr)
        return false;
    const ClipLaunchSettings& settings = action.mClip->settings();
    if (mCurrentClip != nullptr && mCurrentClip != action.mClip && mPhaseLocked &&
        settings.mLaunchMode == kContinueImmediately) {
        const bool instrument = (action.mCurrentAtCreation != nullptr && action.mCurrentAtCreation->isInstrumentClip()) ||
                                action.mClip->isInstrumentClip();
        preRoll = instrument ? 0 : kPreRoll;
        return true;
    }
    return settings.mLaunchQuantization == kOff;
}

void TrackSequencerProcessor::applyAction(const Tick* tick, bool startFromLoopStart, BeatTime leadIn, BeatTime preRoll) {
    const LaunchAction action = mPending;
    mPending = LaunchAction{};
    mFollowAction = FollowActionState{};
    switch (action.mKind) {
    case LaunchAction::kLaunchClip:
        launchClip(tick, action.mClip, startFromLoopStart, 0, leadIn, preRoll, false);
        break;
    case LaunchAction::kLaunchClipFromBeatTime:
        startClip(tick, action.mClip, action.mBeatTime - leadIn - preRoll, true, leadIn, preRoll, false);
        break;
    case LaunchAction::kLaunchArrangement:
        launchArrangement(tick);
        break;
    default:
        break;
    }
    if (mHost != nullptr)
        mHost->postSequencerMessage(kAppliedMessage, nullptr);
}

void TrackSequencerProcessor::launchClip(const Tick* tick, ClipEventNode* clip, bool startFromLoopStart,
                                         BeatTime startOffset, BeatTime leadIn, BeatTime preRoll, bool keepPending) {
    const BeatTime r = clip != nullptr ? referenceStart(*clip, startFromLoopStart) : 0;
    BeatTime g = tick != nullptr ? mContext->beatToPosition(tick->mPosition, tick->mFrame) : beatTimeAt(0);
    BeatTime h = r + startOffset - leadIn - preRoll;
    if (clip != nullptr) {
        const CueMarkerTimelineNode* markers = markersOf(*clip);
        const BeatTime loopStart = markers != nullptr ? markers->loopStart() : 0;
        const BeatTime loopLength = markers != nullptr ? markers->loopEnd() - loopStart : 0;
        const int32 launchMode = clip->settings().mLaunchMode;
        // Without a loop length there is no phase to continue.
        if (loopLength > 0) {
            if (mCurrentClip != nullptr && mPhaseLocked && mCurrentClip != clip &&
                (launchMode == kContinueWithQuantization || launchMode == kContinueImmediately)) {
                g -= mPhaseOffset;
                const BeatTime phase = loopStart - r < g ? g - (loopStart - r) : g;
                h = r + phase % loopLength + startOffset;
            } else {
                mPhaseLocked = true;
                mPhaseOffset = (loopStart - r) % loopLength + g - loopLength - h;
            }
        }
    } else {
        mPhaseLocked = false;
        mPhaseOffset = 0;
    }
    if (mHost != nullptr)
        mHost->postSequencerMessage(kQueuedMessage, nullptr);
    startClip(tick, clip, h, true, leadIn, preRoll, keepPending);
}

void TrackSequencerProcessor::startClip(const Tick* tick, ClipEventNode* clip, BeatTime startOffset,
                                        bool setLaunchPosition, BeatTime leadIn, BeatTime preRoll, bool keepPending) {
    if (mHost != nullptr)
        mHost->pushLauncherEvent(kClipStarted, clip);
    const EventTime t = tick != nullptr ? tick->mTime : 0;
    const BeatTime position = tick != nullptr ? tick->mPosition : playPositionAt(0);
    if (mPlaying)
        stopCurrent(t, position, leadIn, preRoll);
    const int32 previousMode = mMode;
    mPreviousClip = mCurrentClip;
    mCurrentClip = clip;
    mMode = clip != nullptr ? kLauncherClip : kStopped;
    if (clip != nullptr)
        setStatus(1, tick != nullptr ? mContext->beatToPosition(tick->mPosition, tick->mFrame) : beatTimeAt(0));
    else
        setStatus(0, 0);
    if (setLaunchPosition)
        mLaunchPosition = position;
    if (clip != nullptr && transportPlaying()) {
        emit(ClipEvent::kStart, t, position, startOffset, leadIn, preRoll, clip);
        BeatTime d = static_cast<BeatTime>(clip->settings().mFollowActionDelay * kOneBeat);
        if (d > 0)
            d += leadIn + preRoll;
        const CueMarkerTimelineNode* markers = markersOf(*clip);
        if (markers == nullptr || !markers->isLoopEnabled()) {
            const BeatTime rest = std::max(playStopOf(*clip) - startOffset, kShortestFollowDelay);
            d = d > 0 && d < rest ? d : rest;
        }
        if (d < 1 || previousMode == kRecording)
            mFollowAction = FollowActionState{};
        else
            armFollowAction(t, position, clip->settings().mFollowAction, d);
        mSnapshot = snapshotOf(*clip);
        mClipChangeCount = recordsVersionOf(*clip);
    } else {
        mFollowAction = FollowActionState{};
        mSnapshot = Snapshot{};
        mClipChangeCount = 0;
    }
    if (!keepPending)
        mPending = LaunchAction{};
}

void TrackSequencerProcessor::launchArrangement(const Tick* tick) {
    const EventTime t = tick != nullptr ? tick->mTime : 0;
    const BeatTime position = tick != nullptr ? tick->mPosition : playPositionAt(0);
    if (mPlaying)
        stopCurrent(t, position, 0, 0);
    mPreviousClip = mCurrentClip;
    mCurrentClip = nullptr;
    mMode = kArrangement;
    if (transportPlaying())
        emit(ClipEvent::kStartArrangement, t, position, position);
    emit(ClipEvent::kArrangementTakenOver, t, position);
    mFollowAction = FollowActionState{};
    mPending = LaunchAction{};
}

// ---- Follow actions

void TrackSequencerProcessor::armFollowAction(EventTime time, BeatTime position, int32 code, BeatTime delay) {
    mFollowAction.mArmed = true;
    mFollowAction.mCode = code;
    mFollowAction.mTarget = nullptr;
    mFollowAction.mRemaining = position + delay - playPositionAt(time >> 8);
    announceFollowTarget();
    BeatTime preRoll = 0;
    if (code != kFollowReturnToArrangement && code != 256 && code != 257 && mCurrentClip != nullptr &&
        !mCurrentClip->isInstrumentClip()) {
        preRoll = kPreRoll;
        if (mFollowAction.mTarget != nullptr)
            preRoll = mFollowAction.mTarget->isInstrumentClip() ? 0 : kPreRoll;
    }
    mFollowAction.mPreRoll = preRoll;
}

void TrackSequencerProcessor::announceFollowTarget() {
    const int32 code = mFollowAction.mCode;
    ClipEventNode* target = nullptr;
    if (code >= 2 && code <= 20 && mHost != nullptr)
        target = mHost->followTarget(code, mCurrentClip, mPreviousClip);
    mFollowAction.mTarget = target;
    if (mHost == nullptr)
        return;
    mHost->postSequencerMessage(kQueuedMessage, target);
    if (code == kFollowStop)
        mHost->postSequencerMessage(kQueuedStopMessage, nullptr);
    else if (code == kFollowReturnToArrangement)
        mHost->postSequencerMessage(kQueuedReturnMessage, nullptr);
}

void TrackSequencerProcessor::advanceFollowAction(int32 fromFrame, int32 toFrame) {
    const bool playing = transportPlaying();
    for (int32 frame = fromFrame; frame < toFrame && mFollowAction.mArmed; ++frame) {
        if (mFollowAction.mRemaining - mFollowAction.mPreRoll <= 0) {
            const Tick tick{mFollowAction.mRemaining - mFollowAction.mPreRoll + playPositionAt(frame), frame << 8, frame};
            fireFollowAction(tick);
            if (!mFollowAction.mArmed)
                break;
        }
        mFollowAction.mRemaining -= playing ? mContext->beatsPerFrameAt(frame) : 0;
    }
}

void TrackSequencerProcessor::fireFollowAction(const Tick& tick) {
    const FollowActionState action = mFollowAction;
    mFollowAction.mArmed = false;
    if (action.mCode == kFollowReturnToArrangement) {
        if (mHost != nullptr)
            mHost->pushLauncherEvent(kReturnedToArrangement, nullptr);
        launchArrangement(&tick);
        return;
    }
    if (action.mCode >= 2 && action.mCode <= 20) {
        launchClip(&tick, action.mTarget, true, 0, 0, action.mPreRoll, true);
        return;
    }
    // Stop (code 0 and any code without a target of its own).
    mPhaseOffset = 0;
    mPhaseLocked = false;
    if (mHost != nullptr) {
        mHost->postSequencerMessage(kQueuedMessage, nullptr);
        mHost->pushLauncherEvent(kClipStarted, nullptr);
    }
    if (mPlaying)
        stopCurrent(tick.mTime, tick.mPosition, 0, action.mPreRoll);
    mPreviousClip = mCurrentClip;
    mCurrentClip = nullptr;
    mMode = kStopped;
    setStatus(0, 0);
    mLaunchPosition = tick.mPosition;
    mFollowAction = FollowActionState{};
    mSnapshot = Snapshot{};
}

// ---- TrackLaneSequencerProcessor

TrackLaneSequencerProcessor::TrackLaneSequencerProcessor() : mOutput(engine::kClipEventOutputCode, 32) {}

TrackLaneSequencerProcessor::~TrackLaneSequencerProcessor() = default;

void TrackLaneSequencerProcessor::process(engine::ProcessContext&) {
    mOutput.clear();
    if (!mInput.isConnected() || mInput.buffer()->eventSize() < sizeof(ClipEvent))
        return;
    const uint32 n = mInput.eventCount();
    for (uint32 i = 0; i < n; ++i) {
        ClipEvent in;
        std::memcpy(&in, mInput.eventSlot(i), sizeof(in));
        ClipEvent out;
        out.mTime = in.mTime;
        out.mPosition = in.mPosition;
        out.mTimelinePosition = in.mTimelinePosition;
        out.mKind = in.mKind;
        switch (in.mKind) {
        case ClipEvent::kStart:
            out.mLeadIn = in.mLeadIn;
            out.mPreRoll = in.mPreRoll;
            out.mNode = in.mNode;
            break;
        case ClipEvent::kStop:
            out.mLeadIn = in.mLeadIn;
            out.mPreRoll = in.mPreRoll;
            break;
        case ClipEvent::kStartArrangement:
            out.mNode = mArrangementLane;
            out.mArrangement = true;
            break;
        case ClipEvent::kStopArrangement:
        case ClipEvent::kEvaluate:
            out.mArrangement = true;
            break;
        default:
            continue; // recording and content kinds are the track's own
        }
        mOutput.pushEvent(out);
    }
}

} // namespace vnl::core
