/*
 * Keeps a project's model and the engine's node graph in step. A setter stores its value in the
 * base class and, where the node needs it, sends it on under a numeric key; a list operation pairs
 * the model change with a queued child insertion or removal. Some values are also copied to
 * process-wide variables, which the static accessors read without a document. The stretch pools
 * come with the first node, sized from the counts stored until then. Renders run synchronously on
 * the calling thread, and a test render closes the node manager's open batch and leaves a new one
 * open.
 */
#include "engine/slave/model/VantelDocument.h"

#include "pluginhost/lib/PluginManager.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/PortObserver.h"
#include "engine/slave/model/document/DocumentState.h"
#include "engine/slave/model/document/PerUserEngineSettings.h"
#include "engine/slave/model/document/RenderingTask.h"
#include "engine/slave/model/hardware/HardwareMappings.h"
#include "engine/slave/model/media/EngineAudioFileReference.h"
#include "engine/slave/model/media/StreamSampleSource.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "pluginhost/lib/PluginManager.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "schema/vantel_core/HardwareControllerMappingsBase.h"
#include "schema/vantel_core/MediaManagerBase.h"
#include "schema/vantel_core/MidiClockMasterComponentBase.h"
#include "schema/vantel_core/OnsetEventTimelineBase.h"
#include "schema/vantel_core/SharedOnsetTimelinesBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/EnumValue.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace vnl::core {

using base::core::int32;
using base::core::String;

namespace {

// One set of values for the process: the last document that wrote them wins.
std::mutex gProjectDirLock;
// A String cannot be swapped in one atomic step, so it is read and written only under
// gProjectDirLock.
String gProjectDirPath;
// Each atomic is loaded and stored on its own: a reader that needs both the post-recording action
// and its time can see a new action with an old time.
std::atomic<bool> gCompensateLatency{true};
// Written only by setCurrentLaunchQuantization. Neither onRead nor the document's own
// setLaunchQuantization touches it.
std::atomic<int32> gLaunchQuantization{0};
std::atomic<int32> gPostRecordingAction{0};
std::atomic<double> gPostRecordingActionTime{4.0};
std::atomic<bool> gAssigningPreset{false};
std::atomic<bool> gAssigningPluginPreset{false};
// Never null: setStretchKitFactory puts the default factory back when it is given null, so
// createNode can hand the loaded value on unchecked.
std::atomic<engine::StretchKitFactory> gStretchKitFactory{&stretchkit::createStretchKitInstance};

// Comparison and assignment share one lock, so no other writer can come between them. An equal
// path leaves the stored String untouched.
void publishProjectDirPath(const String& path) {
    std::lock_guard<std::mutex> guard(gProjectDirLock);
    if (!(gProjectDirPath == path))
        gProjectDirPath = path;
}

// A missing value and the enum value with ordinal 0 give the same result, and readers of the
// ordinal cannot tell them apart.
int32 ordinalOf(const solvane::core::EnumValue* value) {
    return value == nullptr ? 0 : value->getOrdinal();
}

} // namespace

// ---- process-wide values ----

String VantelDocument::currentProjectDirPath() {
    // The result is built before the guard unlocks, so the caller gets its own String and needs no
    // lock to use it.
    std::lock_guard<std::mutex> guard(gProjectDirLock);
    return gProjectDirPath;
}
bool VantelDocument::compensatesLatencyForAudioRecording() { return gCompensateLatency.load(); }
int32 VantelDocument::currentLaunchQuantization() { return gLaunchQuantization.load(); }
void VantelDocument::setCurrentLaunchQuantization(int32 ordinal) { gLaunchQuantization.store(ordinal); }
int32 VantelDocument::currentPostRecordingAction() { return gPostRecordingAction.load(); }
double VantelDocument::currentPostRecordingActionTime() { return gPostRecordingActionTime.load(); }
bool VantelDocument::isAssigningPreset() { return gAssigningPreset.load(); }
bool VantelDocument::isAssigningPluginPreset() { return gAssigningPluginPreset.load(); }

// A runnable set earlier is destroyed without being run; passing null just cancels it.
void VantelDocument::setAfterDeletedRunnable(std::unique_ptr<solvane::core::Runnable> runnable) {
    mAfterDeletedRunnable = std::move(runnable);
}

