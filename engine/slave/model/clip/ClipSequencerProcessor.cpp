/*
 * Plays clips in two slots and turns incoming commands and the arrangement timeline into timed
 * start, stop and loop-voice commands. process() cuts the block at each incoming command, and
 * playRange() cuts it again where a countdown falls due, lets the arrangement end and start clips,
 * then moves the slots on. Launched and arrangement clips both enter through startInSlot() and
 * leave through stopSlotAt(). Event times count 1/256 frames; beat positions are fixed point with
 * 2^32 to a beat. mContext is cleared when a block ends, so helpers that read it must run inside
 * one.
 */
#include "engine/slave/model/clip/ClipSequencerProcessor.h"

#include "engine/core/core/AlignedClass.h"

#include "base/core/Assert.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

constexpr const char* kClipSequencerLocation = "engine/slave/sequencer/ClipSequencer";

ClipContentTimelineNode* contentOf(const ClipEventNode* clip) noexcept {
    return clip != nullptr ? clip->clipContent() : nullptr;
}

bool isAudioClip(const ClipEventNode* clip) noexcept {
    return dynamic_cast<const AudioNoteClipEventNode*>(clip) != nullptr;
}

/// (value - start) mod length, made non-negative.
BeatTime wrap(BeatTime value, BeatTime start, BeatTime length) noexcept {
    // The remainder takes the sign of the dividend, so a value before the start needs the
    // correction: value 1, start 4, length 4 gives -3, then 1, and the result is 5.
    BeatTime o = (value - start) % length;
    if (o < 0)
        o += length;
    return start + o;
}

/// Where the clip's start falls inside its content, folded into the loop when it lies past the loop end: what
/// a loop resync compares besides the loop itself.
BeatTime startInsideLoop(const ClipSequencerProcessor::LoopRecord& loop) noexcept {
    // Starts a whole number of loop lengths apart compare equal once past the loop end: with a
    // loop from 0 to 4, starts of 5 and 9 both give 1, so such a move causes no resync.
    const BeatTime start = loop.mClipStart - loop.mPlayStart;
    if (!loop.mEnabled || loop.length() <= 0 || start < loop.mEnd)
        return start;
    BeatTime o = (start - loop.mStart) % loop.length();
    return o < 0 ? o + loop.length() : o;
}

bool sameLoop(const ClipSequencerProcessor::LoopRecord& a, const ClipSequencerProcessor::LoopRecord& b) noexcept {
    return a.mEnabled == b.mEnabled && a.mStart == b.mStart && a.mEnd == b.mEnd &&
           startInsideLoop(a) == startInsideLoop(b);
}

} // namespace

ClipSequencerProcessor::ClipSequencerProcessor()
    : Base(engine::kClipEventOutputCode), mStateOut(kBoolEventCode, kOutputCapacity),
      mLoopOut(engine::kClipEventOutputCode, kOutputCapacity) {
    ENGINE_CHECK_ONE_LINE(ClipSequencerProcessor, mSlotClip, mNextStart, true)
}

ClipSequencerProcessor::~ClipSequencerProcessor() = default;

// Port 0 carries the clip commands, port 1 the changes of whether audio plays, port 2 the loop
// restarts of launched clips.
engine::Outport* ClipSequencerProcessor::getOutport(uint32 index) {
    switch (index) {
    case 0:
        return &mOutput;
    case 1:
        return &mStateOut;
    case 2:
        return &mLoopOut;
    default:
        return nullptr;
    }
}

// Without cue markers only the clip start is filled in and the other fields keep their defaults.
// The play start is read only from clip cue markers; other marker timelines leave it at its
// default.
ClipSequencerProcessor::LoopRecord ClipSequencerProcessor::loopOf(const ClipEventNode& clip) noexcept {
    LoopRecord loop;
    loop.mClipStart = clip.start();
    const ClipContentTimelineNode* content = clip.clipContent();
    const CueMarkerTimelineNode* markers = content != nullptr ? content->cueMarkerTimelineNode() : nullptr;
    if (markers == nullptr)
        return loop;
    loop.mEnabled = markers->isLoopEnabled();
    loop.mStart = markers->loopStart();
    loop.mEnd = markers->loopEnd();
    if (const auto* clipMarkers = dynamic_cast<const ClipCueMarkerTimelineNode*>(markers))
        loop.mPlayStart = clipMarkers->startMarkerPosition();
    return loop;
}

// Maps a content position to where the loop really plays it, or to nothing when the enabled loop
// has no length. With a loop from 4 to 8, position 9 becomes 5. Position 3 stays 3 if the play
// start lies before the loop, and otherwise wraps to 7.
std::optional<BeatTime> ClipSequencerProcessor::foldIntoLoop(BeatTime b, const LoopRecord& loop) noexcept {
    if (!loop.mEnabled)
        return b;
    const BeatTime length = loop.length();
    if (length <= 0)
        return std::nullopt; // an empty loop has nothing to play (and nothing to divide by)
    if (b < loop.mStart && loop.mPlayStart < loop.mStart)
        return b; // the part before the loop plays once
    // A position a hair before the loop end counts as the loop start, so that no tiny remnant of a
    // pass is played. The result then lies just below mStart, by less than the tolerance.
    BeatTime o = wrap(b, loop.mStart, length);
    if (loop.mEnd - o < kLoopEndTolerance)
        o -= length;
    return o;
}

