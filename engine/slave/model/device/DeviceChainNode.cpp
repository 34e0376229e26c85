#include "engine/slave/model/device/DeviceChainNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/PrefetchLines.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/Device.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainMeter.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/transport/PreviewNotePlayer.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vnl::core {
namespace {

engine::ProcessorPortLayouts layoutsOf(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorPortLayouts{0, engine::PortLayout(inputs), engine::PortLayout(outputs)};
}

void invokeIfAny(engine::Processable* processable, engine::ProcessContext& context) {
    if (processable != nullptr && !processable->processCallback().isEmpty()) {
        processable->processCallback().invoke(context);
    }
}

bool hasCallback(const engine::Processable* processable) {
    return processable != nullptr && !processable->processCallback().isEmpty();
}

/// The last outport along `port`'s forwarding chain (`port` itself when it forwards nowhere).
engine::Outport* chainEndPort(engine::Outport* port) noexcept {
    while (port != nullptr && port->next() != nullptr) {
        port = port->next();
    }
    return port;
}

/// True when the events at the end of `port`'s chain are not empty.
bool carriesEvents(const engine::Outport* port) noexcept {
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::EventBufferBase*>(port->chainEndBuffer());
    return buffer != nullptr && !buffer->isEmpty();
}

/// True unless the audio at the end of `port`'s chain is constant zero (or missing).
bool carriesAudio(const engine::Outport* port) noexcept {
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(port->chainEndBuffer());
    if (buffer == nullptr) {
        return false;
    }
    if (!buffer->isConstant()) {
        return true;
    }
    for (int32 c = 0; c < buffer->channels(); ++c) {
        if (buffer->samples()[c] != 0.0F) {
            return true;
        }
    }
    return false;
}

void connectOrDisconnect(engine::Processor& processor, uint32 input, engine::Outport* source) {
    if (source == nullptr) {
        processor.disconnectInput(input);
    } else {
        processor.connectInput(input, source);
    }
}

/// Connects `input` only when it reads something else: a reconnection restarts some processors' state.
void connectIfChanged(engine::Processor& processor, uint32 input, engine::Outport* source) {
    if (processor.inport(input)->outport() != source) {
        processor.connectInput(input, source);
    }
}

engine::ProcessorPortLayouts mergeLayouts() {
    return layoutsOf({engine::kNoteEventCode, engine::kNoteEventCode}, {engine::kNoteEventCode});
}

} // namespace

ChainDelayCompensation::ChainDelayCompensation() : mInputDelay(2) {}

void ChainDelayCompensation::setDelay(int32 samples) noexcept {
    const int32 frames = std::max(samples, 0);
    mInputDelay.setDelay(frames);
    mInputNoteDelay.setDelay(frames);
}

DeviceChainNode::DeviceChainNode(DeviceChain* chain)
    : ComponentNodeWithChildren(chain),
      mNoteMerge(mergeLayouts()),
      mAudioSwitch(layoutsOf({engine::kStereoAudioCode, engine::kStereoAudioCode, engine::kBoolParameterCode},
                             {engine::kStereoAudioCode})) {
    // Made here, off the audio thread: the block and rewire read them.
    mSilence = &engine::AudioOutport::silence(2);
    (void)engine::nullOutport();
    mOutputNoteMute.reportRestTo(&mPlan.mOutputNoteMuteRests);
    // The fields, the proxies and the plan up to the switch's callback: the three lines prefetchBlock asks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(DeviceChainNode, mAudioInput) % 64 == 0);
    static_assert(offsetof(DeviceChainNode, mPlan) + offsetof(BlockPlan, mAudioSwitch) +
                      sizeof(engine::ProcessCallback) <=
                  offsetof(DeviceChainNode, mAudioInput) + 3 * 64);
#pragma GCC diagnostic pop
}