int32 VantelDocument::launchQuantizationOrdinal() const {
    return ordinalOf(getLaunchQuantization());
}

// Null entries are skipped, and the visitor is not told the item's index. It should not change the
// lists: the loops walk by index, so removing the current item would make the walk miss the one
// that moves into its place.
void VantelDocument::forEachListItem(const std::function<void(int32, EngineObject*)>& visit) const {
#define VISIT_LIST(key, Count, Get)                                                                                \
    for (int32 i = 0; i < Count(); ++i)                                                                            \
        if (EngineObject* item = Get(i))                                                                           \
            visit(key, item);
    // These lines stand in the order of the ListKey values, 0 to 9, which gives the visiting order
    // callers rely on. A new node-backed list needs a line here as well as its key and its
    // generated operations.
    VISIT_LIST(kHardwareAudioSourcesList, getEngineHardwareAudioSourcesCount, getEngineHardwareAudioSource)
    VISIT_LIST(kHardwareAudioDestinationsList, getEngineHardwareAudioDestinationsCount,
               getEngineHardwareAudioDestination)
    VISIT_LIST(kControlScriptNoteSourcesList, getControlScriptNoteSourcesCount, getControlScriptNoteSource)
    VISIT_LIST(kDirectMidiNoteDestinationsList, getDirectMidiNoteDestinationsCount, getDirectMidiNoteDestination)
    VISIT_LIST(kPerUserEngineSettingsList, getPerUserEngineSettingsCount, getPerUserEngineSettings)
    VISIT_LIST(kRecordedFileNameProvidersList, getRecordedFileNameProvidersCount, getRecordedFileNameProvider)
    VISIT_LIST(kPortObserversList, getPortObserversCount, getPortObserver)
    VISIT_LIST(kMidiClockMasterComponentsList, getMidiClockMasterComponentsCount, getMidiClockMasterComponent)
    VISIT_LIST(kHardwareControllersList, getHardwareControllersCount, getHardwareController)
    VISIT_LIST(kDirectMidiNoteSourcesList, getDirectMidiNoteSourcesCount, getDirectMidiNoteSource)
#undef VISIT_LIST
}

// ---- engine object ----

EngineObjectNode* VantelDocument::createNode() {
    auto* node = new VantelDocumentNode(this);
    // Only the first node makes the pools. A node created later for the same document finds them
    // in place and keeps their block size, sample rate and factory.
    if (mTimeStretchInstanceCache == nullptr) {
        // Before the audio settings are known the engine may report no positive value, and the
        // pools still need one. A block size of 0 becomes 1024, while 512 stays 512; the sample
        // rate falls back to 48000 in the same way.
        const int32 blockSize = engine::currentInternalBlockSize() > 0 ? engine::currentInternalBlockSize() : 1024;
        const int32 sampleRate = engine::currentSampleRate() > 0 ? engine::currentSampleRate() : 48000;
        mTimeStretchInstanceCache =
            std::make_unique<engine::ElastiqueInstanceCache>(blockSize, sampleRate, gStretchKitFactory.load());
        // The count setters may have run before the pools existed, when resizeStretchPool returned
        // without effect. Reading the stored counts here makes up for those calls.
        resizeStretchPool(engine::ElastiqueInstanceCache::kElastique, getElastiqueTrackCount());
        resizeStretchPool(engine::ElastiqueInstanceCache::kElastiquePro, getElastiqueProTrackCount());
        resizeStretchPool(engine::ElastiqueInstanceCache::kElastiqueEco, getElastiqueEcoTrackCount());
        resizeStretchPool(engine::ElastiqueInstanceCache::kElastiqueSolo, getElastiqueSoloTrackCount());
    }
    return node;
}

void VantelDocument::setStretchKitFactory(engine::StretchKitFactory factory) {
    gStretchKitFactory.store(factory != nullptr ? factory : &stretchkit::createStretchKitInstance);
}