// Stamps the current arrangement flag into the command, so mArrangementActive must be right before
// anything is emitted.
engine::ClipEvent ClipSequencerProcessor::command(int32 kind, EventTime time, BeatTime position,
                                                  int32 slot) const noexcept {
    engine::ClipEvent e;
    e.mKind = kind;
    e.mTime = time;
    e.mPosition = position;
    e.mSlot = slot;
    e.mArrangement = mArrangementActive;
    return e;
}

// Collected commands wait for flushCollected(), which playSlots() needs because it handles one
// slot after the other and so produces times out of order. Uncollected ones go out at once. When
// the collection is full, further commands are only counted in mDropped.
void ClipSequencerProcessor::emit(const engine::ClipEvent& event, bool collect) {
    if (!collect) {
        push(event);
        return;
    }
    if (mCollectedCount < kCollected)
        mCollected[static_cast<std::size_t>(mCollectedCount++)] = event;
    else
        ++mDropped;
}

void ClipSequencerProcessor::flushCollected() {
    // In time order; among equal times, in the order collected.
    for (int32 i = 1; i < mCollectedCount; ++i) {
        // An insertion sort in place, needing no extra storage. Its strict comparison keeps a
        // voice stop ahead of the voice start collected after it for the same time.
        const engine::ClipEvent e = mCollected[static_cast<std::size_t>(i)];
        int32 j = i;
        for (; j > 0 && mCollected[static_cast<std::size_t>(j - 1)].mTime > e.mTime; --j)
            mCollected[static_cast<std::size_t>(j)] = mCollected[static_cast<std::size_t>(j - 1)];
        mCollected[static_cast<std::size_t>(j)] = e;
    }
    for (int32 i = 0; i < mCollectedCount; ++i)
        push(mCollected[static_cast<std::size_t>(i)]);
    mCollectedCount = 0;
}

// The caller takes `before` ahead of changing a slot and calls this afterwards, so an event goes
// out only when the overall state flips, not when one audio clip replaces another.
void ClipSequencerProcessor::emitAudioPlaying(EventTime time, bool before) {
    const bool now = isAudioPlaying();
    if (now != before)
        mStateOut.pushEvent(ClipPlayingEvent{time, now});
}

// The latest result is the start of the range's last frame: for 0 to 25600 (100 frames) that is
// 25344, frame 99. The inner max keeps the upper bound from falling below `from` in a range
// shorter than a frame, which std::clamp does not allow.
EventTime ClipSequencerProcessor::dueTime(BeatTime beats, EventTime from, EventTime to) const noexcept {
    return std::clamp(timeOfDelta(beats, from, to), from, std::max(from, to - 256));
}

// ---- The block

void ClipSequencerProcessor::process(engine::ProcessContext& context) {
    Base::beginBlock(context);
    beginOwnBlock();
    // The tick offset has 32 fractional bits and is rounded up to a whole frame: 10.5 becomes
    // frame 11, while exactly 10 stays 10. The resync runs ahead of the block's commands, so it
    // sees just the clips already in the slots.
    if (mArrangementActive && mTransport != nullptr && mTransport->mGridTickCount > 0 &&
        mTransport->mGridTicks != nullptr)
        resyncSlotLoops(static_cast<int32>((mTransport->mGridTicks[0].mFrameOffset + 0xFFFFFFFFLL) >> 32));
    const uint32 n = commandCount();
    const EventTime end = context.mFrames << 8;
    if (n == 0 && end > 0 && sequencerIdlingEnabled() && rests()) {
        // What the ranges would do: the arrangement's position moves on by the block, nothing else changes.
        if (mIsPlaying)
            mPosition += elapsed(0, context.mFrames);
    } else {
        EventTime previous = 0;
        for (uint32 i = 0; i < n; ++i) {
            engine::ClipEvent e;
            std::memcpy(&e, mInput.eventSlot(i), sizeof(e));
            // Times are forced into the block and never run backwards, so a late or misordered
            // command takes effect at the previous one's time.
            const EventTime t = std::clamp(e.mTime, previous, end);
            e.mTime = t;
            // The stretch before the command is played first, in the old state; the command then
            // governs only what follows it.
            playRange(previous, t);
            previous = t;
            applyClipEvent(e);
        }
        playRange(previous, end);
    }
    if (mTimeline != nullptr && mIsPlaying && context.mTick)
        mTimeline->setPlayPosition(mPosition);
    // The rest flags are taken after all commands and ranges, so they describe the state the next
    // block starts from. mNextStart is stored with them so that playOnAtRest() need not ask the
    // cursor; INT64_MAX stands for no further event.
    mStoppedAtRest = stoppedAtRest();
    mPlaysOnAtRest = playsOnAtRest();
    if (mPlaysOnAtRest) {
        const EventNode* next = mCursor.next();
        mNextStart = next != nullptr ? next->playbackStart() : INT64_MAX;
    }
    mContext = nullptr;
}

