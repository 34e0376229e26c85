#pragma once

// Launcher requests waiting for their grid tick, and the follow action counting down to its own.
//
// Aims
// - A request to launch a clip, launch it from a beat time, stop the track, return to the arrangement or record
//   into a slot waits as the track's one pending LaunchAction until a grid tick satisfies its launch quantization.
//   isDue answers, tick by tick, whether that tick launches it, and with which lead-in and pre-roll; the track
//   sequencer then carries it out (what "apply" means lives there).
// - The follow action of a playing clip counts its remaining beats down frame by frame and fires on the exact frame
//   where they run out.
//
// Notes
// - Audio thread. Actions are small values held in place (PendingLaunchAction): installing one replaces the
//   previous one, and nothing is allocated or freed on the audio thread.
// - Positions are 32.32 beats. An audio clip (not an instrument clip) is decided one grid step early, with a pre-roll
//   of kLaunchPreRoll, so its reference start lands on the grid point; when that early test fails, the tick itself
//   is tested plainly.
// - Launch quantization 0 ("default") takes the document's value; a document value of 0 counts as "bar".

#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/launcher/LauncherSlots.h"
#include "engine/slave/model/transport/TransportNode.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

using engine::BeatTime;

/// 0.04 beat: how far ahead of the grid point an audio clip starts sounding.
inline constexpr BeatTime kLaunchPreRoll = 0x0A3D70A3;

/// "launch_quantization" ordinals.
enum LaunchQuantizationCode : int32 {
    kQuantizeDefault = 0,
    kQuantizeOff = 1,
    kQuantizeBars8 = 2,
    kQuantizeBars4 = 3,
    kQuantizeBars2 = 4,
    kQuantizeBar = 5,
    kQuantizeHalf = 6,
    kQuantizeQuarter = 7,
    kQuantizeEighth = 8,
    kQuantizeSixteenth = 9,
};

/// "launch_mode" ordinals.
enum LaunchModeCode : int32 { kPlayWithQuantization = 0, kContinueWithQuantization = 1, kContinueImmediately = 2 };

/// Whether `tick` is a launch point for `quantization`, with the document's default for 0.
bool isLaunchPoint(const GridTick& tick, int32 quantization) noexcept;

/// The cue-marker values of a clip the launcher reads: loop region, play start and play stop.
struct LauncherClipTiming {
    bool mLoopEnabled = false;
    BeatTime mLoopStart = 0;
    BeatTime mLoopEnd = 0;
    BeatTime mPlayStart = 0;
    BeatTime mPlayStop = 0;

    /// The values of `clip` (all zero for none, or without a content timeline).
    static LauncherClipTiming of(const ClipEventNode* clip) noexcept;
    /// The loop start when the clip quantizes from it (and `fromLoopStart`), else the play start.
    static BeatTime referenceStart(const ClipEventNode* clip, bool fromLoopStart) noexcept;
};

/// What a due test found: whether the tick launches, from where, and how early.
struct LaunchTiming {
    bool mStartFromLoopStart = false;
    BeatTime mLeadIn = 0;
    BeatTime mPreRoll = 0;
};

/// One pending launcher request (see the top of this header).
struct LaunchAction {
    enum class Kind : base::core::uint8 { kLaunchClip, kLaunchClipFromBeatTime, kLaunchArrangement, kRecordIntoSlot };

    /// Launches `clip`, or stops the track for none; `current` is the clip playing when it was made.
    static LaunchAction launchClip(ClipEventNode* clip, ClipEventNode* current) noexcept;
    /// Launches `clip` `beatTime` beats into its playback, quantized or at once.
    static LaunchAction launchClipFromBeatTime(ClipEventNode* clip, ClipEventNode* current, BeatTime beatTime,
                                               bool shouldQuantize) noexcept;
    static LaunchAction launchArrangement() noexcept;
    static LaunchAction recordIntoSlot(MatrixSlotNode* slot) noexcept;

    /// Whether `tick` (none: between ticks) launches the action; `early` asks for the one-step-early test of
    /// audio clips; `recordStartPending` holds back a recording. Fills `timing` when due.
    bool isDue(const engine::ProcessContext& context, const GridTick* tick, bool early, bool recordStartPending,
               LaunchTiming& timing) const noexcept;
    /// Whether the action skips the grid (quantization "off", or "continue_immediately" while phase-locked to
    /// another clip); fills the pre-roll to use.
    bool launchesImmediately(const ClipEventNode* current, bool phaseLocked, BeatTime& preRoll) const noexcept;
    /// Whether it is carried out at once while the transport stands (a stop, a return to the arrangement).
    bool appliesWhenStopped() const noexcept;