// Returning early loses nothing while there are no pools: the setter has already stored the count,
// and createNode applies it later.
void VantelDocument::resizeStretchPool(int32 pool, int32 trackCount) {
    if (mTimeStretchInstanceCache == nullptr)
        return;
    // The cap applies to the pool alone. With a count of 300 the pool is sized for 256, while the
    // model property still reads 300.
    if (trackCount > kMaxStretchTracksPerMode) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Stretching track count ")
                                                        .append(trackCount)
                                                        .append(" capped at ")
                                                        .append(kMaxStretchTracksPerMode));
        trackCount = kMaxStretchTracksPerMode;
    }
    mTimeStretchInstanceCache->resize(pool, trackCount);
    // The flag passed to readyCount selects the kind of instance: false counts the mono ones, true
    // the stereo ones.
    if (VantelEngine::testHooksEnabled())
        base::core::standardOutputStream().writeLine(
            base::core::StringBuilder()
                .append("Test hook: stretch pool ")
                .append(pool)
                .append(" holds ")
                .append(mTimeStretchInstanceCache->readyCount(pool, false))
                .append(" mono and ")
                .append(mTimeStretchInstanceCache->readyCount(pool, true))
                .append(" stereo instances"));
}

// The first matching id ends the search even when that timeline has no node yet, so null can mean
// either no match or a match without a node.
EngineObjectNode* VantelDocument::findSharedOnsetTimelineNode(int32 id) const {
    for (DocumentState* state : {getDocumentState(), getPreviewDocumentState()}) {
        SharedOnsetTimelines* timelines = state != nullptr ? state->getSharedOnsetTimelines() : nullptr;
        if (timelines == nullptr)
            continue;
        for (int32 i = 0; i < timelines->getTimelinesCount(); ++i) {
            // The cast also takes care of a null entry, since a dynamic_cast of null gives null.
            auto* timeline = dynamic_cast<OnsetEventTimelineBase*>(timelines->getTimeline(i));
            if (timeline != nullptr && timeline->getEngineLookupId() == id)
                return timeline->getNode();
        }
    }
    return nullptr;
}

// A matching reference whose media item is not resolved also ends the search; the preview manager
// is then not asked for a second match.
engine::SampleMediaItem* VantelDocument::findMediaItem(int32 id) const {
    for (MediaManager* manager : {getMediaManager(), getPreviewMediaManager()}) {
        if (manager == nullptr)
            continue;
        for (int32 i = 0; i < manager->getEngineAudioFileReferencesCount(); ++i) {
            EngineAudioFileReference* reference = manager->getEngineAudioFileReference(i);
            if (reference != nullptr && reference->getEngineLookupId() == id)
                return reference->getMediaItem();
        }
    }
    return nullptr;
}

bool VantelDocument::canDestroyNow() {
    solvane::core::ModelObject::detachDescendantsFrom(this, true);
    // The node exists only while the engine that runs it does; one the engine took with it cleared itself.
    engine_configuration::EngineConfiguration* configuration = engine_configuration::currentEngineConfiguration();
    const VantelEngine* engine = VantelEngine::current();
    // When the current engine runs another document, the event target is not this document's to
    // clear. The test comes before getNode(), so the node pointer is used only while its engine
    // still runs it.
    if (configuration != nullptr && engine != nullptr && engine->document() == this)
        configuration->clearHardwareEventTarget(static_cast<VantelDocumentNode*>(getNode()));
    // The base class is asked before the log line is written, and the line appears whatever the
    // answer is.
    const bool now = VantelDocumentBase::canDestroyNow();
    base::core::standardOutputStream().writeLine("Scheduling project delete");
    return now;
}

void VantelDocument::deleteObject() {
    base::core::standardOutputStream().writeLine("Deleting project");
    // Moved to a local because the base call ends this object's life and its members with it.
    // Nothing after that call may touch a member.
    std::unique_ptr<solvane::core::Runnable> after = std::move(mAfterDeletedRunnable);
    VantelDocumentBase::deleteObject();
    if (after != nullptr)
        after->run();
}

VantelDocument::~VantelDocument() {
    base::core::standardOutputStream().writeLine("Project deleted");
    // The pools go before the track tree: a stretcher that gives its instance back later finds no pool and frees
    // the instance itself.
    mTimeStretchInstanceCache = nullptr;
}

