/*
 * Keeps the audio device and the project connection in step with the configuration.
 * applyConfiguration() copies the switches to the engine's globals and acts on the active project
 * id; after that, a change of the id closes the device, opens it or moves to another project.
 * Leaving a project takes two stages: its client is shut down, and once its document is deleted
 * oldDocumentDeleted() applies whichever id is active by then. Refused logins are retried through
 * pollProjectRetry(). Hardware events travel separately, through a ring that
 * dispatchHardwareEvents() drains and a spin-locked pointer to the project's node.
 */
#include "engine/slave/model/EngineConfiguration.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/EngineEnvironment.h"
#include "engine/core/core/MediaQueueControl.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/midi/MidiProvider.h"
#include "engine/slave/model/AudioHostApi.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "engine/slave/model/AudioPreferences.h"
#include "engine/slave/model/EngineConfigurationClient.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/EngineConfigurationRequestBuffer.h"
#include "engine/slave/model/RestartEngineAction.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/hardware/HardwareController.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"
#include "engine/slave/model/recording/TrackRecorderNode.h"
#include "engine/slave/plugin/ProcessPluginHost.h"
#include "schema/vantel_preferences/PreferencesBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/ObjectManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vnl::engine_configuration {

using base::core::int32;
using base::core::IOException;
using base::core::StringBuilder;

namespace {

// Null until applyConfiguration() runs, and again once the configuration it names is destroyed.
std::atomic<EngineConfiguration*> gCurrentEngineConfiguration{nullptr};

void logLine(base::core::OutputStream& stream, const StringBuilder& line) {
    stream.writeLine(line);
}

/// A device rate rounded to the nearest integer, halves away from zero, kept inside int32.
int32 roundedRate(double rate) {
    if (!std::isfinite(rate))
        return 0;
    // Casting a double outside int32 is undefined, hence the range tests before the cast: 44,099.5
    // becomes 44,100 and 1e12 becomes 2,147,483,647.
    const double rounded = std::round(rate);
    if (rounded >= 2147483647.0)
        return 2147483647;
    if (rounded <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32>(rounded);
}

// Null when a link of the chain is absent, which loadAudioSystem() takes as no audio system
// selected.
preferences::AudioHostApi* selectedAudioHostApi(EngineConfiguration& configuration) {
    preferences::Preferences* preferences = configuration.getPreferences();
    if (preferences == nullptr)
        return nullptr;
    preferences::AudioPreferences* audio = preferences->getAudioPreferences();
    return audio == nullptr ? nullptr : audio->getSelectedAudioHostApi();
}

/// Holds the bytes of the hardware-event target while it is read or changed; a pause while spinning.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic<bool>& lock) : mLock(lock) {
        // The acquire pairs with the release in the destructor, so each holder sees what the
        // previous one wrote. Guarded sections have to stay short, because a waiting thread spins
        // instead of sleeping.
        while (mLock.exchange(true, std::memory_order_acquire))
            __builtin_ia32_pause();
    }
    ~SpinGuard() { mLock.store(false, std::memory_order_release); }

private:
    std::atomic<bool>& mLock;
};

/// The pause before retrying a refused project login: 0.25 s, doubling, at most 8 s.
base::core::int64 retryPauseMillis(int32 refusals) {
    // Refusals 1, 2 and 3 give 250, 500 and 1,000 ms; from the sixth on the shift stays at 5 and
    // the pause at 8,000 ms.
    const int32 shift = std::min(refusals > 0 ? refusals - 1 : 0, 5);
    return 250LL << shift;
}

/// Runs once the old project's document is gone.
class AfterOldDocumentDeletedRunnable : public solvane::core::Runnable {
public:
    explicit AfterOldDocumentDeletedRunnable(EngineConfiguration* configuration) : mConfiguration(configuration) {}
    void run() override {
        base::core::standardOutputStream().writeLine("Project disconnecting from has been deleted");
        EngineConfiguration* configuration = mConfiguration.get();
        if (solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(configuration)) {
            base::core::SmartPtr<EngineConfiguration> held = mConfiguration;
            // Posted to the configuration's object manager instead of called from the midst of a
            // deletion. The captured pointer keeps the configuration alive until the function has
            // run.
            manager->postFunction([held](solvane::core::ObjectManager*) { held->oldDocumentDeleted(); });
        }
    }

private:
    base::core::SmartPtr<EngineConfiguration> mConfiguration;
};

} // namespace

