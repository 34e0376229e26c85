#pragma once

// Aims: the engine's one engine configuration. It copies the engine-wide switches into process-wide settings,
// loads the audio system the preferences select, opens and closes its device as "active_document_service_id"
// says (0: closed; -1: open without a project; any other id: open, and the project's connection follows), owns the
// hardware-controller event ring and the relative-control buffer, and shuts the engine's activity down when the
// configuration connection breaks.
//
// Notes:
// - Everything runs on the "Object Manager" thread inside an action, except queueHardwareEvent (any thread that
//   writes hardware events) and requestEngineRestart (driver threads), which only post or write the ring.
// - The setters of the switches never publish; they run after the generated peer setter has checked the bounds.
// - A project id opens the device and then the project's connection (EngineDocumentClient); switching projects
//   disconnects the old one first and connects the new one only once the old document has been deleted. A refused
//   project login is retried after a growing pause (0.25 s doubling up to 8 s), not at once in a loop.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "schema/vantel_engine_configuration/EngineConfigurationBase.h"

#include <array>
#include <atomic>

namespace vnl::core {
class EngineDocumentClient;
class VantelDocumentNode;
} // namespace vnl::core

namespace vnl::preferences {
class AudioHostApi;
class AudioHostApiIoDevice;
} // namespace vnl::preferences

namespace vnl::engine_configuration {

class EngineConfigurationRequestBuffer;

/// A hardware-controller event as the hardware controls queue it: two 16-byte halves, copied as they are.
struct HardwareEvent {
    base::core::uint8 bytes[32];
};

/// The engine class of "engine_configuration"; see the notes at the top of this header.
class EngineConfiguration : public EngineConfigurationBase {
public:
    /// Slots of the hardware-controller event ring.
    static constexpr base::core::int32 kHardwareEventCapacity = 1024;
    /// Events dispatched per tick at most.
    static constexpr base::core::int32 kHardwareEventsPerTick = 16;

    EngineConfiguration();
    /// Releases the device (stopped first when it still runs) and clears currentEngineConfiguration.
    ~EngineConfiguration() override;

    // ---- the configuration's life ----

    /// At login: copies the switches, becomes currentEngineConfiguration, then applyActiveProject.
    void applyConfiguration();
    /// By "active_document_service_id": 0 closes the device, -1 opens it, any other id connects to that project.
    void applyActiveProject();
    /// The connection broke: the project's activity ends, the media threads stop, the device stops and closes
    /// (nothing is reported: the application is gone) and the plug-in host's loop is told to quit.
    virtual void shutdown();

    // ---- the audio path ----

    /// Loads the selected audio system (unloading another one); IOException when it fails, also published as the
    /// system's "error_message".
    void loadAudioSystem();
    /// Opens and starts the selected system's device unless one is open and reports "engine_opened_audio_device";
    /// a failure is logged, reported as "engine_failed_to_open_audio_device" and rethrown as IOException.
    void openAudioDevice();
    /// Stops, closes and releases the open device (reporting "engine_closed_audio_device"), then loads the
    /// selected system; never throws.
    void closeAudioDevice();
    /// Opens the device for the active project, then the project's connection; a failure to connect is logged
    /// ("Error creating client for active project ") and leaves the device open.
    void connectToActiveProject();
    /// Disconnects the project client unless its project is still the active one.
    void disconnectFromProject();
    /// The project client's login was refused: the client is released and the active project applied again after
    /// the retry pause.
    void onProjectLoginRefused(core::EngineDocumentClient* client);
    /// The old project's document was deleted: "Disconnected from project N", then the active project again.
    void oldDocumentDeleted();
    /// Retries a refused project login once its pause is over (the configuration's tick).
    void pollProjectRetry();
    /// The project client, or null.
    core::EngineDocumentClient* getProjectClient() const { return mProjectClient.get(); }
    /// loadAudioSystem while no device is open, its failure swallowed (already logged and published).
    void loadAudioSystemIfNoDevice();
    /// Posts a RestartEngineAction to the current configuration's object manager; from any thread.
    static void requestEngineRestart();