// A shortcut for a block in which the arrangement merely moves on. On false the position is
// untouched, so process() can still handle the block in full.
bool ClipSequencerProcessor::playOnAtRest(engine::ProcessContext& context) noexcept {
    // What process() would do: rests() with the next event held, the position moved on by the block. A jump only
    // ends playing events, and there are none.
    if (!mPlaysOnAtRest || !mIsPlaying || context.mFrames <= 0)
        return false;
    mContext = &context;
    // The reach is measured to the last frame, not to the block's end: an event starting exactly
    // on that frame ends the rest, one starting on the next block's first frame does not.
    const bool rest = mNextStart > mPosition + elapsed(0, context.mFrames - 1);
    if (rest) {
        mPosition += elapsed(0, context.mFrames);
        if (mTimeline != nullptr && context.mTick)
            mTimeline->setPlayPosition(mPosition);
    }
    mContext = nullptr;
    return rest;
}

bool ClipSequencerProcessor::playsOnAtRest() const noexcept {
    // A block that rested left its time at 0; so did one that played no event. Listener news comes between blocks.
    return mIsPlaying && mLoopSource == nullptr && mCurrentTime == 0 && mCollectedCount == 0 && mPlayingCount == 0 &&
           slotsRest();
}

// Like the other listener hooks below, this drops the rest flag because mNextStart may no longer
// match the timeline. The next block then goes through process(), which works both out again.
void ClipSequencerProcessor::timelineReleased() {
    Base::timelineReleased();
    mPlaysOnAtRest = false;
}

void ClipSequencerProcessor::eventAdded(int32 index, EventNode* event) {
    Base::eventAdded(index, event);
    mPlaysOnAtRest = false;
}

void ClipSequencerProcessor::eventRemoved(int32 index, EventNode* event) {
    Base::eventRemoved(index, event);
    mPlaysOnAtRest = false;
}

void ClipSequencerProcessor::allEventsRemoved() {
    Base::allEventsRemoved();
    mPlaysOnAtRest = false;
}

void ClipSequencerProcessor::eventChanged(EventNode* event, bool valueChanged) {
    Base::eventChanged(event, valueChanged);
    mPlaysOnAtRest = false;
}

void ClipSequencerProcessor::setLoop(CueMarkerTimelineNode* loop) {
    Base::setLoop(loop);
    mPlaysOnAtRest = false;
}

// Both slots are empty and no countdown runs. A running countdown must keep the block from
// resting, since only playSlots() counts it down.
bool ClipSequencerProcessor::slotsRest() const noexcept {
    return mSlotClip[0] == nullptr && mSlotClip[1] == nullptr && mDelayedStart == kNone && mStopWarning == kNone &&
           mPendingStop == kNone;
}

bool ClipSequencerProcessor::stoppedAtRest() const noexcept {
    // A block that played left its time at the end; one that rested left it at 0.
    return !mIsPlaying && mTimeline == nullptr && mCurrentTime == 0 && mCollectedCount == 0 && mPlayingCount == 0 &&
           !mPlayingDirty && !mTimelineReleased && slotsRest();
}

// Asked inside a block only, because it reads the frame count from mContext. When stopped, empty
// slots and idle countdowns are enough; when playing, the arrangement must also have nothing to do
// within the block.
bool ClipSequencerProcessor::rests() const noexcept {
    if (!slotsRest())
        return false;
    if (!mIsPlaying)
        return true;
    // The arrangement plays on without a loop to wrap, nothing sounding and no event starting in the block.
    if (mLoopSource != nullptr || mPlayingCount > 0)
        return false;
    const EventNode* next = mCursor.next();
    return next == nullptr || next->playbackStart() > mPosition + elapsed(0, mContext->mFrames - 1);
}

// The collection starts empty in each block, so nothing collected can carry a time from an earlier
// one.
void ClipSequencerProcessor::beginOwnBlock() {
    if (engine::EventBufferBase* buffer = mLoopOut.buffer())
        buffer->clear();
    mStateOut.keepLastEvent();
    mCollectedCount = 0;
}

