/*
 * Builds, edits and runs the root node of a project's graph. initialize takes nodes from the
 * document's objects, wires them to each other by raw pointers and only then registers for
 * hardware events; the destructor undoes this starting with that registration. Structural edits
 * change the ten lists in place, while the single nodes sit in fields that forgetChild empties.
 * processBlock is one fixed sequence in which each step reads what earlier steps left in mContext,
 * the lists or the user-input buffer, so moving a call changes what later calls see in that block.
 */
#include "engine/slave/model/VantelDocumentNode.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/ExactTypeCast.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/PortObserver.h"
#include "engine/slave/model/document/DocumentState.h"
#include "engine/slave/model/document/PerUserEngineSettings.h"
#include "engine/slave/model/document/PrivateChildListStorage.h"
#include "engine/slave/model/hardware/HardwareMappingNodes.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/model/transport/AbletonLinkComponent.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "schema/vantel_core/ArrangementTimelineBase.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "schema/vantel_core/CueMarkerTimelineBase.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "schema/vantel_core/HardwareControllerMappingsBase.h"
#include "schema/vantel_core/MidiClockMasterComponentBase.h"
#include "schema/vantel_core/PerUserEngineSettingsBase.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/MonitoringAudioDestination.h"
#include "schema/vantel_core/CueMixValueAtomBase.h"
#include "schema/vantel_core/VolumeValueAtomBase.h"
#include "engine/slave/model/analysis/ObserverComponents.h"
#include "engine/slave/model/analysis/ScopeObserverNodes.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"

#include <algorithm>
#include <memory>
#include <type_traits>

namespace vnl::core {

VantelDocumentNode::VantelDocumentNode(VantelDocument* document) noexcept : ComponentNodeWithChildren(document) {}

VantelDocumentNode::~VantelDocumentNode() {
    // The engine deletes its graph before the project goes: hardware events must not reach the node after.
    if (engine_configuration::EngineConfiguration* configuration = engine_configuration::currentEngineConfiguration())
        configuration->clearHardwareEventTarget(this);
    // Deleting null does nothing, so slots that initialize left empty, or that forgetChild
    // cleared, need no test here.
    delete mCueAndPreview.level;
    delete mCueAndPreview.mix;
    delete mCueAndPreview.cue;
    delete mCueAndPreview.preview;
    mCueAndPreview = {};
    delete mCpuLoadBufferNode;
    mCpuLoadBufferNode = nullptr;
    delete mStatusHelperNode;
    mStatusHelperNode = nullptr;
    delete mPreviewDocumentStateNode;
    mPreviewDocumentStateNode = nullptr;
    delete mDocumentStateNode;
    mDocumentStateNode = nullptr;
    delete mTrackGroupNode;
    mTrackGroupNode = nullptr;
    // The metronome's processor holds a pointer to the transport node's block state, so the
    // metronome goes before the transport.
    delete mMetronomeNode;
    mMetronomeNode = nullptr;
    delete mLoopRegionNode;
    mLoopRegionNode = nullptr;
    delete mTransportNode;
    mTransportNode = nullptr;
    // Lists own their nodes and delete them with themselves.
}

NodeChildContainer<EngineObjectNode>* VantelDocumentNode::list(int32 key) noexcept {
    // The bounds check for keys that come from outside: 0 to 9 give a list, while -1 or 10 give
    // null. Callers read null as "not one of the private lists" and either hand the call to the
    // base class or end the process.
    if (key < 0 || key >= kListCount)
        return nullptr;
    return &mLists[static_cast<size_t>(key)];
}

void VantelDocumentNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* document = static_cast<VantelDocument*>(getObject());
    // Both state nodes are optional. A missing state object leaves the field null, which the
    // destructor accepts.
    mDocumentStateNode = adoptStateNode(document->getDocumentState());
    mPreviewDocumentStateNode = adoptStateNode(document->getPreviewDocumentState());
    if (EngineSharedMemoryHelper* helper = document->getEngineSharedMemoryHelper()) {
        mStatusHelperNode = dynamic_cast<EngineSharedMemoryHelperNode*>(helper->getOrCreateNode());
        if (mStatusHelperNode != nullptr)
            mStatusHelperNode->setParent(this);
    }
    // This goes to a static function of VantelDocument, not into a field of this node. Key 0 of
    // setArguments updates the same place later.
    VantelDocument::setCurrentLaunchQuantization(document->launchQuantizationOrdinal());
    mTotalProcessingDelay = document->getTotalProcessingDelay();
    mSoloAsCue = document->getSoloAsCue();
    {
        // The processor takes its value through an Arguments object, so the initial flag is
        // wrapped in one that this scope frees. The callback is set up here because processBlock
        // invokes it in every block, even if key 4 never arrives.
        std::unique_ptr<engine::Arguments> value(engine::Arguments::ofBool(mSoloAsCue));
        mSoloAsCueSource.setArguments(engine::BoolAttributeProcessor::kValueKey, value.get());
        mSoloAsCueSource.updateProcessCallback();
    }