// The base class reads first; before that the getters would still give the old values. The values
// are copied directly from them, so this does not depend on the setters having been called for a
// document that arrives whole.
void VantelDocument::onRead(const solvane::core::ReadOptions& options) {
    VantelDocumentBase::onRead(options);
    publishProjectDirPath(getProjectDirPath());
    gCompensateLatency.store(getCompensateLatencyForAudioRecording());
    gPostRecordingActionTime.store(getClipLauncherPostRecordingActionTime());
    gPostRecordingAction.store(ordinalOf(getClipLauncherPostRecordingAction()));
}

// ---- setters ----

void VantelDocument::sendToNode(int32 key, engine::Arguments* arguments) {
    // The keys used in this class are 0 for launch quantization, 1 for processing delay, 2 for the
    // audio thread abort, 3 for clearing buffers and 4 for solo as cue. They must agree with what
    // the document node expects. Keys without a value pass null arguments.
    sendArgumentsToNode(key, arguments);
}

void VantelDocument::setProjectDirPath(const String& value) {
    VantelDocumentBase::setProjectDirPath(value);
    // Reads the path back from the base class, so the process-wide copy matches what was stored.
    publishProjectDirPath(getProjectDirPath());
}

void VantelDocument::setSoloAsCue(bool value) {
    VantelDocumentBase::setSoloAsCue(value);
    sendToNode(4, engine::Arguments::ofBool(value));
}

void VantelDocument::setTotalProcessingDelay(int32 value) {
    VantelDocumentBase::setTotalProcessingDelay(value);
    sendToNode(1, engine::Arguments::ofInt(value));
}

void VantelDocument::setCompensateLatencyForAudioRecording(bool value) {
    // Published before the base setter, so code reached from that call would already read the new
    // value. The preset flags and the action time follow the same order.
    gCompensateLatency.store(value);
    VantelDocumentBase::setCompensateLatencyForAudioRecording(value);
}

void VantelDocument::setLaunchQuantization(LaunchQuantization* value) {
    VantelDocumentBase::setLaunchQuantization(value);
    // The ordinal is read back through the getter, so this must follow the base setter or the node
    // would get the previous value. A null value sends 0.
    sendToNode(0, engine::Arguments::ofInt(launchQuantizationOrdinal()));
}

void VantelDocument::setClipLauncherPostRecordingActionTime(double value) {
    gPostRecordingActionTime.store(value);
    VantelDocumentBase::setClipLauncherPostRecordingActionTime(value);
}

void VantelDocument::setClipLauncherPostRecordingAction(ClipLauncherPostRecordingAction* value) {
    VantelDocumentBase::setClipLauncherPostRecordingAction(value);
    // Comes after the base setter for the same reason as in setLaunchQuantization: the ordinal is
    // taken from the stored property, not from the argument.
    gPostRecordingAction.store(ordinalOf(getClipLauncherPostRecordingAction()));
}

void VantelDocument::setIsAssigningPreset(bool value) {
    gAssigningPreset.store(value);
    VantelDocumentBase::setIsAssigningPreset(value);
}

void VantelDocument::setIsAssigningPluginPreset(bool value) {
    gAssigningPluginPreset.store(value);
    VantelDocumentBase::setIsAssigningPluginPreset(value);
}

void VantelDocument::setElastiqueTrackCount(int32 value) {
    VantelDocumentBase::setElastiqueTrackCount(value);
    // The uncapped count is passed on, as resizeStretchPool does the capping for all four modes.
    // Before the node exists only the stored count changes.
    resizeStretchPool(engine::ElastiqueInstanceCache::kElastique, value);
}

void VantelDocument::setElastiqueEcoTrackCount(int32 value) {
    VantelDocumentBase::setElastiqueEcoTrackCount(value);
    resizeStretchPool(engine::ElastiqueInstanceCache::kElastiqueEco, value);
}

void VantelDocument::setElastiqueProTrackCount(int32 value) {
    VantelDocumentBase::setElastiqueProTrackCount(value);
    resizeStretchPool(engine::ElastiqueInstanceCache::kElastiquePro, value);
}

void VantelDocument::setElastiqueSoloTrackCount(int32 value) {
    VantelDocumentBase::setElastiqueSoloTrackCount(value);
    resizeStretchPool(engine::ElastiqueInstanceCache::kElastiqueSolo, value);
}

// ---- lists ----