DeviceChainNode::~DeviceChainNode() {
    // A playing device that list 1 does not own outlives the chain: it must not keep pointing at it.
    for (EngineObjectNode* device : mDevices) {
        if (device != nullptr && device->getParent() == this && mOwnedDevices.indexOf(device) < 0) {
            device->setParent(nullptr);
        }
    }
    delete mPreviewNotePlayerNode;
    delete mInputMeterNode;
}

engine::Outport* DeviceChainNode::getOutport(uint32 index) {
    if (index == 0) {
        return &mAudioProxy;
    }
    if (index == 1) {
        return mOutputNoteMute.getOutport(0);
    }
    return nullptr;
}

bool DeviceChainNode::connectInput(uint32 index, engine::Outport* source) {
    switch (index) {
    case 0:
        mAudioInput = static_cast<engine::AudioOutport*>(source);
        break;
    case 1:
        mNoteInput = static_cast<engine::EventOutport*>(source);
        connectOrDisconnect(mNoteMerge, 1, source);
        break;
    case 2:
        connectOrDisconnect(mAudioSwitch, 2, source);
        mAudioSwitch.updateProcessCallback();
        // rewire() reads whether the switch takes part.
        takePlan();
        break;
    case 3:
        mAlternativeAudioInput = static_cast<engine::AudioOutport*>(source);
        break;
    default:
        return false;
    }
    rewire();
    return true;
}

void DeviceChainNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* chain = static_cast<DeviceChain*>(getComponent());
    if (chain != nullptr) {
        DeviceChainMeter* meter = chain->getInputMeter();
        auto* meterNode = meter == nullptr ? nullptr : dynamic_cast<DeviceChainMeterNode*>(meter->getOrCreateNode());
        if (meterNode != mInputMeterNode) {
            delete mInputMeterNode;
            mInputMeterNode = meterNode;
        }
        mObserveInputEvents = chain->getObserveInputEvents();
        mFirstInstrumentPosition = chain->getPositionOfFirstInstrument();
        if (PreviewNotePlayer* player = chain->getPreviewNotePlayer(); player != nullptr && !mPreviewNotePlayerNode) {
            mPreviewNotePlayerNode = dynamic_cast<PreviewNotePlayerNode*>(player->getOrCreateNode());
        }
    }
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->setParent(this);
    }
    mPreFxProxy.setTarget(&engine::AudioOutport::silence(2));
    mNoteMerge.setParent(this);
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->setParent(this);
        mNoteMerge.connectInput(0, mPreviewNotePlayerNode->getOutport(0));
    }
    mOutputNoteMute.setParent(this);
    // Through the proxy, which always ends at the running notes: reconnecting would end the sounding ones.
    mOutputNoteMute.connectInput(0, &mNoteProxy);
    mAudioSwitch.setParent(this);
    if (chain != nullptr) {
        for (int32 i = 0; i < chain->getDevicesCount(); ++i) {
            Device* device = chain->getDevice(i);
            EngineObjectNode* node = device == nullptr ? nullptr : device->getOrCreateNode();
            if (node != nullptr) {
                addChild(kOwnedDevicesList, node, mOwnedDevices.size());
            }
        }
        for (int32 i = 0; i < chain->getPlaybackDevicesCount(); ++i) {
            Device* device = chain->getPlaybackDevice(i);
            EngineObjectNode* node = device == nullptr ? nullptr : device->getOrCreateNode();
            if (node != nullptr) {
                addChild(kDevicesList, node, mDevices.size());
            }
        }
    }
    mCompensation.mInputDelay.setParent(this);
    mCompensation.mInputNoteDelay.setParent(this);
    rewire();
}

void DeviceChainNode::setArguments(int32 key, engine::Arguments* arguments) {
    const bool hasValue = arguments != nullptr && arguments->count() > 0;
    switch (key) {
    case kObserveInputEventsKey:
        mObserveInputEvents = hasValue && arguments->boolAt(0);
        break;
    case kFirstInstrumentKey:
        mFirstInstrumentPosition = hasValue ? arguments->intAt(0) : -1;
        rewire();
        break;
    case kInputDelayKey:
        if (hasValue) {
            // A DelayLineArguments record swaps in the line and offers the note ring made for the new latency; a
            // plain int re-times.
            mCompensation.mInputDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
            mCompensation.mInputNoteDelay.setDelay(std::max(arguments->intAt(0), 0), arguments);
            takePlan();
            refresh();
        }
        break;
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        break;
    }
}

