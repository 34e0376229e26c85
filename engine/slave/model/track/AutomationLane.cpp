#include "engine/slave/model/track/AutomationLane.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/sequencer/AutomationCurve.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/sequencer/ValueEvents.h"
#include "schema/vantel_core/AutomationEventTimelineBase.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

constexpr double kBeatScale = 4294967296.0;
/// The longest ramp on a curved stretch: 1/8 beat.
constexpr engine::BeatTime kCurveSegment = engine::BeatTime{1} << 29;

/// The first point after `position`.
std::vector<AutomationBreakpoint>::const_iterator pointAfter(const std::vector<AutomationBreakpoint>& points,
                                                              engine::BeatTime position) noexcept {
    return std::upper_bound(points.begin(), points.end(), position,
                            [](engine::BeatTime p, const AutomationBreakpoint& b) { return p < b.mTime; });
}

/// The node of `atom` when it has one: a lane never creates the parameter's node.
ValueAtomNode* existingNodeOf(ValueAtom* atom) {
    return atom == nullptr ? nullptr : dynamic_cast<ValueAtomNode*>(atom->getNode());
}

/// A chain for `node` (model thread), or null without a node.
AutomationLaneChain* chainFor(ValueAtomNode* node) {
    return node == nullptr ? nullptr : node->createLaneChain();
}

bool isFloatKind(int32 kind) {
    return kind == AutomationLaneChain::kDecimalLanes || kind == AutomationLaneChain::kMidiParameterLanes;
}

} // namespace

std::vector<AutomationBreakpoint> breakpointsOf(ArrangementAutomationTimeline* timeline) {
    std::vector<AutomationBreakpoint> points;
    AutomationEventTimeline* events = timeline == nullptr ? nullptr : timeline->getAutomationEventTimeline();
    if (events == nullptr)
        return points;
    points.reserve(static_cast<size_t>(std::max(events->getEventsCount(), 0)));
    for (int32 i = 0; i < events->getEventsCount(); ++i) {
        TemporalEvent* event = events->getEvent(i);
        double value = 0.0;
        double curvature = 0.0;
        if (auto* decimal = dynamic_cast<DecimalValueEvent*>(event)) {
            value = decimal->getValue();
            curvature = std::isfinite(decimal->getCurvature()) ? decimal->getCurvature() : 0.0;
        } else if (auto* flag = dynamic_cast<BoolValueEvent*>(event))
            value = flag->getValue() ? 1.0 : 0.0;
        else if (auto* integer = dynamic_cast<IntegerValueEvent*>(event))
            value = integer->getValue();
        else if (auto* indexed = dynamic_cast<IndexedValueEvent*>(event))
            value = indexed->getValue();
        else
            continue;
        const double time = event->getTime();
        if (!std::isfinite(time) || !std::isfinite(value))
            continue;
        points.push_back({static_cast<engine::BeatTime>(time * kBeatScale), value, curvature});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const AutomationBreakpoint& a, const AutomationBreakpoint& b) { return a.mTime < b.mTime; });
    return points;
}

// ---- Arguments

AutomationBreakpointsArguments::AutomationBreakpointsArguments(std::vector<AutomationBreakpoint> breakpoints)
    : mBreakpoints(std::make_unique<std::vector<AutomationBreakpoint>>(std::move(breakpoints))) {}

AutomationBreakpointsArguments::~AutomationBreakpointsArguments() = default;

AutomationBindingArguments::AutomationBindingArguments(ValueAtomNode* node, AutomationLaneChain* chain)
    : mNode(node), mChain(chain) {}

AutomationBindingArguments::~AutomationBindingArguments() = default;

// ---- Model

EngineObjectNode* PermanentAutomationLane::createNode() {
    return new AutomationLaneNode(this);
}

void PermanentAutomationLane::post(int32 key, engine::Arguments* arguments) {
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager != nullptr && getNode() != nullptr)
        manager->setArguments(getNode(), key, owned.release());
}

void PermanentAutomationLane::setValueAtom(ValueAtom* value) {
    if (value == getValueAtom())
        return;
    PermanentAutomationLaneBase::setValueAtom(value);
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr)
        return;
    ValueAtomNode* node = existingNodeOf(value);
    post(kValueAtomKey, new AutomationBindingArguments(node, chainFor(node)));
}

