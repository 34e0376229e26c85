#pragma once

// Aims: a track's permanent automation lane binds one parameter (its value atom) to the arrangement automation of
// the lane. Its node owns the parameter's lane chain, attaches it to the parameter's node, and every block writes
// into the chain the automation the arrangement plays: the lane's breakpoints evaluated at the block's beat
// positions, as jumps and ramps cut at the exact frames where a breakpoint is crossed.
//
// Notes
// - The breakpoints are a snapshot of the arrangement timeline's value events, taken on the model thread when the
//   lane's timeline is set (and at initialize), and again after every later edit of the events (the lane observes
//   the event timeline), since the timeline's own node may not exist when the lane is set up.
// - Decimal events follow the curve of their curvature toward the next point; on a curved stretch the block is
//   also cut every 1/8 beat, so the ramps between cuts stay close to the curve and every cut lies on it. Bool,
//   integer and indexed events hold until the next one.
// - Values are in the parameter's own units.
// - A new chain, or a new snapshot, is made on the model thread and travels in an arguments record; the node swaps
//   it in on the audio thread and the record frees what was given up when it comes back. Nothing allocates or
//   frees on the audio thread.
// - Clip automation: the track's lanes processor writes start and stop commands into the lane's clip layers (the
//   absolute, additive and multiplicative layer of a float parameter; one layer otherwise), whose sequencers play
//   the clip's automation timelines. The absolute layer shares the block with the arrangement: the arrangement
//   plays the frames of its span, the clip layer the others. While a relative layer plays, the chain's events are
//   the combination of the three layers, cut at every event and ramp end of each, so a relative point changes the
//   value at its own frame. Every layer's storage is made with the node.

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
#include <vector>

namespace vnl::core {

class AutomationLaneChain;
class AutomationLaneTarget;
class EventSequencerProcessor;

/// What the lanes processor decided for one block of a lane's absolute layer.
struct LaneBlockPlan {
    /// The arrangement plays the frames [mArrangementFrom, mArrangementTo); none when the span is empty.
    int32 mArrangementFrom = 0;
    int32 mArrangementTo = 0;
    /// An evaluate command while the arrangement does not play: the arrangement's value at this position sets the
    /// parameter (-1: none).
    int32 mEvaluateFrame = -1;
    engine::BeatTime mEvaluatePosition = 0;
};

/// One point of the arrangement automation: a beat position (32.32), the value from there and the curvature toward
/// the next point (decimal points; 0 is a straight line). A time-signature point's value is its packed signature,
/// with the bar and tick count at the point.
struct AutomationBreakpoint {
    engine::BeatTime mTime;
    double mValue;
    double mCurvature = 0.0;
    int32 mMeasure = 0;
    int32 mTicks = 0;
};

/// The breakpoints of `timeline` (null: none), sorted by time.
std::vector<AutomationBreakpoint> breakpointsOf(ArrangementAutomationTimeline* timeline);

/// The engine class of "permanent_automation_lane".
class PermanentAutomationLane : public PermanentAutomationLaneBase, private EventTimelineObserver {
public:
    /// Argument keys of the lane's node.
    enum Key : int32 { kTimelineKey = 0, kValueAtomKey = 1 };

    PermanentAutomationLane() = default;
    /// Stops observing its event timeline and ends its node loans.
    ~PermanentAutomationLane() override;

    EngineObjectNode* createNode() override;
    /// Sends the atom's node with a new chain for it.
    void setValueAtom(ValueAtom* value) override;
    /// Sends the new timeline's breakpoints.
    void setArrangementTrackAutomationTimeline(ArrangementAutomationTimeline* value) override;
    /// Observes the event timeline of the lane's arrangement timeline (and no other) from now on.
    void observeTimeline();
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
    /// Sends a new snapshot of the current timeline's points.
    void eventsChanged(EventTimeline* timeline) override;
    void timelineDestroyed(EventTimeline* timeline) override;