engine::AudioOutport* DeviceChainNode::audioInputOrSilence() const noexcept {
    return mAudioInput != nullptr ? mAudioInput : mSilence;
}

void DeviceChainNode::passInputThrough() noexcept {
    mRunningAudio.setTarget(audioInputOrSilence());
    mAudioProxy.setTarget(audioInputOrSilence());
}

void DeviceChainNode::rewire() {
    mInputsChanged = true;
    passInputThrough();
    mNoteProxy.setTarget(static_cast<engine::EventOutport*>(mNoteMerge.getOutport(0)));
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->connectMeters(&mRunningAudio, &mNoteProxy);
    }
    if (usesSwitch()) {
        mAudioSwitch.connectInput(1, mAlternativeAudioInput != nullptr ? mAlternativeAudioInput : audioInputOrSilence());
        mAudioSwitch.connectInput(0, &mRunningAudio);
    }
    for (int64 i = 0; i < mDevices.size(); ++i) {
        DeviceNode* device = mDevices.at(i);
        device->connectInput(0, &mRunningAudio);
        device->connectInput(1, &mNoteProxy);
        if (device->isEffectivelyActive()) {
            device->updateProcessCallback();
        }
        if (DeviceChainMeterNode* meter = device->outputMeterNode()) {
            meter->connectMeters(&mRunningAudio, &mNoteProxy);
        }
    }
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->updateProcessCallback();
    }
    mNoteMerge.updateProcessCallback();
    passMonoOnAtTheEnd();
    takePlan();
    refresh();
}

bool DeviceChainNode::inputDelayEndsAtABuffer() const noexcept {
    // getOutport() is no const member; it only looks the port up.
    auto& delay = const_cast<engine::FixedDelayProcessor&>(mCompensation.mInputDelay);
    const engine::Outport* next = delay.getOutport(0)->next();
    return next != nullptr && next->ownBuffer() != nullptr && next->next() == nullptr;
}

bool DeviceChainNode::noteDelayEndsAtTheMerge() const noexcept {
    // getOutport() is no const member; it only looks the port up.
    auto& delay = const_cast<ChainDelayCompensation&>(mCompensation).mInputNoteDelay;
    auto& merge = const_cast<engine::NoteMergeProcessor<engine::NoteEvent>&>(mNoteMerge);
    return delay.getOutport(0)->next() == merge.getOutport(0);
}

DeviceChainNode::BlockPlan DeviceChainNode::planBlock() const noexcept {
    // inport() and getOutport() are no const members; they only look the ports up.
    auto& self = const_cast<DeviceChainNode&>(*this);
    BlockPlan plan;
    plan.mFirstDevice = mDevices.size() > 0 ? mDevices.at(0) : nullptr;
    plan.mDeviceCount = static_cast<int32>(mDevices.size());
    plan.mUsesSwitch = self.mAudioSwitch.inport(2)->outport() != nullptr;
    plan.mAudioSwitch = mAudioSwitch.processCallback();
    plan.mInputDelay = mCompensation.mInputDelay.processCallback();
    plan.mInputNoteDelay = mCompensation.mInputNoteDelay.processCallback();
    plan.mInputDelayed = mCompensation.mInputDelay.delay() != 0;
    plan.mInputDelayRuns = !plan.mInputDelay.isEmpty();
    plan.mInputNoteDelayRuns = !plan.mInputNoteDelay.isEmpty();
    plan.mInputDelayEndsAtABuffer = inputDelayEndsAtABuffer();
    plan.mNoteDelayEndsAtTheMerge = noteDelayEndsAtTheMerge();
    plan.mMergeOutputEmpty = mNoteMerge.outputEmpty();
    plan.mOutputNoteMuteRests = mOutputNoteMute.rests();
    return plan;
}

