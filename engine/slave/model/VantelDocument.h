#pragma once

// Aims: the engine class of a project's root object. Its setters and list operations become node-manager
// operations on the document's node (the graph's root), it answers the application's operations on the document
// and keeps the process-wide values other engine parts read (project folder, launch quantization, ...).
//
// Notes:
// - Everything runs on the "Object Manager" thread inside an action, except the static accessors.
// - Clearing one of the ten node-backed lists queues the removal of every item's node before the model lets the
//   items go, so the document node never keeps the node of an item that no longer exists.
// - The document's node makes the time-stretch instance pools, sized from the four stretching track counts (capped
//   per mode, so that a count from the peer cannot exhaust memory); the counts' setters resize them.
// - A test render drives the rendering device from this thread and answers "engine_finished_test_rendering" also
//   when it cannot render (wrong device, no transport, a beat range that is no range), with a log line.
// - The render queue answers every pending task once ("started_rendering", then an unsuccessful
//   "finished_rendering" with the reason, none for a task the application aborted) between the two publications of
//   "is_processing_rendering_queue": the bounce that renders sub-tasks comes with its subsystem. The plug-in
//   manager's focus calls do nothing until the engine links the plug-in host.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "schema/vantel_core/VantelDocumentBase.h"
#include "solvane/lib/core/Runnable.h"

#include <functional>
#include <memory>

namespace engine {
class SampleMediaItem;
} // namespace engine

namespace vnl::core {

class EngineObjectNode;
class RenderingTask;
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
        kDirectMidiNoteSourcesList = 9,
    };

    /// The most tracks of one stretching mode the instance pools are sized for. Each track takes three mono and
    /// three stereo instances, made at once on this thread (about 20 ms per track), so a count from the peer is
    /// capped well below what would stall the project's model thread or its memory.
    static constexpr base::core::int32 kMaxStretchTracksPerMode = 256;
    /// The longest range a test render takes, in beats (an hour and a half at 999 beats per minute).
    static constexpr double kMaxTestRenderBeats = 100000.0;
    /// Byte of a rendering task's shared-memory record that the application sets to abort the render.
    static constexpr base::core::uint32 kRenderAbortWordOffset = 8;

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
    /// Calls `visit` (key, item) for every item of the ten node-backed lists, list by list in key order.
    void forEachListItem(const std::function<void(base::core::int32, EngineObject*)>& visit) const;

    /// The node of the first shared onset timeline (of "document_state", then "preview_document_state") whose
    /// lookup id is `id`; null when none matches.
    EngineObjectNode* findSharedOnsetTimelineNode(base::core::int32 id) const;
    /// The media item of the first audio file reference (of "media_manager", then "preview_media_manager") whose
    /// lookup id is `id`; null when none matches or it is not resolved.
    engine::SampleMediaItem* findMediaItem(base::core::int32 id) const;
    /// The kit factory of the instance pools documents make from now on (tests give a fake kit).
    static void setStretchKitFactory(engine::StretchKitFactory factory);
    /// The time-stretch instance pools, made with the document's node; null before.
    engine::ElastiqueInstanceCache* timeStretchInstanceCache() const { return mTimeStretchInstanceCache.get(); }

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
    /// The four stretching track counts: stored, and the matching instance pool resized when the pools exist.
    void setElastiqueTrackCount(base::core::int32 value) override;
    void setElastiqueEcoTrackCount(base::core::int32 value) override;
    void setElastiqueProTrackCount(base::core::int32 value) override;
    void setElastiqueSoloTrackCount(base::core::int32 value) override;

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
    VANTEL_DOCUMENT_LIST(DirectMidiNoteSource, insertDirectMidiNoteSource, removeDirectMidiNoteSource,
                         clearDirectMidiNoteSources)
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
    /// Hands the changes queued for the application to the client's writer now (when a client holds the document).
    void sendPendingChanges();
    /// Whether the application set the abort word of `task`'s shared-memory record.
    static bool isRenderAborted(RenderingTask& task);
    /// The render of askEngineToRenderForTest; a failure is logged.
    void renderForTest(const base::core::String& outputFile, double startBeatTime, double endBeatTime);
    /// Sizes `pool` for `trackCount` tracks (capped, with a log line) when the pools exist.
    void resizeStretchPool(base::core::int32 pool, base::core::int32 trackCount);

    std::unique_ptr<solvane::core::Runnable> mAfterDeletedRunnable;
    std::unique_ptr<engine::ElastiqueInstanceCache> mTimeStretchInstanceCache;
};

} // namespace vnl::core
