#pragma once

// The engine class of the transport's "time_signature" and its node. The atom's value is a whole time signature
// (packed signature, start position, start bar and ticks); every change reaches the node as one keyed record. Per
// block the node emits the value carried in from before the block, then the signature when it changed since the
// last one it sent (at frame 0, or at the launch frame of a launched clip), and the transport fills its per-frame
// signatures from that (TransportNode::refreshTimeSignatureAndGrid).
//
// Notes
// - An invalid packed signature is kept as it came (the application sees it back) but every reader takes 4/4 for
//   it (TimeSignature::effectiveCode), so nothing divides by zero.
// - The signature is the application's to set: a value from a hardware controller or any other user input on the
//   audio thread is ignored, never applied.
// - A clip launched on the master track hands over the signature its content carries (setFromLauncher): the value
//   starts at the launch's position and bar, and the application hears of it (message 0). The document runs the
//   master track's sequencers before this node's block step, so the signature holds from the launch frame on.
// - Automation: an automation lane of the signature (its node lives on a track, the transport's lanes processor
//   runs it) leaves the block's automated signatures in the lane chain; each one that differs from the last value
//   sent becomes an event at its own frame, and the application hears of it (message 0). Without automation
//   events the block's only event is the current value.
// - Manual override: a signature a launched clip sets while the atom has automation takes the signature from the
//   automation (message 13 true); automation events are then passed over until the application restores
//   automation control (key 12), which brings back the value the automation plays.

#include "engine/core/core/NodeMessage.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/TimeSignatureValueAtomBase.h"

namespace vnl::core {

/// The payload of node message 0: the signature playback set.
class TimeSignatureMessage final : public engine::NodeMessagePayload {
public:
    explicit TimeSignatureMessage(const TimeSignature& value) noexcept : mValue(value) {}
    TimeSignature mValue;
};

/// What a time-signature node starts from besides its value.
struct TimeSignatureAutomationState {
    bool mTrackAutomation = false;
    bool mManualOverride = false;
    int32 mAlignmentDelay = 0;
};

/// The node of a TimeSignatureValueAtom; see the notes at the top of this header.
class TimeSignatureValueAtomNode : public EngineObjectNode, public AutomationLaneTarget {
public:
    /// Node message: the value playback set (TimeSignatureMessage).
    static constexpr int32 kPlayedValueMessage = 0;
    /// Argument key: int32 packed value, int64 start (32.32), int32 start bar, int32 start ticks, bool preset.
    static constexpr int32 kValueKey = 2;
    /// Events one block can carry.
    static constexpr int32 kMaxEvents = 64;

    TimeSignatureValueAtomNode(EngineObject* atom, const TimeSignature& value,
                               const TimeSignatureAutomationState& automation = {}) noexcept;
    ~TimeSignatureValueAtomNode() override;

    /// Key 2 the value; the value atom's keys 9 (track automation), 12 (restore automation control) and 17
    /// (alignment delay); anything else (a controller's value among them) is not applied.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    // ---- Automation lane (audio thread, but createLaneChain)

    /// One lane of time-signature events.
    AutomationLaneChain* createLaneChain() override;
    void attachLaneChain(AutomationLaneChain* chain) override;
    void detachLaneChain() override;
    AutomationLaneChain* attachedLaneChain() const noexcept override { return mLaneChain; }
    /// Takes the block's automated signatures from the chain (before processBlock).
    void runLaneBlock(const engine::ProcessContext& context) override;
    bool manualOverride() const noexcept { return mManualOverride; }

    /// The block step (audio thread): this block's events.
    void processBlock() noexcept;
    /// A launched clip brings `signature`: it holds from `position` (reached at `time`, 24.8 frames into this block),
    /// the launch at bar `bar` and tick `tick` (audio thread). A signature equal to the current one, starting on one
    /// of its bars, changes nothing; an invalid one is no signature.
    void setFromLauncher(EventTime time, BeatTime position, int32 bar, int32 tick, GridCode signature) noexcept;

    const TimeSignature& current() const noexcept { return mCurrent; }
    const TimeSignatureChange* events() const noexcept { return mEvents; }
    int32 eventCount() const noexcept { return mEventCount; }

private:
    /// The atom has automation: its track automation flag, or a lane drives it.
    bool hasAutomation() const noexcept { return mTrackAutomation || mLaneChain != nullptr; }
    /// Appends an event of the block.
    void pushEvent(EventTime time, const TimeSignature& value) noexcept;
    /// `value`, played by automation at `time`, becomes current; sent when it differs from the last value sent.
    bool applyAutomated(EventTime time, const TimeSignature& value) noexcept;
    /// Tells the application the value playback set.
    void postPlayed(const TimeSignature& value) noexcept;
    /// Leaves (false) or takes (true) manual override, with message 13 and a fresh published value.
    void setManualOverride(bool on) noexcept;

    TimeSignature mCurrent;
    TimeSignature mLastSent;
    bool mSentAny = false;
    EventTime mChangeTime = 0; // of the change not yet sent, in this block
    TimeSignatureChange mEvents[kMaxEvents];
    int32 mEventCount = 0;

    AutomationLaneChain* mLaneChain = nullptr;
    /// This block's automation events, or null.
    const engine::EventBufferBase* mLaneEvents = nullptr;
    /// A launched clip set the value in this block: automation stays out of it.
    bool mLaunched = false;
    bool mTrackAutomation;
    bool mManualOverride;
    int32 mAlignmentDelay;
    bool mPlayingClipAutomation = false;
    /// The last value automation played (also while overridden), for a restore of automation control.
    TimeSignature mLastAutomated;
    bool mHasAutomated = false;
    bool mRestorePending = false;
    /// The last value told to the application through message 0.
    TimeSignature mLastPosted;
    bool mPostedAny = false;
};

/// The engine class of "time_signature_value_atom"; see the notes at the top of this header.
class TimeSignatureValueAtom : public TimeSignatureValueAtomBase {
public:
    TimeSignatureValueAtom() = default;

    EngineObjectNode* createNode() override;
    /// Message 0 tells the application the value playback set.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    void setValue(base::core::int32 value) override;
    void setStartTime(double value) override;
    void setStartMeasure(base::core::int32 value) override;
    void setStartTicks(base::core::int32 value) override;

    /// The model's value as the node holds it.
    TimeSignature signature() const;

private:
    void sendValue();
};

} // namespace vnl::core
