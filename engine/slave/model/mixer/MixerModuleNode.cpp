/*
 * Wires a strip's processors into a chain (mixer, then mute, then delay, with the meter and the
 * sends tapping it) and runs them from a cached list of callbacks instead of asking each processor
 * every block. Wiring happens in initialize() and in the child-list methods, which also copy the
 * strip's current state into late arrivals. Calls that may alter what runs raise mStepsStale, and
 * processStrip() or runSteps() answers it by taking a new plan. Nodes of optional atoms may be
 * null throughout, so connections, steps and deletions allow for that. The track kind adds a
 * crossfade mode input and a second mute expression, and reuses the same block routine.
 */
#include "engine/slave/model/mixer/MixerModuleNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortLayout.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/mixer/MixerMessages.h"
#include "engine/slave/model/mixer/MixerModule.h"
#include "engine/slave/model/mixer/SendModule.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/track/TypedChildren.h"
#include "schema/vantel_core/CrossfadeModeValueAtomBase.h"
#include "schema/vantel_core/MuteValueAtomBase.h"
#include "schema/vantel_core/PanValueAtomBase.h"
#include "schema/vantel_core/VolumeValueAtomBase.h"

#include <cstddef>

namespace vnl::core {

namespace {

// The positions here are the input numbers used with connectInput() on mMixer: 0 the strip's
// audio, 1 volume, 2 pan, 3 the crossfade mode. Reordering the list means changing those calls
// too.
engine::ProcessorPortLayouts mixerLayouts() {
    return {0,
            engine::PortLayout({engine::kStereoAudioCode, engine::kMonoAudioCode, engine::kMonoAudioCode,
                                engine::kIntParameterCode}),
            engine::PortLayout({engine::kStereoAudioCode})};
}

// Input 0 is the audio to fade and input 1 the boolean control; useExpression() feeds the second
// and watchQuietInputs() watches it.
engine::ProcessorPortLayouts muteLayouts() {
    return {0, engine::PortLayout({engine::kStereoAudioCode, engine::kBoolParameterCode}),
            engine::PortLayout({engine::kStereoAudioCode})};
}

engine::ProcessorPortLayouts expressionLayouts(int32 inputs) {
    // Built at run time because the count differs: 3 inputs for the plain expression, 4 for the
    // one that also reads d.
    engine::PortLayout in(inputs);
    for (int32 i = 0; i < inputs; ++i)
        in.setCode(i, engine::kBoolParameterCode);
    return {0, std::move(in), engine::PortLayout({engine::kBoolParameterCode})};
}

/// The node of `atom` (created when it has none) as a value atom node, or null.
ValueAtomNode* valueNodeOf(EngineObject* atom) {
    // An atom whose node is of another type gives null, and the strip then behaves as if it had no
    // such atom.
    return atom == nullptr ? nullptr : dynamic_cast<ValueAtomNode*>(atom->getOrCreateNode());
}

// Null counts as idle, so callers can pass an optional node without testing it first.
bool runs(const engine::Processable* node) noexcept {
    return node != nullptr && !node->processCallback().isEmpty();
}

// Calls activate() or deactivate() only on a real change of state, so repeated requests with the
// same value cost nothing and a null node is accepted.
void setActive(engine::Processable* node, bool active) {
    if (node == nullptr || node->isActive() == active)
        return;
    if (active)
        node->activate();
    else
        node->deactivate();
}

} // namespace

// Creates the member atoms' nodes but connects nothing; the wiring waits for initialize().
MixerModuleNode::MixerModuleNode(MixerModule* module)
    : ComponentNodeWithChildren(module), mMixer(mixerLayouts()), mMute(muteLayouts()),
      mDelay(2, 0, module->getOutputAlignmentCompensationDelay()), mNoMuteAtom(engine::kBoolParameterCode, 1) {
    mNoMuteAtom.buffer()->pushBoolEvent(0, false);
    mNoMuteAtom.keepLastEvent();
    // The flags and the plan up to its third step's callback: the line prefetchBlock asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(MixerModuleNode, mInputActive) % 64 == 0);
    // Ties the layout of BlockPlan to the cache line that starts at mInputActive: fields added
    // ahead of mRunning, or a larger callback, push the third callback past 64 bytes and stop the
    // build here.
    static_assert(offsetof(MixerModuleNode, mPlan) + offsetof(BlockPlan, mRunning) +
                      3 * sizeof(engine::ProcessCallback) <=
                  offsetof(MixerModuleNode, mInputActive) + 64);
#pragma GCC diagnostic pop
    // The strip connects the mixer's gain and pan and the mute's control only through connectInput().
    mMixer.holdInputs();
    mMute.holdControl();
    // Starting values only; later changes of either flag arrive through setArguments().
    mSolo.setValue(module->getSolo());
    mMutedBySolo.setValue(module->getMutedBySoloInPlace());
    mVolumeNode = valueNodeOf(module->getVolume());
    mPanNode = valueNodeOf(module->getPan());
    mMuteNode = valueNodeOf(module->getMute());
    if (VuMeterAtom* meter = module->getVuMeter())
        mMeterNode = meter->getOrCreateNode() != nullptr ? meter->getNode()->asComponentNode() : nullptr;
}

// Deletes the nodes this object still holds. forgetChild() nulls the pointer of a node that leaves
// earlier, so that node is not deleted a second time here, and deleting null does nothing.
MixerModuleNode::~MixerModuleNode() {
    for (EngineObjectNode* node : {static_cast<EngineObjectNode*>(mVolumeNode), static_cast<EngineObjectNode*>(mPanNode),
                                   static_cast<EngineObjectNode*>(mMuteNode), static_cast<EngineObjectNode*>(mMeterNode)})
        delete node;
}

engine::Outport* MixerModuleNode::getOutport(uint32 index) {
    switch (index) {
    case 0:
        return mDelay.getOutport(0);
    case 1:
        return mMute.getOutport(0);
    case 2:
        // Follows the expression in use, so the outport returned for index 2 changes when
        // useExpression() switches expressions.
        return mExpressionInUse == nullptr ? nullptr : mExpressionInUse->getOutport(0);
    default:
        return nullptr;
    }
}

engine::Outport* MixerModuleNode::muteAtomOutport() const noexcept {
    return mMuteNode == nullptr ? nullptr : mMuteNode->getOutport(0);
}

// With no mute atom, a reads false and "!b&(a|c)" comes down to !b&c: the channel is then muted
// only by another channel's solo.
engine::Outport* MixerModuleNode::muteInput() noexcept {
    return mMuteNode != nullptr ? mMuteNode->getOutport(0) : &mNoMuteAtom;
}

bool MixerModuleNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0)
        return false;
    if (mMixer.connectInput(0, source))
        mMixer.updateProcessCallback();
    stepsChanged();
    // Remembered so that a send inserted later can be given the same source in insertChild().
    mInput = source;
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        send->connectInput(0, source);
    return true;
}

