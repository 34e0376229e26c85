/*
 * Couples the transport to Link through a model object and its node. The model object configures
 * the session and sends keyed records; the node applies them in setArguments, and processLinkBlock
 * then makes one blockStep call per block while Link is enabled, turning the reply into beats and
 * tempos per frame. Changes in peer count or play state travel back as node messages, which
 * receiveNodeMessage publishes or passes to the parent Transport.
 */
#include "engine/slave/model/transport/AbletonLinkComponent.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/transport/LinkSession.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vnl::core {

namespace {

constexpr double kTwoTo32 = 4294967296.0;

/// A keyed record that carries a Link instance to the node and keeps it alive until the batch comes back to the
/// model thread, where the record (and with it, when it is the last, the instance) is released.
class LinkSessionArguments : public engine::Arguments {
public:
    explicit LinkSessionArguments(LinkSession* session) : mSession(session) {}

private:
    base::core::SmartPtr<LinkSession> mSession;
};

} // namespace

// An invalid code falls back to the default GridCode. In 6/8 a bar is 6 * 4 / 8 = 3 quarter notes,
// so ordinal 4 gives 6. Ordinals without a case give one quarter note.
double linkQuantum(const GridCode& code, int32 launchOrdinal) noexcept {
    const GridCode valid = code.isValid() ? code : GridCode();
    const double bar = valid.numerator() * 4.0 / valid.denominator();
    switch (launchOrdinal) {
    case 0: // default
    case 5: // bar
        return bar;
    case 2:
        return 8.0 * bar;
    case 3:
        return 4.0 * bar;
    case 4:
        return 2.0 * bar;
    case 6:
        return 2.0; // half
    default:
        return 1.0;
    }
}

// ---- node

AbletonLinkComponentNode::AbletonLinkComponentNode(Component* component, bool startStopSync) noexcept
    : ComponentNode(component), mStartStopSync(startStopSync) {
    // The frame arrays have no initialisers of their own, so they must be filled before beats() or
    // tempos() is read.
    resetFrames();
}

void AbletonLinkComponentNode::resetFrames() noexcept {
    mLinkStartState = kIdle;
    // kNoPosition marks entries no block has written, so a started block does not take them for a
    // real beat.
    std::fill(mLinkBeats, mLinkBeats + kMaxFrames + 1, kNoPosition);
    std::fill(mLinkTempos, mLinkTempos + kMaxFrames, mCurrentTempo);
}

bool AbletonLinkComponentNode::isLinkEnabled() const noexcept {
    return mSession != nullptr && mSession->isEnabled();
}

void AbletonLinkComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    const bool hasValue = arguments != nullptr && arguments->count() > 0;
    switch (key) {
    case kTempoRequestKey:
        if (hasValue) {
            // Only the latest request is kept, and it waits until a block runs with Link enabled.
            mRequestedTempo = arguments->doubleAt(0);
            mTempoRequestPending = true;
        }
        return;
    case kStartKey:
        mLinkStartState = kStartRequested;
        return;
    case kEnableKey:
        // The instance was made, re-tempoed and enabled on the model thread; the record holds it until it returns.
        if (arguments != nullptr && arguments->count() > 0 && arguments->tagAt(0) == engine::Arguments::kPointer) {
            // Borrowed pointer: the node holds no reference, so it must drop this when kDisableKey
            // arrives.
            mSession = static_cast<LinkSession*>(arguments->pointerAt(0));
            // Matches the 0 that enableLink publishes, so the first block that sees peers reports
            // them.
            mLastPeerCount = 0;
            resetFrames();
        }
        return;
    case kDisableKey:
        mSession = nullptr;
        mLastPeerCount = 0;
        resetFrames();
        return;
    case kStartStopSyncKey:
        if (hasValue)
            mStartStopSync = arguments->boolAt(0);
        return;
    default:
        ComponentNode::setArguments(key, arguments);
        return;
    }
}