    // Items whose node can't be created are skipped, so a list here can be shorter than the
    // document's. The key indexes mLists directly, without the check in list(), and so must lie
    // within 0 to 9.
    document->forEachListItem([this](int32 key, EngineObject* item) {
        // Must be read before getOrCreateNode, which would make the answer false for every item
        // that gets a node. Only a per-user settings node created by this very call has its
        // settings node attached here; one that already existed is left as it is.
        const bool fresh = item->getNode() == nullptr;
        EngineObjectNode* node = item->getOrCreateNode();
        if (node == nullptr)
            return;
        if (fresh && key == VantelDocument::kPerUserEngineSettingsList)
            node->attachSettingsNode();
        node->updateProcessCallback();
        node->setParent(this);
        // Inserting at the current size appends, so the nodes keep the order in which the document
        // lists its items.
        mLists[static_cast<size_t>(key)].insert(node, mLists[static_cast<size_t>(key)].size());
        if (key == VantelDocument::kPerUserEngineSettingsList)
            if (auto* settings = dynamic_cast<PerUserEngineSettingsNode*>(node))
                settings->setDocumentNode(this);
    });

    if (TrackGroup* group = document->getTrackGroup()) {
        mTrackGroupNode = static_cast<TrackGroupNode*>(group->getOrCreateNode());
        if (mTrackGroupNode != nullptr) {
            // The group learns its document node and parent here, but its children are built only
            // after the transport, note inputs and MIDI components below have been set up.
            mTrackGroupNode->setDocumentNode(this);
            mTrackGroupNode->setParent(this);
        }
    }
    attachTransport(document);
    mNoteInputs.initialize(*document, this);
    mMidiComponents.initialize(*document, this);
    if (mTrackGroupNode != nullptr) {
        // Children first, then the callback, then the settings node: the last two steps act on a
        // group that already has its subtree.
        mTrackGroupNode->buildChildren(false);
        mTrackGroupNode->updateProcessCallback();
        mTrackGroupNode->attachSettingsNode();
    }
    // Comes before the weight is computed and before events are let in, so the node is complete
    // when the engine configuration learns of it.
    adoptCueAndPreview(document);
    refreshVoiceCount();
    // The ordered run collects the whole track tree: its array holds it before the node is published.
    computeModelWeight();
    if (engine_configuration::EngineConfiguration* configuration = engine_configuration::currentEngineConfiguration())
        configuration->setHardwareEventTarget(this);
}

EngineObjectNode* VantelDocumentNode::adoptStateNode(DocumentStateBase* state) {
    if (state == nullptr)
        return nullptr;
    EngineObjectNode* node = state->getOrCreateNode();
    if (node != nullptr)
        node->setParent(this);
    return node;
}