    EventTimeline* mObserved = nullptr;
    /// The value atom whose node the lane's node drives, while both loans are open; else null.
    EngineObject* mValueLender = nullptr;
};

/// The node of a PermanentAutomationLane (see the top of this header).
class alignas(64) AutomationLaneNode : public EngineObjectNode {
public:
    explicit AutomationLaneNode(PermanentAutomationLane* lane);
    /// Detaches the chain from the parameter's node, when that is still there.
    ~AutomationLaneNode() override;

    /// The parameter's existing node, a chain for it, and the breakpoints.
    void initialize() override;
    /// Key 0 a new snapshot, key 1 a new parameter node with its chain.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Writes this block's arrangement and clip automation into the chain and lets the parameter's node take it
    /// (audio thread); the clip layers play the commands written since beginClipCommands.
    void playBlock(engine::ProcessContext& context, const LaneBlockPlan& plan) noexcept;

    // ---- Clip layers (audio thread, driven by the track's lanes processor)

    /// The clip layers of the parameter's kind: 3 for a float parameter, 1 for a bool, integer or time-signature
    /// one, else 0.
    int32 clipLayerCount() const noexcept;
    bool clipLayerStarted(int32 layer) const noexcept;
    /// Starts a block's commands; layers left playing for a parameter that is gone are stopped at frame 0.
    void beginClipCommands(const engine::ProcessContext& context) noexcept;
    /// Appends a start (kind 0) or stop (kind 1) for layer `layer`; dropped and counted when the layer's command
    /// buffer is full.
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
    const std::vector<AutomationBreakpoint>& breakpoints() const noexcept { return *mBreakpoints; }

private:
    /// The value at `position`: along the curve to the next point (float lanes) or held.
    double valueAt(engine::BeatTime position) const noexcept;
    /// The first position after `from` the block must be cut at: the next breakpoint or 1/8-beat mark of a curved
    /// stretch (the largest BeatTime when there is none). It stays the same for every position before it, so a
    /// block looks it up once per cut, not once per frame.
    engine::BeatTime nextCut(engine::BeatTime from) const noexcept;
    void pushValue(int32 frame, double value, int32 rampFrames) noexcept;
    /// Pushes the arrangement's value at `position` as a jump at `frame`; a time signature is pushed from the point
    /// in force there, none before the first point (the atom keeps its own).
    void pushPoint(int32 frame, engine::BeatTime position) noexcept;
    /// The arrangement's events of the frames [from, to).
    void playArrangement(const engine::ProcessContext& context, int32 from, int32 to) noexcept;
    /// Runs the clip layers' sequencers; each started layer's value at the block end.
    void runClipLayers(engine::ProcessContext& context) noexcept;
    /// Copies the absolute clip layer's events whose frames lie in [from, to) into the chain.
    void copyClipEvents(int32 from, int32 to) noexcept;
    /// Replaces the chain's (absolute) events of a float parameter by the combination of the absolute and the
    /// relative layers, piece by piece; `absoluteStart` is the absolute lane's value at frame 0 when it was active
    /// in the block before (`absoluteContinues`).
    void combineLayers(int32 frames, bool absoluteContinues, double absoluteStart) noexcept;

    /// A layer of clip automation (see the top of this header).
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
        /// The layer played in the block before.
        bool mPlayedBefore = false;
    };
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
    std::unique_ptr<std::vector<AutomationBreakpoint>> mBreakpoints;
    /// The position after the last frame played, to tell a continuation from a jump.
    engine::BeatTime mNextPosition = 0;
    /// The position of the last frame played.
    engine::BeatTime mLastPosition = 0;
    bool mPlaying = false;
};

/// A new snapshot for the node; gives back (and frees on the model thread) the one replaced.
class AutomationBreakpointsArguments final : public engine::Arguments {
public:
    explicit AutomationBreakpointsArguments(std::vector<AutomationBreakpoint> breakpoints);
    ~AutomationBreakpointsArguments() override;
    std::unique_ptr<std::vector<AutomationBreakpoint>> mBreakpoints;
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
