/*
 * Runs a track's sequencing as a chain: commands pass from the track sequencer through the lane
 * sequencer to the clip sequencer, and from there into the note lane. Requests go to the track
 * sequencer and drop the held rest answers, so the next block runs and works them out again. While
 * those answers hold, processSequencers can return early and leave the empty outputs as they are.
 * It has to come before the note lane's half of the same block, which relies on the quiet flag it
 * leaves.
 */
#include "engine/slave/model/clip/TrackSequencers.h"

#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/launcher/QueuedMatrixActions.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <type_traits>

namespace vnl::core {

// The header spells out both array types without seeing the chain class, so a change on one side
// alone stops the build here.
static_assert(std::is_same_v<NoteLaneDelayRings, NoteLaneSequencerChain::DelayRings>);
static_assert(std::is_same_v<NoteLanePlayers, NoteLaneSequencerChain::Players>);

namespace {

// A port that has no buffer counts as empty.
bool empty(const engine::EventOutport& port) noexcept {
    const engine::EventBufferBase* events = port.buffer();
    return events == nullptr || events->isEmpty();
}

} // namespace

// mMaxFrames is read through mNoteLane, which works only because the class declares mNoteLane
// first.
TrackSequencers::TrackSequencers(TrackSequencerHost& host, float sampleRate, int32 maxFrames, int32 delay,
                                 bool arrangementActive, bool armed)
    : mTrackSequencer(std::make_unique<TrackSequencerProcessor>()),
      mLaneSequencer(std::make_unique<TrackLaneSequencerProcessor>()),
      mClipSequencer(std::make_unique<ClipSequencerProcessor>()),
      mNoteLane(std::make_unique<NoteLaneSequencerChain>(sampleRate, maxFrames)), mMaxFrames(mNoteLane->maxFrames()) {
    mTrackSequencer->setHost(&host);
    mTrackSequencer->setArmed(armed);
    mTrackSequencer->setArmOverride(true);
    mTrackSequencer->setInitialState(
        arrangementActive ? TrackSequencerProcessor::kArrangement : TrackSequencerProcessor::kStopped, nullptr);
    mLaneSequencer->input().connect(mTrackSequencer->getOutport(0));
    mClipSequencer->input().connect(mLaneSequencer->getOutport(0));
    mNoteLane->connectInput(0, mClipSequencer->getOutport(0));
    // No players yet, so no gain lines to give rings: makeNotePlayers brings them.
    NoteLaneSequencerChain::DelayRings none;
    mNoteLane->setDelay(delay, none);
}

TrackSequencers::~TrackSequencers() = default;

// Goes from the end of the chain to its start, so no processor outlives the one whose outport it
// is connected to. Afterwards the pointers are null and the forwarding methods must not be called.
void TrackSequencers::release() noexcept {
    mNoteLane.reset();
    mClipSequencer.reset();
    mLaneSequencer.reset();
    mTrackSequencer.reset();
}

void TrackSequencers::setArrangementLane(EventTimelineNode* lane) noexcept {
    mLaneSequencer->setArrangementLane(lane);
    mClipSequencer->setArrangementLane(lane);
    dropRest();
}

// Touches the note lane alone, so the sequencers' rest answers stay valid and only the lane's
// quiet flag is cleared.
void TrackSequencers::setDelay(int32 frames, NoteLaneDelayRings& rings) noexcept {
    mNoteLane->setDelay(frames, rings);
    mLaneQuiet = false;
}

NoteLanePlayers TrackSequencers::makeNotePlayers(int32 delay) {
    NoteLanePlayers players = mNoteLane->makePlayers(delay);
    // Set after makePlayers returns, so a thrown std::bad_alloc leaves notePlayersMade() false.
    mNotePlayersMade = true;
    return players;
}

void TrackSequencers::takeNotePlayers(NoteLanePlayers& players) noexcept {
    mNoteLane->takePlayers(players);
    mLaneQuiet = false;
}

// Clearing both makes the early return in processSequencers fail whether the transport plays or
// stands. mClipStopped can stay, since it is consulted only once one of these is true again.
void TrackSequencers::dropRest() noexcept {
    mRestsPlaying = false;
    mRestsStopped = false;
}

void TrackSequencers::setArmed(bool armed) noexcept {
    mTrackSequencer->setArmed(armed);
    dropRest();
}

void TrackSequencers::setArmOverride(bool value) noexcept {
    mTrackSequencer->setArmOverride(value);
    dropRest();
}

void TrackSequencers::requestResync() noexcept {
    mTrackSequencer->requestResync();
    dropRest();
}

void TrackSequencers::requestResyncIfBehind() noexcept {
    // Only noted here: whether the track is behind depends on the next block's counter and
    // transport, which processSequencers compares.
    mResyncIfBehind = true;
    dropRest();
}

void TrackSequencers::setInitialState(int32 mode, ClipEventNode* currentClip) noexcept {
    mTrackSequencer->setInitialState(mode, currentClip);
    dropRest();
}

void TrackSequencers::launchClip(ClipEventNode* clip) noexcept {
    mTrackSequencer->createLaunchClipAction(clip);
    dropRest();
}

void TrackSequencers::launchClipFromBeatTime(ClipEventNode* clip, BeatTime beatTime, bool shouldQuantize) noexcept {
    mTrackSequencer->createLaunchClipFromBeatTimeAction(clip, beatTime, shouldQuantize);
    dropRest();
}

void TrackSequencers::launchArrangement() noexcept {
    mTrackSequencer->createLaunchArrangementAction();
    dropRest();
}

void TrackSequencers::recordIntoSlot(MatrixSlotNode* slot) noexcept {
    mTrackSequencer->createRecordIntoSlotAction(slot);
    dropRest();
}

bool TrackSequencers::queueAction(int32 key, const engine::Arguments* arguments) noexcept {
    LaunchAction action;
    switch (launchActionFromArguments(key, arguments, mTrackSequencer->currentClip(), action)) {
    case QueuedActionRequest::kInstall:
        mTrackSequencer->install(action);
        dropRest();
        return true;
    case QueuedActionRequest::kCancel:
        mTrackSequencer->cancelPendingAction();
        dropRest();
        return true;
    // Nothing reached the track sequencer, so the rest answers are kept.
    case QueuedActionRequest::kNone:
        break;
    }
    return false;
}

void TrackSequencers::forgetClip(ClipEventNode* clip) noexcept {
    mTrackSequencer->clipRemoved(clip);
    dropRest();
}

void TrackSequencers::forgetSlot(const MatrixSlotNode* slot) noexcept {
    mTrackSequencer->slotRemoved(slot);
    dropRest();
}

void TrackSequencers::process(engine::ProcessContext& context, const TransportBlockState* transport) noexcept {
    processSequencers(context, transport);
    processNoteLane(context);
}

void TrackSequencers::processSequencers(engine::ProcessContext& context,
                                        const TransportBlockState* transport) noexcept {
    // The low 32 bits are enough, because unsigned arithmetic wraps: block 0 still follows block
    // 4294967295.
    const auto block = static_cast<uint32>(context.mBlockCounter);
    if (mResyncIfBehind) {
        mResyncIfBehind = false;
        // With 41 as the last block, block 42 on the same transport needs no resync, while block
        // 45 or another transport does. The test must precede the updates of mLastBlock and
        // mTransport below.
        if (block != mLastBlock + 1 || transport != mTransport)
            requestResync();
    }
    // Recorded before the early return, so a block that rests still counts as run.
    mLastBlock = block;
    // Handed on only when it changes, so a steady block leaves the three processors' lines clean.
    if (transport != mTransport) {
        mTransport = transport;
        mTrackSequencer->setTransport(transport);
        mClipSequencer->setTransport(transport);
        mNoteLane->setTransport(transport);
    }
    // A block that would change nothing leaves the outputs as the last one did, so while those are empty it is not
    // run: its clears and its reads of the three processors' ports are most of an idle track's sequencing. The
    // processors' answers are held here (blockChangesNothing of both, less the transport's part); a playing
    // arrangement with nothing in reach only moves the clip sequencer's position on.
    const bool playing = transport != nullptr ? transport->mPlaying : context.mAdvancing;
    // playOnAtRest comes last because it moves the clip sequencer's position: it may be called
    // only when everything else already allows the skip, or a block that then runs in full would
    // start from a moved position.
    if ((playing ? mRestsPlaying : mRestsStopped) && (transport == nullptr || transport->mSequencersRest) &&
        context.mFrames > 0 && sequencerIdlingEnabled() && (mClipStopped || mClipSequencer->playOnAtRest(context)))
        return;
    // Each processor reads what the one before it wrote in this same block, so the order is fixed.
    mTrackSequencer->process(context);
    mLaneSequencer->process(context);
    mClipSequencer->process(context);
    mOutputsQuiet = empty(mTrackSequencer->output()) && empty(mLaneSequencer->output()) &&
                    empty(mClipSequencer->output()) && empty(mClipSequencer->loopOutport()) &&
                    !mClipSequencer->stateOutport().hasChangeInBlock();
    // Both answers are taken because the transport may start or stop before the next block. An
    // arrangement that is not playing yet can rest while the transport stands, but not once it
    // plays, so the starting block is run.
    mRestsPlaying = mOutputsQuiet && mTrackSequencer->restsWhile(true);
    mRestsStopped = mOutputsQuiet && mTrackSequencer->restsWhile(false);
    mClipStopped = mClipSequencer->leftStoppedAtRest();
}

void TrackSequencers::runNoteLane(engine::ProcessContext& context) noexcept {
    // mOutputsQuiet must describe this very block, hence processSequencers first.
    mNoteLane->process(context, mOutputsQuiet);
    mLaneQuiet = mNoteLane->leftQuiet();
}

engine::AudioOutport& TrackSequencers::audioOutport() const noexcept {
    return mNoteLane->audioOutport();
}

engine::EventOutport& TrackSequencers::noteOutport() const noexcept {
    return mNoteLane->noteOutport();
}

} // namespace vnl::core