// The meter and the mute both read the mixer's output, so the meter shows the level after volume
// and pan even while the channel is muted. The delay comes last and reads the muted signal.
void MixerModuleNode::initialize() {
    ComponentNodeWithChildren::initialize();
    if (mVolumeNode != nullptr)
        mMixer.connectInput(1, mVolumeNode->getOutport(0));
    if (mPanNode != nullptr)
        mMixer.connectInput(2, mPanNode->getOutport(0));
    watchGainAndPan(true);
    if (mMeterNode != nullptr)
        mMeterNode->connectInput(0, mMixer.getOutport(0));
    mMute.connectInput(0, mMixer.getOutport(0));
    mDelay.connectInput(0, mMute.getOutport(0));
    // A virtual call, made here and not in the constructor because during base construction it
    // would reach this class's version even for a track's strip.
    buildMuteExpression();
    auto* module = static_cast<MixerModule*>(getObject());
    for (int32 i = 0; i < module->getSendsCount(); ++i) {
        // The index is the list's current size, so the sends join in the module's order and an
        // empty entry leaves no gap.
        if (EngineObjectNode* node = module->getSend(i) != nullptr ? module->getSend(i)->getOrCreateNode() : nullptr)
            addChild(MixerModule::kSendsList, node, mSends.size());
    }
    if (mMeterNode != nullptr)
        mMeterNode->setParent(this);
    for (engine::Processable* child : {static_cast<engine::Processable*>(mVolumeNode),
                                       static_cast<engine::Processable*>(mPanNode),
                                       static_cast<engine::Processable*>(mMuteNode),
                                       static_cast<engine::Processable*>(&mSolo),
                                       static_cast<engine::Processable*>(&mMutedBySolo),
                                       static_cast<engine::Processable*>(&mMixer),
                                       static_cast<engine::Processable*>(&mMute),
                                       static_cast<engine::Processable*>(&mDelay)}) {
        if (child != nullptr)
            child->setParent(this);
    }
    // mInputActive starts false, so volume and pan start deactivated to match; the first
    // setInputActive(true) wakes them.
    setActive(mVolumeNode, false);
    setActive(mPanNode, false);
    stepsChanged();
}

