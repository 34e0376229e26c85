#include "engine/slave/model/track/AutomationLane.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/sequencer/AutomationCurve.h"
#include "engine/slave/model/sequencer/AutomationEventSequencers.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/sequencer/ValueEvents.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/AutomationEventTimelineBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

/// The node of `atom` when it has one and a lane can drive it: a lane never creates the parameter's node.
EngineObjectNode* existingNodeOf(ValueAtom* atom) {
    EngineObjectNode* node = atom == nullptr ? nullptr : atom->getNode();
    return dynamic_cast<AutomationLaneTarget*>(node) != nullptr ? node : nullptr;
}

AutomationLaneTarget* targetOf(EngineObjectNode* node) {
    return dynamic_cast<AutomationLaneTarget*>(node);
}

/// A chain for `node` (model thread), or null without a node.
AutomationLaneChain* chainFor(EngineObjectNode* node) {
    AutomationLaneTarget* target = targetOf(node);
    return target == nullptr ? nullptr : target->createLaneChain();
}

bool isFloatKind(int32 kind) {
    return kind == AutomationLaneChain::kDecimalLanes || kind == AutomationLaneChain::kMidiParameterLanes;
}

/// Commands a clip layer takes per block: a start and a stop per command of each inport, with room to spare.
constexpr base::core::uint32 kLayerCommandCapacity = 16;

/// The frame of event `index` of `buffer` (every automation record begins with its 24.8 time).
int32 frameOf(const engine::EventBufferBase& buffer, base::core::uint32 index) noexcept {
    engine::EventTime time = 0;
    std::memcpy(&time, buffer.slot(index), sizeof(time));
    return time >> 8;
}

const engine::EventBufferBase* outputOf(EventSequencerProcessor& sequencer) noexcept {
    return static_cast<engine::EventOutport*>(sequencer.getOutport(0))->buffer();
}

/// One layer's events of a block read as a value per frame: a jump sets the value, a ramp moves it linearly to its
/// target over its frames, starting where the value stands.
class LayerStream {
public:
    LayerStream(const FloatAutomationEvent* events, int32 count, double start) noexcept
        : mEvents(events), mCount(count), mValue(start), mTarget(start) {}

    /// Applies the events up to frame `frame`; true when one of them jumped.
    bool apply(int32 frame) noexcept {
        bool jumped = false;
        for (; mNext < mCount && mEvents[mNext].mTime / engine::kOneFrame <= frame; ++mNext) {
            const FloatAutomationEvent& e = mEvents[mNext];
            if (!std::isfinite(e.mValue))
                continue;
            mTarget = e.mValue;
            mRemaining = std::max(e.mRampFrames, 0);
            if (mRemaining == 0) {
                mValue = mTarget;
                jumped = true;
            }
        }
        return jumped;
    }
    /// The first frame after `frame` at which the layer's course changes.
    int32 nextCut(int32 frame) const noexcept {
        int32 cut = std::numeric_limits<int32>::max();
        if (mNext < mCount)
            cut = mEvents[mNext].mTime / engine::kOneFrame;
        if (mRemaining > 0)
            cut = std::min(cut, frame + mRemaining);
        return cut;
    }
    double value() const noexcept { return mValue; }
    /// The value `frames` frames on.
    double valueAfter(int32 frames) const noexcept {
        if (mRemaining <= 0 || frames >= mRemaining)
            return mTarget;
        return mValue + (mTarget - mValue) * static_cast<double>(frames) / static_cast<double>(mRemaining);
    }
    void advance(int32 frames) noexcept {
        mValue = valueAfter(frames);
        mRemaining = std::max(mRemaining - frames, 0);
    }

private:
    const FloatAutomationEvent* mEvents;
    int32 mCount;
    int32 mNext = 0;
    double mValue;
    double mTarget;
    int32 mRemaining = 0;
};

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
        int32 measure = 0;
        int32 ticks = 0;
        if (auto* decimal = dynamic_cast<DecimalValueEvent*>(event)) {
            value = decimal->getValue();
            curvature = std::isfinite(decimal->getCurvature()) ? decimal->getCurvature() : 0.0;
        } else if (auto* flag = dynamic_cast<BoolValueEvent*>(event))
            value = flag->getValue() ? 1.0 : 0.0;
        else if (auto* integer = dynamic_cast<IntegerValueEvent*>(event))
            value = integer->getValue();
        else if (auto* indexed = dynamic_cast<IndexedValueEvent*>(event))
            value = indexed->getValue();
        else if (auto* signature = dynamic_cast<TimeSignatureEvent*>(event)) {
            value = signature->getValue();
            measure = signature->getMeasure();
            ticks = signature->getTicks();
        } else
            continue;
        const double time = event->getTime();
        if (!std::isfinite(time) || !std::isfinite(value))
            continue;
        points.push_back({static_cast<engine::BeatTime>(time * kBeatScale), value, curvature, measure, ticks});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const AutomationBreakpoint& a, const AutomationBreakpoint& b) { return a.mTime < b.mTime; });
    return points;
}

