/*
 * Runs one device's block: the enabled parameter, the note mute and the contents come first, then
 * the dry delays and the switches that choose between dry and processed signals. Changes to the
 * wiring end in takePlan(), which computes the needed callbacks and ports into mPlan and connects
 * the switches to match. The block works from that held plan, so a change that skips takePlan()
 * leaves it running on old callbacks or ports. Activity is tracked apart from the plan:
 * mEffectiveActive is what was asked for, mActivated what has been carried out.
 */
#include "engine/slave/model/device/DeviceNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/PrefetchLines.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/SharedMemoryRecord.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/AuxiliaryDevice.h"
#include "engine/slave/model/device/Device.h"
#include "engine/slave/model/device/DeviceChainMeter.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "schema/vantel_core/EngineDeviceNoteSourceBase.h"
#include "schema/vantel_core/DeviceEnabledValueAtomBase.h"
#include "schema/vantel_core/ModulatorGridBase.h"

#include <algorithm>
#include <cstddef>

namespace vnl::core {
namespace {

engine::ProcessorPortLayouts layoutsOf(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorPortLayouts{0, engine::PortLayout(inputs), engine::PortLayout(outputs)};
}

/// Connects `input` of `processor` to `source`, or disconnects it for null.
void connectOrDisconnect(engine::Processor& processor, uint32 input, engine::Outport* source) {
    if (source == nullptr) {
        processor.disconnectInput(input);
    } else {
        processor.connectInput(input, source);
    }
}

void invokeIfAny(engine::Processable& processable, engine::ProcessContext& context) {
    if (!processable.processCallback().isEmpty()) {
        processable.processCallback().invoke(context);
    }
}

/// True when the selector changes in this block or currently says true.
bool selectorLive(engine::Processor& processor, uint32 input) {
    // The cast is unchecked, so `input` must be an event port; the uses here pass input 2, the
    // bool selector in both switch layouts. Counting a change as live keeps the block in which the
    // selector turns off live as well.
    const auto* selector = static_cast<const engine::EventInport*>(processor.inport(input));
    return selector->hasChangeInBlock() || engine::lastBoolEventValue(*selector) != 0;
}

/// The buffer at the end of `port`'s forwarding chain, or null without a port.
void* chainEnd(engine::Outport* port) {
    return port == nullptr ? nullptr : port->chainEndBuffer();
}

/// True when the events at the end of `port`'s chain are not empty.
bool carriesEvents(engine::Outport* port) noexcept {
    // `port` must lead to an event buffer, since the type is not checked. A null port, or a chain
    // that ends without a buffer, counts as carrying nothing.
    const auto* buffer = static_cast<const engine::EventBufferBase*>(chainEnd(port));
    return buffer != nullptr && !buffer->isEmpty();
}

} // namespace

// A null device is accepted: the node then has no outputs, counts as effectively active and delays
// by 0 samples. Nothing is activated yet; mActivated turns true only through activate().
DeviceNode::DeviceNode(Device* device)
    : ComponentNodeWithChildren(device), mHasNoteOutput(device != nullptr && device->getHasNoteOutput()),
      mHasAudioOutput(device != nullptr && device->getHasAudioOutput()),
      mEffectiveActive(device == nullptr || device->getEffectiveActive()),
      mAlwaysEnabled(engine::kBoolParameterCode, 1),
      mNoteSwitch(layoutsOf({engine::kNoteEventCode, engine::kNoteEventCode, engine::kBoolParameterCode},
                            {engine::kNoteEventCode})),
      mAudioSwitch(layoutsOf({engine::kStereoAudioCode, engine::kStereoAudioCode, engine::kBoolParameterCode},
                             {engine::kStereoAudioCode})),
      // Sized for the latency known now; later changes bring their own line (DelayLineArguments).
      mAudioDelay(2, 0, device == nullptr ? 0 : std::max(device->getDeviceContentsDelay(), 0)) {
    // This one true event, kept as the last one, is the constant selector that enabledOutport()
    // hands out when there is no enabled node.
    mAlwaysEnabled.buffer()->pushBoolEvent(0, true);
    mAlwaysEnabled.keepLastEvent();
    // Made here, off the audio thread: the plan reads it.
    (void)engine::AudioOutport::silence(2);
    takePlan();
    // The mute reports into a field of mPlan. takePlan() assigns over the struct in place, so this
    // address stays good for the node's lifetime, and planBlock() copies rests() so that the
    // assignment does not lose the flag.
    mNoteMute.reportRestTo(&mPlan.mNoteMuteRests);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // The two-line prefetch starts at mContentsNode, so the build fails if that field no longer
    // opens a 64-byte line.
    static_assert(offsetof(DeviceNode, mContentsNode) % 64 == 0);
    // The fields and the plan up to what the block reads: the two lines prefetchBlock asks for.
    static_assert(offsetof(DeviceNode, mPlan) + offsetof(BlockPlan, mDryAudio) <=
                  offsetof(DeviceNode, mContentsNode) + 2 * 64);
#pragma GCC diagnostic pop
}

// A child handed back through forgetChild(), or a contents node let go by takeContents(), is no
// longer in its field and so is not deleted a second time here.
DeviceNode::~DeviceNode() {
    delete mContentsNode;
    delete mEnabledNode;
    delete mOutputMeterNode;
    delete mModulatorGridNode;
    delete mSharedMemoryNode;
    delete mNoteOutputSourceNode;
}

engine::Outport* DeviceNode::getOutport(uint32 index) {
    if (index == 0) {
        return mHasAudioOutput ? mAudioSwitch.getOutport(0) : nullptr;
    }
    if (index == 1) {
        // The answer comes from the plan, so a new latency or note output shows here only after
        // takePlan().
        return notePathLive() ? mNoteSwitch.getOutport(0) : nullptr;
    }
    return nullptr;
}

bool DeviceNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == 0) {
        if (source != mAudioInput) {
            // rewire() points mInputProxy at the new source. The dry delay and the contents are
            // connected to the proxy and never to the source itself.
            mAudioInput = source;
            rewire();
        }
        return true;
    }
    if (index == 1) {
        // The same source again changes nothing: a reconnected mute would end every note it let through.
        if (source != mNoteMute.inport(0)->outport()) {
            // The dry notes branch off in front of the mute: the contents hear the muted notes,
            // the delay the unmuted ones. The new plan is needed because process() tests the
            // plan's mNoteInput for events.
            connectOrDisconnect(mNoteMute, 0, source);
            connectOrDisconnect(mNoteDelay, 0, source);
            takePlan();
        }
        return true;
    }
    return false;
}