// Inputs 0, 1 and 2 are a, b and c in the text. A fourth input, d, is left unconnected for the
// caller, and nothing reads the result until useExpression() connects it to the mute.
std::unique_ptr<engine::BoolExpressionProcessor> MixerModuleNode::makeExpression(int32 inputs, const char* text) {
    auto expression = std::make_unique<engine::BoolExpressionProcessor>(expressionLayouts(inputs));
    expression->setExpression(text);
    expression->connectInput(0, muteInput());
    expression->connectInput(1, mSolo.getOutport(0));
    expression->connectInput(2, mMutedBySolo.getOutport(0));
    expression->setParent(this);
    return expression;
}

// Keeps a plain pointer, so the expression must stay owned elsewhere for as long as it is in use.
// The watches are set again because the mute's control and the expression's inputs now have other
// buffers.
void MixerModuleNode::useExpression(engine::BoolExpressionProcessor* expression) {
    mExpressionInUse = expression;
    mMute.connectInput(1, expression->getOutport(0));
    mMute.updateProcessCallback();
    watchQuietInputs();
}

// Points the watches at whatever buffers are cached now, so it must run again after any rewiring
// of the expression's inputs or the mute's control. A watch left on an old buffer would miss
// changes while the quiet steps are left out.
void MixerModuleNode::watchQuietInputs() noexcept {
    constexpr uint32 kInputs = 4;
    const uint32 inputs = mExpressionInUse != nullptr ? mExpressionInUse->inportCount() : 0;
    // An input read through a proxy has no buffer to watch: the list then keeps both steps.
    bool watched = mExpressionInUse != nullptr && inputs <= kInputs;
    // Goes through all four slots even for a three-input expression: slots 0 to 2 get buffers, and
    // slot 3 is handed null, which replaces a watch left from a four-input one. A slot past the
    // input count does not clear `watched`; a missing buffer inside it does.
    for (uint32 i = 0; i < kInputs; ++i) {
        const auto* buffer = i < inputs ? static_cast<const engine::EventBufferBase*>(
                                              mExpressionInUse->inport(i)->cachedBuffer())
                                        : nullptr;
        watched = watched && (i >= inputs || buffer != nullptr);
        mQuietWatches[i].watch(buffer, &mStepsStale);
    }
    const auto* control = static_cast<const engine::EventBufferBase*>(mMute.inport(1)->cachedBuffer());
    mQuietWatches[kInputs].watch(control, &mStepsStale);
    // One unwatched input is enough to keep the quiet steps running, since its change could not
    // mark the plan stale.
    mQuietWatched = watched && control != nullptr;
    stepsChanged();
}

void MixerModuleNode::buildMuteExpression() {
    // With a = 1 and b = 0 the result is 1, muted. With a = 1 and b = 1 it is 0, so a soloed
    // channel is heard despite its own mute.
    mExpression = makeExpression(3, "!b&(a|c)");
    useExpression(mExpression.get());
}

void MixerModuleNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Messages without a payload are left to the base class, so the cases below can count on at
    // least one argument.
    if (arguments == nullptr || arguments->count() < 1) {
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case StripAlignmentDelayMessage::kKey:
        mDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
        refresh();
        return;
    case StripSoloMessage::kKey:
    case StripMutedBySoloInPlaceMessage::kKey: {
        // The two flags share one layout.
        bool value = false;
        StripSoloMessage::read(arguments, value);
        (key == MixerModule::kSoloKey ? mSolo : mMutedBySolo).setValue(value);
        refresh();
        return;
    }
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
}

// Only the meter is switched here. Volume and pan follow the input signal through
// setInputActive().
void MixerModuleNode::activate() {
    ComponentNodeWithChildren::activate();
    setActive(mMeterNode, true);
    stepsChanged();
}

void MixerModuleNode::deactivate() {
    setActive(mMeterNode, false);
    ComponentNodeWithChildren::deactivate();
    stepsChanged();
}

// Which child changed does not matter: the whole plan is retaken, and refresh() is called because
// the strip's own need to run may have changed as well.
void MixerModuleNode::childChanged(engine::Processable*) {
    stepsChanged();
    refresh();
}

engine::ProcessCallback MixerModuleNode::getProcessCallback() {
    stepsChanged();
    // The mixer, the mute and the expression are not asked: a callback of theirs alone does not
    // keep the strip running. With a silent input it runs on only for the meter, the delay, an
    // atom, a solo flag or a send that still has work.
    bool needed = mInputActive || runs(mMeterNode) || runs(&mDelay) || runs(mVolumeNode) || runs(mPanNode) ||
                  runs(mMuteNode) || runs(&mSolo) || runs(&mMutedBySolo);
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        needed = needed || runs(send);
    return needed ? engine::ProcessCallback::bind<&MixerModuleNode::process>(this) : engine::ProcessCallback{};
}

void MixerModuleNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        send->attachSettingsNode();
    for (ValueAtomNode* node : {mVolumeNode, mPanNode, mMuteNode}) {
        if (node != nullptr)
            node->attachSettingsNode();
    }
}

NodeChildContainerBase* MixerModuleNode::getChildList(int32 index) {
    return index == MixerModule::kSendsList ? &mSends : nullptr;
}

void MixerModuleNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    auto* send = dynamic_cast<SendModuleNode*>(child);
    // A child of another type, or one meant for another list, is ignored without an error.
    if (list != MixerModule::kSendsList || send == nullptr)
        return;
    mSends.insert(send, index);
    send->connectInput(0, mInput);
    send->connectInput(1, mMixer.getOutport(0));
    send->connectInput(2, muteInput());
    // The current states have to be copied in here. setInputActive() returns early when its value
    // is unchanged, so a send added during steady signal would otherwise not learn of it until the
    // input next changed.
    send->setMixerInputActive(mInputActive);
    send->setChannelRuns(mChannelRuns);
    send->updateProcessCallback();
    stepsChanged();
    // The first send turns inputTakesMono() from true to false, and the watcher has to hear of it.
    inputReadersChanged();
}

void MixerModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list == MixerModule::kSendsList)
        mSends.eraseNode(child);
    stepsChanged();
    inputReadersChanged();
}

void MixerModuleNode::rebuildChildList(int32 list) {
    if (list == MixerModule::kSendsList)
        mSends.clear();
    stepsChanged();
    inputReadersChanged();
}

