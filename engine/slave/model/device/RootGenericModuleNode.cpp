#include "engine/slave/model/device/RootGenericModuleNode.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/device/ComponentSettingsNode.h"
#include "engine/slave/model/device/ProxyPortComponents.h"
#include "engine/slave/model/device/RootGenericModule.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

/// A threshold at or below this turns silence detection off.
constexpr float kSilenceDetectionFloor = 1e-8F;

/// The port type the root module leaves unconnected.
constexpr int32 kUnconnectedType = 30;

bool isGenericParameter(int32 type) {
    return (type & engine::kGenericCodeBit) != 0 && (type & engine::kGenericParameterBit) != 0;
}

bool isEventRange(int32 type) {
    return type >= 8 && type <= 28;
}

/// Whether an outport of type `source` can feed an inport of type `target` directly.
bool compatible(int32 target, int32 source) {
    const bool targetGeneric = (target & engine::kGenericCodeBit) != 0;
    const bool sourceGeneric = (source & engine::kGenericCodeBit) != 0;
    return target == source || (targetGeneric && (isEventRange(source) || sourceGeneric)) ||
           ((isEventRange(target) || targetGeneric) && sourceGeneric) || (target == 8 && isEventRange(source)) ||
           (target == 9 && source == 14) || (target == 13 && source == 24);
}

float linearThreshold(double decibels) {
    return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

int32 holdFramesOf(double seconds, double sampleRate) {
    return static_cast<int32>(sampleRate * seconds);
}

double engineSampleRate() {
    const engine::Engine* running = engine::currentEngine();
    return running == nullptr ? 0.0 : const_cast<engine::Engine*>(running)->context().mSampleRate;
}

} // namespace

RootGenericModuleNode::RootGenericModuleNode(RootGenericModule* module)
    : GenericModuleNode(module), mVoiceTask(this, &mDoneSemaphore) {
    if (module != nullptr && module->getProcessingStrategy() != nullptr) {
        mStrategy = module->getProcessingStrategy()->getOrdinal();
    }
    mVoiceState.reset(1, this);
}

RootGenericModuleNode::~RootGenericModuleNode() = default;

void RootGenericModuleNode::initialize() {
    GenericModuleNode::initialize();
    auto* module = static_cast<RootGenericModule*>(getComponent());
    if (module != nullptr) {
        for (int32 i = 0; i < module->getComponentsToExecuteCount(); ++i) {
            auto* item = dynamic_cast<EngineObject*>(module->getComponentToExecute(i));
            EngineObjectNode* node = item == nullptr ? nullptr : item->getNode();
            if (ComponentNode* component = node == nullptr ? nullptr : node->asComponentNode()) {
                // Wired at the first block after a wake: a new contents node starts asleep.
                mExecution.insert(component, mExecution.size());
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
    mFlatList.reserve(kFlatReserve);
    mParallelNodes.reserve(kFlatReserve);
    mConverters.reserve(kFlatReserve);
    mConstantOutports.reserve(kFlatReserve);
}

void RootGenericModuleNode::refreshVoiceCount() {
    auto* module = static_cast<RootGenericModule*>(getComponent());
    setVoiceCount(module == nullptr ? 1 : module->voiceCount());
}

void RootGenericModuleNode::setVoiceCount(int32 count) {
    const int32 voices = std::clamp(count, 1, ModuleVoiceState::kMaxVoices);
    ComponentNode::setVoiceCount(voices);
    mVoiceState.reset(voices, this);
}

engine::Outport* RootGenericModuleNode::getOutport(uint32 index) {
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
            if (!(mSilenceThreshold > kSilenceDetectionFloor)) {
                propagateChangeToParents();
            }
        }
        return true;
    case kTimeoutKey:
        if (hasValue) {
            mHoldSeconds = arguments->doubleAt(0);
            mHoldFrames = holdFramesOf(mHoldSeconds, engineSampleRate());
        }
        return true;
    case kStrategyKey:
        if (hasValue) {
            mStrategy = arguments->intAt(0);
        }
        return true;
    default:
        return false;
    }
}

void RootGenericModuleNode::setArguments(int32 key, engine::Arguments* arguments) {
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
    invalidate();
}

void RootGenericModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != kExecutionList) {
        GenericModuleNode::eraseChild(list, child, index);
        return;
    }
    forgetExecutionNode(child);
}

