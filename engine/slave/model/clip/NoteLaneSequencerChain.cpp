/*
 * Turns a block's clip commands into sound by driving a small pool of clip players, two per slot,
 * and joining their audio and notes into one audio outport and one note outport. A block is cut at
 * the time of each command: the players render up to that time, the command changes their state,
 * and rendering goes on from there. Two players per slot let an outgoing clip sound on while its
 * successor starts, with a countdown in mPendingStop ending the old one. Notes are merged and
 * audio is summed only once the whole block is rendered. Blocks with no command and only resting
 * players are skipped, so whatever could wake the lane has to reset mPlayersAtRest or mLeftQuiet.
 */
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"

#include "engine/core/core/AlignedClass.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "platform/signal-kit/VectorArithmetic.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {
// One beat in 32.32 fixed point, as a double. Dividing it by a length gives a slope per beat: a
// length of half a beat (2147483648) gives 2.0.
constexpr double kOneBeat = 4294967296.0;
}

NoteLaneSequencerChain::NoteLaneSequencerChain(float sampleRate, int32 maxFrames)
    : mAudio(2, std::max(maxFrames, 1)), mNotes(NoteLanePlayer::kNoteEventCode, 256),
      mMaxFrames(std::max(maxFrames, 1)), mSampleRate(sampleRate) {
    ENGINE_CHECK_ONE_LINE(NoteLaneSequencerChain, mAudio, mLeftQuiet, false)
    mPendingStop.fill(kNoStop);
    mAudio.buffer()->clear();
}

NoteLaneSequencerChain::~NoteLaneSequencerChain() = default;

engine::Outport* NoteLaneSequencerChain::getOutport(uint32 index) {
    if (index == 0)
        return &mAudio;
    if (index == 1)
        return &mNotes;
    return nullptr;
}

bool NoteLaneSequencerChain::connectInput(uint32 index, engine::Outport* outport) {
    if (index != 0)
        return false;
    // The next block must go through the full path once, even if the previous one left the outputs
    // silent.
    mLeftQuiet = false;
    if (outport == nullptr) {
        mInput.disconnect();
        return true;
    }
    return mInput.connect(outport);
}

// The clamped delay is kept even when there are no players yet; takePlayers applies it when they
// arrive. Clearing both idle flags makes the next block run with the new delay instead of being
// skipped. Each player is offered the ring of its own index.
void NoteLaneSequencerChain::setDelay(int32 frames, DelayRings& rings) noexcept {
    mDelay = std::clamp(frames, 0, LaneDelay::kMaxDelay);
    mPlayersAtRest = false;
    mLeftQuiet = false;
    if (!hasPlayers())
        return;
    for (std::size_t i = 0; i < mPlayers.size(); ++i)
        mPlayers[i]->setDelay(mDelay, rings[i]);
}

// Allocates, but changes nothing in the chain: the set takes effect only through takePlayers. A
// ring is made only for a positive delay, and whatever setDelay leaves in the local is released at
// the end of each pass.
NoteLaneSequencerChain::Players NoteLaneSequencerChain::makePlayers(int32 delay) const {
    Players players;
    for (auto& player : players) {
        player = std::make_unique<NoteLanePlayer>(mSampleRate, mMaxFrames);
        LaneDelay::Ring ring = delay > 0 ? LaneDelay::makeRing() : nullptr;
        player->setDelay(delay, ring);
    }
    return players;
}

// Takes the set by swapping, so nothing is allocated and the caller gets the chain's empty array
// back. When the chain already has players, or the first entry is null, the set stays with the
// caller untouched.
void NoteLaneSequencerChain::takePlayers(Players& players) noexcept {
    if (hasPlayers() || players[0] == nullptr)
        return;
    mPlayers.swap(players);
    mPlayersAtRest = false;
    mLeftQuiet = false;
    // A delay set since they were made moves only the read distance of the rings they brought.
    for (auto& player : mPlayers) {
        LaneDelay::Ring none;
        player->setDelay(mDelay, none);
    }
}

// The event size check also guards the copy in processBlock, which reads a whole ClipEvent from
// each slot: a buffer of smaller events counts as having no commands.
int32 NoteLaneSequencerChain::commandCount() const noexcept {
    if (!mInput.isConnected() || mInput.buffer() == nullptr || mInput.buffer()->eventSize() < sizeof(engine::ClipEvent))
        return 0;
    return static_cast<int32>(mInput.eventCount());
}