void VantelDocumentNode::adoptCueAndPreview(VantelDocument* document) {
    // The lambda takes the wanted node class from the slot's own pointer type. A missing object or
    // a node of another class leaves the slot null, and the users of these slots test for that.
    auto adopt = [this](auto* object, auto*& slot) {
        using Node = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
        slot = object != nullptr ? dynamic_cast<Node*>(object->getOrCreateNode()) : nullptr;
        if (slot != nullptr)
            slot->setParent(this);
    };
    adopt(document->getPreviewAudioDestination(), mCueAndPreview.preview);
    adopt(document->getCueAudioDestination(), mCueAndPreview.cue);
    adopt(document->getCueMix(), mCueAndPreview.mix);
    adopt(document->getCueLevel(), mCueAndPreview.level);
    adopt(document->getCpuLoadBuffer(), mCpuLoadBufferNode);
    // Only the two parameters get a settings node and a callback here, because processBlock
    // invokes them itself. Either may be null.
    for (DecimalValueAtomNode* parameter : {mCueAndPreview.mix, mCueAndPreview.level}) {
        if (parameter != nullptr) {
            parameter->attachSettingsNode();
            parameter->updateProcessCallback();
        }
    }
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
    // The loop region is reached through the track group, its master arrangement and the cue
    // marker timeline. If any link is missing or of another class the pointer stays null, and the
    // transport is told there is no region.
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
            // The transport keeps a pointer into the loop region node, which is why that node is
            // looked up first and why forgetChild resets this pointer when the region leaves.
            mTransportNode->setLoopRegion(mLoopRegionNode != nullptr ? &mLoopRegionNode->region() : nullptr);
        }
    }
    // Done last because both nodes must have been looked up. Null tells the metronome that there
    // is no transport to follow; forgetChild sends the same null when the transport is taken out.
    if (mMetronomeNode != nullptr)
        mMetronomeNode->processor().setTransport(mTransportNode != nullptr ? &mTransportNode->blockState() : nullptr);
}

void VantelDocumentNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case 0:
        // A null or empty argument list leaves the current value unchanged. Keys 1 and 4 follow
        // the same rule.
        if (arguments != nullptr && arguments->count() > 0)
            VantelDocument::setCurrentLaunchQuantization(arguments->intAt(0));
        return;
    case 1:
        if (arguments != nullptr && arguments->count() > 0)
            mTotalProcessingDelay = arguments->intAt(0);
        return;
    case 2: {
        // Asked for by the application: the controlled abort path writes the crash report and ends the process.
        // Writing the report may use the heap; the process ends right after.
        base::core::RealtimeAllocationAllowed report;
        base::core::abortWithMessage("Crash of the audio thread requested by the application", "VantelDocument", 0);
    }
    case 3:
        clearBuffers();
        return;
    case 4:
        if (arguments != nullptr && arguments->count() > 0) {
            // The flag is stored twice: the field answers soloAsCue(), and the processor feeds the
            // outport the tracks read. Updating just one would make the two disagree.
            mSoloAsCue = arguments->boolAt(0);
            mSoloAsCueSource.setArguments(engine::BoolAttributeProcessor::kValueKey, arguments);
        }
        return;
    case ChildStorageArguments::kKey:
        // The cast is unchecked, so this key may only be sent with a ChildStorageArguments record.
        // A null record, or one for a list outside 0 to 9, goes on to the base class.
        if (auto* record = static_cast<ChildStorageArguments*>(arguments); record != nullptr) {
            if (NodeChildContainer<EngineObjectNode>* target = list(record->list())) {
                adoptPrivateListStorage(*record, *target);
                return;
            }
        }
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
}

void VantelDocumentNode::prepareChildInsert(engine::NodeManager& manager, int32 key, EngineObjectNode* child) {
    // Plans the storage on the model thread, ahead of the insertion itself. It reaches the audio
    // side as the ChildStorageArguments record that setArguments adopts, so it has to be applied
    // before the matching insertChild.
    if (NodeChildContainer<EngineObjectNode>* target = list(key))
        planPrivateListInsert(manager, this, key, *target);
    else
        ComponentNodeWithChildren::prepareChildInsert(manager, key, child);
}

