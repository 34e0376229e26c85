/*
 * Runs a device's atom graph on the audio thread as a flat list of callbacks. Model changes only
 * mark the connections or the list dirty, and the next process() rewires the inputs, rebuilds the
 * list, runs it and then checks the output for silence. Converters and constant outports are not
 * made while processing: the node posts a request, the model thread builds them, and
 * adoptResources() takes them in and marks the connections dirty again. Before the node is
 * published, attachSettingsNode() makes them directly. A node that supports auto-suspend moves
 * from awake through a silent hold to asleep, and wakes on input or on changes.
 */
#include "engine/slave/model/device/RootGenericModuleNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/ComponentSettingsNode.h"
#include "engine/slave/model/device/ProxyPortComponents.h"
#include "engine/slave/model/device/RootGenericModule.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

/// The port type the root module leaves unconnected.
constexpr int32 kUnconnectedType = 30;

bool isGenericParameter(int32 type) {
    // Both bits are needed; a generic code without the parameter bit gets no constant from
    // constantKind().
    return (type & engine::kGenericCodeBit) != 0 && (type & engine::kGenericParameterBit) != 0;
}

bool isEventRange(int32 type) {
    return type >= 8 && type <= 28;
}

/// Whether an outport of type `source` can feed an inport of type `target` directly.
bool compatible(int32 target, int32 source) {
    // The test is not symmetric. Target 8 accepts source 12, because 12 lies within 8 to 28, but
    // target 12 does not accept source 8 and needs a converter. A generic code on one side matches
    // any event code on the other.
    const bool targetGeneric = (target & engine::kGenericCodeBit) != 0;
    const bool sourceGeneric = (source & engine::kGenericCodeBit) != 0;
    return target == source || (targetGeneric && (isEventRange(source) || sourceGeneric)) ||
           ((isEventRange(target) || targetGeneric) && sourceGeneric) || (target == 8 && isEventRange(source)) ||
           (target == 9 && source == 14) || (target == 13 && source == 24);
}

float linearThreshold(double decibels) {
    // Decibels to linear amplitude: -60 gives 10 to the power -3, so samples within 0.001 of zero
    // count as silent.
    return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

int32 holdFramesOf(double seconds, double sampleRate) {
    // Rounds down to whole frames. Without an engine the rate is 0 and so is the result; process()
    // then works it out again from the block's own rate.
    return static_cast<int32>(sampleRate * seconds);
}

double engineSampleRate() {
    const engine::Engine* running = engine::currentEngine();
    return running == nullptr ? 0.0 : const_cast<engine::Engine*>(running)->context().mSampleRate;
}

/// The constant kind of an input type: audio codes themselves, int parameters, boolean for the rest; -1 when no
/// constant feeds it.
int32 constantKind(int32 type) {
    // The result is also the key by which constantOutport() reuses ports, so generic parameters
    // and booleans share one pool.
    if (type >= 0 && type <= 3) {
        return type;
    }
    if (type == engine::kIntParameterCode) {
        return type;
    }
    if (type == engine::kBoolParameterCode || isGenericParameter(type)) {
        return engine::kBoolParameterCode;
    }
    return -1;
}

/// A one-frame constant outport of `kind` (model thread).
std::unique_ptr<engine::Outport> makeConstantPort(int32 kind) {
    if (kind >= 0 && kind <= 3) {
        // The channel count is two to the power of the code: code 0 gives 1 channel, code 1 gives
        // 2, code 2 gives 4 and code 3 gives 8.
        auto audio = std::make_unique<engine::AudioOutport>(1 << kind, 1);
        audio->buffer()->setConstant(true);
        return audio;
    }
    if (kind == engine::kIntParameterCode || kind == engine::kBoolParameterCode) {
        return std::make_unique<engine::DiscreteParameterOutport>(kind, 1);
    }
    return nullptr;
}

/// Gives the constant `port` of `kind` the value `value`; nothing is allocated.
void setConstantValue(engine::Outport& port, int32 kind, double value) {
    if (kind >= 0 && kind <= 3) {
        engine::AudioBuffer* buffer = static_cast<engine::AudioOutport&>(port).buffer();
        for (int32 c = 0; c < buffer->channels(); ++c) {
            // The buffer holds a single frame, so one sample for each channel is the whole
            // content.
            buffer->samples()[c] = static_cast<float>(value);
        }
        buffer->setConstant(true); // the group kernels read: the frame repeated across it
        return;
    }
    auto& events = static_cast<engine::DiscreteParameterOutport&>(port);
    // Clearing first leaves exactly one event in a reused port, so no value from its former input
    // remains.
    events.clear();
    if (kind == engine::kIntParameterCode) {
        // The cast drops the fraction: 2.9 becomes 2.
        events.pushEvent(engine::IntEvent{engine::kCarriedOverTime, static_cast<int32>(value)});
    } else {
        events.pushEvent(engine::BoolEvent{engine::kCarriedOverTime, value != 0.0});
    }
}

/// The converter of `spec` (model thread); null when no stage converts these types.
std::unique_ptr<engine::OutportConverter> makeConverter(const RootGenericModuleNode::ConverterSpec& spec) {
    // The ports' types come from the project: a connection from audio into events (or back) is asked for like any
    // other, and the converter stage ends the process on such a pair, so it is refused here.
    const int32 source = spec.mSourceType;
    const int32 target = spec.mTargetType;
    // Two codes of 7 or below go straight on to create(); once either is above 7, both must be
    // event codes, unless the target asks for no conversion.
    if (target != engine::OutportConverter::kNoConversionCode && (source > 7 || target > 7) &&
        !(engine::isEventCode(source) && engine::isEventCode(target)))
        return nullptr;
    try {
        return engine::OutportConverter::create(spec.mDirect, spec.mSourceOrder, spec.mTargetOrder, spec.mSourceType,
                                                spec.mTargetType, spec.mHighQuality);
    } catch (const std::exception&) {
        // A failed creation becomes null like a refused pair, and the callers record both as
        // impossible.
        return nullptr;
    }
}

/// Converters and constants made on the model thread for a node's request; what the node displaces travels back.
class ResourceArguments final : public engine::Arguments {
public:
    // The first two lists carry resources to the node and the last two carry displaced ones away,
    // so those are freed with the record and not by the node while it adopts.
    std::vector<RootGenericModuleNode::ConverterRecord> mConverters;
    std::vector<RootGenericModuleNode::ConstantRecord> mConstants;
    std::vector<RootGenericModuleNode::ConverterRecord> mReturnedConverters;
    std::vector<RootGenericModuleNode::ConstantRecord> mReturnedConstants;
};

/// Flat-list storage sent ahead of insertions; the storage given up travels back.
class FlatListStorageArguments final : public engine::Arguments {
public:
    explicit FlatListStorageArguments(size_t capacity) {
        // Both vectors reserve the same capacity, since the node fills them in step and checks
        // only the size of the first before swapping.
        mFlat.reserve(capacity);
        mParallel.reserve(capacity);
    }
    std::vector<engine::ProcessCallback> mFlat;
    std::vector<AbstractAtomNode*> mParallel;
};

} // namespace