EngineConfiguration* currentEngineConfiguration() {
    return gCurrentEngineConfiguration.load();
}

EngineConfiguration::EngineConfiguration() = default;

EngineConfiguration::~EngineConfiguration() {
    if (mProjectClient != nullptr) {
        mProjectClient->stop();
        mProjectClient = nullptr;
    }
    EngineConfiguration* self = this;
    // Cleared only if this object is still the current one, so destroying an old configuration
    // leaves a newer one's entry in place.
    gCurrentEngineConfiguration.compare_exchange_strong(self, nullptr);
    if (mRequestBuffer != nullptr)
        mRequestBuffer->detach();
    mRequestBuffer = nullptr;
    if (mIoDevice != nullptr) {
        mIoDevice->stop();
        mIoDevice->close();
    }
    mIoDevice = nullptr;
}

// ---- the configuration's life ----

void EngineConfiguration::copySwitches() {
    // Copies the values the configuration already holds, so the globals agree with it even where
    // no setter ran. A new switch needs a line here as well as in its setter.
    engine::gRecordingCorrectionOffset = getRecordingCorrectionOffset();
    engine::gCheckDocumentInvariants = getShouldCheckDocumentInvariants();
    engine::gEngineAssertionsEnabled = getAreEngineAssertionsEnabled();
    engine::gAlwaysPlayMetronomeDuringPreRoll = getAlwaysPlayMetronomeDuringPreRoll();
    engine::gPlayPartialNotes = getPlayPartialNotes();
    engine::gTraceInPluginHost = getShouldTraceInPluginHost();
    if (engine::ProcessPluginHost* host = engine::ProcessPluginHost::current())
        host->setTrace(getShouldTraceInPluginHost());
    engine::gDebugPluginHost = getShouldDebugPluginHost();
    engine::setSimulateUnderruns(getShouldSimulateUnderruns());
}

void EngineConfiguration::applyConfiguration() {
    // The switches come first, so that an engine started by applyActiveProject() already runs
    // under them. Until mApplied is set, setActiveDocumentServiceId() only stores its value; the
    // last line here then acts on it.
    copySwitches();
    gCurrentEngineConfiguration = this;
    mApplied = true;
    applyActiveProject();
}

void EngineConfiguration::applyActiveProject() {
    // Id 0 closes the device, -1 opens it without a project, and any other id opens it and
    // connects to that project.
    const int32 id = getActiveDocumentServiceId();
    if (id == 0) {
        closeAudioDevice();
    } else if (id == -1) {
        try {
            openAudioDevice();
        } catch (const IOException&) {
            // Logged and reported by openAudioDevice.
        }
    } else {
        connectToActiveProject();
    }
}

void EngineConfiguration::shutdown() {
    if (mProjectClient != nullptr) {
        base::core::SmartPtr<core::EngineDocumentClient> client = mProjectClient;
        // Cleared before the client is stopped, so a login refusal reported during the stop no
        // longer finds it current and schedules no retry.
        mProjectClient = nullptr;
        client->stopEngine();
        client->stop();
    }
    // With no block running, the takes still being recorded are finished, and they and everything else still
    // queued are written out before the process goes.
    core::TrackRecorderNode::finishAllOpenFiles();
    core::SampleBackgroundWriter::stopWriterThread();
    if (engine::MediaQueueControl* mediaQueue = engine::mediaQueueControl())
        mediaQueue->setEnabled(false);
    if (mIoDevice != nullptr) {
        mIoDevice->stop();
        mIoDevice->close();
        mIoDevice = nullptr;
    }
    if (engine::ProcessPluginHost* host = engine::ProcessPluginHost::current())
        host->quit();
    else
        engine::requestProcessExit(0);
}

// ---- the audio path ----