// ---- Arguments

AutomationBreakpointsArguments::AutomationBreakpointsArguments(std::vector<AutomationBreakpoint> breakpoints)
    : mBreakpoints(std::make_unique<std::vector<AutomationBreakpoint>>(std::move(breakpoints))) {}

AutomationBreakpointsArguments::~AutomationBreakpointsArguments() = default;

AutomationBindingArguments::AutomationBindingArguments(EngineObjectNode* node, AutomationLaneChain* chain)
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
    EngineObjectNode* node = existingNodeOf(value);
    post(kValueAtomKey, new AutomationBindingArguments(node, chainFor(node)));
    borrowValueNode(value);
}

void PermanentAutomationLane::borrowValueNode(ValueAtom* atom) {
    EngineObject* lender = existingNodeOf(atom) != nullptr ? atom : nullptr;
    if (lender == mValueLender)
        return;
    endValueNodeLoans();
    if (lender == nullptr)
        return;
    lender->lendNode(this);
    lendNode(this);
    mValueLender = lender;
}

void PermanentAutomationLane::endValueNodeLoans() noexcept {
    if (mValueLender == nullptr)
        return;
    mValueLender->endNodeLoan(this);
    endNodeLoan(this);
    mValueLender = nullptr;
}

void PermanentAutomationLane::lentNodeLeaving(EngineObject&, engine::NodeManager& manager) {
    if (getNode() != nullptr)
        manager.setArguments(getNode(), kValueAtomKey, new AutomationBindingArguments(nullptr, nullptr));
}

void PermanentAutomationLane::nodeLenderGone(EngineObject&) {
    // The node that went takes the other loan with it: the lane's node no longer drives the parameter's.
    endValueNodeLoans();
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
    endValueNodeLoans();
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

AutomationLaneNode::ClipLayer::ClipLayer()
    : mCommands(std::make_unique<engine::EventOutport>(engine::kClipEventCode, kLayerCommandCapacity)) {}

AutomationLaneNode::ClipLayer::~ClipLayer() = default;

AutomationLaneNode::AutomationLaneNode(PermanentAutomationLane* lane)
    : EngineObjectNode(lane), mBreakpoints(std::make_unique<std::vector<AutomationBreakpoint>>()) {
    // Built here, on the model thread, rather than at the first curved value on the audio thread.
    AutomationCurveTable::instance();
    // Every kind's layers exist from the start: a new parameter of another kind needs nothing made on the audio
    // thread.
    for (ClipLayer& layer : mFloatLayers)
        layer.mSequencer = std::make_unique<FloatAutomationEventSequencerProcessor>();
    mBoolLayer.mSequencer = std::make_unique<BoolAutomationEventSequencerProcessor>();
    mIntLayer.mSequencer = std::make_unique<EnumAutomationEventSequencerProcessor>();
    mSignatureLayer.mSequencer = std::make_unique<TimeSignatureAutomationEventSequencerProcessor>();
    for (ClipLayer* layer : allLayers())
        layer->mSequencer->connectInput(0, layer->mCommands.get());
    mFloatLayers[2].mValue = 1.0;
}

AutomationLaneNode::~AutomationLaneNode() {
    // The parameter's node must not keep the chain freed with this node.
    detachFromValueNode();
}

void AutomationLaneNode::initialize() {
    EngineObjectNode::initialize();
    auto* lane = static_cast<PermanentAutomationLane*>(getObject());
    lane->observeTimeline();
    *mBreakpoints = breakpointsOf(lane->getArrangementTrackAutomationTimeline());
    mValueNode = existingNodeOf(lane->getValueAtom());
    mTarget = targetOf(mValueNode);
    mChain.reset(chainFor(mValueNode));
    attachChain();
    lane->borrowValueNode(lane->getValueAtom());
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
        mTarget = targetOf(mValueNode);
        mChain.swap(binding->mChain);
        attachChain();
        mPlaying = false;
        mStopClipLayers = true;
    }
}