RootGenericModuleNode::RootGenericModuleNode(RootGenericModule* module)
    : GenericModuleNode(module), mVoiceTask(this, &mDoneSemaphore) {
    // Without a strategy object the member keeps its initial value.
    if (module != nullptr && module->getProcessingStrategy() != nullptr) {
        mStrategy = module->getProcessingStrategy()->getOrdinal();
    }
    // The voice state reports starts and stops to this node, which passes them on to the entries.
    mVoiceState.reset(1, this);
}

RootGenericModuleNode::~RootGenericModuleNode() = default;

// Fills the node from the model before it is published: execution entries first, then the boundary
// ports, then the storage. All that is reserved here sets the limits the audio thread later works
// within, because it tests capacities and does not grow them.
void RootGenericModuleNode::initialize() {
    GenericModuleNode::initialize();
    auto* module = static_cast<RootGenericModule*>(getComponent());
    if (module != nullptr) {
        for (int32 i = 0; i < module->getComponentsToExecuteCount(); ++i) {
            auto* item = dynamic_cast<EngineObject*>(module->getComponentToExecute(i));
            EngineObjectNode* node = item == nullptr ? nullptr : item->getNode();
            // Items without a component node are skipped, so a position here can be lower than in
            // the model list; the order stays the same.
            if (ComponentNode* component = node == nullptr ? nullptr : node->asComponentNode()) {
                // Wired at the first block after a wake: a new contents node starts asleep.
                mExecution.insert(component, mExecution.size());
                // Entries are borrowed. Only one without a parent gets this node as its parent, so
                // that its changes are reported somewhere.
                if (component->parent() == nullptr) {
                    component->setParent(this);
                }
            }
        }
        mConnectionsDirty = true;
        mHoldSeconds = module->getSleepLevelTimeout();
        mHoldFrames = holdFramesOf(mHoldSeconds, engineSampleRate());
        mSilenceThreshold = linearThreshold(module->getSleepLevelThreshold());
    }
    // In ports are told apart by position: the first takes the audio input and the second the
    // notes. A missing one stays null, and rebuildConnections() leaves it out.
    mAudioInputNode = mProxyInPorts.size() > 0 ? mProxyInPorts.at(0) : nullptr;
    mNoteInputNode = mProxyInPorts.size() > 1 ? mProxyInPorts.at(1) : nullptr;
    for (int64 i = 0; i < mProxyOutPorts.size(); ++i) {
        ComponentNode* port = mProxyOutPorts.at(i);
        const int32 type = port == nullptr ? -1 : port->inportLayoutCode(0);
        if ((type == engine::kMonoAudioCode || type == engine::kStereoAudioCode) && mAudioOutputNode == nullptr) {
            mAudioOutputNode = mProxyOutPorts.at(0);
        } else if (type == engine::kNoteEventCode && mNoteOutputNode == nullptr) {
            mNoteOutputNode = port;
        }
    }
    updateOutputProxies();
    mAudioInProxy.setTarget(&engine::AudioOutport::silence(2));
    mNoteInProxy.setTarget(&engine::nullOutport());
    // These two values are the model thread's forecast of the list. prepareChildInsert() and
    // prepareChildErase() keep them up to date, so the model thread need not read the audio side's
    // vectors.
    mPlannedEntries = mExecution.size();
    mPlannedFlatCapacity = std::max<int64>(kFlatReserve, mPlannedEntries + kMaxConverters);
    mFlatStorage.reserve(static_cast<size_t>(mPlannedFlatCapacity));
    mParallelNodes.reserve(static_cast<size_t>(mPlannedFlatCapacity));
    // The reserved capacity is the table's limit. convertedOutport() and adoptResources() append
    // only below it, so the table is never reallocated.
    mConverters.reserve(kMaxConverters);
    // Sized in full here, so request() only writes into existing places.
    mRequests.resize(kMaxRequests);
}

void RootGenericModuleNode::refreshVoiceCount() {
    auto* module = static_cast<RootGenericModule*>(getComponent());
    setVoiceCount(module == nullptr ? 1 : module->voiceCount());
}

void RootGenericModuleNode::setVoiceCount(int32 count) {
    // At least one voice remains even for a count of 0 or less, and larger counts stop at
    // kMaxVoices.
    const int32 voices = std::clamp(count, 1, ModuleVoiceState::kMaxVoices);
    ComponentNode::setVoiceCount(voices);
    mVoiceState.reset(voices, this);
    // Goes back to 0 with the voice state; planDrift() expects this counter and the state's own
    // count to agree.
    mActiveVoices = 0;
}

engine::Outport* RootGenericModuleNode::getOutport(uint32 index) {
    // Hands out the proxy and not the inner node's outport, so an outside reader keeps a valid
    // pointer when the output node changes. Without a matching output node there is no outport at
    // all.
    if (index == 0 && mAudioOutputNode != nullptr) {
        return &mAudioOutProxy;
    }
    if (index == 1 && mNoteOutputNode != nullptr) {
        return &mNoteOutProxy;
    }
    return nullptr;
}

bool RootGenericModuleNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == 0) {
        mAudioInputSource = source;
        // Only the proxy's target moves. The inner in port stays connected to the proxy, so a new
        // outside source needs no rewiring of the graph.
        mAudioInProxy.setTarget(source == nullptr ? &engine::AudioOutport::silence(2)
                                                  : static_cast<engine::AudioOutport*>(source));
        return true;
    }
    if (index == 1) {
        mNoteInputSource = source;
        mNoteInProxy.setTarget(source == nullptr ? &engine::nullOutport() : static_cast<engine::EventOutport*>(source));
        return true;
    }
    engineNotImplemented("Not implemented", __FILE__, __LINE__);
    return false;
}