// Pins the clock, sends Link one request, then lays a straight line of beats over the block. The
// line follows Link's tempo and bends toward Link's own end beat only as far as the smoothed error
// demands.
void AbletonLinkComponentNode::processLinkBlock(const engine::ProcessContext& context, int32 latencyFrames,
                                                const TimeSignature& signature) noexcept {
    const int32 frames = std::clamp(context.mFrames, 1, kMaxFrames);
    const double rate = context.mSampleRate;
    // Leaves before the clock is pinned, so no unpin is owed.
    if (rate <= 0.0)
        return;
    // Whole nanoseconds: at 48000 Hz this is 20833, so a latency of 480 frames becomes 9999
    // microseconds.
    const auto nanosPerFrame = static_cast<base::core::uint64>(1e9 / rate);
    // The block offset is converted to nanoseconds and added to the block time, then the sum is
    // cut to microseconds.
    const int64 t =
        (static_cast<int64>(context.mBlockOffset) * 1000000000 / static_cast<int64>(rate) + context.mBlockTimeNanos) /
        1000;
    LinkSession::pinClock(t);
    if (isLinkEnabled()) {
        const double quantum = linkQuantum(signature.effectiveCode(), VantelDocument::currentLaunchQuantization());
        mOutputTime =
            t + static_cast<int64>(static_cast<base::core::uint64>(std::max(latencyFrames, 0)) * nanosPerFrame / 1000);
        LinkBlockRequest request;
        request.mOutputMicros = mOutputTime;
        request.mEndMicros =
            mOutputTime + static_cast<int64>(static_cast<base::core::uint64>(frames) * nanosPerFrame / 1000);
        request.mQuantum = quantum;
        if (mLinkStartState == kStartRequested) {
            // Moving on at once makes the start request go out in one block only.
            mLinkStartState = kWaitingForBeatZero;
            request.mRequestStart = true;
            request.mSetPlaying = mStartStopSync;
        } else if (mLinkStartState == kIdle && mStartStopSync && mLastLinkPlaying) {
            request.mSetStopped = true;
        }
        if (mTempoRequestPending) {
            request.mTempo = mRequestedTempo;
            mTempoRequestPending = false;
        }
        const LinkBlockResult link = mSession->blockStep(request);

        BeatTime b0;
        if (mLinkStartState == kStarted) {
            // With a constant block length, entry `frames` is the end the last block wrote, so a
            // started transport runs on without a jump. If nothing was written there, Link's last
            // end beat serves.
            b0 = mLinkBeats[frames] != kNoPosition ? mLinkBeats[frames] : mBlockEndBeat;
        } else {
            // Until started, each block takes its position straight from Link, so no error can
            // build up.
            b0 = static_cast<BeatTime>(link.mBeatAtOutput * kTwoTo32);
            mBeatError = 0.0;
        }
        mBlockStartBeat = b0;
        const BeatTime e = static_cast<BeatTime>(link.mBeatAtEnd * kTwoTo32);
        mBlockEndBeat = e;
        // The end beat if the block simply ran at Link's tempo: 480 frames at 48000 Hz and 120 BPM
        // last 0.01 s, which is 0.02 quarter notes.
        const BeatTime m = b0 + static_cast<BeatTime>(frames * (1.0 / rate) * link.mTempo * kTwoTo32 / 60.0);
        // Each block adds 1% of its new error to 99% of the old value, so a single jittery reading
        // hardly moves the beats.
        mBeatError = static_cast<double>(e - m) / kTwoTo32 * 0.01 + mBeatError * 0.99;
        const double excess = std::max(0.0, std::abs(mBeatError) - 0.01);
        // The weight grows with the square of the excess: an error of 0.06 gives 100 * 0.05 * 0.05
        // = 0.25, and from 0.11 on it is 1, which lands the block on Link's end beat.
        const double w = std::min(1.0, 100.0 * excess * excess);
        const auto end = static_cast<BeatTime>((1.0 - w) * static_cast<double>(m) + w * static_cast<double>(e));
        const BeatTime increment = (end - b0) / frames;
        // Derived from the step really taken, so the tempo includes any correction toward Link.
        const double tempo = static_cast<double>(increment) * 60.0 / kTwoTo32 * rate;
        for (int32 k = 0; k < frames; ++k) {
            mLinkBeats[k] = b0 + k * increment;
            mLinkTempos[k] = tempo;
        }
        // Stored directly rather than summed from increments, so the division's remainder does not
        // add up over blocks.
        mLinkBeats[frames] = end;
        mCurrentTempo = tempo;

        if (mLinkStartState == kWaitingForBeatZero) {
            // Beats below 0 are the lead-in. Once the last frame reaches 0 the start is complete,
            // and the next block continues from this one's end.
            if (mLinkBeats[frames - 1] >= 0) {
                mLinkStartState = kStarted;
                mBlocksCounted = 0;
            } else {
                ++mBlocksCounted;
            }
        } else if (mLinkStartState == kStartRequested || mLinkStartState == kStarted) {
            ++mBlocksCounted;
        }

        const int64 peers = mSession->peerCount();
        if (peers != mLastPeerCount) {
            mLastPeerCount = peers;
            postMessageToObject(kPeersMessage, new TransportMessage(peers));
        }
        // A start is requested only from kIdle, so a start already under way here is not requested
        // twice. The state is stored either way, so each change is handled once.
        if (mStartStopSync && link.mPlaying != mLastLinkPlaying) {
            if (!link.mPlaying)
                postMessageToObject(kStopRequestMessage, nullptr);
            else if (mLinkStartState == kIdle)
                postMessageToObject(kStartRequestMessage, nullptr);
            mLastLinkPlaying = link.mPlaying;
        }
    }
    // Reached with Link on or off, to pair with pinClock.
    LinkSession::unpinClock();
}

