#include "engine/slave/model/VantelDocumentNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/ArrangementTimelineBase.h"
#include "schema/vantel_core/ControlScriptNoteSourceBase.h"
#include "schema/vantel_core/CueMarkerTimelineBase.h"
#include "schema/vantel_core/DirectMidiNoteDestinationBase.h"
#include "schema/vantel_core/EngineHardwareAudioDestinationBase.h"
#include "schema/vantel_core/EngineHardwareAudioSourceBase.h"
#include "schema/vantel_core/EngineRecordedFileNameProviderBase.h"
#include "schema/vantel_core/HardwareControllerMappingsBase.h"
#include "schema/vantel_core/MidiClockMasterComponentBase.h"
#include "schema/vantel_core/PerUserEngineSettingsBase.h"
#include "schema/vantel_core/PortObserverBase.h"

#include <memory>

namespace vnl::core {

VantelDocumentNode::VantelDocumentNode(VantelDocument* document) noexcept : ComponentNodeWithChildren(document) {}

VantelDocumentNode::~VantelDocumentNode() {
    delete mTrackGroupNode;
    mTrackGroupNode = nullptr;
    delete mMetronomeNode;
    mMetronomeNode = nullptr;
    delete mLoopRegionNode;
    mLoopRegionNode = nullptr;
    delete mTransportNode;
    mTransportNode = nullptr;
    // Lists own their nodes and delete them with themselves.
}

NodeChildContainer<EngineObjectNode>* VantelDocumentNode::list(int32 key) noexcept {
    if (key < 0 || key >= kListCount)
        return nullptr;
    return &mLists[static_cast<size_t>(key)];
}

void VantelDocumentNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* document = static_cast<VantelDocument*>(getObject());
    VantelDocument::setCurrentLaunchQuantization(document->launchQuantizationOrdinal());
    mTotalProcessingDelay = document->getTotalProcessingDelay();
    mSoloAsCue = document->getSoloAsCue();
    {
        std::unique_ptr<engine::Arguments> value(engine::Arguments::ofBool(mSoloAsCue));
        mSoloAsCueSource.setArguments(engine::BoolAttributeProcessor::kValueKey, value.get());
        mSoloAsCueSource.updateProcessCallback();
    }

    document->forEachListItem([this](int32 key, EngineObject* item) {
        const bool fresh = item->getNode() == nullptr;
        EngineObjectNode* node = item->getOrCreateNode();
        if (node == nullptr)
            return;
        if (fresh && key == VantelDocument::kPerUserEngineSettingsList)
            node->attachSettingsNode();
        node->updateProcessCallback();
        node->setParent(this);
        mLists[static_cast<size_t>(key)].insert(node, mLists[static_cast<size_t>(key)].size());
    });

    if (TrackGroup* group = document->getTrackGroup()) {
        mTrackGroupNode = static_cast<TrackGroupNode*>(group->getOrCreateNode());
        if (mTrackGroupNode != nullptr) {
            mTrackGroupNode->setDocumentNode(this);
            mTrackGroupNode->setParent(this);
        }
    }
    attachTransport(document);
    if (mTrackGroupNode != nullptr) {
        mTrackGroupNode->buildChildren(false);
        mTrackGroupNode->updateProcessCallback();
        mTrackGroupNode->attachSettingsNode();
    }
    refreshVoiceCount();
    if (engine_configuration::EngineConfiguration* configuration = engine_configuration::currentEngineConfiguration())
        configuration->setHardwareEventTarget(this);
}

void VantelDocumentNode::attachTransport(VantelDocument* document) {
    // Each node is adopted only when it is of the class this node drives: a document the peer built with
    // other classes simply runs without it.
    if (Metronome* metronome = dynamic_cast<Metronome*>(document->getMetronome())) {
        mMetronomeNode = dynamic_cast<MetronomeNode*>(metronome->getOrCreateNode());
        if (mMetronomeNode != nullptr) {
            mMetronomeNode->setParent(this);
            mMetronomeNode->updateProcessCallback();
        }
    }
    LoopRegion* loopRegion = nullptr;
    if (TrackGroup* group = document->getTrackGroup()) {
        if (ArrangementTimeline* arrangement = group->getMasterArrangement()) {
            if (auto* timeline = dynamic_cast<CueMarkerTimelineBase*>(arrangement->getCueMarkerTimeline()))
                loopRegion = dynamic_cast<LoopRegion*>(timeline->getLoopRegion());
        }
    }
    if (loopRegion != nullptr) {
        mLoopRegionNode = dynamic_cast<LoopRegionNode*>(loopRegion->getOrCreateNode());
        if (mLoopRegionNode != nullptr)
            mLoopRegionNode->setParent(this);
    }
    if (Transport* transport = dynamic_cast<Transport*>(document->getTransport())) {
        mTransportNode = dynamic_cast<TransportNode*>(transport->getOrCreateNode());
        if (mTransportNode != nullptr) {
            mTransportNode->setParent(this);
            mTransportNode->setLoopRegion(mLoopRegionNode != nullptr ? &mLoopRegionNode->region() : nullptr);
        }
    }
    if (mMetronomeNode != nullptr)
        mMetronomeNode->processor().setTransport(mTransportNode != nullptr ? &mTransportNode->blockState() : nullptr);
}

void VantelDocumentNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case 0:
        if (arguments != nullptr && arguments->count() > 0)
            VantelDocument::setCurrentLaunchQuantization(arguments->intAt(0));
        return;
    case 1:
        if (arguments != nullptr && arguments->count() > 0)
            mTotalProcessingDelay = arguments->intAt(0);
        return;
    case 2:
        // Asked for by the application: the controlled abort path writes the crash report and ends the process.
        base::core::abortWithMessage("Crash of the audio thread requested by the application", "VantelDocument", 0);
    case 3:
        clearBuffers();
        return;
    case 4:
        if (arguments != nullptr && arguments->count() > 0) {
            mSoloAsCue = arguments->boolAt(0);
            mSoloAsCueSource.setArguments(engine::BoolAttributeProcessor::kValueKey, arguments);
        }
        return;
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
}

engine::ProcessCallback VantelDocumentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&VantelDocumentNode::processBlock>(this);
}

void VantelDocumentNode::beginBlock() {
    if (VantelEngine* engine = VantelEngine::current()) {
        engine->noteBlockBegun();
        engine->nodeManager()->applyBatches();
    }
}

void VantelDocumentNode::clearBuffers() {
    if (mTrackGroupNode != nullptr)
        mTrackGroupNode->clearBuffers();
}

void VantelDocumentNode::collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) {
    if (mTrackGroupNode != nullptr && mTrackGroupNode->isFlattenedIntoParent())
        mTrackGroupNode->collectOrderedChildren(context, array);
    for (EngineObjectNode* node : mLists[VantelDocument::kPerUserEngineSettingsList]) {
        ComponentNode* component = node->asComponentNode();
        if (component != nullptr && !node->processCallback().isEmpty())
            array.appendOrdered(component, context);
    }
}

void VantelDocumentNode::insertChild(int32 key, EngineObjectNode* child, int64 index) {
    NodeChildContainer<EngineObjectNode>* target = list(key);
    if (target == nullptr)
        base::core::abortWithMessage("Illegal state: Unknown track type", "VantelDocument", 997);
    target->insert(child, index);
    if (key == VantelDocument::kPerUserEngineSettingsList)
        child->updateProcessCallback();
}

void VantelDocumentNode::eraseChild(int32 key, EngineObjectNode* child, int64) {
    NodeChildContainer<EngineObjectNode>* target = list(key);
    if (target == nullptr)
        base::core::abortWithMessage("Illegal state: verboten", "VantelDocument", 1042);
    target->eraseNode(child);
}

void VantelDocumentNode::rebuildChildList(int32) {
    if (engine::gEngineAssertionsEnabled)
        base::core::fatalAssertionFailed("false", "Not implemented", "VantelDocument", 1049);
}

bool VantelDocumentNode::forgetChild(EngineObjectNode* child) {
    bool found = ComponentNodeWithChildren::forgetChild(child);
    for (auto& entries : mLists)
        found = entries.eraseNode(child) || found;
    if (child == mTrackGroupNode) {
        mTrackGroupNode = nullptr;
        found = true;
    }
    if (child == mMetronomeNode) {
        mMetronomeNode = nullptr;
        found = true;
    }
    if (child == mLoopRegionNode) {
        mLoopRegionNode = nullptr;
        if (mTransportNode != nullptr)
            mTransportNode->setLoopRegion(nullptr);
        found = true;
    }
    if (child == mTransportNode) {
        mTransportNode = nullptr;
        if (mMetronomeNode != nullptr)
            mMetronomeNode->processor().setTransport(nullptr);
        found = true;
    }
    return found;
}

bool VantelDocumentNode::pushHardwareEvent(const DocumentHardwareEvent& event) noexcept {
    const int32 write = mHardwareEventsWrite.load(std::memory_order_relaxed);
    const int32 next = (write + 1) % kHardwareEventCapacity;
    if (next == mHardwareEventsRead.load(std::memory_order_acquire)) {
        mDroppedHardwareEvents.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    mHardwareEvents[static_cast<size_t>(write)] = event;
    mHardwareEventsWrite.store(next, std::memory_order_release);
    return true;
}

int32 VantelDocumentNode::dispatchHardwareEvents() noexcept {
    int32 taken = 0;
    int32 read = mHardwareEventsRead.load(std::memory_order_relaxed);
    for (;;) {
        const int32 write = mHardwareEventsWrite.load(std::memory_order_acquire);
        int32 batch = 0;
        while (batch < kHardwareEventBatch && read != write) {
            // The hardware controllers that take these come with the MIDI mappings; until then they are consumed.
            read = (read + 1) % kHardwareEventCapacity;
            ++batch;
        }
        mHardwareEventsRead.store(read, std::memory_order_release);
        taken += batch;
        if (batch < kHardwareEventBatch)
            return taken;
    }
}

void VantelDocumentNode::processBlock(engine::ProcessContext& context) {
    if (mTransportNode != nullptr) {
        mTransportNode->prepareBlock(context, mTotalProcessingDelay);
        mTransportNode->processBlock(context, mContext, mTotalProcessingDelay);
        mTransportNode->refreshTimeSignatureAndGrid(mContext);
    } else {
        mContext = context;
    }
    if (mMetronomeNode != nullptr)
        mMetronomeNode->processCallback().invoke(mContext);
    dispatchHardwareEvents();
    mSoloAsCueSource.processCallback().invoke(mContext);
    processChildren(mContext);
    if (mTransportNode != nullptr)
        mTransportNode->finishBlock(mContext);
    if (context.mTick && mLoadIndicatorCountdown > 0)
        --mLoadIndicatorCountdown;
    mBlocksProcessed.fetch_add(1, std::memory_order_relaxed);
}

} // namespace vnl::core