// Returns whether the key is known, not whether anything changed: a known key with an absent or
// unsuitable payload still gives true. False makes setArguments() abort.
bool RootGenericModuleNode::applyRootArguments(int32 key, engine::Arguments* arguments) {
    const bool hasValue = arguments != nullptr && arguments->count() > 0;
    switch (key) {
    case kInvalidateKey:
        invalidate();
        return true;
    case kWakeKey:
        propagateChangeToParents();
        return true;
    case kThresholdKey:
        if (hasValue) {
            mSilenceThreshold = linearThreshold(arguments->doubleAt(0));
            // With detection off nothing would justify sleeping on, so the node is woken. The
            // negated comparison also takes this path for a value that is not a number.
            if (!(mSilenceThreshold > kSilenceDetectionFloor)) {
                propagateChangeToParents();
            }
        }
        return true;
    case kTimeoutKey:
        if (hasValue) {
            mHoldSeconds = arguments->doubleAt(0);
            // The seconds are kept beside the frames so that process() can redo the conversion
            // when no engine gives a rate yet.
            mHoldFrames = holdFramesOf(mHoldSeconds, engineSampleRate());
        }
        return true;
    case kStrategyKey:
        if (hasValue) {
            mStrategy = arguments->intAt(0);
        }
        return true;
    case kResourcesKey:
        adoptResources(arguments);
        return true;
    case kFlatStorageKey:
        if (auto* storage = dynamic_cast<FlatListStorageArguments*>(arguments);
            storage != nullptr && storage->mFlat.capacity() >= mFlatStorage.size()) {
            // The current list is copied into the larger vectors and then swapped, so nothing is
            // allocated here and the old storage leaves with the arguments.
            storage->mFlat.assign(mFlatStorage.begin(), mFlatStorage.end());
            storage->mParallel.assign(mParallelNodes.begin(), mParallelNodes.end());
            mFlatStorage.swap(storage->mFlat);
            mParallelNodes.swap(storage->mParallel);
            // The swap changed where the entries live, so mFlatEntries has to be set again before
            // the next run.
            publishFlatList();
        }
        return true;
    default:
        return false;
    }
}

void RootGenericModuleNode::setArguments(int32 key, engine::Arguments* arguments) {
    // These two keys belong to the base class; the others must be known to applyRootArguments().
    if (key == engine::Arguments::kChannelCountKey || key == ChildStorageArguments::kKey) {
        GenericModuleNode::setArguments(key, arguments);
        return;
    }
    if (!applyRootArguments(key, arguments)) {
        BASE_ABORT("Illegal state: bad message id");
    }
}

// ---- Children

NodeChildContainerBase* RootGenericModuleNode::getChildList(int32 index) {
    return index == kExecutionList ? &mExecution : GenericModuleNode::getChildList(index);
}

bool RootGenericModuleNode::adoptsChildren(int32 list, EngineObjectNode* child, int64 index) {
    // Entries are borrowed: their owner stays their parent.
    return list != kExecutionList && GenericModuleNode::adoptsChildren(list, child, index);
}

void RootGenericModuleNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != kExecutionList) {
        GenericModuleNode::insertChild(list, child, index);
        return;
    }
    ComponentNode* component = child == nullptr ? nullptr : child->asComponentNode();
    if (component == nullptr) {
        return;
    }
    mExecution.insert(component, index);
    if (component->parent() == nullptr) {
        component->setParent(this);
    }
    // The new entry may be a source that waiting connection records already name, so every
    // connection is made again and not just those of the entry.
    invalidate();
}

void RootGenericModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != kExecutionList) {
        GenericModuleNode::eraseChild(list, child, index);
        return;
    }
    // The index is not used: each occurrence of the node goes, together with whatever else refers
    // to it.
    forgetExecutionNode(child);
}

void RootGenericModuleNode::rebuildChildList(int32 list) {
    if (list != kExecutionList) {
        return;
    }
    // The list is cleared: entries and their converters go.
    while (!mExecution.empty()) {
        // Taking the last entry each time ends the loop, since forgetting a node removes at least
        // that entry.
        forgetExecutionNode(mExecution.at(mExecution.size() - 1));
    }
    invalidate();
}

// Drops every reference to a node that is leaving: its list entries, the source of its converters
// and its role as a boundary port. A reference left behind would be followed at a later block when
// the node may be gone.
void RootGenericModuleNode::forgetExecutionNode(const EngineObjectNode* node) {
    if (node == nullptr) {
        return;
    }
    bool found = false;
    // Repeats because the same node may be listed more than once.
    while (mExecution.eraseNode(const_cast<EngineObjectNode*>(node))) {
        found = true;
    }
    // Its converters stay in the table, unused and never matched again, until an arriving one takes the place.
    for (ConverterRecord& record : mConverters) {
        if (record.mSpec.mSource == node) {
            // Clearing the addresses matters because a later node could be allocated at the same
            // place and would otherwise match the old converter's spec.
            record.mSpec.mSource = nullptr;
            record.mSpec.mDirect = nullptr;
            record.mUsed = false;
            found = true;
        }
    }
    if (node == mAudioInputNode) {
        mAudioInputNode = nullptr;
    }
    if (node == mNoteInputNode) {
        mNoteInputNode = nullptr;
    }
    if (node == mAudioOutputNode || node == mNoteOutputNode) {
        mAudioOutputNode = node == mAudioOutputNode ? nullptr : mAudioOutputNode;
        mNoteOutputNode = node == mNoteOutputNode ? nullptr : mNoteOutputNode;
        // The outside may be reading through these proxies, so they go back to silence or no notes
        // at once and do not wait for the next rewiring.
        updateOutputProxies();
    }
    if (found) {
        invalidate();
    }
}

// Compares addresses only and does not look into the given node, so a connection record may still
// name a source that has left. The pointer returned comes from the list itself.
ComponentNode* RootGenericModuleNode::currentEntry(const EngineObjectNode* node) const {
    if (node == nullptr) {
        return nullptr;
    }
    for (int64 i = 0; i < mExecution.size(); ++i) {
        if (mExecution[i] == node) {
            return mExecution.at(i);
        }
    }
    return nullptr;
}

void RootGenericModuleNode::childChanged(engine::Processable*) {
    // Marks only; the rebuild happens once at the start of the next block, however many children
    // changed.
    mFlatListDirty = true;
}

void RootGenericModuleNode::childProcessorsChanged(ComponentNode*) {
    // New processors have new outports: every connection to or from them is made again.
    mConnectionsDirty = true;
    mFlatListDirty = true;
}

void RootGenericModuleNode::attachSettingsNode() {
    GenericModuleNode::attachSettingsNode();
    // First wire with resources made directly, then list the callbacks: a converter must be marked
    // used before the list can include it.
    prepareConnections();
    rebuildFlatList();
    // A node that cannot suspend, or whose threshold turns detection off, has to be awake from the
    // start.
    if (!(supportsAutoSuspend() && mSilenceThreshold > kSilenceDetectionFloor)) {
        propagateChangeToParents();
    }
}

// ---- Voices

const base::core::uint8* RootGenericModuleNode::activeVoices() const {
    // A module with one voice gives null in place of a table of states.
    return mVoiceState.voiceCount() > 1 ? mVoiceState.states() : nullptr;
}

