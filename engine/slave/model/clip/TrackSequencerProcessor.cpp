/*
 * Decides, block by block, whether a track plays its arrangement, a launcher clip or a recording,
 * and turns each change into timed clip commands. Requests only leave a pending action or a flag;
 * process() applies them at the block start or at a grid tick, through the launch methods and
 * emit(), which keeps mPlaying in step with the commands sent. Those methods share mMode,
 * mCurrentClip and the follow action, so their order within a block matters. mContext is set only
 * while process() runs, and the position helpers depend on it. A second, smaller processor at the
 * end filters such commands for a lane.
 */
#include "engine/slave/model/clip/TrackSequencerProcessor.h"

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>

namespace vnl::core {

namespace {

// Beat times are fixed point with 32 fraction bits, so 1.5 beats is 1.5 * 2^32.
constexpr double kOneBeat = 4294967296.0;

// Content that is not a note timeline gives a constant 0, so the comparison in process() reports
// no content change for it.
int32 recordsVersionOf(const ClipEventNode& clip) noexcept {
    const auto* content = dynamic_cast<const NoteClipContentTimelineNode*>(clip.clipContent());
    return content != nullptr ? content->recordsVersion() : 0;
}

// Rounds the 32.32 frame offset up and returns it in 24.8 frames: an offset of 10.25 frames
// becomes frame 11, returned as 11 << 8 = 2816.
EventTime tickTime(const GridTick& tick) noexcept {
    // The tick lies at or before its frame: the first frame that reaches it.
    const int64 frame = (tick.mFrameOffset + 0xFFFFFFFFLL) >> 32;
    // A tick that lies before the block has a negative offset and is moved to the first frame.
    return static_cast<EventTime>(std::max<int64>(frame, 0) << 8);
}

/// The slot right after `slot` in its column when that slot is empty; else none.
MatrixSlotNode* emptySlotAfter(const MatrixSlotNode* slot) noexcept {
    const auto* column = slot != nullptr ? dynamic_cast<const MatrixTrackSlotsNode*>(slot->getParent()) : nullptr;
    if (column == nullptr)
        return nullptr;
    const auto& slots = column->slots();
    const int64 count = static_cast<int64>(slots.size());
    // The last slot is not examined, as it has no successor. Only the direct neighbour counts: if
    // it has content the answer is none, even when a later slot is empty.
    for (int64 i = 0; i + 1 < count; ++i) {
        if (slots.at(i) == slot)
            return slots.at(i + 1)->hasContent() ? nullptr : slots.at(i + 1);
    }
    return nullptr;
}

/// The follow-action code of a post-recording action ("clip_launcher_post_recording_action"); -1 for "off".
int32 followCodeOfPostRecording(int32 action) noexcept {
    switch (action) {
    case 1:
        return kFollowPlayRecorded;
    case 2:
        return kFollowRecordNextFreeSlot;
    case 3:
        return kFollowStop;
    case 4:
        return kFollowReturnToArrangement;
    case 5:
        return kFollowReturnToPreviousClip;
    case 6:
        return kFollowPlayRandom;
    default:
        return -1;
    }
}

} // namespace

TrackSequencerProcessor::TrackSequencerProcessor() : mOutput(engine::kClipEventCode, 32) {}

TrackSequencerProcessor::~TrackSequencerProcessor() = default;

// Sets the state without sending a command or touching mPlaying; the start command is left to
// process().
void TrackSequencerProcessor::setInitialState(int32 mode, ClipEventNode* currentClip) noexcept {
    mMode = mode;
    mCurrentClip = currentClip;
}

// ---- Requests

void TrackSequencerProcessor::createLaunchClipAction(ClipEventNode* clip) noexcept {
    install(LaunchAction::launchClip(clip, mCurrentClip));
}

void TrackSequencerProcessor::createLaunchClipFromBeatTimeAction(ClipEventNode* clip, BeatTime beatTime,
                                                                 bool shouldQuantize) noexcept {
    install(LaunchAction::launchClipFromBeatTime(clip, mCurrentClip, beatTime, shouldQuantize));
}

void TrackSequencerProcessor::createLaunchArrangementAction() noexcept {
    install(LaunchAction::launchArrangement());
}

void TrackSequencerProcessor::createRecordIntoSlotAction(MatrixSlotNode* slot) noexcept {
    install(LaunchAction::recordIntoSlot(slot));
}

// Removes the references held here before the clip goes. There is no block context at this point,
// so a playing clip cannot be stopped directly: the stop is left as a flag that process() turns
// into a command at frame 0.
void TrackSequencerProcessor::clipRemoved(ClipEventNode* clip) noexcept {
    if (clip == nullptr)
        return;
    if (clip == mCurrentClip && mPlaying) {
        mStopRequested = true;
        // Withdraws the idle mark, because the requested stop still needs a block to be processed.
        mIdle = false;
        mPending.cancel();
        if (mHost != nullptr)
            mHost->postSequencerMessage(kQueuedMessage, nullptr);
        mFollowAction.disarm();
    }
    // A pending launch of the clip goes; one made while it played must not read it later.
    if (!mPending.forgetClip(clip))
        mPending.forgetCurrentAtCreation(clip);
    if (mCurrentClip == clip)
        mCurrentClip = nullptr;
    if (mPreviousClip == clip)
        mPreviousClip = nullptr;
    // Comes after both clip pointers were cleared, because choosing a new target hands them to the
    // host; done earlier, the host would be given the removed clip.
    if (mFollowAction.mTarget == clip)
        announceFollowTarget();
}

void TrackSequencerProcessor::slotRemoved(const MatrixSlotNode* slot) noexcept {
    if (slot == nullptr)
        return;
    mPending.forgetSlot(slot);
    // A "play recorded" action that fires later finds no slot and ends in a plain stop.
    if (mRecordingSlot == slot)
        mRecordingSlot = nullptr;
}

// ---- Helpers

bool TrackSequencerProcessor::transportPlaying() const noexcept {
    // Without a transport the context decides. Between blocks mContext is null, which reads as not
    // playing.
    return mTransport != nullptr ? mTransport->mPlaying : mContext != nullptr && mContext->mAdvancing;
}

BeatTime TrackSequencerProcessor::playPositionAt(int32 frame) const noexcept {
    // Clamps to the block's frames: in a block of 512, frame 512 reads as 511. The inner max keeps
    // the upper bound from falling below the lower one when the block is empty, which std::clamp
    // requires.
    return mContext->positionAtFrame(std::clamp(frame, 0, std::max(mContext->mFrames - 1, 0)));
}

// The same lookup on the context's secondary position. Launch phases and the status start use it
// when there is no tick; with a tick they use beatToPosition() instead.
BeatTime TrackSequencerProcessor::beatTimeAt(int32 frame) const noexcept {
    return mContext->secondaryPositionAtFrame(std::clamp(frame, 0, std::max(mContext->mFrames - 1, 0)));
}

// Records only the bounds that matter in the clip's current loop state. Moving the play stop of a
// looping clip therefore does not count as a change and does not relaunch it.
TrackSequencerProcessor::Snapshot TrackSequencerProcessor::snapshotOf(const ClipEventNode& clip) noexcept {
    const LauncherClipTiming timing = LauncherClipTiming::of(&clip);
    Snapshot s;
    s.mLoopEnabled = timing.mLoopEnabled;
    s.mPlayStart = timing.mPlayStart;
    if (s.mLoopEnabled) {
        s.mLoopStart = timing.mLoopStart;
        s.mLoopEnd = timing.mLoopEnd;
    } else {
        s.mPlayStop = timing.mPlayStop;
    }
    return s;
}

// Queues a command and updates the playing state at once, so code later in the same block can test
// mPlaying to see whether something still has to be stopped. Stopping a recording also clears
// mRecordingSlot, so a caller that needs the slot must read it first.
void TrackSequencerProcessor::emit(int32 kind, EventTime time, BeatTime position, BeatTime timelinePosition,
                                   BeatTime leadIn, BeatTime preRoll, EngineObjectNode* node) {
    engine::ClipEvent e;
    e.mKind = kind;
    e.mTime = time;
    e.mPosition = position;
    e.mTimelinePosition = timelinePosition;
    e.mLeadIn = leadIn;
    e.mPreRoll = preRoll;
    e.mNode = node;
    e.mArrangement = kind == engine::ClipEvent::kStartArrangement || kind == engine::ClipEvent::kStopArrangement ||
                     kind == engine::ClipEvent::kEvaluate;
    // A full output loses the command but not the state change below; mDropped counts the loss.
    if (!mOutput.pushEvent(e))
        ++mDropped;
    switch (kind) {
    case engine::ClipEvent::kStart:
        ++mPlayingCount;
        mPlaying = true;
        break;
    case engine::ClipEvent::kStop:
        --mPlayingCount;
        mPlaying = false;
        break;
    case engine::ClipEvent::kStartArrangement:
    case engine::ClipEvent::kRecordIntoSlot:
        mPlaying = true;
        break;
    case engine::ClipEvent::kStopArrangement:
        mPlaying = false;
        break;
    case engine::ClipEvent::kStopRecording:
        mRecordingSlot = nullptr;
        mPlaying = false;
        break;
    default:
        break;
    }
}

// Sends the stop command that fits the current mode. Arrangement and clip modes stay set, as the
// callers choose the next mode themselves; recording falls back to stopped.
void TrackSequencerProcessor::stopCurrent(EventTime time, BeatTime position, BeatTime leadIn, BeatTime preRoll) {
    switch (mMode) {
    case kArrangement:
        emit(engine::ClipEvent::kStopArrangement, time, position);
        break;
    case kLauncherClip:
        emit(engine::ClipEvent::kStop, time, position, 0, leadIn, preRoll, mCurrentClip);
        break;
    case kRecording:
        emit(engine::ClipEvent::kStopRecording, time, position);
        mMode = kStopped;
        break;
    default:
        break;
    }
}

// Starts a fresh status; publishStatus() fills in the remaining time at the end of the block.
void TrackSequencerProcessor::setStatus(int32 state, BeatTime start) noexcept {
    mStatus.mState = state;
    mStatus.mStart = start;
    mStatus.mCounter = 0;
    mStatus.mRemaining = 0;
}

// ---- The block

inline bool TrackSequencerProcessor::nothingRequested() const noexcept {
    return !mStopRequested && !mResyncRequested && !mPending.pending() && !mFollowAction.mArmed;
}

inline bool TrackSequencerProcessor::rests(bool playing) const noexcept {
    // A missing transport does not prevent resting; a present one must allow it.
    return nothingRequested() && (mTransport == nullptr || mTransport->mSequencersRest) && modeRests(playing);
}

bool TrackSequencerProcessor::idleNow() const noexcept {
    // Asks for the default status as well, so that a sequencer goes idle only when there is no
    // other status left to show.
    return nothingRequested() && mStatus == TrackSequencerHost::LauncherStatus{};
}

bool TrackSequencerProcessor::blockChangesNothing(const engine::ProcessContext& context) const noexcept {
    // rests() and the idle status: the held part, the mode and the phase lock on its line, the transport's answers.
    const bool playing = mTransport != nullptr ? mTransport->mPlaying : context.mAdvancing;
    return sequencerIdlingEnabled() && (mTransport == nullptr || mTransport->mSequencersRest) && restsWhile(playing);
}

// Works in a fixed order: requested stop, transport changes or resync, jumps, starting what should
// be playing, an immediate launch, then the grid ticks with follow actions between them. Each step
// relies on the mMode and mPlaying left by the one before.
void TrackSequencerProcessor::process(engine::ProcessContext& context) {
    mContext = &context;
    mOutput.clear();
    const bool playing = transportPlaying();
    if (sequencerIdlingEnabled() && rests(playing)) {
        // What the block would do: a standing transport unlocks the launch phase; the status is the idle one.
        if (!playing)
            mPhaseLocked = false;
        if (!(mStatus == TrackSequencerHost::LauncherStatus{}))
            publishStatus();
        mIdle = idleNow();
        mContext = nullptr;
        return;
    }
    // Without a transport there are no start, stop, jump or record events; -1 stands for "no such
    // frame in this block".
    const bool started = mTransport != nullptr && mTransport->mStarted;
    const bool stopped = mTransport != nullptr && mTransport->mStopped;
    const bool jumped = mTransport != nullptr && mTransport->mJumped;
    const bool recording = mTransport != nullptr && mTransport->mRecording;
    const bool recordStartPending = mTransport != nullptr && mTransport->mRecordStartArmed;
    const int32 recordStart = mTransport != nullptr ? mTransport->mRecordStartFrame : -1;
    const int32 recordStop = mTransport != nullptr ? mTransport->mRecordStopFrame : -1;
    // Read once, before anything is applied, so the decisions below see the request as it stood at
    // the block start.
    const bool pending = mPending.pending();
    const BeatTime p0 = playPositionAt(0);

    if (mStopRequested) {
        emit(engine::ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
        mStopRequested = false;
        mMode = kStopped;
        // The next launch must establish a phase of its own instead of continuing that of the
        // removed clip.
        mPhaseLocked = false;
    }

    // A resync restarts the current source, except when the transport starts in this block with a
    // launch pending: then the normal path runs and the pending action decides what plays.
    if (!(mResyncRequested && playing && !(started && pending))) {
        // Only the sound ends here. Arrangement or clip mode and mCurrentClip stay, so the same
        // source can resume when the transport runs again.
        if (stopped && mPlaying) {
            if (mMode == kArrangement)
                emit(engine::ClipEvent::kStopArrangement, 0, p0);
            else if (mMode == kLauncherClip)
                emit(engine::ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
            else if (mMode == kRecording)
                emit(engine::ClipEvent::kStopRecording, 0, p0);
        } else if (playing) {
            // Recording on an armed track silences its arrangement unless mArmOverride is set. The
            // command lands on the exact frame: a record start at frame 100 is sent at 100 << 8 =
            // 25600.
            if (recordStart >= 0 && mMode == kArrangement && mPlaying && !mArmOverride && mArmed) {
                emit(engine::ClipEvent::kStopArrangement, recordStart << 8, playPositionAt(recordStart));
            } else if (recordStop >= 0) {
                // The arrangement returns at the frame where recording ends, at the position
                // belonging to that frame.
                if (mMode == kArrangement && !mPlaying) {
                    const BeatTime at = playPositionAt(recordStop);
                    emit(engine::ClipEvent::kStartArrangement, recordStop << 8, at, at);
                }
            } else if (recordStart < 0 && mMode == kArrangement && recording) {
                // Recording already runs, so a change of the arm state or its override is followed
                // at the start of the block, in both directions.
                if (mPlaying && !mArmOverride && mArmed)
                    emit(engine::ClipEvent::kStopArrangement, 0, p0);
                else if (!mPlaying && (mArmOverride || !mArmed))
                    emit(engine::ClipEvent::kStartArrangement, 0, p0, p0);
            }
        }
    } else {
        if (mMode == kArrangement) {
            if (mPlaying)
                emit(engine::ClipEvent::kStopArrangement, 0, p0);
            emit(engine::ClipEvent::kStartArrangement, 0, p0, p0);
        } else if (mMode == kLauncherClip && mCurrentClip != nullptr) {
            // This stop clears mPlaying, so startClip(), reached through the restart, does not
            // send a second one.
            if (mPlaying)
                emit(engine::ClipEvent::kStop, 0, p0, 0, 0, 0, mCurrentClip);
            restartCurrentClip();
        }
    }

    // A jump becomes a stop at the old position and a start at the new one, both at the same time:
    // a jump at frame 64 sends both at 16384. A block in which the transport starts is excluded.
    if (mTransport != nullptr && jumped && !started && mMode == kArrangement && mPlaying) {
        const EventTime t = std::max(mTransport->mJumpFrame, 0) << 8;
        emit(engine::ClipEvent::kStopArrangement, t, mTransport->mJumpFromPosition);
        emit(engine::ClipEvent::kStartArrangement, t, mTransport->mJumpToPosition, mTransport->mJumpToPosition);
    }
    // With the transport standing, the new position is only sent for evaluation; mPlaying does not
    // change.
    if (jumped && mMode == kArrangement && !playing)
        emit(engine::ClipEvent::kEvaluate, 0, p0, p0);

    if (playing) {
        // A pending launch holds back the old source in a block where the transport or a recording
        // starts, so that it is not started just to be replaced. An armed record start lifts this
        // for the arrangement.
        if (!mPlaying && (!pending || recordStartPending || (!started && recordStart < 0))) {
            if (mMode == kLauncherClip && mCurrentClip != nullptr && !recordStartPending && !pending)
                restartCurrentClip();
            else if (mMode == kArrangement && (!recording || mArmOverride || !mArmed))
                emit(engine::ClipEvent::kStartArrangement, 0, p0, p0);
        }
        // Filled in by launchesImmediately() and passed on with the launch.
        BeatTime preRoll = 0;
        if (const LaunchAction* action = mPending.get();
            action != nullptr && action->launchesImmediately(mCurrentClip, mPhaseLocked, preRoll))
            applyPendingAction(nullptr, false, 0, preRoll);
        // Follow actions advance in pieces between ticks. With ticks at frames 100 and 300 in a
        // block of 512, the pieces are 0 to 100, 100 to 300 and 300 to 512.
        int32 previousFrame = 0;
        const int32 tickCount = mTransport != nullptr ? mTransport->mGridTickCount : 0;
        for (int32 i = 0; i < tickCount; ++i) {
            const GridTick& gridTick = mTransport->mGridTicks[i];
            const Tick tick{gridTick.mPosition, tickTime(gridTick), tickTime(gridTick) >> 8, &gridTick};
            // Runs before the pending action is tested, so a follow action due ahead of this tick
            // fires first. Clip launches from follow actions keep the pending action, which can
            // then still apply at the tick.
            advanceFollowAction(previousFrame, tick.mFrame);
            previousFrame = tick.mFrame;
            LaunchTiming timing;
            // Evaluated anew at each tick, because an earlier tick or follow action in this block
            // may have changed the mode.
            const bool early = (mMode == kLauncherClip || mMode == kStopped) && !started;
            if (const LaunchAction* action = mPending.get();
                action != nullptr && action->isDue(context, &gridTick, early, recordStartPending, timing))
                applyPendingAction(&tick, timing.mStartFromLoopStart, timing.mLeadIn, timing.mPreRoll);
            // Edits to the playing clip are picked up at tick 0 of a bar rather than at once.
            if (gridTick.mTick == 0 && mMode == kLauncherClip && mCurrentClip != nullptr) {
                const Snapshot now = snapshotOf(*mCurrentClip);
                if (!(now == mSnapshot)) {
                    const BeatTime launchPosition = mLaunchPosition;
                    const BeatTime clipPreRoll = mCurrentClip->isInstrumentClip() ? 0 : kLaunchPreRoll;
                    // Relaunches the clip at the place it has reached. Launched at beat 4 and
                    // changed by the tick at beat 12, it gets an offset of 8 beats plus the
                    // pre-roll; launchClip() subtracts the pre-roll again, leaving 8 beats past
                    // the reference start.
                    launchClip(&tick, mCurrentClip, true, tick.mPosition + clipPreRoll - mLaunchPosition, 0,
                               clipPreRoll, false);
                    // startClip() has moved the launch position to this tick. Restoring it lets
                    // the next edit measure the elapsed time from the real launch.
                    mLaunchPosition = launchPosition;
                }
                // A relaunch just above has already stored the new version, so it is not followed
                // by a content change command as well.
                if (mCurrentClip != nullptr && recordsVersionOf(*mCurrentClip) != mClipChangeCount) {
                    emit(engine::ClipEvent::kClipContentChanged, tick.mTime, tick.mPosition, 0, 0, 0, mCurrentClip);
                    mClipChangeCount = recordsVersionOf(*mCurrentClip);
                }
            }
        }
        // Covers the frames after the last tick, or the whole block when there was none.
        advanceFollowAction(previousFrame, context.mFrames);
    } else {
        if (const LaunchAction* action = mPending.get(); action != nullptr && action->appliesWhenStopped())
            applyPendingAction(nullptr, true, 0, 0);
        else if (!mPending.pending())
            mPhaseLocked = false;
    }

    mResyncRequested = false;
    // The idle test below compares the status that publishStatus() has just brought up to date.
    publishStatus();
    mIdle = idleNow();
    mContext = nullptr;
}

void TrackSequencerProcessor::restartCurrentClip() {
    // Resumes where the clip would be had it kept running. With a reference start of 0, a launch
    // at beat 8 and a restart at beat 20, it begins 12 beats in. A restart at beat 2, before the
    // launch, uses 2 as it is.
    BeatTime offset = playPositionAt(0) + LauncherClipTiming::referenceStart(mCurrentClip, false);
    if (offset >= mLaunchPosition)
        offset -= mLaunchPosition;
    // Keeps the launch position, so repeated restarts count from the same launch, and keeps any
    // pending action.
    startClip(nullptr, mCurrentClip, offset, false, 0, 0, true);
}

void TrackSequencerProcessor::publishStatus() {
    mStatus.mFollowPending = mFollowAction.mArmed;
    mStatus.mRemaining = mFollowAction.mArmed ? mFollowAction.mRemaining - mFollowAction.mPreRoll : 0;
    // Neither mode shows a clip or a recording, so leftovers from an earlier launch are cleared
    // here; launchArrangement() itself does not reset the status.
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

void TrackSequencerProcessor::applyPendingAction(const Tick* tick, bool startFromLoopStart, BeatTime leadIn,
                                                 BeatTime preRoll) {
    LaunchAction action;
    if (!mPending.take(action))
        return;
    // Must come before the launch, because launching may arm the new clip's own follow action.
    mFollowAction.clear();
    switch (action.mKind) {
    case LaunchAction::Kind::kLaunchClip:
        launchClip(tick, action.mClip, startFromLoopStart, 0, leadIn, preRoll, false);
        break;
    case LaunchAction::Kind::kLaunchClipFromBeatTime:
        // The clip begins earlier by the lead-in and the pre-roll, so it reaches the requested
        // beat time once both have passed.
        startClip(tick, action.mClip, action.mBeatTime - leadIn - preRoll, true, leadIn, preRoll, false);
        break;
    case LaunchAction::Kind::kLaunchArrangement:
        launchArrangement(tick);
        break;
    case LaunchAction::Kind::kRecordIntoSlot:
        recordIntoSlot(tick, action.mSlot);
        break;
    }
    if (mHost != nullptr)
        mHost->postSequencerMessage(kAppliedMessage, nullptr);
}

// Works out the offset h at which the clip begins, then leaves the start to startClip(). r is the
// clip's reference start and g the launch time; together with the loop they give the phase that
// clips with a continuing launch mode share.
void TrackSequencerProcessor::launchClip(const Tick* tick, ClipEventNode* clip, bool startFromLoopStart,
                                         BeatTime startOffset, BeatTime leadIn, BeatTime preRoll, bool keepPending) {
    const BeatTime r = LauncherClipTiming::referenceStart(clip, startFromLoopStart);
    BeatTime g = tick != nullptr ? mContext->beatToPosition(tick->mPosition, tick->mFrame) : beatTimeAt(0);
    BeatTime h = r + startOffset - leadIn - preRoll;
    if (clip != nullptr) {
        const LauncherClipTiming timing = LauncherClipTiming::of(clip);
        const BeatTime loopStart = timing.mLoopStart;
        const BeatTime loopLength = timing.mLoopEnd - loopStart;
        const int32 launchMode = clip->settings().mLaunchMode;
        // Without a loop length there is no phase to continue.
        if (loopLength > 0) {
            if (mCurrentClip != nullptr && mPhaseLocked && mCurrentClip != clip &&
                (launchMode == kContinueWithQuantization || launchMode == kContinueImmediately)) {
                // Takes over the running phase. With 4-beat loops and reference starts at 0, a
                // launch at beat 8 stores 0 + 8 - 4 - 0 = 4. A continuing clip at beat 10 gets 10
                // - 4 = 6, and 6 % 4 = 2, so it begins 2 beats in, where the first clip is. The
                // stored offset stays, so further clips continue the same phase.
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
    // Withdraws the announced clip before startClip() runs, since arming a follow action there
    // announces a new target with the same message; the other way round, null would replace it.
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
    // The stop goes out ahead of the start and at the same time, so the output holds them in that
    // order.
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
    // The launch's place in the bar, for a clip that brings its time signature (the host decides).
    if (setLaunchPosition && clip != nullptr && tick != nullptr && tick->mGrid != nullptr && mHost != nullptr)
        mHost->clipLaunchedOnGrid(*clip, tick->mTime, tick->mPosition, tick->mGrid->mBar, tick->mGrid->mTick);
    // With the transport standing the clip only becomes current; process() starts it once playback
    // runs.
    if (clip != nullptr && transportPlaying()) {
        emit(engine::ClipEvent::kStart, t, position, startOffset, leadIn, preRoll, clip);
        BeatTime d = static_cast<BeatTime>(clip->settings().mFollowActionDelay * kOneBeat);
        if (d > 0)
            d += leadIn + preRoll;
        const LauncherClipTiming timing = LauncherClipTiming::of(clip);
        // A clip without a loop ends by itself, so its follow action fires at the end of the play
        // range at the latest. With 4 beats left, delays of 0 and 8 both become 4, while 2 stays
        // 2. A looping clip with a delay of 0 arms nothing.
        if (!timing.mLoopEnabled) {
            const BeatTime rest = std::max(timing.mPlayStop - startOffset, kShortestFollowDelay);
            d = d > 0 && d < rest ? d : rest;
        }
        if (d < 1 || previousMode == kRecording)
            mFollowAction.clear();
        else
            armFollowAction(t, position, clip->settings().mFollowAction, d);
        // The baseline for the comparisons process() makes at tick 0 of each bar.
        mSnapshot = snapshotOf(*clip);
        mClipChangeCount = recordsVersionOf(*clip);
    } else {
        mFollowAction.clear();
        mSnapshot = Snapshot{};
        mClipChangeCount = 0;
    }
    if (!keepPending)
        mPending.cancel();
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
        emit(engine::ClipEvent::kStartArrangement, t, position, position);
    // Sent even when the transport stands and no start command goes out.
    emit(engine::ClipEvent::kArrangementTakenOver, t, position);
    mFollowAction.clear();
    mPending.cancel();
}

void TrackSequencerProcessor::recordIntoSlot(const Tick* tick, MatrixSlotNode* slot) {
    const EventTime t = tick != nullptr ? tick->mTime : 0;
    const BeatTime position = tick != nullptr ? tick->mPosition : playPositionAt(0);
    // Has to run before mRecordingSlot is set below, because stopping a previous recording clears
    // that pointer.
    if (mPlaying)
        stopCurrent(t, position, 0, 0);
    mPreviousClip = mCurrentClip;
    mCurrentClip = nullptr;
    if (mHost != nullptr)
        mHost->pushLauncherEvent(kSlotRecordStarted, nullptr);
    setStatus(2, tick != nullptr ? mContext->beatToPosition(tick->mPosition, tick->mFrame) : beatTimeAt(0));
    mFollowAction.clear();
    mPending.cancel();
    // Without a slot, for instance when the next one is not empty, the current source has been
    // stopped and no recording begins.
    if (slot == nullptr)
        return;
    mRecordingSlot = slot;
    mMode = kRecording;
    const int32 code = followCodeOfPostRecording(VantelDocument::currentPostRecordingAction());
    const double seconds = VantelDocument::currentPostRecordingActionTime();
    // Needs mRecordingSlot in place, as a "play recorded" action looks up its target there. With
    // the action off or a time of 0, nothing is armed and the recording has no timed end.
    if (code >= 0 && seconds > 0.0)
        armFollowAction(t, position, code, static_cast<BeatTime>(seconds * kOneBeat));
    if (transportPlaying())
        emit(engine::ClipEvent::kRecordIntoSlot, t, position, 0, 0, 0, slot);
}

// ---- Follow actions

void TrackSequencerProcessor::armFollowAction(EventTime time, BeatTime position, int32 code, BeatTime delay) {
    // Counts from the position of the frame, not of the tick, which may lie slightly before it.
    // For a tick at beat 4 whose frame lies at 4.001, a delay of 2 leaves 1.999, so the action is
    // still due at beat 6.
    mFollowAction.arm(code, position + delay - playPositionAt(time >> 8), 0, nullptr);
    // Sets mTarget, which the pre-roll below depends on.
    announceFollowTarget();
    BeatTime preRoll = 0;
    // Pre-roll applies only when the clip now playing is not an instrument clip. A target that is
    // an instrument clip brings it back to 0; with no target chosen it stays.
    if (code != kFollowReturnToArrangement && code != kFollowPlayRecorded && code != kFollowRecordNextFreeSlot &&
        mCurrentClip != nullptr && !mCurrentClip->isInstrumentClip()) {
        preRoll = kLaunchPreRoll;
        if (mFollowAction.mTarget != nullptr)
            preRoll = mFollowAction.mTarget->isInstrumentClip() ? 0 : kLaunchPreRoll;
    }
    mFollowAction.mPreRoll = preRoll;
}

ClipEventNode* TrackSequencerProcessor::chooseFollowTarget(int32 code) noexcept {
    if (code == kFollowPlayRecorded)
        return mRecordingSlot != nullptr ? mRecordingSlot->content() : nullptr;
    // Tests a range, so the codes between these two constants must remain the ones the host can
    // resolve.
    if (code >= kFollowReturnToPreviousClip && code <= kFollowPlayRandomInOtherBlock && mHost != nullptr)
        return mHost->followTarget(code, mCurrentClip, mPreviousClip);
    return nullptr;
}

void TrackSequencerProcessor::announceFollowTarget() {
    const int32 code = mFollowAction.mCode;
    ClipEventNode* target = chooseFollowTarget(code);
    mFollowAction.mTarget = target;
    if (mHost == nullptr)
        return;
    // Also sent when the target is null, which replaces a clip announced earlier.
    mHost->postSequencerMessage(kQueuedMessage, target);
    if (code == kFollowStop)
        mHost->postSequencerMessage(kQueuedStopMessage, nullptr);
    else if (code == kFollowReturnToArrangement)
        mHost->postSequencerMessage(kQueuedReturnMessage, nullptr);
}

void TrackSequencerProcessor::advanceFollowAction(int32 fromFrame, int32 toFrame) {
    mFollowAction.advance(*mContext, fromFrame, toFrame, transportPlaying(), [&](const GridTick& due) {
        // Rounds down, unlike tickTime(): an offset of 10.25 frames fires at frame 10. The tick
        // built here carries no grid tick, so startClip() does not report it as a launch on the
        // grid.
        const int32 frame = static_cast<int32>(due.mFrameOffset >> 32);
        fireFollowAction(Tick{due.mPosition, frame << 8, frame}, mFollowAction);
    });
}

void TrackSequencerProcessor::fireFollowAction(const Tick& tick, const FollowActionState& state) {
    // The state disarmed itself before firing; what fires is its code, target and pre-roll.
    const int32 code = state.mCode;
    // Copied out first, because the state passed in is mFollowAction itself, which the launches
    // below clear or arm again.
    ClipEventNode* const target = state.mTarget;
    const BeatTime preRoll = state.mPreRoll;
    if (code == kFollowReturnToArrangement) {
        if (mHost != nullptr)
            mHost->pushLauncherEvent(kReturnedToArrangement, nullptr);
        launchArrangement(&tick);
        return;
    }
    if (code == kFollowPlayRecorded && mRecordingSlot != nullptr) {
        // The slot's content is read as an argument, before stopping the recording clears
        // mRecordingSlot.
        launchClip(&tick, mRecordingSlot->content(), true, 0, 0, preRoll, true);
        return;
    }
    if (code == kFollowRecordNextFreeSlot) {
        recordIntoSlot(&tick, emptySlotAfter(mRecordingSlot));
        return;
    }
    if (code >= kFollowReturnToPreviousClip && code <= kFollowPlayRandomInOtherBlock) {
        // A null target is allowed: startClip() then stops the current source and leaves the track
        // in stopped mode.
        launchClip(&tick, target, true, 0, 0, preRoll, true);
        return;
    }
    // Stop: code 0, "play recorded" without a recording slot, and unknown codes.
    mPhaseOffset = 0;
    mPhaseLocked = false;
    if (mHost != nullptr) {
        mHost->postSequencerMessage(kQueuedMessage, nullptr);
        mHost->pushLauncherEvent(kClipStarted, nullptr);
    }
    if (mPlaying)
        stopCurrent(tick.mTime, tick.mPosition, 0, preRoll);
    mPreviousClip = mCurrentClip;
    mCurrentClip = nullptr;
    mMode = kStopped;
    setStatus(0, 0);
    mLaunchPosition = tick.mPosition;
    mFollowAction.clear();
    mSnapshot = Snapshot{};
}

// ---- TrackLaneSequencerProcessor

TrackLaneSequencerProcessor::TrackLaneSequencerProcessor() : mOutput(engine::kClipEventOutputCode, 32) {}

TrackLaneSequencerProcessor::~TrackLaneSequencerProcessor() = default;

// Passes on the starts, stops and evaluations of clips and arrangement in their input order, with
// only the fields each kind needs.
void TrackLaneSequencerProcessor::process(engine::ProcessContext&) {
    mOutput.clear();
    // The loop copies a whole ClipEvent out of each slot, so an input with smaller events must be
    // refused or the copy would read past the slot.
    if (!mInput.isConnected() || mInput.buffer()->eventSize() < sizeof(engine::ClipEvent))
        return;
    const uint32 n = mInput.eventCount();
    for (uint32 i = 0; i < n; ++i) {
        engine::ClipEvent in;
        std::memcpy(&in, mInput.eventSlot(i), sizeof(in));
        // Begins from a default event, so whatever a kind does not copy stays at its default; a
        // stop, for example, carries no node.
        engine::ClipEvent out;
        out.mTime = in.mTime;
        out.mPosition = in.mPosition;
        out.mTimelinePosition = in.mTimelinePosition;
        out.mKind = in.mKind;
        switch (in.mKind) {
        case engine::ClipEvent::kStart:
            out.mLeadIn = in.mLeadIn;
            out.mPreRoll = in.mPreRoll;
            out.mNode = in.mNode;
            break;
        case engine::ClipEvent::kStop:
            out.mLeadIn = in.mLeadIn;
            out.mPreRoll = in.mPreRoll;
            break;
        case engine::ClipEvent::kStartArrangement:
            // The arrangement start arrives without a node; this is where it receives the lane to
            // play.
            out.mNode = mArrangementLane;
            out.mArrangement = true;
            break;
        case engine::ClipEvent::kStopArrangement:
        case engine::ClipEvent::kEvaluate:
            out.mArrangement = true;
            break;
        default:
            continue; // recording and content kinds are the track's own
        }
        mOutput.pushEvent(out);
    }
}

} // namespace vnl::core