// ---- model

AbletonLinkComponent::AbletonLinkComponent() = default;

AbletonLinkComponent::~AbletonLinkComponent() = default;

EngineObjectNode* AbletonLinkComponent::createNode() {
    return new AbletonLinkComponentNode(this, getUseStarStopSync());
}

void AbletonLinkComponent::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    switch (id) {
    case AbletonLinkComponentNode::kPeersMessage:
        // A null or foreign payload fails the cast and is ignored.
        if (const auto* message = dynamic_cast<const TransportMessage*>(payload))
            setNumPeersAndPublish(static_cast<int32>(message->mValue));
        return;
    case AbletonLinkComponentNode::kStartRequestMessage:
        if (auto* transport = dynamic_cast<Transport*>(getParent()))
            transport->requestTransportStart();
        return;
    case AbletonLinkComponentNode::kStopRequestMessage:
        if (auto* transport = dynamic_cast<Transport*>(getParent()))
            transport->requestTransportStop();
        return;
    default:
        AbletonLinkComponentBase::receiveNodeMessage(id, payload);
        return;
    }
}

void AbletonLinkComponent::setUseStarStopSync(bool value) {
    AbletonLinkComponentBase::setUseStarStopSync(value);
    // With no session yet, enableLink passes the stored value on later.
    if (mSession != nullptr)
        mSession->enableStartStopSync(value);
    sendArgumentsToNode(AbletonLinkComponentNode::kStartStopSyncKey, engine::Arguments::ofBool(value));
}

// Goes through the node, so the session gets the tempo with the next block's request.
void AbletonLinkComponent::requestSetTempo(double tempo) {
    sendArgumentsToNode(AbletonLinkComponentNode::kTempoRequestKey, engine::Arguments::ofDouble(tempo));
}

// The session is fully set up before the node can see it. Calling this again reuses the existing
// session.
void AbletonLinkComponent::enableLink(double tempo) {
    setNumPeersAndPublish(0);
    if (mSession == nullptr)
        mSession = new LinkSession(tempo);
    else
        mSession->setTempoWithoutPeers(tempo);
    mSession->enableStartStopSync(getUseStarStopSync());
    mSession->enable(true);
    auto arguments = std::make_unique<LinkSessionArguments>(mSession.get());
    // Must come first: setArguments reads the pointer at index 0.
    arguments->pushPointer(mSession.get());
    arguments->pushDouble(tempo);
    sendArgumentsToNode(AbletonLinkComponentNode::kEnableKey, arguments.release());
}

void AbletonLinkComponent::disableLink() {
    setNumPeersAndPublish(0);
    if (mSession == nullptr)
        return;
    // The record keeps the instance until the node has let go of it; without a node it goes at once.
    sendArgumentsToNode(AbletonLinkComponentNode::kDisableKey, new LinkSessionArguments(mSession.get()));
    // Dropped only after the record has taken its own reference.
    mSession = nullptr;
}

} // namespace vnl::core