void RootGenericModuleNode::voiceStarted(int32 voice) {
    // The count is raised before the entries hear of the voice, and autoSuspendStep() does not
    // suspend while it is above 0.
    ++mActiveVoices;
    for (int64 i = 0; i < mExecution.size(); ++i) {
        mExecution.at(i)->activateVoice(voice);
    }
}

void RootGenericModuleNode::voiceStopped(int32 voice) {
    --mActiveVoices;
    for (int64 i = 0; i < mExecution.size(); ++i) {
        mExecution.at(i)->deactivateVoice(voice);
    }
}

void RootGenericModuleNode::activate() {
    engine::Processable::activate();
    // A copy of the active state kept for the audio block; it must change together with the base
    // class, as planDrift() compares them.
    mActiveOnBlockLine = true;
    for (int64 i = 0; i < mExecution.size(); ++i) {
        ComponentNode* node = mExecution.at(i);
        // An entry can already be active on its own, and it is not activated twice.
        if (!node->isActive()) {
            node->activate();
        }
    }
    mFlatListDirty = true;
}

void RootGenericModuleNode::deactivate() {
    engine::Processable::deactivate();
    mActiveOnBlockLine = false;
    // Freeing a voice tells the entries once (voiceStopped through the voice state).
    for (int32 v = 0; v < mVoiceState.voiceCount(); ++v) {
        // Voices are freed before the entries are deactivated, so an entry gets its voice's end
        // while it is still active.
        mVoiceState.free(v);
    }
    for (int64 i = 0; i < mExecution.size(); ++i) {
        ComponentNode* node = mExecution.at(i);
        if (node->isActive()) {
            node->deactivate();
        }
    }
    mFlatListDirty = true;
}

// ---- Waking and sleeping

void RootGenericModuleNode::propagateChangeToParents() {
    // Only a sleeping node changes state here. A silent hold goes on, since the node is still
    // running and autoSuspendStep() will judge the next output itself.
    if (mSuspendState == kAsleep) {
        mSuspendState = kAwake;
        if (!isActive()) {
            activate();
        }
        refresh();
    }
    GenericModuleNode::propagateChangeToParents();
}

void RootGenericModuleNode::forcedWake() {
    if (mSuspendState == kAwake) {
        return;
    }
    const uint8 old = mSuspendState;
    mSuspendState = kAwake;
    // A silent hold never deactivated the node, so only waking from sleep needs activate().
    if (old == kAsleep && !isActive()) {
        activate();
    }
    refresh();
}

void RootGenericModuleNode::setInputActive(int32 kind, bool active) {
    bool& flag = kind == 0 ? mAudioInputActive : mNoteInputActive;
    // Other kinds are turned away before the flag chosen above is read or written.
    if (kind != 0 && kind != 1) {
        return;
    }
    const bool changed = flag != active;
    flag = active;
    // Any change wakes the node while one input is still active. If the audio stops while notes go
    // on, this still ends a silent hold; if the last input stops, the state is left for silence
    // detection.
    if (changed && (mAudioInputActive || mNoteInputActive)) {
        forcedWake();
    }
}

bool RootGenericModuleNode::supportsAutoSuspend() const {
    // With false, getProcessCallback() publishes process() in every state and the node does not
    // put itself to sleep.
    return false;
}

bool RootGenericModuleNode::isTrueMono() const {
    return false;
}

engine::ProcessCallback RootGenericModuleNode::getProcessCallback() {
    // Kept for the block, where autoSuspendStep() reads the copy.
    mSupportsAutoSuspend = supportsAutoSuspend();
    // Pending connections keep process() published even with an empty list, because process() is
    // what makes them. Without that an empty module would never wire its first entries.
    if (!mSupportsAutoSuspend || (mSuspendState != kAsleep && (mFlatSize > 0 || mConnectionsDirty))) {
        return engine::ProcessCallback::bind<&RootGenericModuleNode::process>(this);
    }
    return {};
}

void RootGenericModuleNode::processCallbackChanged(const engine::ProcessCallback& callback) {
    GenericModuleNode::processCallbackChanged(callback);
    // Remembers what was last published, so planDrift() can tell whether the copy still matches
    // the callback.
    mPublishesProcess = !callback.isEmpty();
}

bool RootGenericModuleNode::heldStateCurrent() const noexcept {
    return planDrift() == nullptr;
}

// Compares each value held for the block with a fresh reading of its source and names the first
// that differs; null means that all agree. The callback itself may only be process() or empty.
const char* RootGenericModuleNode::planDrift() const noexcept {
    const bool publishes = processCallback() == engine::ProcessCallback::bind<&RootGenericModuleNode::process>(
                                                    const_cast<RootGenericModuleNode*>(this));
    if (mPublishesProcess != publishes || !(publishes || processCallback().isEmpty()))
        return "publishes process";
    if (mActiveOnBlockLine != isActive())
        return "active on block line";
    if (mSupportsAutoSuspend != supportsAutoSuspend())
        return "supports auto-suspend";
    if (mActiveVoices != mVoiceState.activeCount())
        return "active voices";
    // A list waiting for its rebuild is not the plan yet.
    if (mConnectionsDirty || mFlatListDirty)
        return nullptr;
    return flatListDrift();
}

const char* RootGenericModuleNode::flatListDrift() const noexcept {
    // The rebuild's walk again, compared entry by entry; what found no room in the storage is not listed.
    const auto room = static_cast<int32>(std::min(mFlatStorage.capacity(), mParallelNodes.capacity()));
    const char* drift = nullptr;
    int32 listed = 0;
    walkFlatList([&](const engine::ProcessCallback& callback, AbstractAtomNode* parallel) {
        // The first difference is the one reported, and visits beyond the storage are passed over
        // just as appendFlat() drops them.
        if (drift != nullptr || listed >= room)
            return;
        // Tested first, because the two comparisons after it index the held lists at this
        // position.
        if (listed >= mFlatSize)
            drift = "flat list size";
        else if (!(mFlatEntries[listed] == callback))
            drift = "flat list entry";
        else if (mParallelNodes[static_cast<size_t>(listed)] != parallel)
            drift = "voice-parallel entry";
        ++listed;
    });
    if (drift != nullptr)
        return drift;
    // Catches the opposite case, where the held list is longer than the walk, and a parallel list
    // that has fallen out of step.
    if (listed != mFlatSize || static_cast<int32>(mParallelNodes.size()) != mFlatSize)
        return "flat list size";
    // Short lists must run from the inline array and longer ones from the vector, as
    // publishFlatList() sets it.
    if (mFlatEntries != (mFlatSize <= kFlatInline ? mFlatInline : mFlatStorage.data()))
        return "flat list storage";
    return nullptr;
}

inline void RootGenericModuleNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    // Present only in builds with the allocation trap, and there only when the check is switched
    // on.
    if (blockPlanCheckEnabled())
        checkBlockPlan("RootGenericModuleNode", this, planDrift());
