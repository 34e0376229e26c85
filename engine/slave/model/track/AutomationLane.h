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

#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/sequencer/EventTimeline.h"
#include "schema/vantel_core/PermanentAutomationLaneBase.h"

#include <memory>
#include <vector>

namespace vnl::core {

class AutomationLaneChain;
class ValueAtomNode;

/// One point of the arrangement automation: a beat position (32.32), the value from there and the curvature toward
/// the next point (decimal points; 0 is a straight line).
struct AutomationBreakpoint {
    engine::BeatTime mTime;
    double mValue;
    double mCurvature = 0.0;
};

/// The breakpoints of `timeline` (null: none), sorted by time.
std::vector<AutomationBreakpoint> breakpointsOf(ArrangementAutomationTimeline* timeline);

/// The engine class of "permanent_automation_lane".
class PermanentAutomationLane : public PermanentAutomationLaneBase, private EventTimelineObserver {
public:
    /// Argument keys of the lane's node.
    enum Key : int32 { kTimelineKey = 0, kValueAtomKey = 1 };

    PermanentAutomationLane() = default;
    /// Stops observing its event timeline.
    ~PermanentAutomationLane() override;

    EngineObjectNode* createNode() override;
    /// Sends the atom's node with a new chain for it.
    void setValueAtom(ValueAtom* value) override;
    /// Sends the new timeline's breakpoints.
    void setArrangementTrackAutomationTimeline(ArrangementAutomationTimeline* value) override;
    /// Observes the event timeline of the lane's arrangement timeline (and no other) from now on.
    void observeTimeline();

private:
    void post(int32 key, engine::Arguments* arguments);
    /// Sends a new snapshot of the current timeline's points.
    void eventsChanged(EventTimeline* timeline) override;
    void timelineDestroyed(EventTimeline* timeline) override;

    EventTimeline* mObserved = nullptr;
};

/// The node of a PermanentAutomationLane (see the top of this header).
class alignas(64) AutomationLaneNode : public EngineObjectNode {
public:
    explicit AutomationLaneNode(PermanentAutomationLane* lane);
    /// The owner detaches the chain first (the parameter's node may be gone by now).
    ~AutomationLaneNode() override;

    /// The parameter's existing node, a chain for it, and the breakpoints.
    void initialize() override;
    /// Key 0 a new snapshot, key 1 a new parameter node with its chain.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Writes this block's arrangement automation into the chain and lets the parameter's node take it (audio
    /// thread). `arrangementPlaying`: the arrangement owns the lane in this block.
    void playBlock(const engine::ProcessContext& context, bool arrangementPlaying) noexcept;
    /// The parameter's node gives the chain up (the lane leaves its track).
    void detachFromValueNode() noexcept;

    ValueAtomNode* valueNode() const noexcept { return mValueNode; }
    AutomationLaneChain* chain() const noexcept { return mChain.get(); }
    const std::vector<AutomationBreakpoint>& breakpoints() const noexcept { return *mBreakpoints; }

private:
    /// The value at `position`: along the curve to the next point (float lanes) or held.
    double valueAt(engine::BeatTime position) const noexcept;
    /// Whether the block must be cut at the frame that moves from `from` to `to`: a breakpoint in (from, to], a
    /// 1/8-beat mark of a curved stretch in (from, to], or a jump back (a loop).
    bool cutsBetween(engine::BeatTime from, engine::BeatTime to) const noexcept;
    void pushValue(int32 frame, double value, int32 rampFrames) noexcept;

    ValueAtomNode* mValueNode = nullptr;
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
    AutomationBindingArguments(ValueAtomNode* node, AutomationLaneChain* chain);
    ~AutomationBindingArguments() override;
    ValueAtomNode* mNode;
    std::unique_ptr<AutomationLaneChain> mChain;
};

} // namespace vnl::core