    /// The open device, or null.
    preferences::AudioHostApiIoDevice* getIoDevice() const { return mIoDevice.get(); }
    /// The loaded audio system, or null.
    preferences::AudioHostApi* getLoadedAudioHostApi() const { return mAudioHostApi; }
    /// The relative-control buffer, made and registered with the client on first use; null without a client.
    EngineConfigurationRequestBuffer* getRequestBuffer();

    // ---- hardware-controller events ----

    /// Queues `event` in the ring when `queueHere` and hands it to the attached project target; nothing while
    /// events are suspended. A full ring drops the event and counts it.
    void queueHardwareEvent(const HardwareEvent& event, bool queueHere);
    /// The project's document node that receives hardware events as well (null: none).
    void setHardwareEventTarget(core::VantelDocumentNode* node);
    /// Clears the target when it is `node`.
    void clearHardwareEventTarget(core::VantelDocumentNode* node);
    /// Events the rings dropped because they were full.
    base::core::uint64 droppedHardwareEvents() const { return mDroppedHardwareEvents.load(); }
    /// Copies out at most 16 queued events, oldest first, then dispatches the copies in order; the number taken.
    base::core::int32 dispatchHardwareEvents();
    /// Suspends or resumes queueing (a project rebuilding its processing threads).
    void setHardwareEventsSuspended(bool suspended) { mHardwareEventsSuspended.store(suspended); }

    // ---- overrides ----

    void setActiveDocumentServiceId(base::core::int32 value) override;
    void setRecordingCorrectionOffset(base::core::int32 value) override;
    void setAlwaysPlayMetronomeDuringPreRoll(bool value) override;
    void setShouldDetectEngineMemoryLeaks(bool value) override;
    void setShouldCheckDocumentInvariants(bool value) override;
    void setAreEngineAssertionsEnabled(bool value) override;
    void setShouldTraceInPluginHost(bool value) override;
    void setShouldDebugPluginHost(bool value) override;
    void setPlayPartialNotes(bool value) override;
    void setShouldSimulateUnderruns(bool value) override;
    /// "crash_engine": ends the process through the crash path at once.
    void crashEngine() override;
    /// "connected_hardware_changed": raises the MIDI system's hardware-changed flag.
    void connectedHardwareChanged() override;

protected:
    /// Hands one event to its hardware controller (HardwareController::dispatchEvent).
    virtual void dispatchHardwareEvent(const HardwareEvent& event);

private:
    /// Copies every switch into the process-wide settings.
    void copySwitches();

    preferences::AudioHostApi* mAudioHostApi = nullptr;
    base::core::SmartPtr<preferences::AudioHostApiIoDevice> mIoDevice;
    base::core::SmartPtr<EngineConfigurationRequestBuffer> mRequestBuffer;
    base::core::SmartPtr<core::EngineDocumentClient> mProjectClient;
    base::core::int32 mDisconnectingProjectId = -1;
    /// Refused logins in a row, for the retry pause.
    base::core::int32 mRefusedLogins = 0;
    /// Bumped by every project change, so a pending retry of an older project does nothing.
    base::core::int32 mProjectGeneration = 0;
    base::core::int32 mRetryGeneration = 0;
    /// When a refused login is tried again (0: no retry pending).
    base::core::int64 mRetryAtMillis = 0;
    std::atomic<bool> mHardwareEventLock{false};
    core::VantelDocumentNode* mHardwareEventTarget = nullptr;
    std::atomic<base::core::uint64> mDroppedHardwareEvents{0};
    std::array<HardwareEvent, kHardwareEventCapacity> mHardwareEvents{};
    std::atomic<base::core::int32> mHardwareEventReadIndex{0};
    std::atomic<base::core::int32> mHardwareEventWriteIndex{0};
    std::atomic<bool> mHardwareEventsSuspended{false};
    /// Set once applyConfiguration ran: before that, a value from the login document is only stored.
    bool mApplied = false;
};

/// The process's engine configuration, or null before login and after it was destroyed.
EngineConfiguration* currentEngineConfiguration();

} // namespace vnl::engine_configuration