#endif
}

// Called when the set of entries or their wiring is no longer valid. The work itself waits for the
// next process(), so this also makes sure that a next process() comes.
void RootGenericModuleNode::invalidate() {
    mConnectionsDirty = true;
    for (int64 i = 0; i < mExecution.size(); ++i) {
        if (auto* port = dynamic_cast<ProxyPortComponentNode*>(mExecution.at(i))) {
            // The proxies let go of their sources now, since a source may be removed before the
            // rewiring.
            port->dropProxyLinks();
        }
    }
    refresh();
    // A sleeping node publishes no callback and would not get to rewire itself, so it is woken.
    if (processCallback().isEmpty() && mSuspendState != kAwake) {
        forcedWake();
    }
}

bool RootGenericModuleNode::anyEntryBusy() {
    for (int64 i = 0; i < mExecution.size(); ++i) {
        // One busy entry is enough to keep the module from falling asleep.
        if (mExecution.at(i)->isBusy()) {
            return true;
        }
    }
    return false;
}

// ---- Connections

void RootGenericModuleNode::updateOutputProxies() {
    // A missing node and a node without an outport end the same way: silence on two channels, or
    // no notes.
    engine::Outport* audio = mAudioOutputNode == nullptr ? nullptr : mAudioOutputNode->getOutport(0);
    mAudioOutProxy.setTarget(audio == nullptr ? &engine::AudioOutport::silence(2)
                                              : static_cast<engine::AudioOutport*>(audio));
    engine::Outport* notes = mNoteOutputNode == nullptr ? nullptr : mNoteOutputNode->getOutport(0);
    mNoteOutProxy.setTarget(notes == nullptr ? &engine::nullOutport() : static_cast<engine::EventOutport*>(notes));
}

void RootGenericModuleNode::rebuildConnections() {
    // Only what the tables hold is used; anything missing is asked for (sendRequest) or, on the model thread before
    // publication, made at once.
    for (ConverterRecord& record : mConverters) {
        // Marks are cleared and set again as the connections ask for resources. What is still
        // unmarked afterwards may be replaced by arriving resources.
        record.mUsed = false;
    }
    for (ConstantRecord& record : mConstants) {
        record.mUsed = false;
    }
    // While a request is in flight the model thread may be reading the list, so it is neither
    // emptied nor added to.
    if (!mRequestInFlight) {
        mRequestCount = 0;
    }
    if (mAudioInputNode != nullptr) {
        // Inner in ports follow the module's own input proxies, which connectInput() points at the
        // outside source.
        mAudioInputNode->connectInput(0, &mAudioInProxy);
    }
    if (mNoteInputNode != nullptr) {
        mNoteInputNode->connectInput(0, &mNoteInProxy);
    }
    for (int64 e = 0; e < mExecution.size(); ++e) {
        ComponentNode* target = mExecution.at(e);
        const auto* settings = dynamic_cast<const ComponentSettingsNode*>(target->settingsNode());
        // An entry without connection records has no inputs to wire but still has to publish its
        // callback.
        if (settings == nullptr) {
            target->updateProcessCallback();
            continue;
        }
        const auto& records = settings->connections();
        for (size_t i = 0; i < records.size(); ++i) {
            // The position in the records is the input's index.
            const auto input = static_cast<int32>(i);
            const ComponentSettingsNode::ConnectionRecord& record = records[i];
            const int32 type = target->inportLayoutCode(input);
            // A source that is no current execution entry feeds nothing: the input takes its unconnected value.
            ComponentNode* source = currentEntry(record.mSource);
            if (source != nullptr) {
                connectInport(source, record.mOutportIndex, target, input, record.mHighQuality);
            } else if (type != kUnconnectedType) {
                target->connectInput(static_cast<uint32>(input), constantOutport(type, record.mUnconnectedValue));
            }
        }
        // Done after the inputs are set, as the callback an entry offers can depend on what it is
        // connected to.
        target->updateProcessCallback();
    }
    updateOutputProxies();
    // Sent once at the end, so one message covers everything this rebuild could not find.
    sendRequest();
}

void RootGenericModuleNode::prepareConnections() {
    int64 records = 0;
    for (int64 e = 0; e < mExecution.size(); ++e) {
        if (const auto* settings = dynamic_cast<const ComponentSettingsNode*>(mExecution.at(e)->settingsNode())) {
            records += static_cast<int64>(settings->connections().size());
        }
    }
    // Two constants for each connection leave room for inputs that become unconnected later: 100
    // records reserve 200 places, or kMinConstants if that is more. The capacity is the limit from
    // then on.
    mConstants.reserve(static_cast<size_t>(std::max<int64>(kMinConstants, 2 * records)));
    // While this is set, missing resources are made on the spot and no request is posted. It must
    // be off again before the audio thread rebuilds.
    mMakeResourcesNow = true;
    rebuildConnections();
    mMakeResourcesNow = false;
    // Left dirty on purpose: the first block wires again with the resources made here.
    mConnectionsDirty = true;
}

// Decides how voices meet. In a module with several voices, a target with an input for each voice
// is connected once per voice. A target without them gets nothing from a source that has an
// outport for each voice, as the voices are not mixed here. In every other case voice 0 serves the
// whole connection.
void RootGenericModuleNode::connectInport(ComponentNode* source, int32 outport, ComponentNode* target, int32 input,
                                          bool highQuality) {
    if (target->inportLayoutCode(input) == kUnconnectedType) {
        return;
    }
    if (voiceCount() > 1) {
        if (target->hasPerVoiceInputs()) {
            for (int32 v = 0; v < target->voiceCount(); ++v) {
                target->connectVoiceInput(input, v, convertedOutport(source, outport, v, target, input, highQuality));
            }
            return;
        }
        if (source->hasPerVoiceOutputs()) {
            target->connectInput(static_cast<uint32>(input), nullptr);
            return;
        }
    }
    target->connectInput(static_cast<uint32>(input), convertedOutport(source, outport, 0, target, input, highQuality));
}