void NoteLaneSequencerChain::processBlock(engine::ProcessContext& context) noexcept {
    mBlock.mContext = &context;
    if (mTransport != nullptr) {
        mBlock.mPlaying = mTransport->mPlaying;
        // A transport stopped and started again before the block (a locate while playing) plays the whole block.
        mBlock.mStopped = mTransport->mStopped && !mTransport->mPlaying;
        mBlock.mStartedOrJumped = mTransport->mStarted || mTransport->mJumped;
        mBlock.mLoopEnabled = mTransport->mLoopEnabled;
        mBlock.mLoopLength = mTransport->mLoopEnd - mTransport->mLoopStart;
    } else {
        // Without a transport node there is no loop either, so startVoice never adds a loop length
        // to its distance from the launch.
        mBlock.mPlaying = context.mAdvancing;
        mBlock.mStopped = false;
        mBlock.mStartedOrJumped = false;
        mBlock.mLoopEnabled = false;
        mBlock.mLoopLength = 0;
    }
    // A lane with nothing to start and every player at rest has nothing to render: its output stays silent.
    const bool ran = mInput.isConnected() && hasPlayers() &&
                     !(mPlayersAtRest && commandCount() == 0 && context.mFrames <= mMaxFrames);
    // A block that does not run leaves the outputs silent and empty: after one, the next finds them so.
    if (!ran && mLeftQuiet && sequencerIdlingEnabled())
        return;
    // Stored only on change, so that a lane playing on leaves its outputs' line clean.
    if (mLeftQuiet == ran)
        mLeftQuiet = !ran;
    if (engine::EventBufferBase* notes = mNotes.buffer())
        notes->clear();
    if (ran) {
        for (auto& player : mPlayers)
            player->beginBlock(mBlock);
        // Whole frames become 24.8 times: 512 frames end at 131072. Frames beyond mMaxFrames are
        // not rendered.
        const EventTime end = std::min(context.mFrames, mMaxFrames) << 8;
        EventTime previous = 0;
        const int32 n = commandCount();
        for (int32 i = 0; i < n; ++i) {
            engine::ClipEvent command;
            std::memcpy(&command, mInput.eventSlot(static_cast<uint32>(i)), sizeof(command));
            // Keeps time from running backwards: a command stamped before its predecessor takes
            // effect at the predecessor's time, and one past the block takes effect at its end.
            // The clamped time is written back because the handlers pass the command on to the
            // players.
            const EventTime t = std::clamp(command.mTime, previous, end);
            command.mTime = t;
            renderPlayers(previous, t);
            previous = t;
            switch (command.mKind) {
            case engine::ClipEvent::kStart:
            case engine::ClipEvent::kStartLoopVoice:
                startVoice(command);
                break;
            case engine::ClipEvent::kStop:
            case engine::ClipEvent::kStopLoopVoice:
                stopVoice(command);
                break;
            case engine::ClipEvent::kStopWarning:
                fadeOut(command);
                break;
            default:
                break;
            }
        }
        // Covers the stretch after the last command, or the whole block when there was none.
        renderPlayers(previous, end);
        for (auto& player : mPlayers) {
            // Pending events have to join each player's output before it is published, and
            // mergeNotes reads only what was published.
            player->flushPending();
            player->publishNotes();
        }
        mergeNotes();
    }
    mixOutput();
    // Taken after mixOutput, which resets the players' audio, because a player with something left
    // in its outputs is not at rest.
    if (ran)
        mPlayersAtRest = std::all_of(mPlayers.begin(), mPlayers.end(), [](const auto& p) { return p->isAtRest(); });
}