void PermanentAutomationLane::setArrangementTrackAutomationTimeline(ArrangementAutomationTimeline* value) {
    if (value == getArrangementTrackAutomationTimeline())
        return;
    PermanentAutomationLaneBase::setArrangementTrackAutomationTimeline(value);
    observeTimeline();
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr)
        return;
    post(kTimelineKey, new AutomationBreakpointsArguments(breakpointsOf(value)));
}

PermanentAutomationLane::~PermanentAutomationLane() {
    if (mObserved != nullptr)
        mObserved->removeObserver(this);
}

void PermanentAutomationLane::observeTimeline() {
    ArrangementAutomationTimeline* timeline = getArrangementTrackAutomationTimeline();
    auto* events = dynamic_cast<EventTimeline*>(timeline == nullptr ? nullptr : timeline->getAutomationEventTimeline());
    if (events == mObserved)
        return;
    if (mObserved != nullptr)
        mObserved->removeObserver(this);
    mObserved = events;
    if (mObserved != nullptr)
        mObserved->addObserver(this);
}

void PermanentAutomationLane::eventsChanged(EventTimeline* timeline) {
    if (timeline != mObserved || getNode() == nullptr || engine::currentNodeManager() == nullptr)
        return;
    post(kTimelineKey, new AutomationBreakpointsArguments(breakpointsOf(getArrangementTrackAutomationTimeline())));
}

void PermanentAutomationLane::timelineDestroyed(EventTimeline* timeline) {
    if (timeline == mObserved)
        mObserved = nullptr;
}

// ---- Node

AutomationLaneNode::AutomationLaneNode(PermanentAutomationLane* lane)
    : EngineObjectNode(lane), mBreakpoints(std::make_unique<std::vector<AutomationBreakpoint>>()) {
    // Built here, on the model thread, rather than at the first curved value on the audio thread.
    AutomationCurveTable::instance();
}

AutomationLaneNode::~AutomationLaneNode() = default;

void AutomationLaneNode::initialize() {
    EngineObjectNode::initialize();
    auto* lane = static_cast<PermanentAutomationLane*>(getObject());
    lane->observeTimeline();
    *mBreakpoints = breakpointsOf(lane->getArrangementTrackAutomationTimeline());
    mValueNode = existingNodeOf(lane->getValueAtom());
    mChain.reset(chainFor(mValueNode));
    if (mValueNode != nullptr && mChain != nullptr)
        mValueNode->attachLaneChain(mChain.get());
}

void AutomationLaneNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == PermanentAutomationLane::kTimelineKey) {
        if (auto* snapshot = dynamic_cast<AutomationBreakpointsArguments*>(arguments); snapshot != nullptr &&
                                                                                      snapshot->mBreakpoints != nullptr)
            mBreakpoints.swap(snapshot->mBreakpoints);
        mPlaying = false;
        return;
    }
    if (key == PermanentAutomationLane::kValueAtomKey) {
        auto* binding = dynamic_cast<AutomationBindingArguments*>(arguments);
        if (binding == nullptr)
            return;
        detachFromValueNode();
        mValueNode = binding->mNode;
        mChain.swap(binding->mChain);
        if (mValueNode != nullptr && mChain != nullptr)
            mValueNode->attachLaneChain(mChain.get());
        mPlaying = false;
    }
}

void AutomationLaneNode::detachFromValueNode() noexcept {
    if (mValueNode != nullptr && mChain != nullptr && mValueNode->laneChain() == mChain.get())
        mValueNode->detachLaneChain();
}

double AutomationLaneNode::valueAt(engine::BeatTime position) const noexcept {
    const std::vector<AutomationBreakpoint>& points = *mBreakpoints;
    const auto after = pointAfter(points, position);
    if (after == points.begin())
        return points.front().mValue;
    const AutomationBreakpoint& before = *(after - 1);
    if (after == points.end() || !isFloatKind(mChain->laneKind()) || after->mTime == before.mTime)
        return before.mValue;
    const double t = static_cast<double>(position - before.mTime) / static_cast<double>(after->mTime - before.mTime);
    if (before.mCurvature != 0.0)
        return curveValue(static_cast<float>(before.mValue), static_cast<float>(after->mValue), t, before.mCurvature);
    return before.mValue + (after->mValue - before.mValue) * t;
}