// Finds the outport an input can read: the source's own when types and oversampling agree,
// otherwise that of a converter held in the table. Null means unconnected, either for good because
// no converter fits or only until the requested one arrives.
engine::Outport* RootGenericModuleNode::convertedOutport(ComponentNode* source, int32 outport, int32 voice,
                                                         ComponentNode* target, int32 input, bool highQuality) {
    // A source without voices is asked for voice 0 whichever voice wants it. Four voices of a
    // target then build the same spec four times and share one converter.
    const int32 sourceVoice = source->hasPerVoiceOutputs() ? voice : 0;
    const int32 targetType = target->inportLayoutCode(input);
    const int32 sourceType = source->outportLayoutCode(outport);
    engine::Outport* direct = source->getVoiceOutport(outport, sourceVoice);
    if (direct == nullptr) {
        return nullptr;
    }
    if (source->oversampling() == target->oversampling() && compatible(targetType, sourceType)) {
        return direct;
    }
    const ConverterSpec spec{source,        direct,     outport,    sourceVoice, source->oversampling(),
                             target->oversampling(), sourceType, targetType, highQuality};
    for (ConverterRecord& record : mConverters) {
        // A record marked impossible also counts as found, which keeps the same hopeless pair from
        // being requested at each rebuild.
        if (record.mSpec == spec && (record.mConverter != nullptr || record.mImpossible)) {
            record.mUsed = true;
            return record.mImpossible ? nullptr : record.mConverter->getOutport(0);
        }
    }
    if (mMakeResourcesNow) {
        // A full table leaves the input unconnected and counts the loss; growing it here would
        // move the records and raise a limit the flat storage was sized for.
        if (mConverters.size() >= mConverters.capacity()) {
            ++mDroppedResources;
            return nullptr;
        }
        ConverterRecord& record = mConverters.emplace_back();
        record.mSpec = spec;
        record.mConverter = makeConverter(spec);
        record.mImpossible = record.mConverter == nullptr;
        record.mUsed = true;
        return record.mImpossible ? nullptr : record.mConverter->getOutport(0);
    }
    ResourceRequest missing;
    missing.mIsConverter = true;
    missing.mConverter = spec;
    request(missing);
    return nullptr; // unconnected until the converter arrives
}

// Gives an unconnected input an outport that holds its fixed value. Unlike converters, constants
// are not shared: each input claims its own, since the value is written into the port.
engine::Outport* RootGenericModuleNode::constantOutport(int32 type, double value) {
    const int32 kind = constantKind(type);
    if (kind < 0) {
        return nullptr;
    }
    for (ConstantRecord& record : mConstants) {
        // Any free port of the same kind will do, because its old value is overwritten before use.
        if (!record.mUsed && record.mType == kind && record.mPort != nullptr) {
            record.mUsed = true;
            setConstantValue(*record.mPort, kind, value);
            return record.mPort.get();
        }
    }
    if (mMakeResourcesNow) {
        if (mConstants.size() >= mConstants.capacity()) {
            ++mDroppedResources;
            return nullptr;
        }
        ConstantRecord& record = mConstants.emplace_back();
        record.mPort = makeConstantPort(kind);
        record.mType = kind;
        record.mUsed = true;
        setConstantValue(*record.mPort, kind, value);
        return record.mPort.get();
    }
    ResourceRequest missing;
    missing.mType = kind;
    request(missing);
    return nullptr; // unconnected until the constant arrives
}

void RootGenericModuleNode::request(const ResourceRequest& missing) {
    // More missing resources than kMaxRequests are served in rounds: each answer marks the
    // connections dirty, and the next rebuild asks for what is still missing.
    if (mRequestInFlight || mRequestCount >= kMaxRequests) {
        return; // asked again by the rebuild that follows the answer
    }
    // Only converters are compared for duplicates, as voices can share them. Two equal constant
    // requests stand for two inputs that each need a port.
    if (missing.mIsConverter) {
        for (int32 i = 0; i < mRequestCount; ++i) {
            if (mRequests[static_cast<size_t>(i)].mIsConverter &&
                mRequests[static_cast<size_t>(i)].mConverter == missing.mConverter) {
                return;
            }
        }
    }
    mRequests[static_cast<size_t>(mRequestCount++)] = missing;
}

void RootGenericModuleNode::sendRequest() {
    if (mRequestCount == 0 || mRequestInFlight || mMakeResourcesNow) {
        return;
    }
    // From here the model thread reads mRequests; nothing writes them until the answer has been taken.
    mRequestInFlight = true;
    postMessageToObject(kResourceRequestMessage, nullptr);
}

const RootGenericModuleNode::ResourceRequest* RootGenericModuleNode::pendingRequests(int32& count) const noexcept {
    // Without a request in flight the list may still be changing, so the count is then 0.
    count = mRequestInFlight ? mRequestCount : 0;
    return mRequests.data();
}

// Runs on the model thread, where allocating is allowed, and turns the pending requests into a
// record. The caller sends the record back to the node under kResourcesKey.
engine::Arguments* RootGenericModuleNode::makeRequestedResources() const {
    auto* record = new ResourceArguments();
    int32 count = 0;
    const ResourceRequest* requests = pendingRequests(count);
    for (int32 i = 0; i < count; ++i) {
        const ResourceRequest& missing = requests[i];
        if (missing.mIsConverter) {
            ConverterRecord& made = record->mConverters.emplace_back();
            made.mSpec = missing.mConverter;
            made.mConverter = makeConverter(missing.mConverter);
            // A converter that cannot be made is sent as well, so that the node remembers the
            // result and stops asking.
            made.mImpossible = made.mConverter == nullptr;
            // Marked used so that a later arrival in the same record does not take the place this
            // one has just been given.
            made.mUsed = true;
        } else if (std::unique_ptr<engine::Outport> port = makeConstantPort(missing.mType)) {
            record->mConstants.push_back({std::move(port), missing.mType, true});
        }
    }
    // Each arrival displaces at most one entry: room for all of them, made here.
    record->mReturnedConverters.reserve(record->mConverters.size());
    record->mReturnedConstants.reserve(record->mConstants.size());
    return record;
}

// Takes the answer on the node's side without allocating or freeing. Each arrival goes into a new
// place while the table has room, otherwise into the first unused one, and what it displaces
// leaves in the record.
void RootGenericModuleNode::adoptResources(engine::Arguments* arguments) {
    auto* record = dynamic_cast<ResourceArguments*>(arguments);
    if (record == nullptr) {
        return;
    }
    // From here the request list belongs to this node again, so the next rebuild can fill it.
    mRequestInFlight = false;
    mRequestCount = 0;
    for (ConverterRecord& arriving : record->mConverters) {
        ConverterRecord* slot = nullptr;
        if (mConverters.size() < mConverters.capacity()) {
            slot = &mConverters.emplace_back();
        } else {
            for (ConverterRecord& held : mConverters) {
                if (!held.mUsed) {
                    slot = &held;
                    break;
                }
            }
        }
        if (slot == nullptr) {
            ++mDroppedResources; // stays in the record and is freed with it
            continue;
        }
        // Moved out before the overwrite, because assigning over a held converter would destroy it
        // here. A place without one is simply written over.
        if (slot->mConverter != nullptr) {
            record->mReturnedConverters.push_back(std::move(*slot));
        }
        *slot = std::move(arriving);
    }
    for (ConstantRecord& arriving : record->mConstants) {
        ConstantRecord* slot = nullptr;
        if (mConstants.size() < mConstants.capacity()) {
            slot = &mConstants.emplace_back();
        } else {
            for (ConstantRecord& held : mConstants) {
                if (!held.mUsed) {
                    slot = &held;
                    break;
                }
            }
        }
        if (slot == nullptr) {
            ++mDroppedResources;
            continue;
        }
        // As for converters, the displaced port leaves with the record.
        if (slot->mPort != nullptr) {
            record->mReturnedConstants.push_back(std::move(*slot));
        }
        *slot = std::move(arriving);
    }
    // The arrivals are in the tables but feed nothing yet; the next block's rebuild finds and
    // connects them.
    mConnectionsDirty = true;
    refresh();
}

