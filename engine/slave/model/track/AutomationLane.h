#pragma once

// Aims: a track's permanent automation lane binds one parameter (its value atom) to the arrangement automation of
// the lane. Its node owns the parameter's lane chain, attaches it to the parameter's node, and plays the lane's
// layers into the chain every block: layer 0 (the absolute layer) plays the arrangement's automation while the
// arrangement plays, and a clip's absolute automation otherwise; the relative layers play a clip's.
//
// Notes
// - Every layer is an automation event sequencer driven by the commands the track's lanes processor writes:
//   starts, stops and evaluations. Layer 0 plays the node of the arrangement timeline's event timeline, which the
//   lane borrows (the timeline outlives the lane as often as not, and its node goes with it): before that node
//   goes, the lane's node lets go of it in the same batch.
// - The arrangement timeline's event timeline gets its node from the lane when it has none yet.
// - A new chain, or a new timeline node, is made on the model thread and travels in an arguments record; the node
//   swaps it in on the audio thread and the record frees what was given up when it comes back. Nothing allocates or
//   frees on the audio thread.
// - Before the first point of a time-signature lane the atom keeps its own signature: the sequencer's early record
//   of that point is not passed on.
// - While a relative layer plays, the chain's events are the combination of the three layers, cut at every event
//   and ramp end of each, so a relative point changes the value at its own frame. Every layer's storage is made
//   with the node.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/sequencer/EventTimeline.h"
#include "engine/slave/model/sequencer/FloatAutomationInterpolator.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "schema/vantel_core/PermanentAutomationLaneBase.h"

#include <array>
#include <memory>

namespace vnl::core {

class AutomationLaneChain;
class AutomationLaneTarget;
class EventSequencerProcessor;
class EventTimelineNode;

/// The engine class of "permanent_automation_lane".
class PermanentAutomationLane : public PermanentAutomationLaneBase {
public:
    /// Argument keys of the lane's node.
    enum Key : int32 { kTimelineKey = 0, kValueAtomKey = 1 };

    PermanentAutomationLane() = default;
    /// Ends its node loans.
    ~PermanentAutomationLane() override;

    EngineObjectNode* createNode() override;
    /// Sends the atom's node with a new chain for it.
    void setValueAtom(ValueAtom* value) override;
    /// Sends the node of the new timeline's events.
    void setArrangementTrackAutomationTimeline(ArrangementAutomationTimeline* value) override;
    /// The node of the arrangement timeline's events (made when it has none), borrowed from now on; null without
    /// events.
    EventTimelineNode* borrowTimelineNode();
    /// The lane's node drives the node of `atom` (null, or an atom without a node a lane can drive: none) from now
    /// on: the loans of that node, and of the lane's own node, which the parameter's node keeps the chain of.
    void borrowValueNode(ValueAtom* atom);

private:
    void post(int32 key, engine::Arguments* arguments);
    /// The parameter's node or the lane's own node is about to be deleted: the lane's node lets go of the
    /// parameter's node first, in the same batch.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;
    /// Ends both loans.
    void endValueNodeLoans() noexcept;
    void endTimelineLoan() noexcept;

    /// The value atom whose node the lane's node drives, while both loans are open; else null.
    EngineObject* mValueLender = nullptr;
    /// The event timeline whose node the lane's node plays, while the loan is open; else null.
    EngineObject* mTimelineLender = nullptr;
};

/// The node of a PermanentAutomationLane (see the top of this header).
class alignas(64) AutomationLaneNode : public EngineObjectNode {
public:
    explicit AutomationLaneNode(PermanentAutomationLane* lane);
    /// Detaches the chain from the parameter's node, when that is still there.
    ~AutomationLaneNode() override;

    /// The parameter's existing node, a chain for it, and the arrangement timeline's node.
    void initialize() override;
    /// Key 0 a new arrangement timeline node, key 1 a new parameter node with its chain.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Plays the layers' commands written since beginClipCommands into the chain and lets the parameter's node take
    /// it (audio thread).
    void playBlock(engine::ProcessContext& context) noexcept;

    /// The node of the arrangement's events layer 0 plays (borrowed), or null.
    EventTimelineNode* arrangementTimeline() const noexcept { return mArrangementTimeline; }
    /// Set for a new chain or a new arrangement timeline: while the arrangement plays, layer 0 starts at the next
    /// block start. Cleared at the end of each block.
    bool startPending() const noexcept { return mStartPending; }

    // ---- Layers (audio thread, driven by the track's lanes processor)