void VantelDocumentNode::prepareChildErase(engine::NodeManager& manager, int32 key, EngineObjectNode* child) {
    // An erase needs no new storage, so the list just updates its plan. Leaving this out would let
    // the planned size drift from the size the list will really have.
    if (NodeChildContainer<EngineObjectNode>* target = list(key))
        target->planErase();
    else
        ComponentNodeWithChildren::prepareChildErase(manager, key, child);
}

engine::ProcessCallback VantelDocumentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&VantelDocumentNode::processBlock>(this);
}

void VantelDocumentNode::beginBlock() {
    if (VantelEngine* engine = VantelEngine::current()) {
        engine->noteBlockBegun();
        // Applies pending graph changes before the block starts, so processBlock doesn't see the
        // lists change through batches halfway. noteChanges later compares the count of applied
        // batches to learn that this happened.
        engine->nodeManager()->applyBatchesForBlock();
    }
}

void VantelDocumentNode::clearBuffers() {
    if (mTrackGroupNode != nullptr)
        mTrackGroupNode->clearBuffers();
}

void VantelDocumentNode::collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) {
    // A group that isn't flattened into its parent adds nothing here, though computeModelWeight
    // still counts its subtree.
    if (mTrackGroupNode != nullptr && mTrackGroupNode->isFlattenedIntoParent())
        mTrackGroupNode->collectOrderedChildren(context, array);
    // The preview players' tracks run after the document's own, in the same ordered run.
    for (EngineObjectNode* node : mLists[VantelDocument::kPerUserEngineSettingsList]) {
        if (auto* settings = exactTypeFirstCast<PerUserEngineSettingsNode>(node))
            settings->collectOrderedChildren(context, array);
    }
}

int64 VantelDocumentNode::computeModelWeight() {
    // Starts at 1 for this node itself. With a track group of weight 12 and two settings nodes of
    // weight 3 each, the reservation is 1 + 12 + 3 + 3 = 19. Counting too little would leave the
    // ordered run short of reserved room.
    int64 weight = 1;
    if (mTrackGroupNode != nullptr)
        weight += mTrackGroupNode->computeModelWeight();
    for (EngineObjectNode* node : mLists[VantelDocument::kPerUserEngineSettingsList]) {
        if (node != nullptr)
            weight += node->computeModelWeight();
    }
    return reserveOrderedFor(weight);
}

void VantelDocumentNode::insertChild(int32 key, EngineObjectNode* child, int64 index) {
    NodeChildContainer<EngineObjectNode>* target = list(key);
    if (target == nullptr)
        base::core::abortWithMessage("Illegal state: Unknown track type", "VantelDocument", 997);
    target->insert(child, index);
    // A settings node added later needs the same link to this node that initialize gives to those
    // present from the start.
    if (key == VantelDocument::kPerUserEngineSettingsList) {
        if (auto* settings = dynamic_cast<PerUserEngineSettingsNode*>(child))
            settings->setDocumentNode(this);
    }
    // For these two lists the child must not be null, since it is used without a test.
    // processBlock invokes the observers' callbacks directly, so they have to be ready before the
    // next block.
    if (key == VantelDocument::kPerUserEngineSettingsList || key == VantelDocument::kPortObserversList)
        child->updateProcessCallback();
}

void VantelDocumentNode::eraseChild(int32 key, EngineObjectNode* child, int64) {
    NodeChildContainer<EngineObjectNode>* target = list(key);
    if (target == nullptr)
        base::core::abortWithMessage("Illegal state: verboten", "VantelDocument", 1042);
    // The node is found by identity; the index argument is ignored.
    target->eraseNode(child);
}

void VantelDocumentNode::rebuildChildList(int32) {
    if (engine::gEngineAssertionsEnabled)
        base::core::fatalAssertionFailed("false", "Not implemented", "VantelDocument", 1049);
}