int32 RootGenericModuleNode::converterCount() const noexcept {
    return static_cast<int32>(std::count_if(mConverters.begin(), mConverters.end(), [](const ConverterRecord& r) {
        return r.mUsed && r.mConverter != nullptr;
    }));
}

void RootGenericModuleNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    GenericModuleNode::prepareChildInsert(manager, list, child);
    if (list != kExecutionList) {
        return;
    }
    ++mPlannedEntries;
    // Room for every entry and a full converter table, so the flat list never grows on the audio thread.
    const int64 needed = mPlannedEntries + kMaxConverters;
    if (needed > mPlannedFlatCapacity) {
        // At least doubles, so a long run of insertions sends new storage only a few times.
        mPlannedFlatCapacity = std::max(needed, mPlannedFlatCapacity * 2);
        manager.setArguments(this, kFlatStorageKey,
                             new FlatListStorageArguments(static_cast<size_t>(mPlannedFlatCapacity)));
    }
}

void RootGenericModuleNode::prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    GenericModuleNode::prepareChildErase(manager, list, child);
    if (list == kExecutionList && mPlannedEntries > 0) {
        // The planned capacity stays as it is, so removing and adding entries again sends nothing.
        --mPlannedEntries;
    }
}

// ---- The flat list

AbstractAtomNode* RootGenericModuleNode::voiceParallelAtom(ComponentNode* node) noexcept {
    auto* atom = dynamic_cast<AbstractAtomNode*>(node);
    // Takes part only if it allows it, has more than one voice and has at least two processors.
    // All other entries get null and run as a whole.
    const bool parallel =
        atom != nullptr && atom->allowsVoiceParallel() && atom->voiceCount() > 1 && atom->processorCount() >= 2;
    return parallel ? atom : nullptr;
}

// The one definition of the list's order: an entry's callback, then the converters it feeds, so
// their output is ready for later entries. Both the rebuild and the drift check use it, and a
// change to the order made here reaches both.
template <typename Visit> void RootGenericModuleNode::walkFlatList(Visit&& visit) const {
    // A node that does not run lists no converter, but for the audio input, which runs nothing of its own.
    for (int64 e = 0; e < mExecution.size(); ++e) {
        ComponentNode* node = mExecution.at(e);
        if (!node->processCallback().isEmpty())
            visit(node->processCallback(), voiceParallelAtom(node));
        else if (node != mAudioInputNode)
            continue;
        for (const ConverterRecord& record : mConverters) {
            if (record.mSpec.mSource == node && record.mUsed && record.mConverter != nullptr &&
                !record.mConverter->processCallback().isEmpty())
                visit(record.mConverter->processCallback(), nullptr);
        }
    }
}

void RootGenericModuleNode::rebuildFlatList() {
    // Clearing keeps the capacity, so the entries are put back without allocating.
    mFlatStorage.clear();
    mParallelNodes.clear();
    bool busy = false;
    // Every entry and converter publishes its callback first; the list is then what walkFlatList() finds.
    for (int64 e = 0; e < mExecution.size(); ++e) {
        ComponentNode* node = mExecution.at(e);
        busy = busy || node->isBusy();
        node->updateProcessCallback();
        // The same condition as in walkFlatList(): converters of an entry that does not run are
        // not listed and need no update here.
        if (node->processCallback().isEmpty() && node != mAudioInputNode)
            continue;
        for (ConverterRecord& record : mConverters) {
            if (record.mSpec.mSource == node && record.mUsed && record.mConverter != nullptr)
                record.mConverter->updateProcessCallback();
        }
    }
    // The storage holds every entry and a full converter table (sent ahead by the model thread).
    walkFlatList([this](const engine::ProcessCallback& callback, AbstractAtomNode* parallel) {
        appendFlat(callback, parallel);
    });
    publishFlatList();
    // A busy entry still has work to finish, so a silent hold or sleep ends.
    if (busy) {
        forcedWake();
    }
    refresh();
}

void RootGenericModuleNode::appendFlat(const engine::ProcessCallback& callback, AbstractAtomNode* parallel) noexcept {
    // Both lists grow together or not at all, which keeps an index meaning the same entry in each.
    if (mFlatStorage.size() < mFlatStorage.capacity() && mParallelNodes.size() < mParallelNodes.capacity()) {
        mFlatStorage.push_back(callback);
        mParallelNodes.push_back(parallel);
    }
}

void RootGenericModuleNode::publishFlatList() noexcept {
    mFlatSize = static_cast<int32>(mFlatStorage.size());
    if (mFlatSize <= kFlatInline) {
        // A short list is copied into the node itself, so running it does not have to reach into
        // separate storage.
        std::copy(mFlatStorage.begin(), mFlatStorage.end(), mFlatInline);
        mFlatEntries = mFlatInline;
    } else {
        mFlatEntries = mFlatStorage.data();
    }
}

int32 RootGenericModuleNode::parallelEntryCount() const noexcept {
    return static_cast<int32>(std::count_if(mParallelNodes.begin(), mParallelNodes.end(),
                                            [](const AbstractAtomNode* node) { return node != nullptr; }));
}

// One block. Pending wiring comes first, then the list, then the silence check, which needs the
// output this block has just produced.
void RootGenericModuleNode::process(engine::ProcessContext& context) {
    // What silence detection reads besides arrives while the entries run.
    if (mSilenceThreshold > kSilenceDetectionFloor)
        __builtin_prefetch(&mNoteInputActive);
    if (mHoldFrames == 0 && mHoldSeconds > 0.0 && engineSampleRate() == 0.0) {
        mHoldFrames = holdFramesOf(mHoldSeconds, context.mSampleRate); // no engine: the block's rate is its rate
    }
    if (mConnectionsDirty) {
        rebuildConnections();
        // Cleared before the rebuild, so a change that an entry reports during it marks the list
        // again for the next block.
        mFlatListDirty = false;
        rebuildFlatList();
        // Converters fed by atoms that do not run still compute their output once.
        for (int64 e = 0; e < mExecution.size(); ++e) {
            ComponentNode* node = mExecution.at(e);
            if (!node->processCallback().isEmpty() || node == mAudioInputNode) {
                // Running entries have their converters in the flat list, and so does the audio
                // input node; running them here too would process them twice.
                continue;
            }
            for (ConverterRecord& record : mConverters) {
                if (record.mSpec.mSource == node && record.mUsed && record.mConverter != nullptr) {
                    record.mConverter->updateProcessCallback();
                    if (!record.mConverter->processCallback().isEmpty()) {
                        record.mConverter->processCallback().invoke(context);
                    }
                }
            }
        }
        // Cleared last: while it is set, getProcessCallback() keeps process() published even if
        // the list is still empty.
        mConnectionsDirty = false;
    } else if (mFlatListDirty) {
        mFlatListDirty = false;
        rebuildFlatList();
    }
    checkPlan();
    runFlatList(context);
    autoSuspendStep(context);
}

