/*
 * Decides on which grid tick a waiting launcher request takes effect, and turns a finished
 * follow-action countdown into a tick. The factories build a small LaunchAction value, which
 * PendingLaunchAction holds until it is taken out, replaced or cancelled. For clip launches, isDue
 * picks a pre-roll and hands the tick to isClipDue or isBeatTimeDue, first one grid step ahead for
 * audio, then on the tick itself. Both tests shift a copy of the tick along the grid and ask
 * isLaunchPoint about the shifted place. LaunchTiming is written only when the answer is yes, so a
 * caller must not read it after a false.
 */
#include "engine/slave/model/launcher/LaunchActions.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/LaunchPoint.h"

namespace vnl::core {

namespace {

engine::GridCounter counterOf(const GridTick& tick) noexcept {
    engine::GridCounter counter;
    counter.mPosition = tick.mPosition;
    counter.mBar = tick.mBar;
    counter.mBeat = static_cast<base::core::int16>(tick.mBeat);
    counter.mStep = tick.mTick;
    return counter;
}

// Copies `like` first, so whatever the counter does not carry, such as the frame offset, stays
// that of the original tick.
GridTick tickOf(const engine::GridCounter& counter, const GridTick& like) noexcept {
    GridTick tick = like;
    tick.mPosition = counter.mPosition;
    tick.mBar = counter.mBar;
    tick.mBeat = static_cast<uint16>(counter.mBeat);
    tick.mTick = counter.mStep;
    return tick;
}

/// The block's default grid code, by which ticks are counted on.
GridCode blockGridCode(const engine::ProcessContext& context) noexcept {
    return context.gridCodeFor(0).mCode;
}

/// `tick` one grid step on.
GridTick nextTick(const engine::ProcessContext& context, const GridTick& tick) noexcept {
    engine::GridCounter counter = counterOf(tick);
    counter.advance(blockGridCode(context));
    return tickOf(counter, tick);
}

// No clip means a request to stop the track, which therefore waits for the document's default
// quantization.
int32 quantizationOf(const ClipEventNode* clip) noexcept {
    return clip == nullptr ? kQuantizeDefault : clip->settings().mLaunchQuantization;
}

bool usesLoopStart(const ClipEventNode* clip) noexcept {
    return clip != nullptr && clip->settings().mUseLoopStartAsQuantizationReference;
}

bool isInstrument(const ClipEventNode* clip) noexcept {
    return clip != nullptr && clip->isInstrumentClip();
}

} // namespace

bool isLaunchPoint(const GridTick& tick, int32 quantization) noexcept {
    const int32 documentDefault = VantelDocument::currentLaunchQuantization();
    return isLaunchPoint(tick.mBar, tick.mBeat, tick.mTick, quantization, documentDefault);
}

// ---- clip timing

LauncherClipTiming LauncherClipTiming::of(const ClipEventNode* clip) noexcept {
    LauncherClipTiming timing;
    const ClipContentTimelineNode* content = clip != nullptr ? clip->clipContent() : nullptr;
    const CueMarkerTimelineNode* markers = content != nullptr ? content->cueMarkerTimelineNode() : nullptr;
    // Without markers the defaults stay, so callers get zeros and need no null checks of their
    // own.
    if (markers == nullptr)
        return timing;
    timing.mLoopEnabled = markers->isLoopEnabled();
    timing.mLoopStart = markers->loopStart();
    timing.mLoopEnd = markers->loopEnd();
    // Play start and stop exist only on clip markers; with another marker timeline they remain 0
    // while the loop values are still filled.
    if (const auto* clipMarkers = dynamic_cast<const ClipCueMarkerTimelineNode*>(markers)) {
        timing.mPlayStart = clipMarkers->startMarkerPosition();
        timing.mPlayStop = clipMarkers->stopMarkerPosition();
    }
    return timing;
}

BeatTime LauncherClipTiming::referenceStart(const ClipEventNode* clip, bool fromLoopStart) noexcept {
    if (clip == nullptr)
        return 0;
    const LauncherClipTiming timing = of(clip);
    // Both the clip's setting and the caller's flag are needed for the loop start. Passing
    // LaunchTiming's mStartFromLoopStart here gives the start that belongs to the test that
    // succeeded.
    return usesLoopStart(clip) && fromLoopStart ? timing.mLoopStart : timing.mPlayStart;
}

// ---- launch actions

LaunchAction LaunchAction::launchClip(ClipEventNode* clip, ClipEventNode* current) noexcept {
    LaunchAction action;
    action.mKind = Kind::kLaunchClip;
    action.mClip = clip;
    action.mCurrentAtCreation = current;
    return action;
}

LaunchAction LaunchAction::launchClipFromBeatTime(ClipEventNode* clip, ClipEventNode* current, BeatTime beatTime,
                                                  bool shouldQuantize) noexcept {
    LaunchAction action = launchClip(clip, current);
    action.mKind = Kind::kLaunchClipFromBeatTime;
    action.mBeatTime = beatTime;
    action.mShouldQuantize = shouldQuantize;
    return action;
}

LaunchAction LaunchAction::launchArrangement() noexcept {
    LaunchAction action;
    action.mKind = Kind::kLaunchArrangement;
    return action;
}

LaunchAction LaunchAction::recordIntoSlot(MatrixSlotNode* slot) noexcept {
    LaunchAction action;
    action.mKind = Kind::kRecordIntoSlot;
    action.mSlot = slot;
    return action;
}

BeatTime LaunchAction::earlyPreRoll() const noexcept {
    // A missing clip counts as not being an instrument, so stopping a playing audio clip gets the
    // pre-roll too. If either side is an instrument clip, or there is no clip on both sides, the
    // result is 0.
    const bool audio = mCurrentAtCreation != nullptr ? !isInstrument(mCurrentAtCreation) && !isInstrument(mClip)
                                                     : mClip != nullptr && !isInstrument(mClip);
    return audio ? kLaunchPreRoll : 0;
}

bool LaunchAction::isClipDue(const engine::ProcessContext& context, const GridTick& tick, BeatTime preRoll,
                             LaunchTiming& timing) const noexcept {
    GridTick tested = tick;
    BeatTime leadIn = 0;
    if (preRoll > 0) {
        tested = nextTick(context, tick);
        // Lead-in and pre-roll together span one grid step. With a step of 0.25 beat and a
        // pre-roll of 0.04, the lead-in is 0.21 beat after this tick.
        leadIn = tested.mPosition - tick.mPosition - preRoll;
    }
    const int32 quantization = quantizationOf(mClip);
    if (isLaunchPoint(tested, quantization)) {
        timing = {usesLoopStart(mClip), leadIn, preRoll};
        return true;
    }
    // Also ends the test for a null clip, so the code below can rely on having one.
    if (!usesLoopStart(mClip))
        return false;
    // A clip quantized from its loop start also launches where its play start falls on the grid.
    const LauncherClipTiming clip = LauncherClipTiming::of(mClip);
    engine::GridCounter counter = counterOf(tested);
    // Tests the place where the loop start would be reached if playback began at the play start on
    // the tested tick. With play start 0, loop start 1 beat and bar quantization in 4/4, the tick
    // one beat before a bar line is due, and the loop start then lands on that line.
    counter.advanceBy(clip.mLoopStart - clip.mPlayStart, blockGridCode(context));
    if (!isLaunchPoint(tickOf(counter, tested), quantization))
        return false;
    timing = {false, leadIn, preRoll};
    return true;
}

bool LaunchAction::isBeatTimeDue(const engine::ProcessContext& context, const GridTick& tick, BeatTime preRoll,
                                 LaunchTiming& timing) const noexcept {
    GridTick tested = tick;
    BeatTime leadIn = 0;
    if (preRoll > 0) {
        tested = nextTick(context, tick);
        leadIn = tested.mPosition - tick.mPosition - preRoll;
    }
    // The clip's own beat time 0 must fall on the grid.
    engine::GridCounter counter = counterOf(tested);
    // Steps back by the beat time. With a beat time of 1 and bar quantization in 4/4, a tick at
    // beat 5 is due, because 5 - 1 = 4 is a bar line.
    counter.advanceBy(-mBeatTime, blockGridCode(context));
    if (!isLaunchPoint(tickOf(counter, tested), quantizationOf(mClip)))
        return false;
    timing = {false, leadIn, preRoll};
    return true;
}

bool LaunchAction::isDue(const engine::ProcessContext& context, const GridTick* tick, bool early,
                         bool recordStartPending, LaunchTiming& timing) const noexcept {
    switch (mKind) {
    // Due even between ticks, as `tick` is not looked at.
    case Kind::kLaunchArrangement:
        timing = {};
        return true;
    case Kind::kRecordIntoSlot:
        timing = {};
        // A slot has no quantization of its own here, so recording follows the document's default.
        return tick != nullptr && !recordStartPending && isLaunchPoint(*tick, kQuantizeDefault);
    case Kind::kLaunchClipFromBeatTime: {
        const BeatTime preRoll = early ? earlyPreRoll() : 0;
        // An unquantized launch needs no tick either, but keeps its pre-roll when the early test
        // was asked for.
        if (!mShouldQuantize) {
            timing = {false, 0, preRoll};
            return true;
        }
        if (tick == nullptr)
            return false;
        if (preRoll > 0 && isBeatTimeDue(context, *tick, preRoll, timing))
            return true;
        return isBeatTimeDue(context, *tick, 0, timing);
    }
    case Kind::kLaunchClip:
        break;
    }
    if (tick == nullptr)
        return false;
    const BeatTime preRoll = early ? earlyPreRoll() : 0;
    // The early test must come first: once it fails, the same tick can still launch plainly with
    // no pre-roll.
    if (preRoll > 0 && isClipDue(context, *tick, preRoll, timing))
        return true;
    return isClipDue(context, *tick, 0, timing);
}

bool LaunchAction::launchesImmediately(const ClipEventNode* current, bool phaseLocked,
                                       BeatTime& preRoll) const noexcept {
    if (mKind != Kind::kLaunchClip || mClip == nullptr)
        return false;
    if (current != nullptr && current != mClip && phaseLocked &&
        mClip->settings().mLaunchMode == kContinueImmediately) {
        // Judged by the clip that played when the request was made, not by `current`; none counts
        // as audio.
        preRoll = isInstrument(mCurrentAtCreation) || isInstrument(mClip) ? 0 : kLaunchPreRoll;
        return true;
    }
    // Looks only at the clip's own setting; "default" is not resolved to the document's value
    // here.
    if (mClip->settings().mLaunchQuantization == kQuantizeOff) {
        preRoll = 0;
        return true;
    }
    return false;
}

bool LaunchAction::appliesWhenStopped() const noexcept {
    return mKind == Kind::kLaunchArrangement || (mKind == Kind::kLaunchClip && mClip == nullptr);
}

// ---- pending action

bool PendingLaunchAction::take(LaunchAction& action) noexcept {
    // `action` is left untouched when nothing is pending.
    if (!mPending)
        return false;
    action = mAction;
    mPending = false;
    return true;
}

bool PendingLaunchAction::forgetClip(const ClipEventNode* clip) noexcept {
    // Matches only the clip to be launched; forgetCurrentAtCreation handles the clip that was
    // playing.
    if (!mPending || clip == nullptr || mAction.mClip != clip)
        return false;
    if (mAction.mKind != LaunchAction::Kind::kLaunchClip && mAction.mKind != LaunchAction::Kind::kLaunchClipFromBeatTime)
        return false;
    mPending = false;
    return true;
}

// ---- follow action

GridTick FollowActionState::tickAt(const engine::ProcessContext& context, int32 frame) const noexcept {
    GridTick tick;
    // The remainder is zero or slightly negative when this is called, which moves the position
    // back to the exact beat where the count ran out. At a frame position of 8.0 with -0.001 left,
    // the tick lies at 7.999.
    tick.mPosition = mRemaining - mPreRoll + context.positionAtFrame(frame);
    // The frame goes in the upper 32 bits; widening before the shift keeps it from overflowing an
    // int32.
    tick.mFrameOffset = static_cast<int64>(frame) << 32;
    return tick;
}

// Defined here because the header only forward-declares ProcessContext, while the template that
// calls this lives there.
BeatTime FollowActionState::beatsOfFrame(const engine::ProcessContext& context, int32 frame) noexcept {
    return context.beatsPerFrameAt(frame);
}

} // namespace vnl::core