bool MixerModuleNode::forgetChild(EngineObjectNode* child) {
    bool found = ComponentNodeWithChildren::forgetChild(child);
    if (child != nullptr && (child == mVolumeNode || child == mPanNode)) {
        // Must run while both pointers are still set, because it reaches the nodes through them.
        // It also releases the atom that stays, as the mixer's flag is used only when both atoms
        // raise it.
        watchGainAndPan(false);
        // The mixer must not keep reading the atom's port, freed after this: it mixes as without that atom.
        if (mMixer.connectInput(child == mVolumeNode ? 1 : 2, nullptr))
            mMixer.updateProcessCallback();
    }
    // Noted before the loop below nulls mMuteNode, after which the comparison would fail.
    // connectMuteAtom() in turn has to wait until after the loop, so that muteInput() already
    // gives the fallback.
    const bool muteAtomLeaves = child != nullptr && child == mMuteNode;
    for (ValueAtomNode** slot : {&mVolumeNode, &mPanNode, &mMuteNode}) {
        if (child != nullptr && *slot == child) {
            *slot = nullptr;
            found = true;
        }
    }
    // The expressions and the sends must not keep reading the mute atom's port, freed after this.
    if (muteAtomLeaves)
        connectMuteAtom();
    if (child != nullptr && child == mMeterNode) {
        mMeterNode = nullptr;
        found = true;
    }
    stepsChanged();
    inputReadersChanged();
    return found;
}

// Updates the callback of the expression in use, which need not be mExpression, and then renews
// the watches because input a may now come from another buffer.
void MixerModuleNode::connectMuteAtom() noexcept {
    if (mExpression != nullptr)
        mExpression->connectInput(0, muteInput());
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        send->connectInput(2, muteInput());
    if (mExpressionInUse != nullptr)
        mExpressionInUse->updateProcessCallback();
    watchQuietInputs();
}

// All or nothing: with a decimal volume node but no pan node, volume's flag is taken away and the
// mixer stops relying on it. Otherwise a pan change could pass unseen.
void MixerModuleNode::watchGainAndPan(bool watch) {
    auto* volume = dynamic_cast<DecimalValueAtomNode*>(mVolumeNode);
    auto* pan = dynamic_cast<DecimalValueAtomNode*>(mPanNode);
    if (watch && volume != nullptr && pan != nullptr) {
        std::atomic<base::core::uint8>* flag = mMixer.watchGainAndPan();
        volume->watchOutput(flag);
        pan->watchOutput(flag);
        return;
    }
    mMixer.stopWatchingGainAndPan();
    for (DecimalValueAtomNode* node : {volume, pan}) {
        if (node != nullptr)
            node->watchOutput(nullptr);
    }
}

void MixerModuleNode::inputReadersChanged() {
    // Null until watchInputReaders() is called, so changes made before then are not reported.
    if (mReadersChanged != nullptr)
        mReadersChanged(mReadersOwner);
}

// Called each block, so the unchanged case must stay cheap. On a change, the delay, the sends and
// the two automation nodes are told before refresh() is called.
void MixerModuleNode::setInputActive(bool active) {
    if (active == mInputActive)
        return;
    mInputActive = active;
    if (mDelay.keepRunning() != active)
        mDelay.setKeepRunning(active);
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        send->setMixerInputActive(active);
    setActive(mVolumeNode, active);
    setActive(mPanNode, active);
    // Done after the activation change above, so that the callbacks are worked out from the new
    // state.
    if (mVolumeNode != nullptr)
        mVolumeNode->updateProcessCallback();
    if (mPanNode != nullptr)
        mPanNode->updateProcessCallback();
    stepsChanged();
    refresh();
}

void MixerModuleNode::invalidate() {
    if (auto* meter = dynamic_cast<VuMeterNode*>(mMeterNode))
        meter->resetMeter();
}

void MixerModuleNode::setChannelRuns(bool runs) {
    // Kept for sends that join later; insertChild() passes it on to them.
    mChannelRuns = runs;
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends))
        send->setChannelRuns(runs);
}

void MixerModuleNode::process(engine::ProcessContext& context) {
    processStrip(context);
}

void MixerModuleNode::prefetchBlock() const noexcept {
    // The flags, the plan's count and flags and its first steps' callbacks share one line.
    __builtin_prefetch(&mInputActive);
    // Only lines the block reads: the callbacks come from the plan, so no step's first line (its Processable
    // base) is among them, and lines asked for and not read still take room in the caches.
    mMixer.prefetchBlock();
    // Left out of the plan, the mute and the expression are not read.
    if (mPlan.mQuietLeftOut)
        return;
    mMute.prefetchBlock();
    if (mExpressionInUse != nullptr)
        mExpressionInUse->prefetchBlock();
}