void EngineConfiguration::loadAudioSystem() {
    preferences::AudioHostApi* selected = selectedAudioHostApi(*this);
    // An unchanged selection needs no work, and null on both sides counts as unchanged.
    if (selected == mAudioHostApi)
        return;
    if (mAudioHostApi != nullptr) {
        // The previous system is unloaded before the new one is loaded, so the two are not held at
        // the same time.
        mAudioHostApi->unload();
        mAudioHostApi = nullptr;
    }
    if (selected == nullptr)
        return;
    try {
        base::core::standardOutputStream().writeLine("Loading audio system ...");
        selected->load();
        if (!selected->isLoaded())
            throw IOException("Error loading audio system");
        selected->setErrorMessageAndPublish("");
        selected->listDevices();
        // Recorded only after loading and listing have succeeded. After a failure the member stays
        // null, so the next call tries again instead of taking the early return.
        mAudioHostApi = selected;
    } catch (const IOException& failure) {
        logLine(base::core::standardErrorStream(),
                StringBuilder().append("Error loading audio system ").append(selected->getName()));
        selected->setErrorMessageAndPublish(failure.getMessage());
        throw;
    }
}

void EngineConfiguration::openAudioDevice() {
    // A device that is open stays in use whatever has been selected since; a new selection takes
    // effect only once the device has been closed.
    if (mIoDevice != nullptr)
        return;
    try {
        loadAudioSystem();
        if (mAudioHostApi == nullptr)
            throw IOException("No audio system selected");
        logLine(base::core::standardOutputStream(), StringBuilder()
                                                        .append("Opening audio device using ")
                                                        .append(mAudioHostApi->getName())
                                                        .append(" driver model ..."));
        base::core::SmartPtr<preferences::AudioHostApiIoDevice> device =
            mAudioHostApi->createIoDevice(getNativeParentWindowHandle());
        if (device == nullptr)
            throw IOException("Couldn't open audio device");
        try {
            device->open();
            if (!device->isOpen())
                throw IOException("Audio device could not be opened");
            device->start();
        } catch (const IOException&) {
            // A driver that failed half way keeps its handles until it is closed.
            device->close();
            throw;
        }
        const int32 rate = roundedRate(device->sampleRate());
        const int32 block = device->blockSize();
        try {
            engine::IoDevice::validateFormat(rate, block);
        } catch (const IOException&) {
            // Refused after it started: the device must not keep running unowned.
            device->stop();
            device->close();
            throw;
        }
        // The member takes the device only when it runs in an accepted format, so the other
        // methods never see one that is half open.
        mIoDevice = device;
        engineOpenedAudioDevice(rate, block);
    } catch (const IOException& failure) {
        logLine(base::core::standardErrorStream(),
                StringBuilder().append("Error opening audio io device: ").append(failure.getMessage()));
        // An IOException from any step above ends here, where it is logged, reported and thrown
        // on. Callers need only decide whether to continue.
        engineFailedToOpenAudioDevice(failure.getMessage());
        throw;
    }
}

void EngineConfiguration::closeAudioDevice() {
    if (mIoDevice != nullptr) {
        base::core::standardOutputStream().writeLine("Closing audio device ...");
        // Processing ends before the device is closed, so no block is running on it when close()
        // is called.
        mIoDevice->stop();
        mIoDevice->close();
        mIoDevice = nullptr;
        engineClosedAudioDevice();
    }
    try {
        // With no device in use the audio system may be exchanged, so a changed selection is
        // loaded and its devices listed now.
        loadAudioSystem();
    } catch (const IOException&) {
        // Logged and published by loadAudioSystem.
    }
}