// Compares each slot's loop with the clip's current markers at a grid tick and, when they differ,
// schedules where the present pass ends and where the next one begins. Only playSlots() carries it
// out. A slot with a resync already pending is left alone until that one is done.
void ClipSequencerProcessor::resyncSlotLoops(int32 tickFrame) {
    constexpr BeatTime kQuarterBeat = 0x40000000;
    const int32 frame = std::clamp(tickFrame, 0, std::max(mContext->mFrames - 1, 0));
    const BeatTime t = elapsed(0, frame);
    for (int32 s = 0; s < kSlots; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (mSlotClip[i] == nullptr || mResyncPending[i])
            continue;
        const LoopRecord now = loopOf(*mSlotClip[i]);
        if (sameLoop(now, mSlotLoop[i]))
            continue;
        // An audio slot whose crossfade would not fit before the tick ends its pass a quarter beat later.
        const BeatTime q = mSlotAudio[i] && t < mSlotLoopFade[i] ? kQuarterBeat : 0;
        const BeatTime end = q + mSlotPosition[i] + t;
        // The content position reached had the new markers held from the start: beats since the
        // start plus the start position, corrected for a moved clip or play start. Started at
        // position 2 with play start 2 when the secondary position was 100, mBeatOffset is 100; at
        // 107 this gives 107 + 2 - 100 = 9, which a new loop from 0 to 4 folds to 1. The quarter
        // beat is added here and to the end alike, so both describe the same moment.
        const BeatTime unfolded = q + mSlotLoopAtStart[i].mClipStart + mContext->secondaryPositionAtFrame(frame) +
                                  now.mPlayStart - now.mClipStart - mBeatOffset[i];
        // The record is updated even when the new loop is empty, so the same change is not handled
        // again at each tick.
        mSlotLoop[i] = now;
        const std::optional<BeatTime> position = foldIntoLoop(unfolded, now);
        if (!position)
            continue; // an empty loop has no place to go on from: the pass plays on
        mResyncPending[i] = true;
        mResyncEnd[i] = end;
        mResyncPosition[i] = *position;
    }
}

void ClipSequencerProcessor::applyClipEvent(const engine::ClipEvent& e) {
    switch (e.mKind) {
    case engine::ClipEvent::kStart: {
        auto* clip = dynamic_cast<ClipEventNode*>(e.mNode);
        if (clip == nullptr)
            return;
        // A refused start, from an empty loop, must not leave a countdown or announce a sounding
        // clip.
        if (!startInSlot(e.mTime, e.mPosition, clip, e.mTimelinePosition, e.mLeadIn, e.mPreRoll))
            return;
        // The slot runs from now on, but the sounding is announced only after lead-in and
        // pre-roll. With a lead-in of 3 beats and a pre-roll of 1, mDelayedPosition lies 4 beats
        // past the commanded position. The lag is taken off the countdown because the command's
        // frame already lies that far past its exact position.
        const BeatTime d = e.mLeadIn + e.mPreRoll;
        if (d > 0) {
            mDelayedStart = d - lagBehind(e);
            mDelayedClip = clip;
            mDelayedPosition = d + e.mTimelinePosition;
        } else {
            engine::ClipEvent sounding = command(engine::ClipEvent::kStartSounding, e.mTime, e.mPosition, mCurrentSlot);
            sounding.mTimelinePosition = e.mTimelinePosition;
            sounding.mNode = clip;
            push(sounding);
        }
        return;
    }
    case engine::ClipEvent::kStop:
        // A clip stopped during its lead-in must not be announced as sounding later.
        mDelayedStart = kNone;
        mDelayedClip = nullptr;
        mDelayedPosition = 0;
        if (e.mPreRoll > 0)
            schedulePendingStop(e.mPosition, e.mLeadIn, e.mPreRoll, lagBehind(e));
        else
            stopSlot(e.mTime, e.mPosition, false);
        return;
    case engine::ClipEvent::kStartArrangement:
        // Set before startAt(), because the commands of clips started there carry this flag.
        mArrangementActive = true;
        attach(mArrangementLane, nullptr);
        startAt(e.mTime, e.mPosition, e.mPosition);
        // The position is moved on to that of the frame only after the start, so that clips
        // already under way start from the exact commanded position.
        mPosition += absolutePositionAt(e.mTime) - e.mPosition;
        return;
    case engine::ClipEvent::kStopArrangement:
        // A stop still counting down belongs to a clip that has already left the playing events,
        // so ending those would not reach its slot.
        if (mPendingStop != kNone) {
            mPendingStop = kNone;
            stopSlot(0, absolutePositionAt(0), false);
        }
        if (mIsPlaying) {
            mIsPlaying = false;
            mStopping = true;
            if (mPlayingCount > 0)
                endAllPlayingEvents(e.mTime);
            mStopping = false;
        }
        attach(nullptr, nullptr);
        // Cleared last, so the stop commands above still carry the arrangement flag.
        mArrangementActive = false;
        return;
    // Changes nothing here, though its time has already split the block into two ranges.
    case engine::ClipEvent::kEvaluate:
        return;
    default:
        base::core::abortWithMessage("Illegal state: should only have arrangement playback modes here",
                                     kClipSequencerLocation, 125);
    }
}

// A start flagged as overlapping takes the slot not used last. Otherwise slot 0 is taken, except
// that an audio clip goes to slot 1 while slot 0 is active.
int32 ClipSequencerProcessor::chooseStartSlot(const ClipEventNode& clip) noexcept {
    int32 slot = 0;
    if (mNextStartUsesOther)
        slot = mCurrentSlot ^ 1;
    else if (isAudioClip(&clip) && mSlotActive[0])
        slot = 1;
    mCurrentSlot = slot;
    mSlotActive[static_cast<std::size_t>(slot)] = true;
    return slot;
}