// The children's nodes are gathered first, then the selector is connected, the latency set and the
// activity applied. The wiring depends on which children were found, so it comes last.
void DeviceNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* device = static_cast<Device*>(getComponent());
    if (device != nullptr) {
        if (Component* contents = device->getDeviceContents()) {
            EngineObjectNode* node = contents->getOrCreateNode();
            takeContents(node == nullptr ? nullptr : node->asComponentNode());
        }
        if (auto* enabled = device->getEnabled()) {
            mEnabledNode = enabled->getOrCreateNode();
        }
        if (DeviceChainMeter* meter = device->getOutputMeter(); meter != nullptr && mOutputMeterNode == nullptr) {
            mOutputMeterNode = dynamic_cast<DeviceChainMeterNode*>(meter->getOrCreateNode());
        }
        if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(device->getEngineSharedMemoryHelper());
            helper != nullptr && mSharedMemoryNode == nullptr) {
            mSharedMemoryNode = dynamic_cast<EngineSharedMemoryHelperNode*>(helper->getOrCreateNode());
            if (mSharedMemoryNode != nullptr) {
                mSharedMemoryNode->forwardTo(this, -1); // a parent, no forwarded arguments
            }
        }
        if (auto* source = device->getDeviceNoteOutputSource(); source != nullptr && mNoteOutputSourceNode == nullptr) {
            mNoteOutputSourceNode = source->getOrCreateNode();
            // Its parent, so that its deletion takes it out of this node (detach) before anything frees it.
            if (mNoteOutputSourceNode != nullptr)
                mNoteOutputSourceNode->setParent(this);
            // The port is taken from the switch itself, because getOutport(1) gives null while the
            // note path is off.
            if (auto* pulled = dynamic_cast<PulledNoteSourceNode*>(mNoteOutputSourceNode))
                pulled->setPulledOutport(static_cast<engine::EventOutport*>(mNoteSwitch.getOutport(0)));
        }
        if (auto* grid = device->getModulatorGrid(); grid != nullptr && mModulatorGridNode == nullptr) {
            mModulatorGridNode = dynamic_cast<AuxiliaryDeviceGridNode*>(grid->getOrCreateNode());
            if (mModulatorGridNode != nullptr) {
                mModulatorGridNode->setParent(this);
            }
        }
    }
    // This has to follow the creation of the enabled node: asked earlier, enabledOutport() would
    // return the constant true port and the parameter would have no effect on the selectors.
    engine::Outport* enabled = enabledOutport();
    if (mEnabledNode != nullptr) {
        mEnabledNode->setParent(this);
    }
    mNoteMute.setParent(this);
    mNoteMute.connectInput(1, enabled);
    mNoteSwitch.setParent(this);
    mNoteSwitch.connectInput(2, enabled);
    // A negative latency counts as none: -32 gives 0, 256 stays 256. Audio and notes get the same
    // number, so the two dry paths stay aligned with each other.
    const int32 delay = device == nullptr ? 0 : std::max(device->getDeviceContentsDelay(), 0);
    mAudioDelay.setDelay(delay);
    mNoteDelay.prepareDelay(delay);
    mAudioSwitch.connectInput(2, enabled);
    mAudioSwitch.setParent(this);
    mAudioDelay.setParent(this);
    mNoteDelay.setParent(this);
    mNoteSwitch.connectInput(0, mNoteDelay.getOutport(0));
    if (mEnabledNode != nullptr) {
        mEnabledNode->updateProcessCallback();
    }
    if (mOutputMeterNode != nullptr) {
        mOutputMeterNode->updateProcessCallback();
        mOutputMeterNode->setParent(this);
    }
    applyEffectiveActive();
    // Comes after the activation, so that the plan is computed from the callbacks the contents
    // have once they are active.
    rewire();
}