void EngineConfiguration::connectToActiveProject() {
    try {
        openAudioDevice();
    } catch (const IOException&) {
        // The failure is already logged and reported. No project client is created without a
        // device.
        return;
    }
    const int32 id = getActiveDocumentServiceId();
    logLine(base::core::standardOutputStream(),
            StringBuilder().append("Connecting to active project ").append(id).append("..."));
    try {
        auto* configurationClient = dynamic_cast<EngineConfigurationClient*>(solvane::client::Client::forObject(this));
        auto* manager = dynamic_cast<solvane::core::DefaultObjectManager*>(solvane::core::ObjectManager::forObject(this));
        if (configurationClient == nullptr || manager == nullptr)
            throw IOException("The engine configuration has no client");
        base::core::SmartPtr<core::EngineDocumentClient> client = core::EngineDocumentClient::createForProject(
            this, configurationClient->getServerPort(), configurationClient->getModel(), id, manager->getThread());
        // Assigned before start(), because onProjectLoginRefused() ignores a client that is not
        // the current one.
        mProjectClient = client;
        client->start();
    } catch (const IOException& failure) {
        logLine(base::core::standardErrorStream(), StringBuilder()
                                                       .append("Error creating client for active project ")
                                                       .append(id)
                                                       .append(": ")
                                                       .append(failure.getMessage()));
    }
}

void EngineConfiguration::disconnectFromProject() {
    // A client whose project is the active one is kept, so switching away and back while its login
    // is under way needs no new connection.
    if (mProjectClient == nullptr || mProjectClient->getServiceId() == getActiveDocumentServiceId())
        return;
    const int32 id = mProjectClient->getServiceId();
    logLine(base::core::standardOutputStream(), StringBuilder().append("Disconnecting from project ").append(id).append("..."));
    // Until oldDocumentDeleted() resets it, this id marks a disconnect in progress, during which
    // setActiveDocumentServiceId() and pollProjectRetry() start no new connection.
    mDisconnectingProjectId = id;
    base::core::SmartPtr<core::EngineDocumentClient> client = mProjectClient;
    mProjectClient = nullptr;
    bool documentWillGo = false;
    if (auto* document = dynamic_cast<core::VantelDocument*>(client->getRoot())) {
        // Registered before the client is taken down, as the document may be deleted in the course
        // of that.
        document->setAfterDeletedRunnable(std::make_unique<AfterOldDocumentDeletedRunnable>(this));
        documentWillGo = true;
    }
    client->stopEngine();
    // The stopped graph no longer writes; every slot is let go while the chunks are still mapped.
    core::EngineSharedMemoryHelper::releaseAllSlots();
    core::setCurrentSharedMemoryClient(nullptr);
    client->disconnect();
    client->shutdown();
    base::core::standardOutputStream().writeLine("Stopped project client");
    // This reference is dropped before a direct call of oldDocumentDeleted(), which may connect to
    // the next project at once.
    client = nullptr;
    // Without a document there is no deletion to report back, so the second stage is started from
    // here.
    if (!documentWillGo)
        oldDocumentDeleted();
}

void EngineConfiguration::oldDocumentDeleted() {
    // -1 means that no disconnect is pending, so a repeated call does nothing.
    if (mDisconnectingProjectId == -1)
        return;
    logLine(base::core::standardOutputStream(),
            StringBuilder().append("Disconnected from project ").append(mDisconnectingProjectId));
    mDisconnectingProjectId = -1;
    // The id is read afresh: if it went from 5 to 6 and then to 7 during the disconnect, only 7 is
    // connected.
    applyActiveProject();
}

void EngineConfiguration::onProjectLoginRefused(core::EngineDocumentClient* client) {
    logLine(base::core::standardErrorStream(),
            StringBuilder().append("Login refused for project ").append(client->getServiceId()));
    // A late refusal from a client that has been replaced must neither discard the current client
    // nor schedule a retry.
    if (client != mProjectClient.get())
        return;
    mProjectClient = nullptr;
    ++mRefusedLogins;
    mRetryAtMillis = base::core::currentTimeMillis() + retryPauseMillis(mRefusedLogins);
    // Remembered so that the retry lapses if the active project is set again in the meantime.
    mRetryGeneration = mProjectGeneration;
}