void RootGenericModuleNode::rebuildChildList(int32 list) {
    if (list != kExecutionList) {
        return;
    }
    // The list is cleared: entries and their converters go.
    while (!mExecution.empty()) {
        forgetExecutionNode(mExecution.at(mExecution.size() - 1));
    }
    invalidate();
}

void RootGenericModuleNode::forgetExecutionNode(const EngineObjectNode* node) {
    if (node == nullptr) {
        return;
    }
    bool found = false;
    while (mExecution.eraseNode(const_cast<EngineObjectNode*>(node))) {
        found = true;
    }
    auto gone = std::remove_if(mConverters.begin(), mConverters.end(),
                               [node](const ConverterRecord& record) { return record.mSource == node; });
    if (gone != mConverters.end()) {
        base::core::RealtimeAllocationAllowed release; // converters are freed with a structural change
        mConverters.erase(gone, mConverters.end());
        found = true;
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
        updateOutputProxies();
    }
    if (found) {
        invalidate();
    }
}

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
    mFlatListDirty = true;
}

void RootGenericModuleNode::childProcessorsChanged(ComponentNode*) {
    // New processors have new outports: every connection to or from them is made again.
    mConnectionsDirty = true;
    mFlatListDirty = true;
}

void RootGenericModuleNode::attachSettingsNode() {
    GenericModuleNode::attachSettingsNode();
    rebuildFlatList();
    if (!(supportsAutoSuspend() && mSilenceThreshold > kSilenceDetectionFloor)) {
        propagateChangeToParents();
    }
}

// ---- Voices

const base::core::uint8* RootGenericModuleNode::activeVoices() const {
    return mVoiceState.voiceCount() > 1 ? mVoiceState.states() : nullptr;
}

void RootGenericModuleNode::voiceStarted(int32 voice) {
    for (int64 i = 0; i < mExecution.size(); ++i) {
        mExecution.at(i)->activateVoice(voice);
    }
}

void RootGenericModuleNode::voiceStopped(int32 voice) {
    for (int64 i = 0; i < mExecution.size(); ++i) {
        mExecution.at(i)->deactivateVoice(voice);
    }
}

void RootGenericModuleNode::activate() {
    engine::Processable::activate();
    for (int64 i = 0; i < mExecution.size(); ++i) {
        ComponentNode* node = mExecution.at(i);
        if (!node->isActive()) {
            node->activate();
        }
    }
    mFlatListDirty = true;
}