bool VantelDocumentNode::forgetChild(EngineObjectNode* child) {
    // Each place that may hold the child is searched, with no early return. The calls below stand
    // to the left of "|| found" on purpose: the other way round, an earlier hit would
    // short-circuit them and leave a stale pointer behind. Field slots are cleared without
    // deleting, so the destructor won't delete that node again.
    bool found = ComponentNodeWithChildren::forgetChild(child);
    found = mMidiComponents.forget(child) || found;
    found = mNoteInputs.forget(child) || found;
    for (auto& entries : mLists)
        found = entries.eraseNode(child) || found;
    if (child == mTrackGroupNode) {
        mTrackGroupNode = nullptr;
        found = true;
    }
    if (child == mDocumentStateNode) {
        mDocumentStateNode = nullptr;
        found = true;
    }
    if (child == mStatusHelperNode) {
        mStatusHelperNode = nullptr;
        found = true;
    }
    // Compares as the common base type because the slots have different pointer types.
    auto forget = [child, &found](auto*& slot) {
        if (slot != nullptr && static_cast<EngineObjectNode*>(slot) == child) {
            slot = nullptr;
            found = true;
        }
    };
    forget(mCueAndPreview.cue);
    forget(mCueAndPreview.preview);
    forget(mCueAndPreview.mix);
    forget(mCueAndPreview.level);
    forget(mCpuLoadBufferNode);
    if (child == mPreviewDocumentStateNode) {
        mPreviewDocumentStateNode = nullptr;
        found = true;
    }
    if (child == mMetronomeNode) {
        mMetronomeNode = nullptr;
        found = true;
    }
    if (child == mLoopRegionNode) {
        mLoopRegionNode = nullptr;
        // The transport holds a pointer into the region node, so it must let go of it as the slot
        // is cleared.
        if (mTransportNode != nullptr)
            mTransportNode->setLoopRegion(nullptr);
        found = true;
    }
    if (child == mTransportNode) {
        mTransportNode = nullptr;
        // The metronome reads the transport node's block state, so that link is cut along with the
        // slot.
        if (mMetronomeNode != nullptr)
            mMetronomeNode->processor().setTransport(nullptr);
        found = true;
    }
    return found;
}