// Prefers the slot that was not started last, so the older clip stops first: with A in slot 0 and
// B started after it in slot 1, the first stop takes slot 0 and the second slot 1.
int32 ClipSequencerProcessor::chooseStopSlot() noexcept {
    const int32 other = mCurrentSlot ^ 1;
    const int32 slot = mSlotActive[static_cast<std::size_t>(other)] ? other : mCurrentSlot;
    mSlotActive[static_cast<std::size_t>(slot)] = false;
    return slot;
}

bool ClipSequencerProcessor::startInSlot(EventTime t, BeatTime r, ClipEventNode* clip, BeatTime b, BeatTime leadIn,
                                         BeatTime preRoll) {
    const LoopRecord loop = loopOf(*clip);
    const std::optional<BeatTime> folded = foldIntoLoop(b, loop);
    // Checked before any state changes, so a refused start leaves the slots as they were.
    if (!folded)
        return false;
    const BeatTime o = *folded;
    const bool before = isAudioPlaying();
    const int32 s = chooseStartSlot(*clip);
    const auto i = static_cast<std::size_t>(s);
    mNextStartUsesOther = false;
    mLeadIn[i] = leadIn;
    mPreRoll[i] = preRoll;
    mLoopPasses = 0;
    mSlotClip[i] = clip;
    mSlotLoop[i] = loop;
    // A second copy, because resyncSlotLoops() replaces mSlotLoop but still needs the clip start
    // that mBeatOffset was taken against.
    mSlotLoopAtStart[i] = loop;
    const ClipContentTimelineNode* content = contentOf(clip);
    mSlotLoopFade[i] = content != nullptr ? content->loopFadeTime() : 0;
    // Content position `o` belongs to the exact position `r`; the frame may lie a little later,
    // and that difference is added so the slot does not lag.
    mSlotPosition[i] = absolutePositionAt(t) + o - r;
    // A command at the very end of the block would name a frame past it: in a block of 512 frames,
    // time 131072 is frame 512 and is brought back to 511.
    const int32 frame = std::clamp(t >> 8, 0, std::max(mContext->mFrames - 1, 0));
    mBeatOffset[i] = mContext->secondaryPositionAtFrame(frame) + loop.mPlayStart - b;
    mCrossfadeStarted[i] = false;
    mResyncPending[i] = false;
    mSlotAudio[i] = isAudioClip(clip);
    emitAudioPlaying(t, before);

    engine::ClipEvent e = command(engine::ClipEvent::kStart, t, r, s);
    e.mTimelinePosition = o;
    e.mLeadIn = leadIn;
    e.mPreRoll = preRoll;
    e.mNode = clip;
    if (!mArrangementActive && content != nullptr)
        e.mGridCounter = content->gridCounter();
    push(e);
    ++mVoiceCount[i];
    ++mStartCount[i];
    return true;
}

void ClipSequencerProcessor::stopSlot(EventTime t, BeatTime r, bool collect) {
    stopSlotAt(chooseStopSlot(), t, r, collect);
}

void ClipSequencerProcessor::stopSlotOf(const EngineObjectNode* clip, EventTime t, BeatTime r) {
    // The slot that plays another clip must play on: the ended clip may go away once its slot has let go of it.
    for (const int32 s : {mCurrentSlot ^ 1, mCurrentSlot}) {
        const auto i = static_cast<std::size_t>(s);
        if (clip != nullptr && mSlotClip[i] == clip) {
            // stopSlotAt() does not touch mSlotActive, so whoever picks the slot has to clear it.
            mSlotActive[i] = false;
            stopSlotAt(s, t, r, false);
            return;
        }
    }
    stopSlot(t, r, false);
}

void ClipSequencerProcessor::stopSlotAt(int32 s, EventTime t, BeatTime r, bool collect) {
    const auto i = static_cast<std::size_t>(s);
    if (mSlotClip[i] == nullptr)
        return; // nothing plays there: no stop to announce
    const bool before = isAudioPlaying();
    // During a crossfade the slot has two voices; the extra one gets its own stop before the stop
    // of the slot.
    if (mVoiceCount[i] > 1) {
        emit(command(engine::ClipEvent::kStopLoopVoice, t, r, s), collect);
        --mVoiceCount[i];
    }
    mLoopPasses = 0;
    mSlotClip[i] = nullptr;
    emit(command(engine::ClipEvent::kStop, t, r, s), collect);
    mVoiceCount[i] = std::max(mVoiceCount[i] - 1, 0);
    --mStartCount[i];
    mPreRoll[i] = 0;
    mSlotAudio[i] = false;
    // Reported only after the slot's fields are cleared, so the comparison sees the state without
    // this clip.
    emitAudioPlaying(t, before);
    mCrossfadeStarted[i] = false;
    mResyncPending[i] = false;
}

