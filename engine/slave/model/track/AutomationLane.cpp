#include "engine/slave/model/track/AutomationLane.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/sequencer/AutomationCurve.h"
#include "engine/slave/model/sequencer/AutomationEventSequencers.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/AutomationEventTimelineBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vnl::core {

namespace {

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

// ---- Arguments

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

void PermanentAutomationLane::lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) {
    if (getNode() == nullptr)
        return;
    if (&lender == mTimelineLender)
        manager.setArguments(getNode(), kTimelineKey, new AutomationTimelineArguments(nullptr));
    else
        manager.setArguments(getNode(), kValueAtomKey, new AutomationBindingArguments(nullptr, nullptr));
}

void PermanentAutomationLane::nodeLenderGone(EngineObject& lender) {
    if (&lender == mTimelineLender) {
        mTimelineLender = nullptr;
        return;
    }
    // The node that went takes the other loan with it: the lane's node no longer drives the parameter's.
    endValueNodeLoans();
}

void PermanentAutomationLane::setArrangementTrackAutomationTimeline(ArrangementAutomationTimeline* value) {
    if (value == getArrangementTrackAutomationTimeline())
        return;
    PermanentAutomationLaneBase::setArrangementTrackAutomationTimeline(value);
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr)
        return;
    EventTimelineNode* node = borrowTimelineNode();
    post(kTimelineKey, new AutomationTimelineArguments(node));
}

EventTimelineNode* PermanentAutomationLane::borrowTimelineNode() {
    ArrangementAutomationTimeline* timeline = getArrangementTrackAutomationTimeline();
    auto* events = dynamic_cast<EngineObject*>(timeline == nullptr ? nullptr : timeline->getAutomationEventTimeline());
    const bool made = events != nullptr && events->getNode() == nullptr;
    auto* node = dynamic_cast<EventTimelineNode*>(events == nullptr ? nullptr : events->getOrCreateNode());
    // The arrangement lists no node of its timelines' events, so one made here would belong to no one (and keep
    // its events alive through its reference to them): the node manager keeps it until a list takes it, the
    // events go or the manager ends.
    if (made && node != nullptr)
        if (engine::NodeManager* manager = engine::currentNodeManager())
            manager->keepUnlistedNode(node);
    EngineObject* lender = node != nullptr ? events : nullptr;
    if (lender != mTimelineLender) {
        endTimelineLoan();
        if (lender != nullptr)
            lender->lendNode(this);
        mTimelineLender = lender;
    }
    return node;
}

void PermanentAutomationLane::endTimelineLoan() noexcept {
    if (mTimelineLender != nullptr)
        mTimelineLender->endNodeLoan(this);
    mTimelineLender = nullptr;
}

PermanentAutomationLane::~PermanentAutomationLane() {
    endTimelineLoan();
    endValueNodeLoans();
}

// ---- Node

AutomationLaneNode::ClipLayer::ClipLayer()
    : mCommands(std::make_unique<engine::EventOutport>(engine::kClipEventCode, kLayerCommandCapacity)) {}

AutomationLaneNode::ClipLayer::~ClipLayer() = default;

AutomationLaneNode::AutomationLaneNode(PermanentAutomationLane* lane)
    : EngineObjectNode(lane) {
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
    mArrangementTimeline = lane->borrowTimelineNode();
    mValueNode = existingNodeOf(lane->getValueAtom());
    mTarget = targetOf(mValueNode);
    mChain.reset(chainFor(mValueNode));
    attachChain();
    lane->borrowValueNode(lane->getValueAtom());
}

void AutomationLaneNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == PermanentAutomationLane::kTimelineKey) {
        auto* timeline = dynamic_cast<AutomationTimelineArguments*>(arguments);
        if (timeline == nullptr || timeline->mNode == mArrangementTimeline)
            return;
        // The old node may be freed once this batch is through: no layer keeps it; layer 0 starts again on the
        // new one while the arrangement plays.
        for (ClipLayer* layer : allLayers()) {
            if (layer->mSequencer->isPlayingTimeline(mArrangementTimeline))
                layer->mStarted = false;
            layer->mSequencer->forgetTimeline(mArrangementTimeline);
        }
        mArrangementTimeline = timeline->mNode;
        mStartPending = true;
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
        mStopClipLayers = true;
        mStartPending = true;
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

// ---- Layers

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
    if (command.mKind == engine::ClipEvent::kStart) {
        l->mStarted = true;
        l->mPlaysArrangement = command.mNode != nullptr && command.mNode == mArrangementTimeline;
    } else if (command.mKind == engine::ClipEvent::kStop) {
        l->mStarted = false;
        l->mPlaysArrangement = false;
    }
}

bool AutomationLaneNode::isAutomated(const ClipLayer& layer, const engine::EventBufferBase& out,
                                     base::core::uint32 index) const noexcept {
    const auto flag = [&](auto record) {
        std::memcpy(&record, out.slot(index), sizeof(record));
        return record.mAutomated;
    };
    if (&layer == &mBoolLayer)
        return flag(engine::AutomationEvent<bool>{});
    if (&layer == &mIntLayer)
        return flag(engine::AutomationEvent<int32>{});
    if (&layer == &mSignatureLayer)
        return flag(engine::AutomationEvent<TimeSignature>{});
    return flag(engine::InterpolatedAutomationEvent<float>{});
}