void DeviceNode::setArguments(int32 key, engine::Arguments* arguments) {
    const bool hasValue = arguments != nullptr && arguments->count() > 0;
    switch (key) {
    case kContentsKey: {
        // The pointer is cast without a check and must be an EngineObjectNode. An empty argument
        // list means that the device has no contents from now on.
        auto* node = hasValue ? static_cast<EngineObjectNode*>(arguments->pointerAt(0)) : nullptr;
        takeContents(node == nullptr ? nullptr : node->asComponentNode());
        rewire();
        break;
    }
    case kDelayKey:
        if (hasValue) {
            // A DelayLineArguments record swaps in the line and offers the note ring made for the new latency; a
            // plain int re-times.
            mAudioDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
            // Both dry paths are re-timed from the same message. A value of 512 delays notes by
            // 512 samples, and -1 is taken as 0.
            mNoteDelay.setDelay(std::max(arguments->intAt(0), 0), arguments);
            // The latency decides whether the note path exists: without a note output, going from
            // 0 to 512 turns it on and going back to 0 turns it off.
            takePlan();
            refresh();
        }
        break;
    case kEffectiveActiveKey: {
        // The old activity and callback are noted before anything changes, to tell afterwards
        // whether the parent still has to be informed.
        const bool wasActive = mEffectiveActive;
        const engine::ProcessCallback before = processCallback();
        mEffectiveActive = hasValue && arguments->boolAt(0);
        // Runs for each message with this key, even one that repeats the current state, so held
        // notes end in that case too.
        invalidateDevices();
        applyEffectiveActive();
        refresh();
        // The chain runs a device by its activity as well as by its callback: it hears of the activity even when
        // the callback stays, or a chain that fell asleep while the device was off never wakes for it.
        if (mEffectiveActive != wasActive && processCallback() == before && parent() != nullptr)
            parent()->childChanged(this);
        break;
    }
    case kHasAudioOutputKey:
    case kHasNoteOutputKey:
        (key == kHasAudioOutputKey ? mHasAudioOutput : mHasNoteOutput) = hasValue && arguments->boolAt(0);
        // planBlock() reads both flags, so the switches get new inputs at the same time as the
        // outports appear or vanish.
        rewire();
        break;
    default:
        break; // device nodes ignore keys they do not know
    }
}