void EngineConfiguration::pollProjectRetry() {
    // 0 means that no retry is scheduled. The method never waits, so it has to be called
    // repeatedly for a retry to take place.
    if (mRetryAtMillis == 0 || base::core::currentTimeMillis() < mRetryAtMillis)
        return;
    mRetryAtMillis = 0;
    // The retry lapses if the project was set again, a client exists or a disconnect is pending,
    // as the connection is then handled by those paths.
    if (mRetryGeneration != mProjectGeneration || mProjectClient != nullptr || mDisconnectingProjectId != -1)
        return;
    applyActiveProject();
}

void EngineConfiguration::loadAudioSystemIfNoDevice() {
    if (mIoDevice != nullptr)
        return;
    try {
        loadAudioSystem();
    } catch (const IOException&) {
        // Logged and published by loadAudioSystem.
    }
}

void EngineConfiguration::requestEngineRestart() {
    EngineConfiguration* configuration = currentEngineConfiguration();
    if (configuration == nullptr)
        return;
    // The restart is handed over as an action to the configuration's object manager. With no
    // current configuration or no manager the request is dropped.
    if (solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(configuration))
        manager->postAction(std::make_unique<RestartEngineAction>());
}

EngineConfigurationRequestBuffer* EngineConfiguration::getRequestBuffer() {
    if (mRequestBuffer == nullptr) {
        solvane::client::Client* client = solvane::client::Client::forObject(this);
        if (client == nullptr)
            return nullptr;
        // Created on first use and kept from then on. A call made while there is no client returns
        // null, and a later call tries again.
        mRequestBuffer = new EngineConfigurationRequestBuffer(client);
        client->addCustomBuffer(mRequestBuffer.get());
    }
    return mRequestBuffer.get();
}

// ---- hardware-controller events ----

void EngineConfiguration::queueHardwareEvent(const HardwareEvent& event, bool queueHere) {
    // Events that arrive while suspended are discarded without being counted as dropped.
    if (mHardwareEventsSuspended.load())
        return;
    if (queueHere) {
        const int32 write = mHardwareEventWriteIndex.load(std::memory_order_relaxed);
        // One slot stays free, so that equal indices always mean an empty ring: a capacity of N
        // holds N - 1 events. From the last slot the index wraps to 0.
        const int32 next = (write + 1) % kHardwareEventCapacity;
        if (next == mHardwareEventReadIndex.load(std::memory_order_acquire)) {
            mDroppedHardwareEvents.fetch_add(1, std::memory_order_relaxed);
        } else {
            mHardwareEvents[static_cast<std::size_t>(write)] = event;
            // The release makes the slot's contents visible together with the new index, so the
            // reader never takes a slot that is still being written. This works for one writing
            // and one reading thread.
            mHardwareEventWriteIndex.store(next, std::memory_order_release);
        }
    }
    // The project's node gets the event whether or not it was queued above. The two paths are
    // independent, so an event that neither can take counts as two drops.
    SpinGuard guard(mHardwareEventLock);
    if (mHardwareEventTarget != nullptr) {
        core::DocumentHardwareEvent record;
        static_assert(sizeof(record) == sizeof(event));
        // The record is copied byte for byte, so the two types must keep their fields laid out
        // alike, as well as their sizes equal.
        std::memcpy(&record, &event, sizeof(record));
        if (!mHardwareEventTarget->pushHardwareEvent(record))
            mDroppedHardwareEvents.fetch_add(1, std::memory_order_relaxed);
    }
}

void EngineConfiguration::setHardwareEventTarget(core::VantelDocumentNode* node) {
    SpinGuard guard(mHardwareEventLock);
    mHardwareEventTarget = node;
}

void EngineConfiguration::clearHardwareEventTarget(core::VantelDocumentNode* node) {
    // Taking the lock waits out a push in progress, so after this call the node is no longer
    // reached from queueHardwareEvent() unless it is set again.
    SpinGuard guard(mHardwareEventLock);
    // A node that has already been replaced must not remove its successor.
    if (mHardwareEventTarget == node)
        mHardwareEventTarget = nullptr;
}