// Starts the countdown to a stop, with a warning ahead of it when there is a lead-in. A lead-in of
// 4 beats and a pre-roll of 1 warn after 4 beats and stop after 5; a lead-in of kNone gives no
// warning and counts the pre-roll alone.
void ClipSequencerProcessor::schedulePendingStop(BeatTime position, BeatTime leadIn, BeatTime preRoll,
                                                 BeatTime lag) {
    // There is room for one pending stop, so an earlier one is carried out now rather than
    // overwritten.
    if (mPendingStop != kNone)
        stopSlot(0, position, false);
    mStopWarning = leadIn == kNone ? kNone : leadIn - lag;
    mNextStartUsesOther = false;
    mPendingStop = (leadIn == kNone ? preRoll : leadIn + preRoll) - lag;
}

// How many beats the command's frame lies past its exact position, never negative. For a command
// meant for 4 beats whose frame stands at 4.01, this is 0.01.
BeatTime ClipSequencerProcessor::lagBehind(const engine::ClipEvent& e) const noexcept {
    return std::max<BeatTime>(absolutePositionAt(e.mTime) - e.mPosition, 0);
}

// ---- Ranges

void ClipSequencerProcessor::playRange(EventTime from, EventTime to) {
    if (to <= from)
        return;
    // Cut at the countdowns that fall due inside the range, so each lands on its own frame.
    const BeatTime last = elapsed(from >> 8, (to - 256) >> 8);
    EventTime cut = to;
    for (BeatTime countdown : {mDelayedStart, mStopWarning, mPendingStop}) {
        if (countdown == kNone || countdown > last)
            continue;
        cut = std::min(cut, dueTime(countdown, from, to));
    }
    // Both parts are shorter than the range, so the recursion ends. A countdown due right at
    // `from` makes no cut; playSlots() handles it at the start of this range.
    if (cut > from && cut < to) {
        playRange(from, cut);
        playRange(cut, to);
        return;
    }
    // The arrangement goes first, so the slots are moved on with the clips it has just started or
    // ended.
    if (mIsPlaying)
        playArrangement(from, to);
    playSlots(from, to);
}

void ClipSequencerProcessor::playArrangement(EventTime from, EventTime to) {
    // Playing events end at the frame their end passes.
    while (mIsPlaying && mPlayingCount > 0) {
        recomputeFirstEnding();
        const BeatTime last = mPosition + elapsed(from >> 8, (to - 256) >> 8);
        if (mFirstEndingIndex < 0 || mFirstEndingTime > last)
            break;
        const EventTime t = std::clamp(timeOfDelta(mFirstEndingTime - mPosition, from, to), from, to);
        if (t > from)
            Base::playRange(from, t);
        // The id is copied because endPlayingEvents() shifts the entries of mPlaying while it
        // still reads the ids. Each round removes an event, so the loop comes to an end.
        const int32 id = mPlaying[mFirstEndingIndex].mId;
        endPlayingEvents(t, &id, 1);
        from = t;
    }
    if (to <= from || !mIsPlaying)
        return;
    // Base::playRange() moves mPosition on, so the endings found after it are measured from the
    // position saved here.
    const BeatTime before = mPosition;
    const BeatTime last = before + elapsed(from >> 8, (to - 256) >> 8);
    Base::playRange(from, to);
    // Events that started in this piece and end inside it.
    while (mPlayingCount > 0) {
        recomputeFirstEnding();
        if (mFirstEndingIndex < 0 || mFirstEndingTime > last)
            break;
        const EventTime t = std::clamp(timeOfDelta(mFirstEndingTime - before, from, to), from, to);
        const int32 id = mPlaying[mFirstEndingIndex].mId;
        endPlayingEvents(t, &id, 1);
    }
}