// The caller has to rewire() afterwards: until then the plan and the switches still refer to the
// previous contents' ports.
void DeviceNode::takeContents(ComponentNode* node) {
    // Going on with the same node would deactivate and detach the contents that are in use.
    if (node == mContentsNode) {
        return;
    }
    if (mContentsNode != nullptr) {
        // Its object's release returns it to the node manager; deleting it here would be a second owner.
        if (mContentsNode->isActive()) {
            mContentsNode->deactivate();
        }
        mContentsNode->setParent(nullptr);
    }
    mContentsNode = node;
    mContentsRoot = dynamic_cast<RootGenericModuleNode*>(node);
    if (node != nullptr) {
        // When the device is already active this does nothing, so replacement contents keep the
        // state they came in until process() finds the device live and activates them.
        applyEffectiveActive();
        node->setParent(this);
    }
}

engine::Outport* DeviceNode::enabledOutport() noexcept {
    // The constant also stands in when the enabled node exists but offers no outport 0, so the
    // result is never null.
    engine::Outport* outport = mEnabledNode == nullptr ? nullptr : mEnabledNode->getOutport(0);
    return outport != nullptr ? outport : &mAlwaysEnabled;
}

// Only the proxy's target moves; the plan holds the proxy's own address and stays valid, which is
// why no new plan is taken. Null leaves the target as it was, and the next rewire() returns it to
// mAudioInput.
void DeviceNode::holdAudioInput(engine::Outport* current) noexcept {
    if (current != nullptr)
        mInputProxy.setTarget(static_cast<engine::AudioOutport*>(current));
}

void DeviceNode::setOutputMayBeMono(bool mayBeMono) noexcept {
    mAudioSwitch.setPassesMonoOn(mayBeMono);
}

void DeviceNode::rewire() {
    // A missing source is replaced by stereo silence, so readers of the proxy need no case for an
    // unconnected input.
    mInputProxy.setTarget(
        static_cast<engine::AudioOutport*>(mAudioInput != nullptr ? mAudioInput : &engine::AudioOutport::silence(2)));
    engine::Outport* input = &mInputProxy;
    if (mContentsNode != nullptr) {
        // The dry delay is fed only with contents present. Without them planBlock() routes the
        // undelayed input to both sides of the audio switch.
        mAudioDelay.connectInput(0, input);
        mContentsNode->connectInput(0, input);
        mContentsNode->connectInput(1, mNoteMute.getOutport(0));
        // Has to come before takePlan(), which asks whether the contents have a callback and picks
        // silence when they have none.
        mContentsNode->updateProcessCallback();
    }
    mAudioSwitch.updateProcessCallback();
    // The switches' inputs follow the plan.
    takePlan();
    // planBlock() has just copied whether the callback published so far is set. If refresh()
    // publishes another one, processCallbackChanged() corrects that flag in the plan, so this
    // order leaves it right.
    refresh();
}

// Compares what was asked for with what was carried out, so a repeated call neither activates nor
// deactivates twice.
void DeviceNode::applyEffectiveActive() {
    if (mEffectiveActive && !mActivated) {
        activate();
    } else if (!mEffectiveActive && mActivated) {
        deactivate();
    }
}

void DeviceNode::activate() {
    ComponentNodeWithChildren::activate();
    mActivated = true;
    if (mContentsNode != nullptr && !mContentsNode->isActive()) {
        mContentsNode->activate();
    }
    if (mOutputMeterNode != nullptr) {
        mOutputMeterNode->activate();
    }
    writeActivity(1);
}

// Undoes activate() in reverse: the activity word is cleared first and the base class comes last.
void DeviceNode::deactivate() {
    writeActivity(0);
    // The contents may be asleep already, as process() deactivates them once the device has
    // settled on dry while the device itself stays active.
    if (mContentsNode != nullptr && mContentsNode->isActive()) {
        mContentsNode->deactivate();
    }
    if (mOutputMeterNode != nullptr) {
        mOutputMeterNode->deactivate();
    }
    mActivated = false;
    ComponentNodeWithChildren::deactivate();
}

// The plan holds copies of the children's callbacks, which a change makes stale. This can also be
// reached in the middle of a block, when process() refreshes a delay, so mPlan may change while
// process() is running.
void DeviceNode::childChanged(engine::Processable*) {
    takePlan();
    refresh();
}