void DeviceChainNode::takePlan() noexcept {
    mPlan = planBlock();
}

const char* DeviceChainNode::planDrift() const noexcept {
    const BlockPlan fresh = planBlock();
    if (mPlan.mFirstDevice != fresh.mFirstDevice)
        return "first device";
    if (mPlan.mDeviceCount != fresh.mDeviceCount)
        return "device count";
    if (mPlan.mUsesSwitch != fresh.mUsesSwitch)
        return "uses switch";
    if (!(mPlan.mAudioSwitch == fresh.mAudioSwitch))
        return "switch callback";
    if (!(mPlan.mInputDelay == fresh.mInputDelay))
        return "input delay callback";
    if (!(mPlan.mInputNoteDelay == fresh.mInputNoteDelay))
        return "input note delay callback";
    if (mPlan.mInputDelayed != fresh.mInputDelayed)
        return "input delayed";
    if (mPlan.mInputDelayRuns != fresh.mInputDelayRuns)
        return "input delay runs";
    if (mPlan.mInputNoteDelayRuns != fresh.mInputNoteDelayRuns)
        return "input note delay runs";
    if (mPlan.mInputDelayEndsAtABuffer != fresh.mInputDelayEndsAtABuffer)
        return "input delay ends at a buffer";
    if (mPlan.mNoteDelayEndsAtTheMerge != fresh.mNoteDelayEndsAtTheMerge)
        return "note delay ends at the merge";
    if (mPlan.mMergeOutputEmpty != fresh.mMergeOutputEmpty)
        return "merge output empty";
    if (mPlan.mOutputNoteMuteRests != fresh.mOutputNoteMuteRests)
        return "output note mute rests";
    return nullptr;
}

inline void DeviceChainNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    if (blockPlanCheckEnabled())
        checkBlockPlan("DeviceChainNode", this, planDrift());
#endif
}

void DeviceChainNode::setOutputMayBeMono(bool mayBeMono) {
    mOutputMayBeMono = mayBeMono;
    passMonoOnAtTheEnd();
}

void DeviceChainNode::setPreFxTapRead(bool read) {
    mPreFxTapRead = read;
    passMonoOnAtTheEnd();
}

void DeviceChainNode::passMonoOnAtTheEnd() noexcept {
    // Only the last device's output reaches the chain's readers: an earlier one feeds the next device. The last
    // one's output meter reads the end (after the switch) and needs it widened.
    const int64 last = mDevices.size() - 1;
    const bool endMayBeMono = mOutputMayBeMono && last >= 0 && mDevices.at(last)->outputMeterNode() == nullptr;
    for (int64 i = 0; i <= last; ++i)
        mDevices.at(i)->setOutputMayBeMono(endMayBeMono && i == last);
    // The switch after the first instrument feeds the pre-fx tap, and the next device unless that is the last.
    mAudioSwitch.setPassesMonoOn(endMayBeMono && !mPreFxTapRead && usesSwitch() && mFirstInstrumentPosition == last);
}

void DeviceChainNode::processCallbackChanged(const engine::ProcessCallback& callback) {
    if (callback.isEmpty()) {
        // Asleep: the chain passes its input through.
        passInputThrough();
    }
}

void DeviceChainNode::activate() {
    ComponentNodeWithChildren::activate();
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->activate();
    }
}

void DeviceChainNode::deactivate() {
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->deactivate();
    }
    ComponentNodeWithChildren::deactivate();
}

void DeviceChainNode::childChanged(engine::Processable* child) {
    if (child == &mCompensation.mInputDelay || child == &mCompensation.mInputNoteDelay || child == &mAudioSwitch) {
        takePlan();
    }
    refresh();
}