void AutomationLaneNode::attachChain() noexcept {
    if (mTarget == nullptr || mChain == nullptr)
        return;
    mChain->setLaneNode(this);
    mTarget->attachLaneChain(mChain.get());
}

void AutomationLaneNode::detachFromValueNode() noexcept {
    if (mTarget != nullptr && mChain != nullptr && mTarget->attachedLaneChain() == mChain.get())
        mTarget->detachLaneChain();
}

void AutomationLaneNode::forgetTarget(const AutomationLaneTarget* target) noexcept {
    if (target == nullptr || target != mTarget)
        return;
    mTarget = nullptr;
    mValueNode = nullptr;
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

engine::BeatTime AutomationLaneNode::nextCut(engine::BeatTime from) const noexcept {
    const std::vector<AutomationBreakpoint>& points = *mBreakpoints;
    const auto next = pointAfter(points, from);
    if (next == points.end())
        return std::numeric_limits<engine::BeatTime>::max();
    if (next == points.begin() || (next - 1)->mCurvature == 0.0 || !isFloatKind(mChain->laneKind()))
        return next->mTime;
    const engine::BeatTime start = (next - 1)->mTime;
    const engine::BeatTime mark = start + ((from - start) / kCurveSegment + 1) * kCurveSegment;
    return std::min(next->mTime, mark);
}

void AutomationLaneNode::pushPoint(int32 frame, engine::BeatTime position) noexcept {
    if (mChain->laneKind() != AutomationLaneChain::kTimeSignatureLanes) {
        pushValue(frame, valueAt(position), 0);
        return;
    }
    const std::vector<AutomationBreakpoint>& points = *mBreakpoints;
    const auto after = pointAfter(points, position);
    if (after == points.begin())
        return;
    const AutomationBreakpoint& point = *(after - 1);
    engine::AutomationEvent<TimeSignature> event;
    event.mTime = frame * engine::kOneFrame;
    event.mValue.mStart = point.mTime;
    event.mValue.mCode =
        engine::GridCode(static_cast<base::core::uint32>(static_cast<base::core::int64>(point.mValue)));
    event.mValue.mStartMeasure = point.mMeasure;
    event.mValue.mStartTicks = point.mTicks;
    event.mAutomated = true;
    mChain->pushEvent(&event, sizeof(event));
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

// ---- Clip layers

AutomationLaneNode::ClipLayer* AutomationLaneNode::clipLayer(int32 layer) noexcept {
    return const_cast<ClipLayer*>(static_cast<const AutomationLaneNode*>(this)->clipLayer(layer));
}

const AutomationLaneNode::ClipLayer* AutomationLaneNode::clipLayer(int32 layer) const noexcept {
    if (mChain == nullptr || layer < 0 || layer >= clipLayerCount())
        return nullptr;
    switch (mChain->laneKind()) {
    case AutomationLaneChain::kBooleanLanes:
        return &mBoolLayer;
    case AutomationLaneChain::kIntegerLanes:
        return &mIntLayer;
    case AutomationLaneChain::kTimeSignatureLanes:
        return &mSignatureLayer;
    default:
        return &mFloatLayers[static_cast<size_t>(layer)];
    }
}

int32 AutomationLaneNode::clipLayerCount() const noexcept {
    if (mChain == nullptr)
        return 0;
    switch (mChain->laneKind()) {
    case AutomationLaneChain::kDecimalLanes:
    case AutomationLaneChain::kMidiParameterLanes:
        return std::min(mChain->laneCount(), static_cast<int32>(mFloatLayers.size()));
    case AutomationLaneChain::kBooleanLanes:
    case AutomationLaneChain::kIntegerLanes:
    case AutomationLaneChain::kTimeSignatureLanes:
        return 1;
    default:
        return 0;
    }
}

bool AutomationLaneNode::clipLayerStarted(int32 layer) const noexcept {
    const ClipLayer* l = clipLayer(layer);
    return l != nullptr && l->mStarted;
}

void AutomationLaneNode::beginClipCommands(const engine::ProcessContext& context) noexcept {
    for (ClipLayer* layer : allLayers()) {
        layer->mCommands->clear();
        if (mStopClipLayers && layer->mStarted) {
            engine::ClipEvent stop;
            stop.mKind = engine::ClipEvent::kStop;
            stop.mPosition = context.positionAtFrame(0);
            layer->mCommands->pushEvent(stop);
            layer->mStarted = false;
        }
    }
    mStopClipLayers = false;
}

void AutomationLaneNode::writeClipCommand(int32 layer, const engine::ClipEvent& command) noexcept {
    ClipLayer* l = clipLayer(layer);
    if (l == nullptr)
        return;
    if (!l->mCommands->pushEvent(command)) {
        ++mDroppedCommands;
        return;
    }
    if (command.mKind == engine::ClipEvent::kStart)
        l->mStarted = true;
    else if (command.mKind == engine::ClipEvent::kStop)
        l->mStarted = false;
}

void AutomationLaneNode::runClipLayers(engine::ProcessContext& context) noexcept {
    const int32 frames = context.mFrames;
    for (ClipLayer* layer : allLayers()) {
        EventSequencerProcessor& sequencer = *layer->mSequencer;
        if (!layer->mStarted && layer->mCommands->buffer()->isEmpty()) {
            static_cast<engine::EventOutport*>(sequencer.getOutport(0))->clear();
            layer->mRenderedCount = 0;
            layer->mPlayedBefore = false;
            continue;
        }
        layer->mPlayedBeforeBlock = layer->mPlayedBefore;
        layer->mStartValue = layer->mPlayedBefore ? layer->mValue : (layer == &mFloatLayers[2] ? 1.0 : 0.0);
        sequencer.getProcessCallback().invoke(context);
        const engine::EventBufferBase& out = *outputOf(sequencer);
        // The signature layer's records go to the chain as they are.
        if (layer == &mSignatureLayer)
            continue;
        if (layer == &mBoolLayer || layer == &mIntLayer) {
            for (base::core::uint32 i = 0; i < out.count(); ++i) {
                if (layer == &mBoolLayer) {
                    engine::AutomationEvent<bool> e;
                    std::memcpy(&e, out.slot(i), sizeof(e));
                    if (e.mAutomated)
                        layer->mValue = e.mValue ? 1.0 : 0.0;
                } else {
                    engine::AutomationEvent<int32> e;
                    std::memcpy(&e, out.slot(i), sizeof(e));
                    if (e.mAutomated)
                        layer->mValue = e.mValue;
                }
            }
            continue;
        }
        renderFloatLayer(*layer, out, frames);
    }
}

void AutomationLaneNode::renderFloatLayer(ClipLayer& layer, const engine::EventBufferBase& out, int32 frames) noexcept {
    // The records become the chain's own form, pieces cut at the records' frames: a jump where the value jumps,
    // and a ramp over each piece while the value moves. A block in which the layer plays starts with its value,
    // so the parameter follows the layer frame by frame, not the value it has at the block's end.
    FloatAutomationInterpolator& interpolator = layer.mInterpolator;
    interpolator.resetReadIndex();
    layer.mRenderedCount = 0;
    const auto add = [&layer](int32 frame, float value, int32 ramp) {
        if (layer.mRenderedCount < static_cast<int32>(layer.mRendered.size()))
            layer.mRendered[static_cast<size_t>(layer.mRenderedCount++)] =
                FloatAutomationEvent{frame * engine::kOneFrame, value, 0, ramp};
    };
    const base::core::uint32 count = out.count();
    base::core::uint32 next = 0;
    int32 c = 0;
    while (c < frames) {
        bool jumped = false;
        while (interpolator.processEvents(&out, c))
            jumped = true;
        while (next < count && frameOf(out, next) <= c)
            ++next;
        const int32 f = next < count ? std::clamp(frameOf(out, next), c + 1, frames) : frames;
        const bool emits = c > 0 || jumped || layer.mPlayedBefore;
        if (emits && (jumped || c == 0) && interpolator.hasValue())
            add(c, interpolator.value(), 0);
        if (interpolator.isRamping()) {
            const int32 n = std::min(f - c, interpolator.remaining());
            interpolator.advance(f - c);
            if (emits)
                add(c, interpolator.value(), n);
        }
        c = f;
    }
    if (interpolator.hasValue())
        layer.mValue = interpolator.value();
    layer.mPlayedBefore = layer.mStarted;
}

void AutomationLaneNode::copyClipEvents(int32 from, int32 to) noexcept {
    const ClipLayer* layer = clipLayer(0);
    if (layer == nullptr || from >= to)
        return;
    const engine::EventBufferBase& out = *outputOf(*layer->mSequencer);
    for (base::core::uint32 i = 0; i < out.count(); ++i) {
        const int32 frame = frameOf(out, i);
        if (frame < from || frame >= to)
            continue;
        // A record that lets go keeps the value reached: the lane's state says who drives the parameter.
        switch (mChain->laneKind()) {
        case AutomationLaneChain::kBooleanLanes: {
            engine::AutomationEvent<bool> e;
            std::memcpy(&e, out.slot(i), sizeof(e));
            if (e.mAutomated) {
                const BoolAutomationEvent event{e.mTime, e.mValue, 0};
                mChain->pushEvent(&event, sizeof(event));
            }
            break;
        }
        case AutomationLaneChain::kIntegerLanes: {
            engine::AutomationEvent<int32> e;
            std::memcpy(&e, out.slot(i), sizeof(e));
            if (e.mAutomated) {
                const IntAutomationEvent event{e.mTime, e.mValue, 0};
                mChain->pushEvent(&event, sizeof(event));
            }
            break;
        }
        case AutomationLaneChain::kTimeSignatureLanes: {
            engine::AutomationEvent<TimeSignature> e;
            std::memcpy(&e, out.slot(i), sizeof(e));
            if (e.mAutomated)
                mChain->pushEvent(&e, sizeof(e));
            break;
        }
        default:
            break;
        }
    }
    if (!isFloatKind(mChain->laneKind()))
        return;
    for (int32 i = 0; i < layer->mRenderedCount; ++i) {
        const FloatAutomationEvent& event = layer->mRendered[static_cast<size_t>(i)];
        const int32 frame = event.mTime / engine::kOneFrame;
        if (frame >= from && frame < to)
            mChain->pushEvent(&event, sizeof(event));
    }
}

void AutomationLaneNode::combineLayers(int32 frames, bool absoluteContinues, double absoluteStart) noexcept {
    double base = 0.0;
    double min = 0.0;
    double max = 0.0;
    double origin = 0.0;
    if (!isFloatKind(mChain->laneKind()) || !mChain->isRelativeLaneActive() ||
        !mTarget->laneCombination(base, min, max, origin))
        return;
    std::array<FloatAutomationEvent, AutomationLaneChain::kEventCapacity> absolute{};
    const engine::EventBufferBase& events = mChain->events();
    const auto count = static_cast<int32>(std::min(events.count(), AutomationLaneChain::kEventCapacity));
    for (int32 i = 0; i < count; ++i)
        std::memcpy(&absolute[static_cast<size_t>(i)], events.slot(static_cast<base::core::uint32>(i)),
                    sizeof(FloatAutomationEvent));
    const ClipLayer& additive = mFloatLayers[1];
    const ClipLayer& multiplicative = mFloatLayers[2];
    std::array<LayerStream, 3> layers{
        LayerStream(absolute.data(), count, absoluteContinues ? absoluteStart : base),
        LayerStream(additive.mRendered.data(), additive.mRenderedCount, additive.mStartValue),
        LayerStream(multiplicative.mRendered.data(), multiplicative.mRenderedCount, multiplicative.mStartValue)};
    std::array<bool, 3> active{};
    std::array<double, 3> blockEnd{};
    for (size_t i = 0; i < 3; ++i) {
        active[i] = mChain->isLaneActive(static_cast<int32>(i));
        blockEnd[i] = mChain->laneValue(static_cast<int32>(i));
    }
    // The chain's own rule combines each piece's ends; its lane values are the block end's again afterwards.
    const auto combined = [&](double a, double add, double mul) {
        mChain->setLane(0, active[0], a);
        mChain->setLane(1, active[1], add);
        mChain->setLane(2, active[2], mul);
        return mChain->combine(base, min, max, origin);
    };
    // A block that continues a layer's course starts with the combined value; otherwise the parameter keeps its
    // value up to the first event.
    const bool continues = absoluteContinues || additive.mPlayedBeforeBlock || multiplicative.mPlayedBeforeBlock;
    mChain->clearEvents();
    for (int32 c = 0; c < frames;) {
        bool jumped = c == 0 && continues;
        int32 f = frames;
        for (LayerStream& layer : layers) {
            jumped = layer.apply(c) || jumped;
            f = std::min(f, layer.nextCut(c));
        }
        f = std::clamp(f, c + 1, frames);
        const int32 n = f - c;
        const double from = combined(layers[0].value(), layers[1].value(), layers[2].value());
        const double to = combined(layers[0].valueAfter(n), layers[1].valueAfter(n), layers[2].valueAfter(n));
        if (jumped)
            pushValue(c, from, 0);
        if (to != from)
            pushValue(c, to, n);
        for (LayerStream& layer : layers)
            layer.advance(n);
        c = f;
    }
    for (size_t i = 0; i < 3; ++i)
        mChain->setLane(static_cast<int32>(i), active[i], blockEnd[i]);
}

// ---- The block

void AutomationLaneNode::playArrangement(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    const bool ramps = isFloatKind(mChain->laneKind());
    int32 first = from;
    engine::BeatTime previous = mLastPosition;
    const engine::BeatTime start = context.positionAtFrame(from);
    const engine::BeatTime gap = start > mNextPosition ? start - mNextPosition : mNextPosition - start;
    if (!mPlaying || gap > 1 || from > 0) {
        pushPoint(from, start);
        previous = start;
        first = from + 1;
    }
    // Between cuts the automation is linear in the frames: one ramp per piece; a cut frame is set exactly.
    // A jump back (a loop) cuts too.
    int32 pieceStart = first;
    engine::BeatTime cut = nextCut(previous);
    for (int32 f = first; f < to; ++f) {
        const engine::BeatTime position = context.positionAtFrame(f);
        if (position < previous || position >= cut) {
            if (ramps && f > pieceStart)
                pushValue(pieceStart, valueAt(previous), f - pieceStart);
            pushPoint(f, position);
            pieceStart = f + 1;
            cut = nextCut(position);
        }
        previous = position;
    }
    if (ramps && to > pieceStart)
        pushValue(pieceStart, valueAt(previous), to - pieceStart);
    mLastPosition = previous;
    // The position the next block starts at when the transport runs on: one more frame's increment.
    const engine::BeatTime increment =
        to - from >= 2 ? previous - context.positionAtFrame(to - 2) : context.beatsPerFrameAt(to - 1);
    mNextPosition = previous + increment;
    // Stopped inside the block: a later start begins with a jump.
    mPlaying = to == context.mFrames;
}

void AutomationLaneNode::playBlock(engine::ProcessContext& context, const LaneBlockPlan& plan) noexcept {
    runClipLayers(context);
    if (mChain == nullptr || mTarget == nullptr)
        return;
    const auto* lane = static_cast<const PermanentAutomationLane*>(getObject());
    const bool enabled = lane->getIsEnabled();
    const int32 frames = context.mFrames;
    const int32 from = std::clamp(plan.mArrangementFrom, 0, frames);
    const int32 to = std::clamp(plan.mArrangementTo, from, frames);
    const bool arrangement = from < to && context.mAdvancing && !mBreakpoints->empty() && enabled;
    const ClipLayer* absolute = enabled ? clipLayer(0) : nullptr;
    const bool clipDrives = absolute != nullptr && absolute->mStarted;
    const bool absoluteContinues = mChain->isLaneActive(0);
    const double absoluteStart = mChain->laneValue(0);
    mChain->beginBlock(context.mAdvancing, clipDrives);
    if (arrangement) {
        if (enabled) {
            copyClipEvents(0, from);
            playArrangement(context, from, to);
            copyClipEvents(to, frames);
        }
    } else {
        mPlaying = false;
        if (enabled)
            copyClipEvents(0, frames);
    }
    if (clipDrives && (!arrangement || to < frames))
        mChain->setLane(0, true, absolute->mValue);
    else if (arrangement)
        mChain->setLane(0, true, valueAt(context.positionAtFrame(to - 1)));
    else if (plan.mEvaluateFrame >= 0 && !mBreakpoints->empty() && enabled) {
        mChain->setLane(0, true, valueAt(plan.mEvaluatePosition));
        // A located transport's signature is the one in force at the new position.
        if (mChain->laneKind() == AutomationLaneChain::kTimeSignatureLanes)
            pushPoint(plan.mEvaluateFrame, plan.mEvaluatePosition);
    } else {
        mChain->setLane(0, false, 0.0);
    }
    for (int32 i = 1; i < AutomationLaneChain::kMaxLanes; ++i) {
        const ClipLayer* layer = enabled ? clipLayer(i) : nullptr;
        const bool active = layer != nullptr && layer->mStarted;
        mChain->setLane(i, active, active ? layer->mValue : (i == 2 ? 1.0 : 0.0));
    }
    combineLayers(frames, absoluteContinues, absoluteStart);
    mTarget->runLaneBlock(context);
}

} // namespace vnl::core