// Gives the current node of a step, which may be null, for example the expression of a track's
// strip before its document attaches. planBlock() relies on runs() to pass over those.
engine::Processable* MixerModuleNode::stepNode(uint32 step) const noexcept {
    // The strip's own processors are steps as any other; the block only runs them.
    auto& self = const_cast<MixerModuleNode&>(*this);
    switch (step) {
    case kCrossfadeStep:
        return mCrossfadeStep;
    case kVolumeStep:
        return mVolumeNode;
    case kPanStep:
        return mPanNode;
    case kMuteAtomStep:
        return mMuteNode;
    case kSoloStep:
        return &self.mSolo;
    case kMutedBySoloStep:
        return &self.mMutedBySolo;
    case kMixerStep:
        return &self.mMixer;
    case kMeterStep:
        return mMeterNode;
    case kExpressionStep:
        return mExpressionInUse;
    case kMuteStep:
        return &self.mMute;
    case kDelayStep:
        return &self.mDelay;
    default:
        return nullptr;
    }
}

// Packs the running steps together in ascending order. If volume (1), mixer (6) and mute (9) have
// callbacks, the active strip gets steps 1, 6, 9; a silent input gives 6, 9; leaving out the quiet
// steps gives 1, 6. It changes no state, so planDrift() can call it for comparison.
MixerModuleNode::BlockPlan MixerModuleNode::planBlock(bool leaveOutQuiet) const noexcept {
    BlockPlan plan;
    plan.mHasSends = mSends.size() > 0;
    plan.mQuietLeftOut = leaveOutQuiet;
    for (uint32 step = 0; step < kStepCount; ++step) {
        if (!mInputActive && (step == kVolumeStep || step == kPanStep))
            continue;
        if (leaveOutQuiet && (step == kExpressionStep || step == kMuteStep))
            continue;
        if (const engine::Processable* node = stepNode(step); runs(node)) {
            plan.mRunning[plan.mRunningCount] = node->processCallback();
            plan.mRunningStep[plan.mRunningCount] = static_cast<base::core::uint8>(step);
            ++plan.mRunningCount;
        }
    }
    return plan;
}

void MixerModuleNode::takePlan(bool leaveOutQuiet) noexcept {
    // Cleared before the plan is computed and not after: a change raised during the computation
    // then stays marked, where clearing last would wipe it out.
    mStepsStale.store(0, std::memory_order_relaxed);
    mPlan = planBlock(leaveOutQuiet);
}

// Suppose the mute last ran in block 100 and the plan left it out from 101. A full plan taken at
// the start of block 105 passes 104, so the mute's count continues as if it had run in 101 to 104.
void MixerModuleNode::takeFullPlan(int64 lastSkipped) noexcept {
    if (mPlan.mQuietLeftOut)
        mMute.continueThrough(mMuteRanIn, lastSkipped);
    takePlan(false);
}

void MixerModuleNode::leaveOutQuietSteps(int64 block) noexcept {
    // The mute and the expression have just run: their lines are at hand, the watches' word is not.
    if (mExpressionInUse == nullptr || !mMute.rests() || !mExpressionInUse->rests() || !mQuietWatched)
        return;
    mMuteRanIn = block;
    // Lowered before they are asked again: a change from here on marks the plan stale, one before shows in them.
    takePlan(true);
    // If something did change, the next block brings both steps back. mMuteRanIn is then this
    // block and so is the last skipped one, so no block is made up for.
    if (!mExpressionInUse->rests() || !mMute.rests())
        stepsChanged();
}