bool AutomationLaneNode::cutsBetween(engine::BeatTime from, engine::BeatTime to) const noexcept {
    if (to < from)
        return true;
    const std::vector<AutomationBreakpoint>& points = *mBreakpoints;
    const auto next = pointAfter(points, from);
    if (next != points.end() && next->mTime <= to)
        return true;
    if (next == points.begin() || next == points.end() || (next - 1)->mCurvature == 0.0 ||
        !isFloatKind(mChain->laneKind()))
        return false;
    const engine::BeatTime start = (next - 1)->mTime;
    const engine::BeatTime mark = start + ((from - start) / kCurveSegment + 1) * kCurveSegment;
    return mark <= to;
}

void AutomationLaneNode::pushValue(int32 frame, double value, int32 rampFrames) noexcept {
    const engine::EventTime time = frame * engine::kOneFrame;
    switch (mChain->laneKind()) {
    case AutomationLaneChain::kDecimalLanes:
    case AutomationLaneChain::kMidiParameterLanes: {
        const FloatAutomationEvent event{time, static_cast<float>(value), 0, rampFrames};
        mChain->pushEvent(&event, sizeof(event));
        return;
    }
    case AutomationLaneChain::kBooleanLanes: {
        const BoolAutomationEvent event{time, value >= 0.5, 0};
        mChain->pushEvent(&event, sizeof(event));
        return;
    }
    default: {
        const IntAutomationEvent event{time, static_cast<int32>(std::lround(value)), 0};
        mChain->pushEvent(&event, sizeof(event));
        return;
    }
    }
}

void AutomationLaneNode::playBlock(const engine::ProcessContext& context, bool arrangementPlaying) noexcept {
    if (mChain == nullptr || mValueNode == nullptr)
        return;
    const auto* lane = static_cast<const PermanentAutomationLane*>(getObject());
    const bool plays = arrangementPlaying && context.mAdvancing && !mBreakpoints->empty() && lane->getIsEnabled();
    mChain->beginBlock(context.mAdvancing, false);
    if (!plays) {
        mChain->setLane(0, false, 0.0);
        mPlaying = false;
        mValueNode->runLaneBlock(context);
        return;
    }
    const int32 frames = context.mFrames;
    const bool ramps = isFloatKind(mChain->laneKind());
    int32 first = 0;
    engine::BeatTime previous = mLastPosition;
    const engine::BeatTime start = context.positionAtFrame(0);
    const engine::BeatTime gap = start > mNextPosition ? start - mNextPosition : mNextPosition - start;
    if (!mPlaying || gap > 1) {
        pushValue(0, valueAt(context.positionAtFrame(0)), 0);
        previous = context.positionAtFrame(0);
        first = 1;
    }
    // Between cuts the automation is linear in the frames: one ramp per piece; a cut frame is set exactly.
    int32 pieceStart = first;
    for (int32 f = first; f < frames; ++f) {
        const engine::BeatTime position = context.positionAtFrame(f);
        if (cutsBetween(previous, position)) {
            if (ramps && f > pieceStart)
                pushValue(pieceStart, valueAt(previous), f - pieceStart);
            pushValue(f, valueAt(position), 0);
            pieceStart = f + 1;
        }
        previous = position;
    }
    if (ramps && frames > pieceStart)
        pushValue(pieceStart, valueAt(previous), frames - pieceStart);
    mLastPosition = previous;
    // The position the next block starts at when the transport runs on: one more frame's increment.
    const engine::BeatTime increment =
        frames >= 2 ? previous - context.positionAtFrame(frames - 2) : context.beatsPerFrameAt(frames - 1);
    mNextPosition = previous + increment;
    mPlaying = true;
    mChain->setLane(0, true, valueAt(context.positionAtFrame(frames - 1)));
    mValueNode->runLaneBlock(context);
}

} // namespace vnl::core