int32 EngineConfiguration::dispatchHardwareEvents() {
    // Events are copied out first, so their slots are free again before the handlers run, however
    // long those take. A backlog beyond kHardwareEventsPerTick waits for the next call.
    HardwareEvent taken[kHardwareEventsPerTick];
    int32 count = 0;
    int32 read = mHardwareEventReadIndex.load(std::memory_order_relaxed);
    const int32 write = mHardwareEventWriteIndex.load(std::memory_order_acquire);
    while (count < kHardwareEventsPerTick && read != write) {
        taken[count++] = mHardwareEvents[static_cast<std::size_t>(read)];
        read = (read + 1) % kHardwareEventCapacity;
    }
    // Released: the slots are copied out before the writer may reuse them.
    mHardwareEventReadIndex.store(read, std::memory_order_release);
    for (int32 i = 0; i < count; ++i)
        dispatchHardwareEvent(taken[i]);
    return count;
}

void EngineConfiguration::dispatchHardwareEvent(const HardwareEvent& event) {
    HardwareController::dispatchEvent(fromRingRecord(event), *this);
}

// ---- overrides ----

void EngineConfiguration::setActiveDocumentServiceId(int32 value) {
    EngineConfigurationBase::setActiveDocumentServiceId(value);
    if (!mApplied)
        return;
    logLine(base::core::standardOutputStream(), StringBuilder().append("Set active project to ").append(value));
    // Setting the project cancels a scheduled retry and brings the next pause back to 250 ms.
    ++mProjectGeneration;
    mRefusedLogins = 0;
    mRetryAtMillis = 0;
    if (mProjectClient != nullptr) {
        // A login still under way re-evaluates when it completes.
        if (mProjectClient->getEngine() != nullptr)
            disconnectFromProject();
    } else if (mDisconnectingProjectId == -1) {
        applyActiveProject();
    }
}

void EngineConfiguration::setRecordingCorrectionOffset(int32 value) {
    // The value goes to the configuration and then to the engine's global, so a change takes
    // effect without another applyConfiguration().
    EngineConfigurationBase::setRecordingCorrectionOffset(value);
    engine::gRecordingCorrectionOffset = value;
}

void EngineConfiguration::setAlwaysPlayMetronomeDuringPreRoll(bool value) {
    EngineConfigurationBase::setAlwaysPlayMetronomeDuringPreRoll(value);
    engine::gAlwaysPlayMetronomeDuringPreRoll = value;
}

void EngineConfiguration::setShouldDetectEngineMemoryLeaks(bool value) {
    EngineConfigurationBase::setShouldDetectEngineMemoryLeaks(value);
}

void EngineConfiguration::setShouldCheckDocumentInvariants(bool value) {
    EngineConfigurationBase::setShouldCheckDocumentInvariants(value);
    engine::gCheckDocumentInvariants = value;
}

void EngineConfiguration::setAreEngineAssertionsEnabled(bool value) {
    EngineConfigurationBase::setAreEngineAssertionsEnabled(value);
    engine::gEngineAssertionsEnabled = value;
}

void EngineConfiguration::setShouldTraceInPluginHost(bool value) {
    EngineConfigurationBase::setShouldTraceInPluginHost(value);
    engine::gTraceInPluginHost = value;
    // A plugin host that already exists is told directly, in addition to the global.
    if (engine::ProcessPluginHost* host = engine::ProcessPluginHost::current())
        host->setTrace(value);
}

void EngineConfiguration::setShouldDebugPluginHost(bool value) {
    EngineConfigurationBase::setShouldDebugPluginHost(value);
    engine::gDebugPluginHost = value;
}

void EngineConfiguration::setPlayPartialNotes(bool value) {
    EngineConfigurationBase::setPlayPartialNotes(value);
    engine::gPlayPartialNotes = value;
}

void EngineConfiguration::setShouldSimulateUnderruns(bool value) {
    EngineConfigurationBase::setShouldSimulateUnderruns(value);
    engine::setSimulateUnderruns(value);
}

void EngineConfiguration::crashEngine() {
    // abort() ends the process on the spot, without destructors or shutdown(), so takes still
    // being recorded are not finished.
    std::abort();
}

void EngineConfiguration::connectedHardwareChanged() {
    engine::MidiProvider::setHardwareChanged();
}

} // namespace vnl::engine_configuration
