#pragma once

// The engine class of "ableton_link_component" and its node: the transport's tempo synchronisation over Link.
//
// Aims
// - The model thread owns the Link instance (LinkSession): it is created, enabled, re-tempoed and ended there and
//   handed to the node by pointer in a keyed record that holds a reference until the batch returns, so the last
//   reference never goes on the audio thread.
// - Per internal block the node pins the engine clock to the block's output time, drives Link's start handshake
//   and tempo requests and turns Link's beats into per-frame 32.32 beats and tempos for the transport, pulled
//   toward Link only when the smoothed beat error grows past 0.01 quarter notes.
//
// Notes
// - Link stays off unless the application switches the transport to it, so nothing multicasts by default.

#include "engine/core/core/MusicalTime.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/AbletonLinkComponentBase.h"

namespace vnl::core {

class LinkSession;
struct TimeSignature;
using engine::BeatTime;
using engine::GridCode;

/// The quantum (quarter notes) Link aligns phases to, for `code` under the launch quantization `launchOrdinal`.
double linkQuantum(const GridCode& code, int32 launchOrdinal) noexcept;

/// The node of an AbletonLinkComponent; see the notes at the top of this header.
class alignas(64) AbletonLinkComponentNode : public ComponentNode {
public:
    static constexpr int32 kMaxFrames = 1024;
    /// Argument keys.
    enum Key : int32 {
        kTempoRequestKey = 0,
        kStartKey = 1,
        kEnableKey = 3,
        kDisableKey = 4,
        kStartStopSyncKey = 7,
    };
    /// Node messages.
    enum Message : int32 { kPeersMessage = 2, kStartRequestMessage = 5, kStopRequestMessage = 6 };
    /// Start states.
    enum StartState : int32 { kIdle = 0, kStartRequested = 1, kWaitingForBeatZero = 2, kStarted = 3 };

    AbletonLinkComponentNode(Component* component, bool startStopSync) noexcept;

    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// The block step (audio thread), called by the transport node.
    void processLinkBlock(const engine::ProcessContext& context, int32 latencyFrames,
                          const TimeSignature& signature) noexcept;
    /// A Link instance is attached and enabled.
    bool isLinkEnabled() const noexcept;

    int32 startState() const noexcept { return mLinkStartState; }
    void setStartState(int32 state) noexcept { mLinkStartState = state; }
    /// Beats on Link's timeline per frame of the last block, then the beat after it.
    const BeatTime* beats() const noexcept { return mLinkBeats; }
    const double* tempos() const noexcept { return mLinkTempos; }
    double currentTempo() const noexcept { return mCurrentTempo; }
    double beatError() const noexcept { return mBeatError; }

private:
    void resetFrames() noexcept;

    LinkSession* mSession = nullptr;
    BeatTime mLinkBeats[kMaxFrames + 1];
    double mLinkTempos[kMaxFrames];
    double mCurrentTempo = 110.0;
    BeatTime mBlockStartBeat = 0;
    int64 mLastPeerCount = 0;
    bool mTempoRequestPending = false;
    bool mStartStopSync;
    bool mLastLinkPlaying = false;
    double mRequestedTempo = 110.0;
    double mBeatError = 0.0;
    int32 mLinkStartState = kIdle;
    int32 mBlocksCounted = 0;
    BeatTime mBlockEndBeat = 0;
    int64 mOutputTime = 0;
};

/// The engine class of "ableton_link_component"; see the notes at the top of this header.
class AbletonLinkComponent : public AbletonLinkComponentBase {
public:
    AbletonLinkComponent();

    EngineObjectNode* createNode() override;
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    void setUseStarStopSync(bool value) override;
    void requestSetTempo(double tempo) override;

    /// Creates (or re-tempos) and enables the Link instance, then hands it to the node (model thread).
    void enableLink(double tempo);
    /// Takes the instance from the node; it ends on this thread once the node has let go.
    void disableLink();
    /// The instance, or null while Link is off.
    LinkSession* session() const noexcept { return mSession.get(); }

protected:
    ~AbletonLinkComponent() override;

private:
    base::core::SmartPtr<LinkSession> mSession;
};

} // namespace vnl::core