const char* MixerModuleNode::planDrift() const noexcept {
    if (mStepsStale.load(std::memory_order_relaxed) != 0)
        return nullptr;
    // Computed with the held plan's own choice about the quiet steps, so that leaving them out
    // does not itself count as a difference.
    const BlockPlan fresh = planBlock(mPlan.mQuietLeftOut);
    if (mPlan.mHasSends != fresh.mHasSends)
        return "sends";
    if (mPlan.mRunningCount != fresh.mRunningCount)
        return "running step count";
    // The counts are equal by now, so one index is valid in both plans.
    for (int32 i = 0; i < fresh.mRunningCount; ++i) {
        if (mPlan.mRunningStep[i] != fresh.mRunningStep[i])
            return "running steps";
        if (!(mPlan.mRunning[i] == fresh.mRunning[i]))
            return "running step callbacks";
    }
    // Left out only while both rest; any change to what they read marks the plan stale.
    if (mPlan.mQuietLeftOut && (mExpressionInUse == nullptr || !mMute.rests() || !mExpressionInUse->rests()))
        return "quiet steps left out";
    return nullptr;
}

inline void MixerModuleNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    if (blockPlanCheckEnabled())
        checkBlockPlan("MixerModuleNode", this, planDrift());
#endif
}

// Depends on mRunningStep being in ascending order. For steps 1, 6, 9, asking after 6 gives index
// 2, and asking after 10 gives 3, the count, which ends the loop in runSteps().
int32 MixerModuleNode::firstRunningStepAfter(uint32 step) const noexcept {
    int32 i = 0;
    while (i < mPlan.mRunningCount && mPlan.mRunningStep[i] <= step)
        ++i;
    return i;
}

// The flag is tested after each step because a step may write a value that a watched, left-out
// step reads. A new plan is resumed by step number, since indexes may shift: nothing that already
// ran runs twice, and an earlier step that woke up waits for the next block.
void MixerModuleNode::runSteps(engine::ProcessContext& context) noexcept {
    int32 i = 0;
    while (i < mPlan.mRunningCount) {
        mPlan.mRunning[i].invoke(context);
        if (mStepsStale.load(std::memory_order_relaxed) == 0) {
            ++i;
            continue;
        }
        // The step altered the plan: the later steps run as they are now. A mute brought back behind this step runs
        // from the next block, so it counts this one as run.
        const uint32 step = mPlan.mRunningStep[i];
        // Say the plan holds steps 3 and 6, and the mute atom (3) changes its output in block 50.
        // The mute counts blocks up to 49, the new plan is 3, 6, 8, 9, and the run resumes at
        // index 1, so the mute reacts in block 50 itself. Had the delay (10) raised the flag, the
        // mute would count 50 too.
        takeFullPlan(step >= kMuteStep ? context.mBlockCounter : context.mBlockCounter - 1);
        i = firstRunningStepAfter(step);
    }
}

void MixerModuleNode::processStrip(engine::ProcessContext& context) {
    checkPlan();
    // The current block has not run yet, so the last one skipped is the one before it.
    if (mStepsStale.load(std::memory_order_relaxed) != 0)
        takeFullPlan(context.mBlockCounter - 1);
    // 1 to 6: volume and pan (while the input is active), the mute atom and the solo flags, the mixer, the meter,
    // the expression, the mute and the alignment delay.
    runSteps(context);
    // Tried only when the plan holds the expression and the mute, since a plan that leaves them
    // out has nothing more to drop.
    if (!mPlan.mQuietLeftOut)
        leaveOutQuietSteps(context.mBlockCounter);
    // 7: every send, in list order.
    if (!mPlan.mHasSends)
        return;
    // Sends are run from their present callbacks, not from the plan, so the plan only needs to
    // know whether the list holds any.
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mSends)) {
        if (send != nullptr)
            send->processCallback().invoke(context);
    }
}

// ---- Track kind

TrackMixerModuleNode::TrackMixerModuleNode(MixerModule* module) : MixerModuleNode(module) {
    if (auto* track = dynamic_cast<TrackMixerModule*>(module); track != nullptr && track->getCrossfadeMode() != nullptr)
        setCrossfadeModeNode(track->getCrossfadeMode()->getOrCreateNode());
}

// The node is held twice: mCrossfadeModeNode for ownership and wiring, mCrossfadeStep for the base
// class's stepNode(). Setting both here keeps the plan from running a node that has been dropped.
void TrackMixerModuleNode::setCrossfadeModeNode(EngineObjectNode* node) noexcept {
    mCrossfadeModeNode = node;
    mCrossfadeStep = node;
    stepsChanged();
}