void VantelDocument::publishItem(int32 key, EngineObject* item, int32 index) {
    // The model list has already changed when this runs. Without a manager or a document node the
    // item stays in the model only, and nothing is queued.
    engine::NodeManager* manager = engine::currentNodeManager();
    EngineObjectNode* documentNode = getNode();
    if (manager == nullptr || documentNode == nullptr || item == nullptr)
        return;
    // Must be read before getOrCreateNode, after which the node is no longer null and a new one
    // could not be told from an old one.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (node == nullptr)
        return;
    // Only a node made in this call gets its settings node. An item that comes back with its
    // existing node skips the step and does not attach a second one.
    if (fresh && key == kPerUserEngineSettingsList)
        node->attachSettingsNode();
    // The document node prepares for the child before the insertion is queued, so the two calls
    // must keep this order and use the same key.
    documentNode->prepareChildInsert(*manager, key, node);
    // Whether the parent owns the child depends on the list, so the document node is asked by key.
    // The index is the one given to the model, which keeps both lists in the same order.
    manager->addChild(documentNode, key, node, index, documentNode->ownsChildrenOf(key));
}

void VantelDocument::unpublishItem(int32 key, EngineObject* item, int32 index) {
    // The list operations call this before the model lets go of the item, while the pointer and
    // its index are still valid.
    EngineObject::unpublishChild(getNode(), key, item, index);
}

// Insertion changes the model first and the node second; removal goes the other way round, so the
// item still exists when its node is looked up. Clearing walks from the last item to the first to
// keep the indices right: three items go as 2, 1, 0. Starting at the front, removing 0 would move
// the next item to 0 while the loop asked for 1.
#define VANTEL_DOCUMENT_LIST(key, Item, Insert, Remove, Clear, Count, Get)                                         \
    void VantelDocument::Insert(Item* item, int32 index) {                                                         \
        VantelDocumentBase::Insert(item, index);                                                                   \
        publishItem(key, item, index);                                                                             \
    }                                                                                                              \
    void VantelDocument::Remove(Item* item, int32 index, bool deleted) {                                           \
        unpublishItem(key, item, index);                                                                           \
        VantelDocumentBase::Remove(item, index, deleted);                                                          \
    }                                                                                                              \
    void VantelDocument::Clear() {                                                                                 \
        for (int32 i = Count() - 1; i >= 0; --i)                                                                   \
            unpublishItem(key, Get(i), i);                                                                         \
        VantelDocumentBase::Clear();                                                                               \
    }
// Each use defines the insert, remove and clear overrides of one list. The key must be the one
// forEachListItem gives for the same list, or an item would be inserted under one key and visited
// under another.
VANTEL_DOCUMENT_LIST(kHardwareAudioSourcesList, EngineHardwareAudioSource, insertEngineHardwareAudioSource,
                     removeEngineHardwareAudioSource, clearEngineHardwareAudioSources,
                     getEngineHardwareAudioSourcesCount, getEngineHardwareAudioSource)
VANTEL_DOCUMENT_LIST(kHardwareAudioDestinationsList, EngineHardwareAudioDestination,
                     insertEngineHardwareAudioDestination, removeEngineHardwareAudioDestination,
                     clearEngineHardwareAudioDestinations, getEngineHardwareAudioDestinationsCount,
                     getEngineHardwareAudioDestination)
VANTEL_DOCUMENT_LIST(kControlScriptNoteSourcesList, ControlScriptNoteSource, insertControlScriptNoteSource,
                     removeControlScriptNoteSource, clearControlScriptNoteSources, getControlScriptNoteSourcesCount,
                     getControlScriptNoteSource)
VANTEL_DOCUMENT_LIST(kDirectMidiNoteDestinationsList, DirectMidiNoteDestination, insertDirectMidiNoteDestination,
                     removeDirectMidiNoteDestination, clearDirectMidiNoteDestinations,
                     getDirectMidiNoteDestinationsCount, getDirectMidiNoteDestination)
VANTEL_DOCUMENT_LIST(kPerUserEngineSettingsList, PerUserEngineSettings, insertPerUserEngineSettings,
                     removePerUserEngineSettings, clearPerUserEngineSettings, getPerUserEngineSettingsCount,
                     getPerUserEngineSettings)