void ClipSequencerProcessor::playSlots(EventTime from, EventTime to) {
    const BeatTime last = elapsed(from >> 8, (to - 256) >> 8);
    // `last` reaches the range's last frame and decides what falls due; `all` spans the whole
    // range and is what positions and countdowns move by.
    const BeatTime all = elapsed(from >> 8, to >> 8);
    const BeatTime o = absolutePositionAt(from);
    for (int32 s = 0; s < kSlots; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (mSlotClip[i] == nullptr)
            continue;
        BeatTime& p = mSlotPosition[i];
        const LoopRecord& loop = mSlotLoop[i];
        const bool resync = mResyncPending[i];
        // Without a usable loop the slot just runs on; a pending resync is still carried out, even
        // if the loop has been switched off.
        if (!resync && (!loop.mEnabled || loop.length() <= 0)) {
            p += all;
            continue;
        }
        // A pending resync ends this pass at its end and goes on from its position.
        const BeatTime k = resync ? mResyncEnd[i] : loop.mEnd;
        const BeatTime restart = resync ? mResyncPosition[i] : loop.mStart;
        // The crossfade is no longer than what is left of the pass, nor than the loop: with a fade
        // of 1 beat and half a beat left, it lasts half a beat. Note clips have none.
        const BeatTime c = mSlotAudio[i] ? std::clamp(std::min(k - p, mSlotLoopFade[i]), BeatTime{0},
                                                      std::max<BeatTime>(loop.length(), 0))
                                         : 0;
        bool holds = false;
        // When a playing event ends before the range and a crossfade after it are over, looping is
        // held off, so no new voice starts just to be cut off. The position runs on past the loop
        // end meanwhile.
        if (mArrangementActive) {
            for (int32 j = 0; j < mPlayingCount; ++j)
                holds = holds || mPlaying[j].mEnd < o + last + c;
        }
        if (holds) {
            p += all;
            continue;
        }
        // With a loop from 4 to 8 and a crossfade of 1, the new voice starts at content position 3
        // when the old one reaches 7, so it arrives at 4 just as the old one reaches 8.
        // mCrossfadeStarted keeps later ranges from starting it twice.
        if (mSlotAudio[i] && c > 0 && p + last >= k - c && !mCrossfadeStarted[i]) {
            const EventTime t = dueTime(k - c - p, from, to);
            // The exact position at which the clip reaches the crossfade, not that of its frame.
            engine::ClipEvent e = command(engine::ClipEvent::kStartLoopVoice, t, o + k - c - p, s);
            e.mTimelinePosition = restart - c;
            e.mCrossfadeLength = c;
            e.mCrossfade = true;
            e.mNode = mSlotClip[i];
            if (!mArrangementActive && contentOf(mSlotClip[i]) != nullptr)
                e.mGridCounter = contentOf(mSlotClip[i])->gridCounter();
            emit(e, true);
            ++mVoiceCount[i];
            mCrossfadeStarted[i] = true;
        }
        if (p + last >= k) {
            const EventTime t = dueTime(k - p, from, to);
            const BeatTime at = o + k - p;
            engine::ClipEvent stop = command(engine::ClipEvent::kStopLoopVoice, t, at, s);
            stop.mCrossfade = mCrossfadeStarted[i];
            emit(stop, true);
            --mVoiceCount[i];
            // The fade time is read again once per pass, so an edit takes effect from the next
            // pass.
            if (const ClipContentTimelineNode* content = contentOf(mSlotClip[i]))
                mSlotLoopFade[i] = content->loopFadeTime();
            // The frame that ends the pass may lie slightly past the exact loop end. Carrying the
            // excess over keeps the loop from drifting: reaching 8.01 in a loop from 4 to 8, with
            // 0.2 beats of the range left, gives 4.21.
            const BeatTime overshoot = p + elapsed(from >> 8, t >> 8) - k;
            // After a crossfade the new voice is already running, so only a pass that ended
            // without one starts a voice here.
            if (!mCrossfadeStarted[i]) {
                engine::ClipEvent start = command(engine::ClipEvent::kStartLoopVoice, t, at, s);
                start.mTimelinePosition = restart;
                start.mCrossfadeLength = c;
                start.mNode = mSlotClip[i];
                if (!mArrangementActive && contentOf(mSlotClip[i]) != nullptr)
                    start.mGridCounter = contentOf(mSlotClip[i])->gridCounter();
                emit(start, true);
                ++mVoiceCount[i];
            }
            if (!mArrangementActive && s == 0) {
                engine::ClipEvent restartEvent = command(engine::ClipEvent::kLoopRestart, t, at, 0);
                if (contentOf(mSlotClip[i]) != nullptr)
                    restartEvent.mGridCounter = contentOf(mSlotClip[i])->gridCounter();
                mLoopOut.pushEvent(restartEvent);
            }
            p = restart + std::max<BeatTime>(overshoot, 0) + elapsed(t >> 8, to >> 8);
            mCrossfadeStarted[i] = false;
            mResyncPending[i] = false;
            ++mLoopPasses;
        } else {
            p += all;
        }
    }

    // The countdowns; playRange cut the range so that one falling due does so at its start or inside.
    if (mStopWarning != kNone && mPendingStop != kNone) {
        if (mStopWarning <= last) {
            const EventTime t = dueTime(mStopWarning, from, to);
            // The slot chooseStopSlot() would pick, found without clearing its active flag, since
            // the stop itself is still to come. mPreRoll tells the receiver how many beats remain
            // until then.
            const int32 other = mCurrentSlot ^ 1;
            engine::ClipEvent e = command(engine::ClipEvent::kStopWarning, t, absolutePositionAt(t),
                                          mSlotActive[static_cast<std::size_t>(other)] ? other : mCurrentSlot);
            e.mPreRoll = mPendingStop - mStopWarning;
            emit(e, true);
            mStopWarning = kNone;
        } else {
            mStopWarning -= all;
        }
    }
    if (mPendingStop != kNone) {
        if (mPendingStop <= last) {
            const EventTime t = dueTime(mPendingStop, from, to);
            mPendingStop = kNone;
            // Collected, so that it is sorted in among the loop commands of the same range.
            stopSlot(t, absolutePositionAt(t), true);
        } else {
            mPendingStop -= all;
        }
    }
    if (mDelayedStart != kNone) {
        if (mDelayedStart <= last) {
            const EventTime t = dueTime(mDelayedStart, from, to);
            engine::ClipEvent e = command(engine::ClipEvent::kStartSounding, t, absolutePositionAt(t), mCurrentSlot);
            e.mTimelinePosition = mDelayedPosition;
            e.mNode = mDelayedClip;
            emit(e, true);
            mDelayedStart = kNone;
            mDelayedClip = nullptr;
        } else {
            mDelayedStart -= all;
        }
    }
    // Flushed at the end of each range, so these commands go out before anything the next range or
    // command pushes directly.
    flushCollected();
}