void NoteLaneSequencerChain::startVoice(const engine::ClipEvent& command) noexcept {
    auto* clip = dynamic_cast<ClipEventNode*>(command.mNode);
    if (clip == nullptr || clip->clipContent() == nullptr)
        return;
    const int32 slot = command.mSlot & 1;
    int32& inUse = mInUse[static_cast<std::size_t>(slot)];
    NoteLanePlayer& current = player(slot, inUse);
    if (command.mKind == engine::ClipEvent::kStart)
        mStartPosition[static_cast<std::size_t>(slot)] = command.mPosition;
    bool reports = true;
    // An idle current player needs no overlap, and instrument clips do not alternate, so both
    // cases use player 0. Otherwise the new clip goes to the other player and the current one is
    // left to finish.
    if (current.isIdle() || clip->isInstrumentClip()) {
        inUse = 0;
    } else {
        const bool hadRecords = current.hasRecords();
        if (hadRecords) {
            // Beats until the outgoing player stops, counted down by renderPlayers. A crossfade of
            // one beat keeps it for one beat. Without a crossfade the negated fade-in time is
            // used: -0.5 keeps it for half a beat, while zero or a positive time makes the stop
            // due at once.
            BeatTime stop = command.mCrossfadeLength;
            if (stop <= 0)
                stop = -static_cast<BeatTime>(clip->getFadeInTime() * kOneBeat);
            mPendingStop[static_cast<std::size_t>(slot * 2 + inUse)] = stop;
        }
        // The countdown above is stored under the old index, so the switch has to come after it.
        inUse ^= 1;
        // While the outgoing clip still has records it goes on reporting the position;
        // renderPlayers hands the role over when it stops.
        reports = !hadRecords;
    }
    NoteLanePlayer& chosen = player(slot, inUse);
    NoteLanePlayer& other = player(slot, inUse ^ 1);
    if (reports)
        other.setReportsPosition(false);
    chosen.start(mBlock, command, *clip);
    chosen.setReportsPosition(reports || chosen.reportsPosition());
    // A countdown left from the player's previous clip would cut the new one short.
    mPendingStop[static_cast<std::size_t>(slot * 2 + inUse)] = kNoStop;

    // Fade-in over the pre-roll of a launch: silent through the lead-in, rising to 1 when the clip's reference
    // start is reached.
    BeatTime f = command.mPosition - mStartPosition[static_cast<std::size_t>(slot)];
    // A loop voice started after the transport wrapped lies before the launch position; one loop
    // length restores the distance really played. With a launch at beat 3, a loop of 4 beats and a
    // start at beat 1, -2 becomes 2.
    if (f < 0 && mBlock.mLoopEnabled && mBlock.mLoopLength > 0)
        f += mBlock.mLoopLength;
    const BeatTime g = command.mLeadIn;
    const BeatTime h = command.mPreRoll;
    // With f = 0, a lead-in of 1 beat and a pre-roll of 2, the fade starts at -0.5 and rises 0.5
    // per beat: it crosses 0 after 1 beat and reaches 1 after 3. Later voices past that point get
    // no fade.
    if (h > 0 && f - g < h)
        chosen.setFade(static_cast<double>(f - g) / static_cast<double>(h), kOneBeat / static_cast<double>(h));

    const BeatTime d = command.mCrossfadeLength;
    // The new voice rises from 0 to 1 over the crossfade while the other falls from 1 to 0 at the
    // same slope, which is also the length of the countdown set above.
    if (d > 0) {
        const double slope = kOneBeat / static_cast<double>(d);
        chosen.setStartFade(0.0, slope);
        if (other.hasRecords()) {
            // A fade-out already under way carries over to the new voice; otherwise a loop restart
            // would bring the clip back to full level.
            if (other.isFadingOut())
                chosen.setFade(other.fade(), other.fadeSlope());
            other.setStartFade(1.0, -slope);
        }
    }
}

void NoteLaneSequencerChain::stopVoice(const engine::ClipEvent& command) noexcept {
    if (command.mCrossfade)
        return; // the loop voice of a crossfade ends through its pending stop
    const int32 slot = command.mSlot & 1;
    // Both players of the slot are stopped, since a predecessor may still be sounding on its
    // countdown. The audio stop waits until the end of the block unless the command comes from the
    // arrangement.
    for (int32 i = 0; i < kPlayersPerSlot; ++i) {
        NoteLanePlayer& p = player(slot, i);
        if (!p.hasClip())
            continue;
        p.stop(command.mTime, !command.mArrangement);
        p.free();
        mPendingStop[static_cast<std::size_t>(slot * 2 + i)] = kNoStop;
    }
    // With the transport stopped, players without a clip are stopped too, and the slot starts
    // again from player 0.
    if (mBlock.mStopped) {
        for (int32 i = 0; i < kPlayersPerSlot; ++i) {
            player(slot, i).stop(command.mTime, true);
            player(slot, i).free();
            mPendingStop[static_cast<std::size_t>(slot * 2 + i)] = kNoStop;
        }
        mInUse[static_cast<std::size_t>(slot)] = 0;
    }
}

void NoteLaneSequencerChain::fadeOut(const engine::ClipEvent& command) noexcept {
    const int32 slot = command.mSlot & 1;
    const BeatTime a = command.mLeadIn;
    const BeatTime p = command.mPreRoll;
    // Nothing to fade when the length is zero or negative, which also protects the divisions
    // below, or when the starting value would be 0 or less.
    if (p <= 0 || -a >= p)
        return;
    for (int32 i = 0; i < kPlayersPerSlot; ++i) {
        NoteLanePlayer& player = this->player(slot, i);
        if (!player.hasRecords())
            continue;
        // With a = -1 beat and p = 4 beats, the fade starts at 0.75 and falls 0.25 per beat,
        // reaching 0 after 3 beats.
        player.setFade(1.0 + static_cast<double>(a) / static_cast<double>(p), -kOneBeat / static_cast<double>(p));
    }
}