VANTEL_DOCUMENT_LIST(kRecordedFileNameProvidersList, EngineRecordedFileNameProvider, insertRecordedFileNameProvider,
                     removeRecordedFileNameProvider, clearRecordedFileNameProviders,
                     getRecordedFileNameProvidersCount, getRecordedFileNameProvider)
VANTEL_DOCUMENT_LIST(kPortObserversList, PortObserver, insertPortObserver, removePortObserver, clearPortObservers,
                     getPortObserversCount, getPortObserver)
VANTEL_DOCUMENT_LIST(kMidiClockMasterComponentsList, MidiClockMasterComponent, insertMidiClockMasterComponent,
                     removeMidiClockMasterComponent, clearMidiClockMasterComponents,
                     getMidiClockMasterComponentsCount, getMidiClockMasterComponent)
VANTEL_DOCUMENT_LIST(kHardwareControllersList, HardwareControllerMappings, insertHardwareController,
                     removeHardwareController, clearHardwareControllers, getHardwareControllersCount,
                     getHardwareController)
// The document owns the direct inputs' nodes: the clock slave only reads the one it selects.
VANTEL_DOCUMENT_LIST(kDirectMidiNoteSourcesList, DirectMidiNoteSource, insertDirectMidiNoteSource,
                     removeDirectMidiNoteSource, clearDirectMidiNoteSources, getDirectMidiNoteSourcesCount,
                     getDirectMidiNoteSource)
#undef VANTEL_DOCUMENT_LIST

// ---- application-to-engine operations ----

void VantelDocument::askEngineToProcessRenderQueue() {
    // The unfinished tasks are gathered before any of them runs, so changes to the queue or to a
    // task's finished state during rendering do not disturb the loop. The pointers are not owned,
    // and the tasks must outlive it.
    std::vector<RenderingTask*> pending;
    for (int32 i = 0; i < getQueuedRenderingTasksCount(); ++i) {
        RenderingTask* task = getQueuedRenderingTask(i);
        if (task != nullptr && !task->isFinished())
            pending.push_back(task);
    }
    // With nothing to do the processing flag is never raised, so the application sees no empty
    // on-and-off change.
    if (pending.empty())
        return;
    // Sent at once rather than left queued, because the renders below keep this thread busy.
    setIsProcessingRenderingQueueAndPublish(true);
    sendPendingChanges();
    for (RenderingTask* task : pending) {
        task->startedRendering();
        // The application sees the queue running and the task started before the task's answer.
        sendPendingChanges();
        // Every task is answered once; one the application aborted is finished without a reason, as an aborted
        // render is.
        if (isRenderAborted(*task)) {
            task->finishedRendering(false, String());
        } else {
            // Looked up again for each task instead of being kept across renders. A document
            // without a node gives a null transport, which is handed on to the task as it is.
            auto* node = static_cast<VantelDocumentNode*>(getNode());
            TransportNode* transport = node != nullptr ? node->transportNode() : nullptr;
            // Each call reads the shared memory again, so an abort set in the middle of a render
            // is noticed the next time the renderer asks. The lambda holds a plain task pointer
            // and must not be kept after the render.
            const RenderingTask::CancelCheck cancelled = [task] { return isRenderAborted(*task); };
            if (task->getRealTime())
                task->renderRealtime(transport, cancelled);
            else
                task->renderOffline(transport, cancelled);
        }
    }
    // Lowered once, after the last task, so the flag stays up between tasks.
    setIsProcessingRenderingQueueAndPublish(false);
    sendPendingChanges();
}

void VantelDocument::sendPendingChanges() {
    if (solvane::client::Client* client = solvane::client::Client::forObject(this))
        client->sendRequest(nullptr);
}

bool VantelDocument::isRenderAborted(RenderingTask& task) {
    // A task without a helper, or with one of another type, gives null and counts as not aborted.
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(task.getEngineSharedMemoryHelper());
    if (helper == nullptr)
        return false;
    // The abort word is the int32 at byte 8 of the task's record; a record that does not resolve has none.
    const base::core::uint8* record = helper->resolve().fitting(kRenderAbortWordOffset + sizeof(int32));
    // The record must cover 8 + 4 = 12 bytes for the word to be read. The null test has to come
    // first, and any value other than 0 means abort.
    return record != nullptr && loadField<int32>(record, kRenderAbortWordOffset) != 0;
}

