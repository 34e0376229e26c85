#include "engine/slave/model/VantelDocument.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/hardware/HardwareMappings.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "schema/vantel_core/ControlScriptNoteSourceBase.h"
#include "schema/vantel_core/DirectMidiNoteDestinationBase.h"
#include "schema/vantel_core/EngineHardwareAudioDestinationBase.h"
#include "schema/vantel_core/EngineHardwareAudioSourceBase.h"
#include "schema/vantel_core/EngineRecordedFileNameProviderBase.h"
#include "schema/vantel_core/HardwareControllerMappingsBase.h"
#include "schema/vantel_core/MidiClockMasterComponentBase.h"
#include "schema/vantel_core/PerUserEngineSettingsBase.h"
#include "schema/vantel_core/PortObserverBase.h"
#include "solvane/lib/core/EnumValue.h"

#include <atomic>
#include <mutex>

namespace vnl::core {

using base::core::int32;
using base::core::String;

namespace {

// One set of values for the process: the last document that wrote them wins.
std::mutex gProjectDirLock;
String gProjectDirPath;
std::atomic<bool> gCompensateLatency{true};
std::atomic<int32> gLaunchQuantization{0};
std::atomic<int32> gPostRecordingAction{0};
std::atomic<double> gPostRecordingActionTime{4.0};
std::atomic<bool> gAssigningPreset{false};
std::atomic<bool> gAssigningPluginPreset{false};

void publishProjectDirPath(const String& path) {
    std::lock_guard<std::mutex> guard(gProjectDirLock);
    if (!(gProjectDirPath == path))
        gProjectDirPath = path;
}

int32 ordinalOf(const solvane::core::EnumValue* value) {
    return value == nullptr ? 0 : value->getOrdinal();
}

} // namespace

// ---- process-wide values ----

String VantelDocument::currentProjectDirPath() {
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

void VantelDocument::setAfterDeletedRunnable(std::unique_ptr<solvane::core::Runnable> runnable) {
    mAfterDeletedRunnable = std::move(runnable);
}

int32 VantelDocument::launchQuantizationOrdinal() const {
    return ordinalOf(getLaunchQuantization());
}

void VantelDocument::forEachListItem(const std::function<void(int32, EngineObject*)>& visit) const {
#define VISIT_LIST(key, Count, Get)                                                                                \
    for (int32 i = 0; i < Count(); ++i)                                                                            \
        if (EngineObject* item = Get(i))                                                                           \
            visit(key, item);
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
#undef VISIT_LIST
}

// ---- engine object ----

EngineObjectNode* VantelDocument::createNode() {
    return new VantelDocumentNode(this);
}

bool VantelDocument::canDestroyNow() {
    solvane::core::ModelObject::detachDescendantsFrom(this, true);
    if (engine_configuration::EngineConfiguration* configuration = engine_configuration::currentEngineConfiguration())
        configuration->clearHardwareEventTarget(static_cast<VantelDocumentNode*>(getNode()));
    const bool now = VantelDocumentBase::canDestroyNow();
    base::core::standardOutputStream().writeLine("Scheduling project delete");
    return now;
}

void VantelDocument::deleteObject() {
    base::core::standardOutputStream().writeLine("Deleting project");
    std::unique_ptr<solvane::core::Runnable> after = std::move(mAfterDeletedRunnable);
    VantelDocumentBase::deleteObject();
    if (after != nullptr)
        after->run();
}

VantelDocument::~VantelDocument() {
    base::core::standardOutputStream().writeLine("Project deleted");
}

void VantelDocument::onRead(const solvane::core::ReadOptions& options) {
    VantelDocumentBase::onRead(options);
    publishProjectDirPath(getProjectDirPath());
    gCompensateLatency.store(getCompensateLatencyForAudioRecording());
    gPostRecordingActionTime.store(getClipLauncherPostRecordingActionTime());
    gPostRecordingAction.store(ordinalOf(getClipLauncherPostRecordingAction()));
}

// ---- setters ----

void VantelDocument::sendToNode(int32 key, engine::Arguments* arguments) {
    sendArgumentsToNode(key, arguments);
}

void VantelDocument::setProjectDirPath(const String& value) {
    VantelDocumentBase::setProjectDirPath(value);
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
    gCompensateLatency.store(value);
    VantelDocumentBase::setCompensateLatencyForAudioRecording(value);
}

void VantelDocument::setLaunchQuantization(LaunchQuantization* value) {
    VantelDocumentBase::setLaunchQuantization(value);
    sendToNode(0, engine::Arguments::ofInt(launchQuantizationOrdinal()));
}

void VantelDocument::setClipLauncherPostRecordingActionTime(double value) {
    gPostRecordingActionTime.store(value);
    VantelDocumentBase::setClipLauncherPostRecordingActionTime(value);
}

void VantelDocument::setClipLauncherPostRecordingAction(ClipLauncherPostRecordingAction* value) {
    VantelDocumentBase::setClipLauncherPostRecordingAction(value);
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

// ---- lists ----

void VantelDocument::publishItem(int32 key, EngineObject* item, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    EngineObjectNode* documentNode = getNode();
    if (manager == nullptr || documentNode == nullptr || item == nullptr)
        return;
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (node == nullptr)
        return;
    if (fresh && key == kPerUserEngineSettingsList)
        node->attachSettingsNode();
    documentNode->prepareChildInsert(*manager, key, node);
    manager->addChild(documentNode, key, node, index);
}

void VantelDocument::unpublishItem(int32 key, EngineObject* item, int32 index) {
    EngineObject::unpublishChild(getNode(), key, item, index);
}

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
#undef VANTEL_DOCUMENT_LIST

// ---- application-to-engine operations ----

void VantelDocument::askEngineToProcessRenderQueue() {
    base::core::standardErrorStream().writeLine("Rendering is not available in this engine");
}

void VantelDocument::askEngineToRenderForTest(const String&, double, double) {
    base::core::standardErrorStream().writeLine("Test rendering is not available in this engine");
    engineFinishedTestRendering();
}

void VantelDocument::applicationHasBecomeActive() {}

void VantelDocument::applicationWillBecomeInactive() {}

void VantelDocument::crashEngineAudioThread() {
    sendToNode(2, nullptr);
}

void VantelDocument::askEngineToClearAllBuffers() {
    sendToNode(3, nullptr);
}

} // namespace vnl::core
