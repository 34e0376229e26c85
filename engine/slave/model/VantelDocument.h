#pragma once

// Aims: the engine class of a project's root object. Its setters and list operations become node-manager
// operations on the document's node (the graph's root), it answers the application's operations on the document
// and keeps the process-wide values other engine parts read (project folder, launch quantization, ...).
//
// Notes:
// - Everything runs on the "Object Manager" thread inside an action, except the static accessors.
// - Clearing one of the nine node-backed lists queues the removal of every item's node before the model lets the
//   items go, so the document node never keeps the node of an item that no longer exists.
// - The render queue, test rendering and the plug-in manager's focus calls come with their subsystems; until then
//   those operations log that they are not available.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "schema/vantel_core/VantelDocumentBase.h"
#include "solvane/lib/core/Runnable.h"

#include <functional>
#include <memory>

namespace vnl::core {

class VantelDocumentNode;

/// The engine class of "vantel_document"; see the notes at the top of this header.
class VantelDocument : public VantelDocumentBase {
public:
    /// The document node's list keys, by document list.
    enum ListKey : base::core::int32 {
        kHardwareAudioSourcesList = 0,
        kHardwareAudioDestinationsList = 1,
        kControlScriptNoteSourcesList = 2,
        kDirectMidiNoteDestinationsList = 3,
        kPerUserEngineSettingsList = 4,
        kRecordedFileNameProvidersList = 5,
        kPortObserversList = 6,
        kMidiClockMasterComponentsList = 7,
        kHardwareControllersList = 8,
    };

    VantelDocument() = default;

    // ---- process-wide values (any thread) ----
    static base::core::String currentProjectDirPath();
    static bool compensatesLatencyForAudioRecording();
    static base::core::int32 currentLaunchQuantization();
    static void setCurrentLaunchQuantization(base::core::int32 ordinal);
    static base::core::int32 currentPostRecordingAction();
    static double currentPostRecordingActionTime();
    static bool isAssigningPreset();
    static bool isAssigningPluginPreset();

    /// Runs once after the document has been deleted (owned).
    void setAfterDeletedRunnable(std::unique_ptr<solvane::core::Runnable> runnable);
    /// The ordinal of "launch_quantization", 0 without a value.
    base::core::int32 launchQuantizationOrdinal() const;
    /// Calls `visit` (key, item) for every item of the nine node-backed lists, list by list in key order.
    void forEachListItem(const std::function<void(base::core::int32, EngineObject*)>& visit) const;

    // ---- engine object ----
    EngineObjectNode* createNode() override;
    /// Removal notifications, the configuration's hardware target cleared, then the engine-object answer;
    /// logs "Scheduling project delete".
    bool canDestroyNow() override;
    /// Logs "Deleting project", deletes the document, then runs the after-deleted runnable.
    void deleteObject() override;
    /// Publishes the process-wide values read from the application's document.
    void onRead(const solvane::core::ReadOptions& options) override;

    // ---- setters ----
    void setProjectDirPath(const base::core::String& value) override;
    void setSoloAsCue(bool value) override;
    void setTotalProcessingDelay(base::core::int32 value) override;
    void setCompensateLatencyForAudioRecording(bool value) override;
    void setLaunchQuantization(LaunchQuantization* value) override;
    void setClipLauncherPostRecordingActionTime(double value) override;
    void setClipLauncherPostRecordingAction(ClipLauncherPostRecordingAction* value) override;
    void setIsAssigningPreset(bool value) override;
    void setIsAssigningPluginPreset(bool value) override;

    // ---- lists ----
#define VANTEL_DOCUMENT_LIST(Item, Insert, Remove, Clear)                                                          \
    void Insert(Item* item, base::core::int32 index) override;                                                     \
    void Remove(Item* item, base::core::int32 index, bool deleted) override;                                       \
    void Clear() override;
    VANTEL_DOCUMENT_LIST(EngineHardwareAudioSource, insertEngineHardwareAudioSource, removeEngineHardwareAudioSource,
                         clearEngineHardwareAudioSources)
    VANTEL_DOCUMENT_LIST(EngineHardwareAudioDestination, insertEngineHardwareAudioDestination,
                         removeEngineHardwareAudioDestination, clearEngineHardwareAudioDestinations)
    VANTEL_DOCUMENT_LIST(ControlScriptNoteSource, insertControlScriptNoteSource, removeControlScriptNoteSource,
                         clearControlScriptNoteSources)
    VANTEL_DOCUMENT_LIST(DirectMidiNoteDestination, insertDirectMidiNoteDestination, removeDirectMidiNoteDestination,
                         clearDirectMidiNoteDestinations)
    VANTEL_DOCUMENT_LIST(PerUserEngineSettings, insertPerUserEngineSettings, removePerUserEngineSettings,
                         clearPerUserEngineSettings)
    VANTEL_DOCUMENT_LIST(EngineRecordedFileNameProvider, insertRecordedFileNameProvider,
                         removeRecordedFileNameProvider, clearRecordedFileNameProviders)
    VANTEL_DOCUMENT_LIST(PortObserver, insertPortObserver, removePortObserver, clearPortObservers)
    VANTEL_DOCUMENT_LIST(MidiClockMasterComponent, insertMidiClockMasterComponent, removeMidiClockMasterComponent,
                         clearMidiClockMasterComponents)
    VANTEL_DOCUMENT_LIST(HardwareControllerMappings, insertHardwareController, removeHardwareController,
                         clearHardwareControllers)
#undef VANTEL_DOCUMENT_LIST

    // ---- application-to-engine operations ----
    void askEngineToProcessRenderQueue() override;
    void askEngineToRenderForTest(const base::core::String& outputFile, double startBeatTime,
                                  double endBeatTime) override;
    void applicationHasBecomeActive() override;
    void applicationWillBecomeInactive() override;
    /// The node takes the controlled abort path on the audio thread.
    void crashEngineAudioThread() override;
    void askEngineToClearAllBuffers() override;

protected:
    /// Releases the track group and media manager, logs "Project deleted".
    ~VantelDocument() override;

private:
    /// Node creation steps for `item` and one queued insertion at list `key`, position `index`.
    void publishItem(base::core::int32 key, EngineObject* item, base::core::int32 index);
    /// Queues the removal of `item`'s node from list `key`.
    void unpublishItem(base::core::int32 key, EngineObject* item, base::core::int32 index);
    /// Queues the setting of `arguments` (owned) on the node under `key`.
    void sendToNode(base::core::int32 key, engine::Arguments* arguments);

    std::unique_ptr<solvane::core::Runnable> mAfterDeletedRunnable;
};

} // namespace vnl::core