    Kind mKind = Kind::kLaunchClip;
    /// The clip to launch; none: stop the track.
    ClipEventNode* mClip = nullptr;
    /// The clip playing when the action was made.
    ClipEventNode* mCurrentAtCreation = nullptr;
    BeatTime mBeatTime = 0;
    bool mShouldQuantize = false;
    MatrixSlotNode* mSlot = nullptr;

private:
    /// The pre-roll of the early test: audio on both sides of the change.
    BeatTime earlyPreRoll() const noexcept;
    bool isClipDue(const engine::ProcessContext& context, const GridTick& tick, BeatTime preRoll,
                   LaunchTiming& timing) const noexcept;
    bool isBeatTimeDue(const engine::ProcessContext& context, const GridTick& tick, BeatTime preRoll,
                       LaunchTiming& timing) const noexcept;
};

/// The track's one pending action, held in place: installing replaces, nothing is allocated.
class PendingLaunchAction {
public:
    void install(const LaunchAction& action) noexcept {
        mAction = action;
        mPending = true;
    }
    void cancel() noexcept { mPending = false; }
    /// The pending action, or null.
    const LaunchAction* get() const noexcept { return mPending ? &mAction : nullptr; }
    bool pending() const noexcept { return mPending; }
    /// Takes the pending action out (it is no longer pending); false when none was.
    bool take(LaunchAction& action) noexcept;
    /// Cancels a pending launch of `clip` (the clip is going away); true when one was cancelled.
    bool forgetClip(const ClipEventNode* clip) noexcept;
    /// Cancels a pending recording into `slot` (the slot is going away); true when one was cancelled.
    bool forgetSlot(const MatrixSlotNode* slot) noexcept {
        if (!mPending || slot == nullptr || mAction.mKind != LaunchAction::Kind::kRecordIntoSlot ||
            mAction.mSlot != slot)
            return false;
        mPending = false;
        return true;
    }
    /// Drops `clip` as the clip that played when the pending action was made (it is going away).
    void forgetCurrentAtCreation(const ClipEventNode* clip) noexcept {
        if (mPending && clip != nullptr && mAction.mCurrentAtCreation == clip)
            mAction.mCurrentAtCreation = nullptr;
    }

private:
    LaunchAction mAction;
    bool mPending = false;
};

/// A clip's follow action counting down; the track sequencer holds one.
struct FollowActionState {
    /// Arms `code` with `remaining` beats to go and `preRoll` beats of early start.
    void arm(int32 code, BeatTime remaining, BeatTime preRoll, ClipEventNode* target) noexcept {
        mArmed = true;
        mCode = code;
        mRemaining = remaining;
        mPreRoll = preRoll;
        mTarget = target;
    }
    void disarm() noexcept { mArmed = false; }
    void clear() noexcept { *this = FollowActionState{}; }

    /// Counts frames `from` to `to` (exclusive) down while armed, by the beats of each frame (none while the
    /// transport stands). Where the remaining beats less the pre-roll reach 0, the state disarms and calls
    /// `fire`(tick) with the frame's tick (position: the frame's play position plus what was left; frame position:
    /// the frame); `fire` may arm a new action, which counts on from that frame.
    template <typename Fire>
    void advance(const engine::ProcessContext& context, int32 from, int32 to, bool playing, Fire&& fire) {
        for (int32 frame = from; frame < to && mArmed; ++frame) {
            if (mRemaining - mPreRoll <= 0) {
                mArmed = false;
                fire(tickAt(context, frame));
                if (!mArmed)
                    break;
            }
            mRemaining -= playing ? beatsOfFrame(context, frame) : 0;
        }
    }

    bool mArmed = false;
    BeatTime mRemaining = 0;
    BeatTime mPreRoll = 0;
    int32 mCode = kFollowStop;
    ClipEventNode* mTarget = nullptr;

private:
    GridTick tickAt(const engine::ProcessContext& context, int32 frame) const noexcept;
    static BeatTime beatsOfFrame(const engine::ProcessContext& context, int32 frame) noexcept;
};

} // namespace vnl::core