void RootGenericModuleNode::deactivate() {
    engine::Processable::deactivate();
    // Freeing a voice tells the entries once (voiceStopped through the voice state).
    for (int32 v = 0; v < mVoiceState.voiceCount(); ++v) {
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
    if (old == kAsleep && !isActive()) {
        activate();
    }
    refresh();
}

void RootGenericModuleNode::setInputActive(int32 kind, bool active) {
    bool& flag = kind == 0 ? mAudioInputActive : mNoteInputActive;
    if (kind != 0 && kind != 1) {
        return;
    }
    const bool changed = flag != active;
    flag = active;
    if (changed && (mAudioInputActive || mNoteInputActive)) {
        forcedWake();
    }
}

bool RootGenericModuleNode::supportsAutoSuspend() const {
    return false;
}

bool RootGenericModuleNode::isTrueMono() const {
    return false;
}

engine::ProcessCallback RootGenericModuleNode::getProcessCallback() {
    if (!supportsAutoSuspend() || (mSuspendState != kAsleep && (!mFlatList.empty() || mConnectionsDirty))) {
        return engine::ProcessCallback::bind<&RootGenericModuleNode::process>(this);
    }
    return {};
}

void RootGenericModuleNode::invalidate() {
    mConnectionsDirty = true;
    for (int64 i = 0; i < mExecution.size(); ++i) {
        if (auto* port = dynamic_cast<ProxyPortComponentNode*>(mExecution.at(i))) {
            port->dropProxyLinks();
        }
    }
    refresh();
    if (processCallback().isEmpty() && mSuspendState != kAwake) {
        forcedWake();
    }
}

bool RootGenericModuleNode::anyEntryBusy() {
    for (int64 i = 0; i < mExecution.size(); ++i) {
        if (mExecution.at(i)->isBusy()) {
            return true;
        }
    }
    return false;
}

// ---- Connections

void RootGenericModuleNode::updateOutputProxies() {
    engine::Outport* audio = mAudioOutputNode == nullptr ? nullptr : mAudioOutputNode->getOutport(0);
    mAudioOutProxy.setTarget(audio == nullptr ? &engine::AudioOutport::silence(2)
                                              : static_cast<engine::AudioOutport*>(audio));
    engine::Outport* notes = mNoteOutputNode == nullptr ? nullptr : mNoteOutputNode->getOutport(0);
    mNoteOutProxy.setTarget(notes == nullptr ? &engine::nullOutport() : static_cast<engine::EventOutport*>(notes));
}

void RootGenericModuleNode::rebuildConnections() {
    // Converters and constants are made here: rare, on structural changes only.
    base::core::RealtimeAllocationAllowed rebuild;
    for (ConverterRecord& record : mConverters) {
        record.mUsed = false;
    }
    std::vector<std::unique_ptr<engine::Outport>> oldConstants;
    oldConstants.swap(mConstantOutports);
    mConstantOutports.reserve(kFlatReserve);
    if (mAudioInputNode != nullptr) {
        mAudioInputNode->connectInput(0, &mAudioInProxy);
    }
    if (mNoteInputNode != nullptr) {
        mNoteInputNode->connectInput(0, &mNoteInProxy);
    }
    for (int64 e = 0; e < mExecution.size(); ++e) {
        ComponentNode* target = mExecution.at(e);
        const auto* settings = dynamic_cast<const ComponentSettingsNode*>(target->settingsNode());
        if (settings == nullptr) {
            target->updateProcessCallback();
            continue;
        }
        const auto& records = settings->connections();
        for (size_t i = 0; i < records.size(); ++i) {
            const auto input = static_cast<int32>(i);
            const ComponentSettingsNode::ConnectionRecord& record = records[i];
            const int32 type = target->inportLayoutCode(input);
            // A source that is no current execution entry feeds nothing: the input takes its unconnected value.
            ComponentNode* source = currentEntry(record.mSource);
            if (source != nullptr) {
                connectInport(source, record.mOutportIndex, target, input, record.mHighQuality);
            } else if (type != kUnconnectedType) {
                engine::Outport* constant = makeConstantOutport(type, record.mUnconnectedValue);
                target->connectInput(static_cast<uint32>(input), constant);
            }
        }
        target->updateProcessCallback();
    }
    auto unused = std::remove_if(mConverters.begin(), mConverters.end(),
                                 [](const ConverterRecord& record) { return !record.mUsed; });
    mConverters.erase(unused, mConverters.end());
    updateOutputProxies();
}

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

engine::Outport* RootGenericModuleNode::convertedOutport(ComponentNode* source, int32 outport, int32 voice,
                                                         ComponentNode* target, int32 input, bool highQuality) {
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
    for (ConverterRecord& record : mConverters) {
        if (record.mSource == source && record.mOutport == outport && record.mVoice == sourceVoice &&
            record.mTargetOrder == target->oversampling() && record.mTargetType == targetType &&
            record.mHighQuality == highQuality) {
            record.mUsed = true;
            return record.mConverter->getOutport(0);
        }
    }
    std::unique_ptr<engine::OutportConverter> converter;
    try {
        converter = engine::OutportConverter::create(direct, source->oversampling(), target->oversampling(),
                                                     sourceType, targetType, highQuality);
    } catch (const std::exception&) {
        return nullptr; // no stage converts these types: the input stays unconnected
    }
    if (converter == nullptr) {
        return nullptr;
    }
    engine::Outport* result = converter->getOutport(0);
    mConverters.push_back(
        {std::move(converter), source, outport, sourceVoice, target->oversampling(), targetType, highQuality, true});
    return result;
}

engine::Outport* RootGenericModuleNode::makeConstantOutport(int32 type, double value) {
    std::unique_ptr<engine::Outport> port;
    if (type >= 0 && type <= 3) {
        const int32 channels = 1 << type;
        auto audio = std::make_unique<engine::AudioOutport>(channels, 1);
        engine::AudioBuffer* buffer = audio->buffer();
        buffer->setConstant(true);
        for (int32 c = 0; c < channels; ++c) {
            buffer->samples()[c] = static_cast<float>(value);
        }
        port = std::move(audio);
    } else if (type == engine::kIntParameterCode) {
        auto events = std::make_unique<engine::DiscreteParameterOutport>(type, 1);
        events->pushEvent(engine::IntEvent{engine::kCarriedOverTime, static_cast<int32>(value)});
        port = std::move(events);
    } else if (type == engine::kBoolParameterCode || isGenericParameter(type)) {
        auto events = std::make_unique<engine::DiscreteParameterOutport>(engine::kBoolParameterCode, 1);
        events->pushEvent(engine::BoolEvent{engine::kCarriedOverTime, value != 0.0});
        port = std::move(events);
    } else {
        return nullptr;
    }
    mConstantOutports.push_back(std::move(port));
    return mConstantOutports.back().get();
}

// ---- The flat list

void RootGenericModuleNode::rebuildFlatList() {
    mFlatList.clear();
    mParallelNodes.clear();
    bool busy = false;
    {
        // Growing past the reserve (more than 512 entries) is a rare structural change.
        base::core::RealtimeAllocationAllowed growth;
        for (int64 e = 0; e < mExecution.size(); ++e) {
            ComponentNode* node = mExecution.at(e);
            busy = busy || node->isBusy();
            node->updateProcessCallback();
            if (!node->processCallback().isEmpty()) {
                auto* atom = dynamic_cast<AbstractAtomNode*>(node);
                const bool parallel = atom != nullptr && atom->allowsVoiceParallel() && atom->voiceCount() > 1 &&
                                      atom->processorCount() >= 2;
                mFlatList.push_back(node->processCallback());
                mParallelNodes.push_back(parallel ? atom : nullptr);
            } else if (node != mAudioInputNode) {
                continue;
            }
            for (ConverterRecord& record : mConverters) {
                if (record.mSource != node) {
                    continue;
                }
                record.mConverter->updateProcessCallback();
                if (!record.mConverter->processCallback().isEmpty()) {
                    mFlatList.push_back(record.mConverter->processCallback());
                    mParallelNodes.push_back(nullptr);
                }
            }
        }
    }
    if (busy) {
        forcedWake();
    }
    refresh();
}

int32 RootGenericModuleNode::parallelEntryCount() const noexcept {
    return static_cast<int32>(std::count_if(mParallelNodes.begin(), mParallelNodes.end(),
                                            [](const AbstractAtomNode* node) { return node != nullptr; }));
}

void RootGenericModuleNode::process(engine::ProcessContext& context) {
    mCurrentContext = &context;
    if (mHoldFrames == 0 && mHoldSeconds > 0.0 && engineSampleRate() == 0.0) {
        mHoldFrames = holdFramesOf(mHoldSeconds, context.mSampleRate); // no engine: the block's rate is its rate
    }
    if (mConnectionsDirty) {
        rebuildConnections();
        mFlatListDirty = false;
        rebuildFlatList();
        // Converters fed by atoms that do not run still compute their output once.
        for (int64 e = 0; e < mExecution.size(); ++e) {
            ComponentNode* node = mExecution.at(e);
            if (!node->processCallback().isEmpty() || node == mAudioInputNode) {
                continue;
            }
            for (ConverterRecord& record : mConverters) {
                if (record.mSource == node) {
                    record.mConverter->updateProcessCallback();
                    record.mConverter->processCallback().invoke(context);
                }
            }
        }
        mConnectionsDirty = false;
    } else if (mFlatListDirty) {
        mFlatListDirty = false;
        rebuildFlatList();
    }
    runFlatList();
    autoSuspendStep(context);
    mCurrentContext = nullptr;
}

void RootGenericModuleNode::runFlatList() {
    mLastParallelGroups = 0;
    switch (mStrategy) {
    case kStraight:
    case kParallelComponents:
        for (const engine::ProcessCallback& callback : mFlatList) {
            callback.invoke(*mCurrentContext);
        }
        break;
    case kParallelVoices:
        runParallelVoices();
        break;
    default:
        break;
    }
}

void RootGenericModuleNode::runParallelVoices() {
    base::core::ThreadPool* pool = ComponentNodeWithChildren::executorPool();
    // On a worker of the same pool, waiting for queued copies could need the very worker that waits.
    const bool pooled = pool != nullptr && base::core::ThreadPool::currentPool() != pool;
    const auto size = static_cast<int32>(mFlatList.size());
    const int32 voices = mVoiceState.activeCount();
    int32 groups = 0;
    for (int32 j = 0; j < size; ++j) {
        if (voices >= 2 && groups < kMaxParallelGroups && mParallelNodes[static_cast<size_t>(j)] != nullptr) {
            mParallelStart = j;
            if (pooled) {
                mVoiceTask.execute(*pool, static_cast<uint32>(voices));
            } else {
                for (int32 v = 0; v < voices; ++v) {
                    processVoice(v);
                }
            }
            ++groups;
            while (j + 1 < size && mParallelNodes[static_cast<size_t>(j + 1)] != nullptr) {
                ++j;
            }
            continue;
        }
        mFlatList[static_cast<size_t>(j)].invoke(*mCurrentContext);
    }
    mLastParallelGroups = pooled ? groups : 0;
}

void RootGenericModuleNode::processVoice(int32 index) {
    const int32 voice = mVoiceState.activeVoice(index);
    const auto size = static_cast<int32>(mParallelNodes.size());
    for (int32 j = mParallelStart; j < size && mParallelNodes[static_cast<size_t>(j)] != nullptr; ++j) {
        mParallelNodes[static_cast<size_t>(j)]->runVoice(voice, *mCurrentContext);
    }
}

void RootGenericModuleNode::autoSuspendStep(const engine::ProcessContext& context) {
    if (!supportsAutoSuspend() || mNoteOutputNode != nullptr || mAudioInputActive || mNoteInputActive ||
        mVoiceState.activeCount() > 0) {
        return;
    }
    const auto* buffer = static_cast<const engine::AudioBuffer*>(mAudioOutProxy.chainEndBuffer());
    bool silent = false;
    if (mSilenceThreshold > kSilenceDetectionFloor && buffer != nullptr) {
        const int32 frames = buffer->isConstant() ? 1 : std::min(context.mFrames, buffer->maxFrames());
        const int32 count = frames * buffer->channels();
        const float* samples = buffer->samples();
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
    if (anyEntryBusy()) {
        mHoldCountdown = 0;
        mSuspendState = kAwake;
    } else {
        mSuspendState = kAsleep;
        if (isActive()) {
            deactivate();
        }
    }
    refresh();
}

} // namespace vnl::core