    /// The clip layers of the parameter's kind: 3 for a float parameter, 1 for a bool, integer or time-signature
    /// one, else 0.
    int32 clipLayerCount() const noexcept;
    bool clipLayerStarted(int32 layer) const noexcept;
    /// Starts a block's commands; layers left playing for a parameter that is gone are stopped at frame 0.
    void beginClipCommands(const engine::ProcessContext& context) noexcept;
    /// Appends a start (kind 0), stop (kind 1) or evaluation (kind 8) for layer `layer`; dropped and counted when
    /// the layer's command buffer is full.
    void writeClipCommand(int32 layer, const engine::ClipEvent& command) noexcept;
    /// Commands dropped because a layer's buffer was full.
    base::core::uint64 droppedClipCommands() const noexcept { return mDroppedCommands; }
    /// The parameter's node gives the chain up (the lane leaves its track).
    void detachFromValueNode() noexcept;
    /// `target` goes (its destructor): the lane drives nothing from now on when it drove that one.
    void forgetTarget(const AutomationLaneTarget* target) noexcept;
    /// Hands the chain to the target (naming this lane as its owner).
    void attachChain() noexcept;

    /// The node the lane drives (a parameter's, or the time signature's), or null.
    EngineObjectNode* valueNode() const noexcept { return mValueNode; }
    AutomationLaneTarget* target() const noexcept { return mTarget; }
    AutomationLaneChain* chain() const noexcept { return mChain.get(); }

private:
    /// Appends a float parameter's jump (no ramp frames) or ramp to the chain.
    void pushFloat(int32 frame, double value, int32 rampFrames) noexcept;
    /// Runs the clip layers' sequencers; each started layer's value at the block end.
    void runClipLayers(engine::ProcessContext& context) noexcept;
    /// Copies the absolute layer's events into the chain.
    void copyAbsoluteEvents(const engine::ProcessContext& context) noexcept;
    /// Replaces the chain's (absolute) events of a float parameter by the combination of the absolute and the
    /// relative layers, piece by piece; `absoluteStart` is the absolute lane's value at frame 0 when it was active
    /// in the block before (`absoluteContinues`).
    void combineLayers(int32 frames, bool absoluteContinues, double absoluteStart) noexcept;

    /// A layer of automation (see the top of this header).
    struct ClipLayer {
        ClipLayer();
        ~ClipLayer();
        std::unique_ptr<engine::EventOutport> mCommands;
        std::unique_ptr<EventSequencerProcessor> mSequencer;
        FloatAutomationInterpolator mInterpolator;
        /// A float layer's block in the chain's event form: a jump and a ramp per piece, and the sequencer's 32
        /// records cut at most 33 pieces.
        std::array<FloatAutomationEvent, 72> mRendered{};
        int32 mRenderedCount = 0;
        double mValue = 0.0;
        /// A float layer's value at the block's start: the value it ended the block before with, or its neutral
        /// value when it did not play then.
        double mStartValue = 0.0;
        /// mPlayedBefore as the block found it.
        bool mPlayedBeforeBlock = false;
        bool mStarted = false;
        /// The layer sent an automated value in this block.
        bool mSentValue = false;
        /// Started on the arrangement's timeline (layer 0), not a clip's.
        bool mPlaysArrangement = false;
        /// The layer played in the block before.
        bool mPlayedBefore = false;
    };
    /// True when record `index` of the layer's output `out` is automated.
    bool isAutomated(const ClipLayer& layer, const engine::EventBufferBase& out, base::core::uint32 index) const noexcept;
    /// Turns a float layer's records of the block into mRendered and its value at the block's end.
    void renderFloatLayer(ClipLayer& layer, const engine::EventBufferBase& out, int32 frames) noexcept;
    /// The layer `layer` of the current parameter kind, or null.
    ClipLayer* clipLayer(int32 layer) noexcept;
    const ClipLayer* clipLayer(int32 layer) const noexcept;

    std::array<ClipLayer, 3> mFloatLayers;
    ClipLayer mBoolLayer;
    ClipLayer mIntLayer;
    ClipLayer mSignatureLayer;
    /// Every layer of every kind.
    std::array<ClipLayer*, 6> allLayers() noexcept {
        return {&mFloatLayers[0], &mFloatLayers[1], &mFloatLayers[2], &mBoolLayer, &mIntLayer, &mSignatureLayer};
    }
    /// Set when the parameter changes: every started layer stops at the next block.
    bool mStopClipLayers = false;
    base::core::uint64 mDroppedCommands = 0;

    EngineObjectNode* mValueNode = nullptr;
    /// mValueNode as what the lane drives.
    AutomationLaneTarget* mTarget = nullptr;
    std::unique_ptr<AutomationLaneChain> mChain;
    EventTimelineNode* mArrangementTimeline = nullptr;
    bool mStartPending = true;
};

/// A new arrangement timeline node (may be null) for the lane's node.
class AutomationTimelineArguments final : public engine::Arguments {
public:
    explicit AutomationTimelineArguments(EventTimelineNode* node) : mNode(node) {}
    EventTimelineNode* mNode;
};

/// A new parameter node (may be null) with its chain (may be null); gives back the chain replaced.
class AutomationBindingArguments final : public engine::Arguments {
public:
    AutomationBindingArguments(EngineObjectNode* node, AutomationLaneChain* chain);
    ~AutomationBindingArguments() override;
    EngineObjectNode* mNode;
    std::unique_ptr<AutomationLaneChain> mChain;
};

} // namespace vnl::core