void AutomationLaneNode::runClipLayers(engine::ProcessContext& context) noexcept {
    const int32 frames = context.mFrames;
    for (ClipLayer* layer : allLayers()) {
        EventSequencerProcessor& sequencer = *layer->mSequencer;
        if (!layer->mStarted && layer->mCommands->buffer()->isEmpty()) {
            static_cast<engine::EventOutport*>(sequencer.getOutport(0))->clear();
            layer->mRenderedCount = 0;
            layer->mPlayedBefore = false;
            layer->mSentValue = false;
            continue;
        }
        layer->mPlayedBeforeBlock = layer->mPlayedBefore;
        layer->mStartValue = layer->mPlayedBefore ? layer->mValue : (layer == &mFloatLayers[2] ? 1.0 : 0.0);
        sequencer.getProcessCallback().invoke(context);
        const engine::EventBufferBase& out = *outputOf(sequencer);
        layer->mSentValue = false;
        for (base::core::uint32 i = 0; i < out.count(); ++i)
            layer->mSentValue = layer->mSentValue || isAutomated(*layer, out, i);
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
            // The parameter's ramp takes its first step at the record's frame, the sequencer's after it: the
            // record goes one frame later, so the value of every frame is the sequencer's. From the block's last
            // frame that is the next block's first, whose opening value carries the ramp on.
            if (emits && c + 1 < frames)
                add(c + 1, interpolator.value(), n);
        }
        c = f;
    }
    if (interpolator.hasValue())
        layer.mValue = interpolator.value();
    layer.mPlayedBefore = layer.mStarted;
}

void AutomationLaneNode::copyAbsoluteEvents(const engine::ProcessContext& context) noexcept {
    const ClipLayer* layer = clipLayer(0);
    if (layer == nullptr)
        return;
    const engine::EventBufferBase& out = *outputOf(*layer->mSequencer);
    for (base::core::uint32 i = 0; i < out.count(); ++i) {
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
            // Before the arrangement's first point the atom keeps its own signature.
            const bool early =
                layer->mPlaysArrangement && e.mValue.mStart > context.positionAtFrame(frameOf(out, i));
            if (e.mAutomated && !early)
                mChain->pushEvent(&e, sizeof(e));
            break;
        }
        default:
            break;
        }
    }
    if (!isFloatKind(mChain->laneKind()))
        return;
    for (int32 i = 0; i < layer->mRenderedCount; ++i)
        mChain->pushEvent(&layer->mRendered[static_cast<size_t>(i)], sizeof(FloatAutomationEvent));
}

void AutomationLaneNode::pushFloat(int32 frame, double value, int32 rampFrames) noexcept {
    const FloatAutomationEvent event{frame * engine::kOneFrame, static_cast<float>(value), 0, rampFrames};
    mChain->pushEvent(&event, sizeof(event));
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
            pushFloat(c, from, 0);
        if (to != from)
            pushFloat(c, to, n);
        for (LayerStream& layer : layers)
            layer.advance(n);
        c = f;
    }
    for (size_t i = 0; i < 3; ++i)
        mChain->setLane(static_cast<int32>(i), active[i], blockEnd[i]);
}

// ---- The block

void AutomationLaneNode::playBlock(engine::ProcessContext& context) noexcept {
    runClipLayers(context);
    mStartPending = false;
    if (mChain == nullptr || mTarget == nullptr)
        return;
    const auto* lane = static_cast<const PermanentAutomationLane*>(getObject());
    const bool enabled = lane->getIsEnabled();
    const ClipLayer* absolute = enabled ? clipLayer(0) : nullptr;
    // Layer 0 drives the parameter while it plays, and in a block in which it sent a value (an evaluation, or the
    // value a stop holds while a later point exists).
    const bool played = absolute != nullptr && (absolute->mStarted || absolute->mSentValue);
    const bool clipDrives = absolute != nullptr && absolute->mStarted && !absolute->mPlaysArrangement;
    const bool absoluteContinues = mChain->isLaneActive(0);
    const double absoluteStart = mChain->laneValue(0);
    mChain->beginBlock(context.mAdvancing, clipDrives);
    if (enabled)
        copyAbsoluteEvents(context);
    mChain->setLane(0, played, played ? absolute->mValue : 0.0);
    for (int32 i = 1; i < AutomationLaneChain::kMaxLanes; ++i) {
        const ClipLayer* layer = enabled ? clipLayer(i) : nullptr;
        const bool active = layer != nullptr && layer->mStarted;
        mChain->setLane(i, active, active ? layer->mValue : (i == 2 ? 1.0 : 0.0));
    }
    combineLayers(context.mFrames, absoluteContinues, absoluteStart);
    mTarget->runLaneBlock(context);
}

} // namespace vnl::core