// A running meter is reason enough for a callback, although process() does not run the meter
// itself; the chain does.
engine::ProcessCallback DeviceNode::getProcessCallback() {
    const bool contentsRun = mContentsNode != nullptr && !mContentsNode->processCallback().isEmpty();
    const bool meterRuns = mOutputMeterNode != nullptr && !mOutputMeterNode->processCallback().isEmpty();
    if (contentsRun || meterRuns) {
        return engine::ProcessCallback::bind<&DeviceNode::process>(this);
    }
    return {};
}

void DeviceNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    if (mEnabledNode != nullptr) {
        mEnabledNode->attachSettingsNode();
    }
    if (mModulatorGridNode != nullptr) {
        mModulatorGridNode->attachSettingsNode();
    }
    if (mOutputMeterNode != nullptr) {
        mOutputMeterNode->attachSettingsNode();
    }
    if (mContentsNode != nullptr) {
        mContentsNode->attachSettingsNode();
    }
}

// Gives up a child without deleting it. True means that it was held in one of this node's own
// fields, which is now null; a child not found there is passed on to the base class.
bool DeviceNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mContentsNode) {
        mContentsNode = nullptr;
        mContentsRoot = nullptr;
        child->setParent(nullptr);
        // The switch, its output and the held callbacks must not keep reading the contents, which are freed after
        // this; without contents the switch does not run again.
        rewire();
        mAudioSwitch.forgetPassedOn();
        return true;
    }
    if (child != nullptr && child == mEnabledNode) {
        mEnabledNode = nullptr;
        child->setParent(nullptr);
        // The mute and both switches must stop reading the enabled node's port, so they return to
        // the constant true selector. takePlan() then drops that node's callback, which the block
        // would otherwise still invoke.
        mNoteMute.connectInput(1, &mAlwaysEnabled);
        mNoteSwitch.connectInput(2, &mAlwaysEnabled);
        mAudioSwitch.connectInput(2, &mAlwaysEnabled);
        takePlan();
        return true;
    }
    if (child != nullptr && child == mModulatorGridNode) {
        mModulatorGridNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    if (child != nullptr && child == mSharedMemoryNode) {
        mSharedMemoryNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    if (child != nullptr && child == mNoteOutputSourceNode) {
        mNoteOutputSourceNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    if (child != nullptr && child == mOutputMeterNode) {
        mOutputMeterNode = nullptr;
        child->setParent(nullptr);
        // The meter may have been the only reason for the published callback, so it is decided
        // again. No new plan is needed, since the plan holds nothing of the meter.
        refresh();
        return true;
    }
    return ComponentNodeWithChildren::forgetChild(child);
}

void DeviceNode::processCallbackChanged(const engine::ProcessCallback& callback) {
    ComponentNodeWithChildren::processCallbackChanged(callback);
    mPlan.mPublishesProcess = !callback.isEmpty();
    writeActivity(callback.isEmpty() ? 0 : 1);
}

void DeviceNode::writeActivity(base::core::uint32 value) noexcept {
    // Without a helper node, or when the helper has no record of four bytes to give, the value is
    // dropped silently.
    if (mSharedMemoryNode != nullptr) {
        if (base::core::uint8* word = mSharedMemoryNode->record(sizeof(base::core::uint32))) {
            storeField<base::core::uint32>(word, 0, value);
        }
    }
}

void DeviceNode::setInputActivity(bool audio, bool notes) {
    // The chain may repeat the same flags block after block; returning early saves computing a
    // plan each time.
    if (audio == mAudioInputActive && notes == mNoteInputActive) {
        return;
    }
    mAudioInputActive = audio;
    mNoteInputActive = notes;
    if (mContentsRoot != nullptr) {
        // The indices match connectInput(): 0 is audio, 1 is notes. The audio flag is used a
        // second time in process(), where it decides whether the dry delay keeps running.
        mContentsRoot->setInputActive(0, audio);
        mContentsRoot->setInputActive(1, notes);
    }
    takePlan();
    refresh();
}

void DeviceNode::invalidateDevices() {
    // A reconnected note input makes the mute end every note it let through.
    if (engine::Outport* source = mNoteMute.inport(0)->outport()) {
        // The same source goes straight back in, so the plan's mNoteInput stays right without a
        // new plan. With no note input connected, the mute is left alone.
        mNoteMute.disconnectInput(0);
        mNoteMute.connectInput(0, source);
    }
}

void DeviceNode::prefetchBlock() const noexcept {
    // Two lines are enough because the constructor asserts that the plan up to mDryAudio ends
    // within them; a field added in front of that point has to keep to the limit.
    engine::prefetchLines(&mContentsNode, 2);
    // The processors' first lines hold their callbacks, which the node holds: past them, the switch's ports and
    // fade; the note mute is read only with notes.
    engine::prefetchLines(reinterpret_cast<const char*>(&mAudioSwitch) + 64, 3);
}

// Changes nothing in the node, so it can serve both takePlan(), which adopts the result, and
// planDrift(), which only compares with it.
DeviceNode::BlockPlan DeviceNode::planBlock() const noexcept {
    // getOutport() and inport() are no const members; they only look the ports up.
    auto& self = const_cast<DeviceNode&>(*this);
    BlockPlan plan;
    plan.mEnabled = mEnabledNode != nullptr ? mEnabledNode->processCallback() : engine::ProcessCallback();
    plan.mAudioDelay = mAudioDelay.processCallback();
    plan.mAudioSwitch = mAudioSwitch.processCallback();
    plan.mNoteInput = self.mNoteMute.noteInput();
    plan.mPublishesProcess = !processCallback().isEmpty();
    // Without a note output and with a latency of 256 samples the path is still live, because the
    // notes must be held back along with the audio; at a latency of 0 it is off.
    plan.mNotePath = mHasNoteOutput || mNoteDelay.delay() > 0;
    plan.mNoteMuteRests = mNoteMute.rests();
    engine::Outport* input = &self.mInputProxy;
    // Without contents there is no latency to make up for, so the input goes through undelayed and
    // both audio ends are the same port.
    plan.mDryAudio = mContentsNode != nullptr ? self.mAudioDelay.getOutport(0) : input;
    plan.mProcessedAudio = input;
    // This is also the port on the switch's dry side, so for contents without a note output of
    // their own both positions of the switch read the same notes.
    plan.mProcessedNotes = self.mNoteDelay.getOutport(0);
    if (mContentsNode == nullptr)
        return plan;
    // A sleeping contents feeds silence, not whatever its outport held when it fell asleep.
    const bool contentsRuns = !mContentsNode->processCallback().isEmpty();
    engine::Outport* audio = mHasAudioOutput ? mContentsNode->getOutport(0) : nullptr;
    // Silence is chosen in three cases: the contents have no callback, the device has no audio
    // output, or the contents' port leads to no buffer.
    plan.mProcessedAudio = contentsRuns && chainEnd(audio) != nullptr ? audio : &engine::AudioOutport::silence(2);
    engine::Outport* notes = mHasNoteOutput ? mContentsNode->getOutport(1) : nullptr;
    // Unlike the audio, the notes do not depend on whether the contents run: a buffer at the end
    // of the chain is enough.
    if (chainEnd(notes) != nullptr)
        plan.mProcessedNotes = notes;
    return plan;
}

// Plan and connections change together, so the switches read exactly the ports the plan names.
// Input 0 of the note switch is not touched here: it stays on the note delay, where initialize()
// put it.
void DeviceNode::takePlan() noexcept {
    mPlan = planBlock();
    mAudioSwitch.connectInput(0, mPlan.mDryAudio);
    mAudioSwitch.connectInput(1, mPlan.mProcessedAudio);
    mNoteSwitch.connectInput(1, mPlan.mProcessedNotes);
}

// Returns at the first difference, so the field it names can hide further ones behind it. A field
// added to BlockPlan needs its own comparison here, or its drift goes unnoticed.
const char* DeviceNode::planDrift() const noexcept {
    const BlockPlan fresh = planBlock();
    if (!(mPlan.mEnabled == fresh.mEnabled))
        return "enabled callback";
    if (!(mPlan.mAudioDelay == fresh.mAudioDelay))
        return "audio delay callback";
    if (!(mPlan.mAudioSwitch == fresh.mAudioSwitch))
        return "audio switch callback";
    if (mPlan.mNoteInput != fresh.mNoteInput)
        return "note input";
    if (mPlan.mPublishesProcess != fresh.mPublishesProcess)
        return "publishes process";
    if (mPlan.mNotePath != fresh.mNotePath)
        return "note path";
    if (mPlan.mNoteMuteRests != fresh.mNoteMuteRests)
        return "note mute rests";
    if (mPlan.mDryAudio != fresh.mDryAudio)
        return "dry audio";
    if (mPlan.mProcessedAudio != fresh.mProcessedAudio)
        return "processed audio";
    if (mPlan.mProcessedNotes != fresh.mProcessedNotes)
        return "processed notes";
    return nullptr;
}

inline void DeviceNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    if (blockPlanCheckEnabled())
        checkBlockPlan("DeviceNode", this, planDrift());
#endif
}

void DeviceNode::process(engine::ProcessContext& context) {
    // For a device run outside the chain's own route, which already knows the answer. A missing
    // note input counts as no events.
    processWithNotes(context, carriesEvents(mPlan.mNoteInput));
}

void DeviceNode::processWithNotes(engine::ProcessContext& context, bool notesArrive) {
    checkPlan();
    // The contents' lines arrive while the device's own callbacks run.
    if (mContentsRoot != nullptr)
        mContentsRoot->prefetchBlock();
    else if (mContentsNode != nullptr)
        __builtin_prefetch(mContentsNode);
    if (mActivated) {
        writeActivity(1);
    }
    // The chain skips a device that is not effectively active; one run on its own must not wake its contents.
    if (mContentsNode == nullptr || !mActivated) {
        return;
    }
    // Comes before everything else, because the mute and both switches take their selector from
    // the enabled node's port and must find this block's value there.
    mPlan.mEnabled.invoke(context);
    // A resting note mute's block would change nothing.
    if (!mPlan.mNoteMuteRests || notesArrive) {
        invokeIfAny(mNoteMute, context);
    }
    const bool notesLive = notePathLive() && selectorLive(mNoteSwitch, 2);
    bool live = notesLive;
    if (mHasAudioOutput) {
        // The fade position keeps the contents running after the selector has turned off: at 0.25
        // the output still contains processed audio. Only at exactly 0, with the selector off and
        // unchanged in this block, does the audio side let the contents sleep.
        live = live || mAudioSwitch.position() != 0.0F || selectorLive(mAudioSwitch, 2);
    }
    if (live) {
        // Contents put to sleep by an earlier block are woken before they run, so they already
        // take part in this one.
        if (!contentsActive()) {
            mContentsNode->activate();
        }
        // A root module says on its block line whether it runs: its first line is not read.
        if (mContentsRoot == nullptr) {
            invokeIfAny(*mContentsNode, context);
        } else if (mContentsRoot->publishesProcess()) {
            mContentsRoot->process(context);
        }
    } else if (contentsActive()) {
        // Reached once neither notes nor audio need the contents.
        mContentsNode->deactivate();
    }
    // Delay and switch run after the contents, since the switch may read the notes they have just
    // produced.
    if (notePathLive()) {
        // The flag is set the first time the path is live; later blocks find it set and save the
        // refresh().
        if (!mNoteDelay.keepRunning()) {
            mNoteDelay.setKeepRunning(true);
            mNoteDelay.refresh();
        }
        invokeIfAny(mNoteDelay, context);
        invokeIfAny(mNoteSwitch, context);
    }
    if (mHasAudioOutput) {
        // The delay is told only when the input's activity differs from what it last heard. Both
        // flags start as false, so the first block with active audio input makes the first call.
        if (mAudioDelayKeepsRunning != mAudioInputActive) {
            mAudioDelayKeepsRunning = mAudioInputActive;
            mAudioDelay.setKeepRunning(mAudioInputActive);
            mAudioDelay.refresh();
        }
        // Held: the refresh above took them again (childChanged).
        mPlan.mAudioDelay.invoke(context);
        // Last of the audio steps, as it reads both the delay's output and the contents' output of
        // this block.
        mPlan.mAudioSwitch.invoke(context);
    }
}

bool DeviceNode::contentsActive() const noexcept {
    // mContentsNode is used without a null test; process() has already returned when there are no
    // contents.
    return mContentsRoot != nullptr ? mContentsRoot->activeOnBlockLine() : mContentsNode->isActive();
}

// The children sit in single fields filled by initialize() and setArguments(), not in lists, so
// these three list hooks have nothing to do.
void DeviceNode::insertChild(int32, EngineObjectNode*, int64) {}

void DeviceNode::eraseChild(int32, EngineObjectNode*, int64) {}

void DeviceNode::rebuildChildList(int32) {}

} // namespace vnl::core