engine::ProcessCallback DeviceChainNode::getProcessCallback() {
    bool run = mAudioInputActive || mNoteInputActive || hasCallback(mInputMeterNode);
    for (int64 i = 0; !run && i < mDevices.size(); ++i) {
        const DeviceNode* device = mDevices.at(i);
        run = device->isEffectivelyActive() && hasCallback(device);
    }
    if (!run && mPreviewNotePlayerNode != nullptr) {
        run = carriesEvents(mPreviewNotePlayerNode->getOutport(0));
    }
    const engine::FixedDelayProcessor& delay = mCompensation.mInputDelay;
    run = run || mCompensation.mInputNoteDelay.pendingEvents() > 0 || delay.keepRunning() || delay.tail() > 0;
    run = run || !mOutputNoteMute.tracker().isClear() || mOutputNoteMute.tracker().hasPending() ||
          carriesEvents(mOutputNoteMute.getOutport(0));
    if (run) {
        return engine::ProcessCallback::bind<&DeviceChainNode::process>(this);
    }
    return {};
}

void DeviceChainNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->attachSettingsNode();
    }
    for (EngineObjectNode* device : mDevices) {
        device->attachSettingsNode();
    }
}

bool DeviceChainNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr) {
        return false;
    }
    if (child == mInputMeterNode || child == mPreviewNotePlayerNode) {
        if (child == mInputMeterNode) {
            mInputMeterNode = nullptr;
        } else {
            mPreviewNotePlayerNode = nullptr;
            mNoteMerge.disconnectInput(0);
        }
        child->setParent(nullptr);
        refresh();
        return true;
    }
    if (ComponentNodeWithChildren::forgetChild(child)) {
        rewire();
        return true;
    }
    return false;
}

NodeChildContainerBase* DeviceChainNode::getChildList(int32 index) {
    switch (index) {
    case kDevicesList:
        return &mDevices;
    case kOwnedDevicesList:
        return &mOwnedDevices;
    default:
        return nullptr;
    }
}

void DeviceChainNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list == kOwnedDevicesList) {
        if (child != nullptr) {
            mOwnedDevices.insert(child, index);
        }
        return;
    }
    if (list != kDevicesList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "DeviceChain", __LINE__);
    }
    auto* device = dynamic_cast<DeviceNode*>(child);
    if (device == nullptr) {
        return; // only device nodes play in a chain
    }
    mDevices.insert(device, index);
    if (device->hasNotePath()) {
        mDevicesChanged = true;
    }
    rewire();
}

void DeviceChainNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list == kOwnedDevicesList) {
        mOwnedDevices.eraseNode(child);
        return;
    }
    if (list != kDevicesList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "DeviceChain", __LINE__);
    }
    auto* device = dynamic_cast<DeviceNode*>(child);
    if (device == nullptr || mDevices.indexOf(device) < 0) {
        return;
    }
    if (device->hasNotePath() && device->holdsNotes()) {
        mDevicesChanged = true;
    }
    device->connectInput(0, nullptr);
    device->connectInput(1, nullptr);
    device->setOutputMayBeMono(false);
    mDevices.eraseNode(device);
    rewire();
}

void DeviceChainNode::rebuildChildList(int32 list) {
    if (list == kOwnedDevicesList) {
        mOwnedDevices.clear();
        return;
    }
    if (list != kDevicesList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "DeviceChain", __LINE__);
    }
    for (int64 i = 0; i < mDevices.size(); ++i)
        mDevices.at(i)->setOutputMayBeMono(false);
    mDevices.clear();
    rewire();
}

void DeviceChainNode::setInputActive(int32 kind, bool active) {
    bool& flag = kind == 0 ? mAudioInputActive : mNoteInputActive;
    if (kind != 0 && kind != 1) {
        return;
    }
    if (flag != active) {
        flag = active;
        mInputsChanged = true;
        refresh();
    }
}

void DeviceChainNode::invalidateDevices() {
    for (int64 i = 0; i < mDevices.size(); ++i) {
        mDevices.at(i)->invalidateDevices();
    }
}

