/*
 * Passes a timing test's launch requests to a track's TrackSequencers and reads the outcome back
 * from its two processors. The track sequencer supplies the mode, the pending action and the
 * launch commands; the clip sequencer supplies the voices, loop restarts and arrangement position.
 * The probe holds only a reference, so the sequencers must outlive it. Event ports come back by
 * reference too, so a test copies their events after each block.
 */
#include "engine/slave/test/ClipLaunchProbe.h"

#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/clip/TrackSequencers.h"

namespace vnl::core::test {

// mode() casts the processor's number straight to LauncherMode, so a renumbered mode must fail the
// build here instead of reading as another mode.
static_assert(static_cast<int32>(LauncherMode::kArrangement) == TrackSequencerProcessor::kArrangement);
static_assert(static_cast<int32>(LauncherMode::kLauncherClip) == TrackSequencerProcessor::kLauncherClip);
static_assert(static_cast<int32>(LauncherMode::kStopped) == TrackSequencerProcessor::kStopped);
static_assert(static_cast<int32>(LauncherMode::kRecording) == TrackSequencerProcessor::kRecording);

void LaunchProbe::launch(ClipEventNode* clip) noexcept {
    mSequencers.launchClip(clip);
}

void LaunchProbe::launchFromBeatTime(ClipEventNode* clip, BeatTime beatTime, bool shouldQuantize) noexcept {
    // For example, asked at beat 8.1 to start from beat 1 on 4/4 bars, the clip starts at beat 9,
    // which puts its own beat 0 on the bar at 8. Unquantized, it starts at the next sixteenth,
    // 8.25.
    mSequencers.launchClipFromBeatTime(clip, beatTime, shouldQuantize);
}

void LaunchProbe::launchArrangement() noexcept {
    mSequencers.launchArrangement();
}

void LaunchProbe::recordIntoSlot(MatrixSlotNode* slot) noexcept {
    mSequencers.recordIntoSlot(slot);
}

BeatTime LaunchProbe::arrangementPosition() const noexcept { return mSequencers.clipSequencer().position(); }

bool LaunchProbe::arrangementPlaysOnAtRest() const noexcept {
    return mSequencers.clipSequencer().leftPlayingAtRest();
}

LauncherMode LaunchProbe::mode() const noexcept {
    return static_cast<LauncherMode>(mSequencers.trackSequencer().mode());
}

bool LaunchProbe::hasPendingAction() const noexcept {
    return mSequencers.trackSequencer().pendingAction() != nullptr;
}

ClipEventNode* LaunchProbe::currentClip() const noexcept {
    return mSequencers.trackSequencer().currentClip();
}

ClipEventNode* LaunchProbe::previousClip() const noexcept {
    return mSequencers.trackSequencer().previousClip();
}

MatrixSlotNode* LaunchProbe::recordingSlot() const noexcept {
    return mSequencers.trackSequencer().recordingSlot();
}

ClipEventNode* LaunchProbe::clipInSlot(int32 slot) const noexcept {
    return mSequencers.clipSequencer().slotClip(slot);
}

const engine::EventOutport& LaunchProbe::commands() const noexcept {
    return mSequencers.trackSequencer().output();
}

const engine::EventOutport& LaunchProbe::voices() const noexcept {
    // The cast is unchecked: port 0 must stay the clip sequencer's voice event port.
    return *static_cast<engine::EventOutport*>(mSequencers.clipSequencer().getOutport(0));
}

const engine::EventOutport& LaunchProbe::loops() const noexcept { return mSequencers.clipSequencer().loopOutport(); }

const engine::EventOutport& LaunchProbe::audioPlaying() const noexcept {
    // Check hasChangeInBlock() before counting events, or a carried-over value passes for a new
    // change.
    return mSequencers.clipSequencer().stateOutport();
}

} // namespace vnl::core::test