void VantelDocument::askEngineToRenderForTest(const String& outputFile, double startBeatTime, double endBeatTime) {
    // Refusals and I/O failures are logged inside and come back as a normal return, so the answer
    // below follows them too.
    renderForTest(outputFile, startBeatTime, endBeatTime);
    // Also after a failure: the application waits for this answer.
    engineFinishedTestRendering();
}

void VantelDocument::renderForTest(const String& outputFile, double startBeatTime, double endBeatTime) {
    VantelEngine* engine = VantelEngine::current();
    // The cast gives null for any other kind of device, which sends a normal driver-backed engine
    // to the refusal below.
    auto* device = engine != nullptr ? dynamic_cast<engine::RenderingAudioIoDevice*>(engine->device()) : nullptr;
    engine::NodeManager* manager = engine::currentNodeManager();
    auto* node = static_cast<VantelDocumentNode*>(getNode());
    // All checks come before the first commitBatch, so a refused render leaves the node manager's
    // open batch as it was.
    if (device == nullptr || manager == nullptr || node == nullptr || node->transportNode() == nullptr) {
        base::core::standardErrorStream().writeLine("Test rendering needs a running project on the rendering device");
        return;
    }
    // A range that is no range would keep the device rendering a standing transport for ever.
    if (!std::isfinite(startBeatTime) || !std::isfinite(endBeatTime) || startBeatTime < 0.0 ||
        endBeatTime < startBeatTime || endBeatTime > kMaxTestRenderBeats) {
        // Equal start and end pass, so a range of 4 to 4 is accepted, while 4 to 2 is refused. The
        // limit on the end also bounds the start, which cannot lie beyond it.
        base::core::standardErrorStream().writeLine("Test rendering refused: the beat range is not valid");
        return;
    }
    // A batch is open on entry. Committing it applies the graph changes queued so far, so the
    // render works on the current project; the new batch takes what is queued from here on.
    manager->commitBatch();
    manager->beginBatch();
    // The graph runs on this thread from here on: the device is driven by the render, not by a driver, and no
    // tick applies the streams' windows, so every stream keeps its whole file.
    engine::StreamSampleSource::primeWholeFiles();
    TransportNode* transport = node->transportNode();
    // Beat times are fixed point with 2^32 units per beat: 1.5 beats become 6442450944, and any
    // finer fraction is cut off. The longest range, 100000 beats, gives about 4.3e14, well within
    // 64 bits.
    const auto toBeatTime = [](double beats) { return static_cast<base::core::int64>(beats * 4294967296.0); };
    transport->startAt(toBeatTime(startBeatTime));
    try {
        // The device takes the range in beats, while the transport takes fixed-point positions;
        // both come from the same arguments. An I/O failure is only logged, so the transport is
        // stopped and the batch renewed as after a success.
        device->renderToFile(outputFile, startBeatTime, endBeatTime);
    } catch (const base::core::IOException& failure) {
        base::core::standardErrorStream().writeLine(
            base::core::StringBuilder().append("Test rendering failed: ").append(failure.getMessage()));
    }
    // Goes back to the start of the range, not to where the render ended.
    transport->stopAndLocate(toBeatTime(startBeatTime));
    // Applies what the render and the stop have queued, then opens the batch that later model
    // changes expect to find.
    manager->commitBatch();
    manager->beginBatch();
    node->beginBlock();
}

void VantelDocument::applicationHasBecomeActive() {
    // Goes to the one shared plug-in manager and passes nothing of this document, so the effect is
    // not limited to it.
    engine::PluginManager::getInstance().activateAppGUIForAll();
}

void VantelDocument::applicationWillBecomeInactive() {
    engine::PluginManager::getInstance().deactivateAppGUIForAll();
}

void VantelDocument::crashEngineAudioThread() {
    // Only queues the request. The call returns normally, and the abort happens when the node
    // handles key 2.
    sendToNode(2, nullptr);
}

void VantelDocument::askEngineToClearAllBuffers() {
    // Also just queued: buffers may still hold their contents when this returns.
    sendToNode(3, nullptr);
}

} // namespace vnl::core