bool DeviceChainNode::applySwitch(engine::ProcessContext& context) {
    connectIfChanged(mAudioSwitch, 0, chainEndPort(&mRunningAudio));
    mPlan.mAudioSwitch.invoke(context);
    return carriesAudio(mAudioSwitch.getOutport(0));
}

void DeviceChainNode::reportInputEvents() {
    const auto* merged = static_cast<const engine::EventBufferBase*>(mNoteMerge.getOutport(0)->chainEndBuffer());
    if (merged == nullptr) {
        return;
    }
    float loudest = 0.0F;
    for (uint32 i = 0; i < merged->count(); ++i) {
        const auto* event = static_cast<const engine::NoteEvent*>(merged->slot(i));
        if (event->getEventType() == engine::NOTE_ON) {
            loudest = std::max(loudest, event->getValue());
        }
    }
    if (loudest > 0.0F) {
        postMessageToObject(kEventPlayedMessage, new ChainInputEventMessage(loudest));
    }
}

void DeviceChainNode::prefetchBlock() const noexcept {
    // The fields, the proxies and the plan.
    engine::prefetchLines(&mAudioInput, 3);
    // Past the processors' first lines (their callbacks are held): the delays' outputs (the running signals walk
    // through them) and the switch's ports; the merge and the output mute are read only with notes.
    const auto after = [](const void* processor) { return static_cast<const char*>(processor) + 64; };
    engine::prefetchLines(after(&mCompensation.mInputDelay), 1);
    engine::prefetchLines(after(&mCompensation.mInputNoteDelay), 2);
    engine::prefetchLines(after(&mAudioSwitch), 3);
}

void DeviceChainNode::process(engine::ProcessContext& context) {
    processWithNoteInput(context, carriesEvents(mNoteInput));
}

void DeviceChainNode::processWithNoteInput(engine::ProcessContext& context, bool notesArrive) {
    checkPlan();
    // The first device's lines arrive while the inputs are merged and delayed.
    if (mPlan.mFirstDevice != nullptr)
        mPlan.mFirstDevice->prefetchBlock();
    mergeNotes(context, notesArrive);
    delayInputs(context);
    Running running;
    running.mAudioLive = mPlan.mInputDelayed ? mPlan.mInputDelayRuns : mAudioInputActive;
    // The merge's output holds nothing but what its last block left, as the plan holds it.
    running.mNotesLive = mPlan.mNoteDelayEndsAtTheMerge ? !mPlan.mMergeOutputEmpty : carriesEvents(&mNoteProxy);
    // Read only after the block: aimed once, at its end.
    running.mPreFx = audioInputOrSilence();
    if (mInputMeterNode != nullptr)
        mInputMeterNode->process(context);
    const bool deviceRan = runDevices(context, running);
    publishOutputs(context, running);
    if (mObserveInputEvents)
        reportInputEvents();
    if (!deviceRan)
        refresh();
}

inline void DeviceChainNode::mergeNotes(engine::ProcessContext& context, bool notesArrive) noexcept {
    // The player keeps new notes for exactly one block and drops them in the next.
    invokeIfAny(mPreviewNotePlayerNode, context);
    // Without a player the merge reads only the note input: while that is empty and the merge's output already is,
    // the merge would change nothing, and its ports are not touched.
    if (mPreviewNotePlayerNode != nullptr || !mPlan.mMergeOutputEmpty || notesArrive) {
        invokeIfAny(&mNoteMerge, context);
        mPlan.mMergeOutputEmpty = mNoteMerge.outputEmpty();
    }
}