// ---- Arrangement hooks

void ClipSequencerProcessor::emitEventValue(EventTime time, EventNode& event) {
    auto* clip = dynamic_cast<ClipEventNode*>(&event);
    if (clip == nullptr || mPlayingCount >= kPlayingEventCapacity)
        return;
    // The clip starts from the point it is heard for: its playback start when a range reaches it (the frame's own
    // position lies up to a frame past that), the position when it already covers it. The command carries that
    // point, so the players count nothing at it as past and move on from it to the frame's position.
    const BeatTime r = emitsReachedEvent() ? clip->playbackStart() : mPosition;
    if (mPlayingCount > 0) {
        // If the first playing event still sounds at this position, the new clip overlaps it and
        // takes the other slot. Otherwise the old event is ended first, which frees its slot.
        recomputeFirstEnding();
        const int32 first = 0;
        const bool overlaps = mFirstEndingIndex == first && mPosition < mPlaying[first].mEnd;
        if (overlaps) {
            mNextStartUsesOther = true;
        } else {
            const int32 id = mPlaying[first].mId;
            endPlayingEvents(time, &id, 1);
        }
    }
    // Copied because a successful startInSlot() clears the flag.
    const bool deferred = mNextStartUsesOther;
    PlayingEvent& playing = mPlaying[mPlayingCount++];
    playing = PlayingEvent{};
    playing.mId = mNextPlayingId++;
    playing.mEvent = clip;
    playing.mEnd = clip->end();
    // The content position at `r`: a clip starting at 16 with play start 1, joined at 18, begins
    // at 3.
    const BeatTime offset = r - clip->start() + loopOf(*clip).mPlayStart;
    if (!startInSlot(time, r, clip, offset, 0, 0)) {
        // The new entry is the last one, so lowering the count removes it.
        --mPlayingCount;
        return;
    }
    if (deferred && isAudioClip(clip)) {
        // The previous audio clip stops after the new one's fade-in overlap; its slot stops through the pending
        // stop, so it leaves the playing events now.
        schedulePendingStop(r, kNone, -static_cast<BeatTime>(clip->getFadeInTime() * 4294967296.0), 0);
        // The countdown is the negated fade-in time, so a fade-in of -0.5 stops the older clip
        // half a beat later. The loop then removes the first entry for another clip without
        // stopping its slot.
        for (int32 j = 0; j + 1 < mPlayingCount; ++j) {
            if (mPlaying[j].mEvent != clip) {
                for (int32 k = j; k + 1 < mPlayingCount; ++k)
                    mPlaying[k] = mPlaying[k + 1];
                --mPlayingCount;
                break;
            }
        }
        mNextStartUsesOther = false;
    }
}

void ClipSequencerProcessor::endPlayingEvents(EventTime time, const int32* ids, int32 count) {
    for (int32 n = 0; n < count; ++n) {
        for (int32 j = 0; j < mPlayingCount; ++j) {
            if (mPlaying[j].mId != ids[n])
                continue;
            // The entry is taken out before its slot is stopped, so the pointer is saved first.
            // Ids that are no longer playing are passed over.
            const EngineObjectNode* event = mPlaying[j].mEvent;
            for (int32 k = j; k + 1 < mPlayingCount; ++k)
                mPlaying[k] = mPlaying[k + 1];
            --mPlayingCount;
            stopSlotOf(event, time, absolutePositionAt(time));
            break;
        }
    }
    // Removing entries shifts the indexes, so the stored first ending would point at the wrong
    // one.
    recomputeFirstEnding();
}

// Restarts a changed clip at the start of the block, at the content position matching the current
// arrangement position, so its slot picks up new markers and fades.
void ClipSequencerProcessor::updatePlayingEvent(PlayingEvent& playing) {
    // The playing entry holds a const pointer while startInSlot() takes a mutable clip; an event
    // of another type gives null and is only marked as handled.
    auto* clip = const_cast<ClipEventNode*>(dynamic_cast<const ClipEventNode*>(playing.mEvent));
    playing.mChanged = false;
    if (clip == nullptr)
        return;
    stopSlotOf(clip, 0, absolutePositionAt(0));
    startInSlot(0, absolutePositionAt(0), clip, mPosition - clip->start() + loopOf(*clip).mPlayStart, 0, 0);
}

} // namespace vnl::core