void NoteLaneSequencerChain::renderPlayers(EventTime from, EventTime to) noexcept {
    if (to <= from)
        return;
    const engine::ProcessContext& c = *mBlock.mContext;
    // Measured to the start of the last frame (256 is one frame in 24.8), so a stop falling
    // exactly on the end of the range is left for the next one. A countdown of 0.25 beats in a
    // range of 0.25 becomes 0 and fires on the first frame of the next range.
    const BeatTime lastBeats = c.beatSpan(from, to - 256);
    const BeatTime allBeats = c.beatSpan(from, to);
    for (int32 slot = 0; slot < kSlots; ++slot) {
        for (int32 i = 0; i < kPlayersPerSlot; ++i) {
            NoteLanePlayer& p = player(slot, i);
            BeatTime& stop = mPendingStop[static_cast<std::size_t>(slot * 2 + i)];
            if (p.hasClip() && stop != kNoStop && lastBeats >= stop) {
                // Rounded down to a whole frame, then clamped because a negative countdown lies
                // before the range.
                const EventTime t = std::clamp(c.findPositionIndex(stop, from, to) & ~0xFF, from, to);
                p.render(from, t);
                NoteLanePlayer& other = player(slot, i ^ 1);
                if (p.reportsPosition() && other.hasRecords())
                    other.setReportsPosition(true);
                p.stop(t, false);
                p.free();
                stop = kNoStop;
                // The player still gets the rest of the range, so every player covers the same
                // frames whether or not it stopped.
                p.render(t, to);
                continue;
            }
            p.render(from, to);
            // Keeps the countdown relative to the start of the next range.
            if (stop != kNoStop)
                stop -= allBeats;
        }
    }
}

void NoteLaneSequencerChain::mixOutput() noexcept {
    engine::AudioBuffer& out = *mAudio.buffer();
    const int32 frames = std::min(mBlock.mContext != nullptr ? mBlock.mContext->mFrames : 0, mMaxFrames);
    if (!hasPlayers()) {
        out.clear();
        return;
    }
    bool any = false;
    for (auto& player : mPlayers)
        any = any || player->audioRan();
    if (!any || mBlock.mStopped) {
        out.clear();
        for (auto& player : mPlayers)
            player->resetAudio();
        // Returning after the reset matters: audio left in the players would otherwise still be
        // there in the next block.
        return;
    }
    out.setConstant(false);
    float* samples = out.samples();
    // Only the players that ran are summed: the others hold +0, and adding +0 changes nothing but turning -0 into
    // +0. So the first one goes in plus +0 when any was left out, else plus -0 (which changes nothing at all).
    bool all = true;
    for (auto& player : mPlayers)
        all = all && player->audioRan();
    bool first = true;
    for (auto& player : mPlayers) {
        if (!player->audioRan())
            continue;
        if (first)
            signalkit::addToVector(all ? -0.0f : 0.0f, player->audio(), samples, 2 * frames);
        else
            signalkit::addVectorsInPlace(player->audio(), samples, 2 * frames);
        first = false;
    }
    for (auto& player : mPlayers)
        player->resetAudio();
}

void NoteLaneSequencerChain::mergeNotes() noexcept {
    // Each player's notes are in time order: merge the four, earlier players first among equal times.
    std::array<uint32, kSlots * kPlayersPerSlot> next{};
    for (;;) {
        int32 best = -1;
        EventTime bestTime = 0;
        for (int32 i = 0; i < kSlots * kPlayersPerSlot; ++i) {
            const engine::EventBufferBase* buffer = mPlayers[static_cast<std::size_t>(i)]->noteOutport().buffer();
            if (buffer == nullptr || next[static_cast<std::size_t>(i)] >= buffer->count())
                continue;
            const EventTime t = buffer->timeAt(next[static_cast<std::size_t>(i)]);
            // The strict comparison keeps the earlier player first on ties: with player 0 at 256
            // and 512 and player 1 at 256, the order is 0, 1, 0.
            if (best < 0 || t < bestTime) {
                best = i;
                bestTime = t;
            }
        }
        if (best < 0)
            return;
        const engine::EventBufferBase* buffer = mPlayers[static_cast<std::size_t>(best)]->noteOutport().buffer();
        engine::NoteEvent event;
        // The read position advances even if the push below fails, so a full output drops and
        // counts the event and the loop still ends.
        std::memcpy(&event, buffer->slot(next[static_cast<std::size_t>(best)]++), sizeof(event));
        if (!mNotes.pushEvent(event))
            ++mDroppedNotes;
    }
}

} // namespace vnl::core