bool VantelDocumentNode::pushHardwareEvent(const DocumentHardwareEvent& event) noexcept {
    // Relaxed is enough here because only the writer changes this index. The acquire on the read
    // index below makes sure the reader has finished with a slot before it is filled again.
    const int32 write = mHardwareEventsWrite.load(std::memory_order_relaxed);
    const int32 next = (write + 1) % kHardwareEventCapacity;
    // One slot stays empty, so the ring holds 1023 events. With read at 5 and write at 4, next is
    // 5 and the event is dropped; with write at 1023, next wraps to 0.
    if (next == mHardwareEventsRead.load(std::memory_order_acquire)) {
        mDroppedHardwareEvents.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The event must be stored before the release of the write index, or the reader could take a
    // half-written slot.
    mHardwareEvents[static_cast<size_t>(write)] = event;
    mHardwareEventsWrite.store(next, std::memory_order_release);
    return true;
}

int32 VantelDocumentNode::dispatchHardwareEvents() noexcept {
    int32 taken = 0;
    int32 read = mHardwareEventsRead.load(std::memory_order_relaxed);
    for (;;) {
        // Loaded anew for each batch, so events pushed while the previous batch ran are still
        // taken in this call.
        const int32 write = mHardwareEventsWrite.load(std::memory_order_acquire);
        int32 batch = 0;
        bool later = false;
        while (batch < kHardwareEventBatch && read != write) {
            // A false result means the event can't be taken yet. It stays at the head of the ring,
            // the read index doesn't pass it, and the next block tries it again, so events behind
            // it wait and the order is kept.
            later = !dispatchDocumentHardwareEvent(mHardwareEvents[static_cast<size_t>(read)],
                                                   mLists[VantelDocument::kHardwareControllersList], mContext);
            if (later)
                break;
            read = (read + 1) % kHardwareEventCapacity;
            ++batch;
        }
        // Publishing after each batch gives slots back to the writer early. With 40 events queued
        // the batches are 16, 16 and 8, and the short one ends the loop; with 32, a third, empty
        // batch ends it.
        mHardwareEventsRead.store(read, std::memory_order_release);
        taken += batch;
        if (later || batch < kHardwareEventBatch)
            return taken;
    }
}

void VantelDocumentNode::noteChanges(bool hardwareEvents) noexcept {
    VantelEngine* engine = VantelEngine::current();
    // Without an engine there is no batch count to compare, so the value is made to differ from
    // the last one and the serial grows in every block.
    const base::core::uint64 batches = engine != nullptr ? engine->nodeManager()->batchesApplied() : mBatchesSeen + 1;
    bool userInput = false;
    for (int32 list = 0; list < ValueAtomUserInputBuffer::kListCount; ++list)
        userInput = userInput || mUserInput.registeredCount(static_cast<ValueAtomUserInputBuffer::List>(list)) > 0;
    // Grows by one per block at most, however many changes came together; users can only tell that
    // something changed, not how much.
    if (batches != mBatchesSeen || hardwareEvents || userInput)
        ++mChangeSerial;
    mBatchesSeen = batches;
}

TrackNode* VantelDocumentNode::masterTrackNode() const noexcept {
    return mTrackGroupNode != nullptr ? mTrackGroupNode->masterTrack() : nullptr;
}

void VantelDocumentNode::processBlock(engine::ProcessContext& context) {
    // Taken before any work, so the reported time covers the whole routine up to reportLoad.
    const base::core::uint64 startNanos = base::core::getTimeNanos(false);
    if (mTransportNode != nullptr) {
        // The incoming clock is followed before the transport prepares the block. The engine's
        // context goes in, and the transport fills mContext, which the steps below use.
        MidiDocumentComponents::followClock(mTransportNode, context);
        mTransportNode->prepareBlock(context, mTotalProcessingDelay);
        mTransportNode->processBlock(context, mContext, mTotalProcessingDelay);
        // A time signature launched on the master track, or automated, starts at its frame in this very block.
        TrackNode* master = masterTrackNode();
        if (master != nullptr && !master->runs())
            master = nullptr;
        // The master's sequencers run first because the automation lanes read the clip and
        // arrangement commands they produce. The time signature and grid are refreshed after that,
        // and the metronome further down works from the result. A master that is absent or not
        // running passes null commands.
        if (master != nullptr)
            master->runSequencers(mContext);
        mTransportNode->runAutomationLanes(mContext, master != nullptr ? master->clipCommands() : nullptr,
                                           master != nullptr ? master->arrangementCommands() : nullptr);
        mTransportNode->refreshTimeSignatureAndGrid(mContext);
    } else {
        mContext = context;
    }
    engine::Engine* engine = engine::currentEngine();
    engine::IoDevice* device = engine != nullptr ? engine->device() : nullptr;
    if (device != nullptr)
        device->blockStarting(mContext);
    mMidiComponents.run(mLists[VantelDocument::kMidiClockMasterComponentsList], mContext);
    if (mMetronomeNode != nullptr)
        mMetronomeNode->processCallback().invoke(mContext);
    // Offline, the hardware inputs are not read and the outputs get a null device, but the rest of
    // the graph runs as usual. With no engine at all this is false and the device is null.
    const bool silent = engine != nullptr && engine->isOffline();
    if (!silent)
        HardwareAudioIo::readInputs(mLists[VantelDocument::kHardwareAudioSourcesList], device, mContext);
    mNoteInputs.readInputs(mLists[VantelDocument::kControlScriptNoteSourcesList], !silent, mContext);
    // Dispatch comes before applyUserInput because controllers queue parameter input while
    // handling events; the other way round, that input would wait for the next block. noteChanges
    // follows both, so the tracks see the new serial in this block.
    const bool hardwareEvents = dispatchHardwareEvents() > 0;
    mUserInput.applyUserInput();
    noteChanges(hardwareEvents);
    mSoloAsCueSource.processCallback().invoke(mContext);
    // Run ahead of the outputs, which mix cue and preview in with these two values.
    for (DecimalValueAtomNode* parameter : {mCueAndPreview.mix, mCueAndPreview.level}) {
        if (parameter != nullptr)
            parameter->processCallback().invoke(mContext);
    }
    processChildren(mContext);
    mNoteInputs.runMonitoring(mContext);
    NoteDocumentInputs::sendOutputs(mLists[VantelDocument::kDirectMidiNoteDestinationsList], mContext);
    // The cue and preview buses are summed here, so this has to follow processChildren, which
    // fills them.
    mHardwareIo.writeOutputs(mLists[VantelDocument::kHardwareAudioDestinationsList], mCueAndPreview,
                             silent ? nullptr : device, mContext);
    // The tracks ran on the executor's cores, which it joined before returning.
    if (mRecordingPending.exchange(false, std::memory_order_relaxed) && mTrackGroupNode != nullptr)
        mTrackGroupNode->processRecording(mContext);
    // Port observers read the block's final port contents.
    for (EngineObjectNode* observer : mLists[VantelDocument::kPortObserversList])
        observer->processCallback().invoke(mContext);
    // Closes the user input for the block; noteChanges has read the registered counts by then.
    mUserInput.endBlock();
    if (mTransportNode != nullptr)
        mTransportNode->finishBlock(mContext);
    reportLoad(context, startNanos);
    mBlocksProcessed.fetch_add(1, std::memory_order_relaxed);
}

void VantelDocumentNode::reportLoad(const engine::ProcessContext& context, base::core::uint64 startNanos) {
    const base::core::uint64 endNanos = base::core::getTimeNanos(false);
    // Each time is cut to whole microseconds before subtracting, so the result can be off by one:
    // 1,999 ns to 2,000 ns counts as 1 microsecond, not 0.
    const base::core::uint64 spentMicros = endNanos / 1000 - startNanos / 1000;
    if (mCpuLoadBufferNode != nullptr)
        mCpuLoadBufferNode->append(static_cast<base::core::int16>(std::min<base::core::uint64>(spentMicros, 32767)));
    mLoadStatistics.addBlock(startNanos / 1000, endNanos / 1000, context.mFrames, context.mInverseSampleRate);
    engine::Engine* engine = engine::currentEngine();
    // The engine keeps the load as its value.
    if (engine != nullptr)
        engine->setValue(mLoadStatistics.load());
    const bool offline = engine != nullptr && engine->isOffline();
    // Offline blocks may take as long as they like and don't count. As an example, 480 frames at
    // 48 kHz last 10 ms, so a live block that needed 12 ms sets the countdown to 50.
    if (!offline && context.mRealTime && mLoadStatistics.lastRatio() > 1.0F)
        startLoadIndicator();
    if (!context.mTick || offline)
        return;
    // Without a helper node or a record only the writing is skipped; the countdown below still
    // moves.
    if (base::core::uint8* record =
            mStatusHelperNode != nullptr ? mStatusHelperNode->record(EngineLoadStatistics::kStatusBytes) : nullptr) {
        EngineLoadStatistics::Report report{mLoadIndicatorCountdown > 0, common_atoms::FulgorAtom::compilingCount(),
                                            context.mDeadlineFromHost};
        // With no clock or link node, the report keeps its default tempo for that field.
        if (const MidiClockSlaveComponentNode* clock =
                mTransportNode != nullptr ? mTransportNode->midiClockSlaveNode() : nullptr)
            report.midiClockTempo = static_cast<float>(clock->tempoEstimate());
        if (const AbletonLinkComponentNode* link = mTransportNode != nullptr ? mTransportNode->linkNode() : nullptr)
            report.linkTempo = static_cast<float>(link->currentTempo());
        mLoadStatistics.writeStatus(record, report);
    }
    // Lowered after the report is written, so a start value of 50 is seen as 50 down to 1, which
    // makes 50 reports with the indicator shown. Only live ticks get here, so other blocks don't
    // use it up.
    mLoadIndicatorCountdown = mLoadIndicatorCountdown >= 2 ? mLoadIndicatorCountdown - 1 : 0;
}

} // namespace vnl::core