inline void DeviceChainNode::delayInputs(engine::ProcessContext& context) noexcept {
    engine::FixedDelayProcessor& delay = mCompensation.mInputDelay;
    auto& noteDelay = mCompensation.mInputNoteDelay;
    // Only the chain connects its delays and sets them running, so they can differ from the inputs only after
    // those changed.
    if (mInputsChanged) {
        mInputsChanged = false;
        connectIfChanged(delay, 0, audioInputOrSilence());
        connectIfChanged(noteDelay, 0, mNoteMerge.getOutport(0));
        if (delay.keepRunning() != mAudioInputActive) {
            delay.setKeepRunning(mAudioInputActive);
            delay.refresh();
        }
        if (noteDelay.keepRunning() != mNoteInputActive) {
            noteDelay.setKeepRunning(mNoteInputActive);
            noteDelay.refresh();
        }
        // A new input moves where the delays' outputs end without changing their callbacks.
        takePlan();
    }
    if (mPlan.mInputDelayRuns)
        mPlan.mInputDelay.invoke(context);
    if (mPlan.mInputNoteDelayRuns)
        mPlan.mInputNoteDelay.invoke(context);
    auto* delayed = static_cast<engine::AudioOutport*>(delay.getOutport(0));
    // Ending at a buffer one step on, the delay's output cannot lead back to the running audio.
    if (mPlan.mInputDelayEndsAtABuffer)
        mRunningAudio.setLoopFreeTarget(delayed);
    else
        mRunningAudio.setTarget(delayed);
    mNoteProxy.setTarget(static_cast<engine::EventOutport*>(noteDelay.getOutport(0)));
}

inline bool DeviceChainNode::runDevices(engine::ProcessContext& context, Running& running) noexcept {
    if (mFirstInstrumentPosition == -1 && usesSwitch()) {
        running.mAudioLive = applySwitch(context);
        auto* switched = static_cast<engine::AudioOutport*>(mAudioSwitch.getOutport(0));
        if (!engine::Outport::isInChain(&mRunningAudio, switched))
            mRunningAudio.setTarget(switched);
    }
    bool deviceRan = false;
    for (int32 i = 0; i < mPlan.mDeviceCount; ++i) {
        DeviceNode* device = i == 0 ? mPlan.mFirstDevice : mDevices.at(i);
        if (!device->isEffectivelyActive())
            continue;
        if (mDevicesChanged)
            device->invalidateDevices();
        // Neither the virtual call nor the published callback: they would read the device's first line.
        if (!device->inputActivityStands(running.mAudioLive, running.mNotesLive))
            device->setInputActivity(running.mAudioLive, running.mNotesLive);
        device->holdAudioInput(mRunningAudio.next());
        if (device->publishesProcess()) {
            device->processWithNotes(context, running.mNotesLive);
            deviceRan = true;
        }
        if (engine::Outport* notes = device->getOutport(1)) {
            running.mNotesLive = carriesEvents(notes);
            mNoteProxy.setTarget(static_cast<engine::EventOutport*>(notes));
        }
        if (engine::Outport* audio = device->getOutport(0)) {
            running.mAudioLive = carriesAudio(audio);
            mRunningAudio.setTarget(static_cast<engine::AudioOutport*>(audio));
        }
        if (i == mFirstInstrumentPosition && usesSwitch()) {
            running.mAudioLive = applySwitch(context);
            auto* switched = static_cast<engine::AudioOutport*>(mAudioSwitch.getOutport(0));
            mRunningAudio.setTarget(switched);
            running.mPreFx = switched;
        }
        invokeIfAny(device->outputMeterNode(), context);
    }
    mDevicesChanged = false;
    return deviceRan;
}

inline void DeviceChainNode::publishOutputs(engine::ProcessContext& context, const Running& running) noexcept {
    // Readers after the block follow the published proxy: it keeps its target from block to block while the running
    // one ends where it ended before, so steady blocks change no forwarding that destinations cache.
    mAudioProxy.setTarget(static_cast<engine::AudioOutport*>(mRunningAudio.next()));
    mPreFxProxy.setTarget(running.mPreFx);
    // A resting output mute's block would change nothing: it reads the running notes, whose emptiness mNotesLive
    // follows.
    if (!mPlan.mOutputNoteMuteRests || running.mNotesLive)
        invokeIfAny(&mOutputNoteMute, context);
}

} // namespace vnl::core