TrackMixerModuleNode::~TrackMixerModuleNode() {
    delete mCrossfadeModeNode;
}

void TrackMixerModuleNode::initialize() {
    // Goes first, so the chain and both expressions exist before the mode is connected to the
    // mixer.
    MixerModuleNode::initialize();
    if (mCrossfadeModeNode != nullptr) {
        mCrossfadeModeNode->setParent(this);
        mMixer.connectInput(3, mCrossfadeModeNode->getOutport(0));
        mMixer.updateProcessCallback();
    }
}

void TrackMixerModuleNode::attachSettingsNode() {
    MixerModuleNode::attachSettingsNode();
    if (mCrossfadeModeNode != nullptr)
        mCrossfadeModeNode->attachSettingsNode();
}

// For the mode slot, `child` must not be null, as its outport is read at once. Other lists go to
// the base class.
void TrackMixerModuleNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != TrackMixerModule::kCrossfadeModeSlot) {
        MixerModuleNode::insertChild(list, child, index);
        return;
    }
    // A node the slot held left it earlier in the same batch.
    setCrossfadeModeNode(child);
    mMixer.connectInput(3, child->getOutport(0));
    mMixer.updateProcessCallback();
    refresh();
}

void TrackMixerModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != TrackMixerModule::kCrossfadeModeSlot) {
        MixerModuleNode::eraseChild(list, child, index);
        return;
    }
    // Compared with the held node, so erasing one that has already been replaced leaves its
    // successor in place.
    if (child != nullptr && child == mCrossfadeModeNode)
        dropCrossfadeMode();
}

bool TrackMixerModuleNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mCrossfadeModeNode) {
        // The mixer must not read the mode from the outport of a node that is about to be deleted.
        dropCrossfadeMode();
        // The base class is not asked, because the mode node is in none of its slots and has no
        // bearing on which readers the input has.
        return true;
    }
    return MixerModuleNode::forgetChild(child);
}

// The cue expression is rewired first: it may be the one in use, and the base version then updates
// its callback and watches its input buffers, which must already be the new ones.
void TrackMixerModuleNode::connectMuteAtom() noexcept {
    if (mCueExpression != nullptr)
        mCueExpression->connectInput(0, muteInput());
    MixerModuleNode::connectMuteAtom();
}

void TrackMixerModuleNode::dropCrossfadeMode() {
    setCrossfadeModeNode(nullptr);
    mMixer.disconnectInput(3);
    mMixer.updateProcessCallback();
}

engine::ProcessCallback TrackMixerModuleNode::getProcessCallback() {
    // The base call both decides whether the strip has work and marks the plan stale. Its callback
    // is used only for that test, and processTrack() is bound in its place.
    return MixerModuleNode::getProcessCallback().isEmpty()
               ? engine::ProcessCallback{}
               : engine::ProcessCallback::bind<&TrackMixerModuleNode::processTrack>(this);
}

void TrackMixerModuleNode::buildMuteExpression() {
    mExpression = makeExpression(3, "!b&(a|c)");
    // With a, b and d all 1 this gives (0|1)&1 = 1, muted, where the three-input form gives 0:
    // while d is set, solo no longer overrides the channel's mute.
    mCueExpression = makeExpression(4, "(!b|d)&(a|c)");
}

void TrackMixerModuleNode::setSoloAsCueSource(engine::Outport* soloAsCue) {
    if (soloAsCue == nullptr) {
        useExpression(mExpression.get());
    } else {
        // Connected before useExpression(), which watches the buffers the inputs have at that
        // moment; d would otherwise be watched on its former source or not at all.
        mCueExpression->connectInput(3, soloAsCue);
        useExpression(mCueExpression.get());
    }
    mExpressionInUse->updateProcessCallback();
    refresh();
}

void TrackMixerModuleNode::processTrack(engine::ProcessContext& context) {
    processStrip(context);
}

} // namespace vnl::core