void RootGenericModuleNode::runFlatList(engine::ProcessContext& context) {
    if (mStrategy == kParallelVoices) {
        runParallelVoices(context);
        return;
    }
    if (mLastParallelGroups != 0) {
        mLastParallelGroups = 0; // written only when it changes: a steady block leaves the line clean
    }
    // These two strategies run the list in order on this thread; any other ordinal left here runs
    // nothing.
    if (mStrategy != kStraight && mStrategy != kParallelComponents) {
        return;
    }
    for (int32 j = 0; j < mFlatSize; ++j) {
        mFlatEntries[j].invoke(context);
    }
}

// Runs neighbouring voice-parallel entries as one group, voice by voice. With entries A, B, C, D,
// where B and C are parallel, and 3 active voices, A runs as a whole, then 3 copies each run B and
// C for one voice, then D runs. With fewer than 2 voices, or once kMaxParallelGroups is reached,
// entries run as a whole.
void RootGenericModuleNode::runParallelVoices(engine::ProcessContext& context) {
    // processVoice() is given only an index, so the context and the group's start reach it through
    // members.
    mCurrentContext = &context;
    base::core::ThreadPool* pool = ComponentNodeWithChildren::executorPool();
    // On a worker of the same pool the other workers run tracks; queuing copies there would only delay them.
    const bool pooled = pool != nullptr && base::core::ThreadPool::currentPool() != pool;
    const int32 size = mFlatSize;
    int32 groups = 0;
    for (int32 j = 0; j < size; ++j) {
        // Counted where the group starts: a voice atom earlier in the list may have taken voices in this block.
        const int32 voices = mVoiceState.activeCount();
        if (voices >= 2 && groups < kMaxParallelGroups && mParallelNodes[static_cast<size_t>(j)] != nullptr) {
            mParallelStart = j;
            if (pooled) {
                mVoiceTask.execute(*pool, static_cast<uint32>(voices));
            } else {
                // Without the pool the same work is done here one voice after another, grouped the
                // same way.
                for (int32 v = 0; v < voices; ++v) {
                    processVoice(v);
                }
            }
            ++groups;
            // Stops on the group's last entry, and the loop's own step then moves past it.
            while (j + 1 < size && mParallelNodes[static_cast<size_t>(j + 1)] != nullptr) {
                ++j;
            }
            continue;
        }
        mFlatEntries[j].invoke(context);
    }
    // Reports only groups given to the pool; those run on this thread count as 0.
    mLastParallelGroups = static_cast<base::core::int16>(pooled ? groups : 0);
    mCurrentContext = nullptr;
}

void RootGenericModuleNode::processVoice(int32 index) {
    // The index counts active voices, so it is first turned into the voice's own number.
    const int32 voice = mVoiceState.activeVoice(index);
    const auto size = static_cast<int32>(mParallelNodes.size());
    // Ends at the first entry that is not parallel, the same boundary at which runParallelVoices()
    // goes on.
    for (int32 j = mParallelStart; j < size && mParallelNodes[static_cast<size_t>(j)] != nullptr; ++j) {
        mParallelNodes[static_cast<size_t>(j)]->runVoice(voice, *mCurrentContext);
    }
}

// Moves the node through awake, silent hold and asleep. The first silent block only starts the
// countdown. With a hold of 24000 frames and blocks of 512, the 47th block after it brings the
// count to -64, and the node sleeps.
void RootGenericModuleNode::autoSuspendStep(const engine::ProcessContext& context) {
    // With detection off only a held silence has anything left to do (it ends).
    if (mSuspendState != kSilentHold && mSilenceThreshold <= kSilenceDetectionFloor) {
        return;
    }
    // Silence in the audio output proves nothing while a note output exists, an input is active or
    // a voice sounds, so the state stays as it is.
    if (!mSupportsAutoSuspend || mNoteOutputNode != nullptr || mAudioInputActive || mNoteInputActive ||
        mActiveVoices > 0) {
        return;
    }
    // With detection off nothing here reads the output.
    const auto* buffer = mSilenceThreshold > kSilenceDetectionFloor
                             ? static_cast<const engine::AudioBuffer*>(mAudioOutProxy.chainEndBuffer())
                             : nullptr;
    bool silent = false;
    if (buffer != nullptr) {
        // A constant buffer repeats its one frame, so that frame is enough. Otherwise 64 frames of
        // 2 channels mean 128 samples to test.
        const int32 frames = buffer->isConstant() ? 1 : std::min(context.mFrames, buffer->maxFrames());
        const int32 count = frames * buffer->channels();
        const float* samples = buffer->samples();
        // A sample that is not a number fails both comparisons and counts as sound.
        silent = std::all_of(samples, samples + count,
                             [this](float s) { return -mSilenceThreshold <= s && s <= mSilenceThreshold; });
    }
    if (silent && mSuspendState == kAwake) {
        mSuspendState = kSilentHold;
        refresh();
        mHoldCountdown = mHoldFrames;
        return;
    }
    if (mSuspendState != kSilentHold) {
        return;
    }
    // Sound during the hold, or detection switched off meanwhile, goes back to awake; the next
    // silence starts a full countdown.
    if (!silent) {
        mHoldCountdown = 0;
        mSuspendState = kAwake;
        refresh();
        return;
    }
    mHoldCountdown -= context.mFrames;
    if (mHoldCountdown > 0) {
        return;
    }
    // Entries are asked only once the countdown is over. If one is still busy the node returns to
    // awake and has to pass a whole hold again.
    if (anyEntryBusy()) {
        mHoldCountdown = 0;
        mSuspendState = kAwake;
    } else {
        mSuspendState = kAsleep;
        // Deactivating also frees the voices and deactivates the entries, so waking has to go
        // through activate() again.
        if (isActive()) {
            deactivate();
        }
    }
    refresh();
}

} // namespace vnl::core
