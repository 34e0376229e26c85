/*
 * Owns the engine's JACK client from open to close and turns libjack's notices into work on the
 * Object Manager thread. openClient() loads the library, opens the client and registers callbacks,
 * which pass a gate before they post or note their news. clientShutDown() takes down a lost client
 * together with its device, checkForSilentDrop() leads there when no notice came, and
 * closeForOpen() closes the client at another opener's request. mReach is shared with such posted
 * closes and tells them, under its mutex, whether this object and its client still exist.
 */
#include "engine/slave/model/jack/JackAudioHostApi.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/jack/JackDynamicLibrary.h"
#include "engine/slave/model/jack/JackIoDevice.h"
#include "schema/vantel_preferences/JackAudioIoDeviceBase.h"
#include "solvane/lib/core/ObjectManager.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

namespace vnl::preferences {

using base::core::String;
using base::core::uint32;

namespace {

constexpr const char* kShutdownReason = "Jack client was shutdown";

/// Runs `function` with the system on its Object Manager thread; nothing when the system has no manager.
template <class F> void postToManager(JackAudioHostApi* hostApi, F function) {
    solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(hostApi);
    if (manager == nullptr)
        return;
    // The posted function holds its own reference, so the host API cannot be destroyed while the
    // work waits in the queue.
    base::core::SmartPtr<JackAudioHostApi> keep = hostApi;
    manager->postFunction([keep, function](solvane::core::ObjectManager*) { function(keep.get()); });
}

} // namespace

JackAudioHostApi::JackAudioHostApi() {
    // Set before enrol() makes the object known to others, so nobody can be reading mReach yet and
    // its mutex is not needed.
    mReach->mApi = this;
    std::lock_guard open(platform::midi::JackDeadClient::openLock());
    platform::midi::JackDeadClient::enrol(this);
}

JackAudioHostApi::~JackAudioHostApi() {
    {
        // The open lock is taken before the mReach mutex, as in openClient(); the reverse order in
        // one place could deadlock. A posted close that runs after this block finds mApi null and
        // merely answers that it is done.
        std::lock_guard open(platform::midi::JackDeadClient::openLock());
        platform::midi::JackDeadClient::leave(this);
        std::lock_guard reach(mReach->mMutex);
        mReach->mApi = nullptr;
    }
    // closeClient() locks the mReach mutex itself, so the block above has to release it first.
    closeClient();
    // A dead client's threads may still call in (and be turned away by the gate) until its close.
    platform::midi::JackDeadClient::waitForPendingCloses(2 * platform::midi::JackDeadClient::kBoundSeconds);
}

// Several bits can be set at once, and the first entry in table order wins, not the lowest bit.
// The general failure bit 0x1 stands behind more telling ones: 0x11 gives "Unable to connect to
// the JACK server". A status of 0, or one with only unlisted bits, falls through to the last line.
String JackAudioHostApi::statusText(int status) {
    static constexpr struct {
        int bit;
        const char* text;
    } kTexts[] = {
        {0x2, "Invalid option used"},
        {0x10, "Unable to connect to the JACK server"},
        {0x20, "Communication error with the JACK server"},
        {0x80, "Unable to load internal client"},
        {0x100, "Unable to initialize client"},
        {0x400, "Client's protocol version does not match"},
        {0x1, "Overall operation failed"},
        {0x4, "Client name is not unique"},
        {0x800, "Jack Backend Error"},
        {0x1000, "Jack Client Zombie"},
        {0x8, "Jack Server Started"},
        {0x200, "Jack SHM failure"},
    };
    for (const auto& entry : kTexts)
        if ((status & entry.bit) != 0)
            return entry.text;
    return "Unknown Jack status";
}

bool JackAudioHostApi::splitPortName(const char* fullName, String& client, String& port) {
    if (fullName == nullptr)
        return false;
    // Splits at the first colon, so "a:b:c" gives client "a" and port "b:c". Without a colon, both
    // outputs keep their old values.
    const char* colon = std::strchr(fullName, ':');
    if (colon == nullptr)
        return false;
    client = String(std::string(fullName, static_cast<std::size_t>(colon - fullName)));
    port = String(colon + 1);
    return true;
}

jack_client_t* JackAudioHostApi::openClient() {
    // Callers may ask repeatedly; an open client is handed back without registering the callbacks
    // again.
    if (mClient != nullptr)
        return mClient;
    JackDynamicLibrary* library = nullptr;
    try {
        library = &JackDynamicLibrary::loaded();
    } catch (const base::core::DynamicLibraryNotFoundException&) {
        // Only the not-found case publishes JACK as absent. The handler after it takes a library
        // that is present but fails to load, so that one counts as installed. Both pass the
        // exception on.
        setIsJackInstalledAndPublish(false);
        throw;
    } catch (const base::core::IOException&) {
        setIsJackInstalledAndPublish(true);
        throw;
    }
    setIsJackInstalledAndPublish(true);
    jack_status_t status{};
    jack_client_t* client = nullptr;
    {
        // After a shutdown libjack's next open would free the MIDI backend's client: it closes first.
        std::lock_guard open(platform::midi::JackDeadClient::openLock());
        // A refusal throws before clientOpen() is reached, so no client exists and mReach still
        // says closed.
        if (!platform::midi::JackDeadClient::beforeOpen(this))
            throw base::core::IOException("Another JACK client of the engine did not close in time");
        client = library->clientOpen(kClientName, JackNullOption, &status);
        if (client != nullptr) {
            platform::midi::JackDeadClient::opened();
            // Manager and open flag change together under the mutex, because closeForOpen() may
            // read them from another thread.
            std::lock_guard reach(mReach->mMutex);
            mReach->mManager = solvane::core::ObjectManager::forObject(this);
            mReach->mClientOpen = true;
        }
    }
    // Thrown after the open lock is released; mClient is still null, so a later call tries again
    // from the start.
    if (client == nullptr)
        throw base::core::IOException(statusText(static_cast<int>(status)));
    mClient = client;
    setIsConnectedToJackAndPublish(true);
    // The dead-client state and the gate are made ready before the callbacks are registered. A
    // notice that arrived at a closed gate would be turned away and lost.
    mDeadClient.reset();
    mCallbackGate.open();
    library->setPortRegistrationCallback(client, &JackAudioHostApi::onPortRegistration, this);
    library->setBufferSizeCallback(client, &JackAudioHostApi::onBufferSize, this);
    library->onShutdown(client, &JackAudioHostApi::onShutdown, this);
    library->setGraphOrderCallback(client, &JackAudioHostApi::onGraphOrder, this);
    return client;
}

void JackAudioHostApi::closeClient(bool dead) {
    if (mClient == nullptr)
        return;
    // The gate closes before the client does, so a callback that arrives during the close returns
    // without doing its work.
    mCallbackGate.close();
    if (dead)
        mDeadClient.close(mClient, JackDynamicLibrary::loaded().clientClose);
    else
        JackDynamicLibrary::loaded().clientClose(mClient);
    mClient = nullptr;
    // The flag falls only after the close call, so an opener that asks in the meantime is not told
    // too early that the client is gone.
    std::lock_guard reach(mReach->mMutex);
    mReach->mClientOpen = false;
}

// Returns true once the client is closed or if none was open, and false when the opener must not
// go ahead: there is no manager to run the close, the wait timed out, or the post failed. May be
// called from a thread other than the manager's.
bool JackAudioHostApi::closeForOpen() noexcept {
    solvane::core::ObjectManager* manager = nullptr;
    {
        std::lock_guard reach(mReach->mMutex);
        if (!mReach->mClientOpen)
            return true;
        manager = mReach->mManager;
    }
    if (manager == nullptr)
        return false;
    // Posting and waiting here would block the very thread that has to run the posted function, so
    // the close is made directly. The mReach mutex is already released, which closeClient() needs.
    if (manager->isOnManagerThread()) {
        clientShutDown(false);
        return true;
    }
    // The close runs only if the opener still waits for it; once it gave up, its next attempt posts again.
    struct Answer {
        std::mutex mMutex;
        std::condition_variable mChanged;
        bool mDone = false;
        bool mAbandoned = false;
    };
    try {
        // Shared by both sides, because the opener may time out and return while the posted
        // function is still in the queue.
        auto answer = std::make_shared<Answer>();
        manager->postFunction([reach = mReach, answer](solvane::core::ObjectManager*) {
            {
                std::lock_guard lock(answer->mMutex);
                if (answer->mAbandoned)
                    return;
            }
            // The pointer is read under the mutex but used after its release, since
            // clientShutDown() ends in closeClient(), which locks the same mutex. The function
            // holds mReach instead of a reference to the host API, so it can still run after the
            // destructor.
            JackAudioHostApi* api = nullptr;
            {
                std::lock_guard lock(reach->mMutex);
                api = reach->mApi;
            }
            if (api != nullptr)
                api->clientShutDown(false);
            std::lock_guard lock(answer->mMutex);
            answer->mDone = true;
            answer->mChanged.notify_all();
        });
        std::unique_lock lock(answer->mMutex);
        const auto bound = std::chrono::duration<double>(platform::midi::JackDeadClient::kBoundSeconds);
        // The wait gives the lock up so that the posted function can set mDone; testing the flag
        // guards against spurious wake-ups and against an answer that came before the wait began.
        if (answer->mChanged.wait_for(lock, bound, [&answer] { return answer->mDone; }))
            return true;
        // The lock is held again at this point, so a posted function that has not started yet will
        // see the flag and leave the client open.
        answer->mAbandoned = true;
        return false;
    } catch (...) {
        // No room to post: the open waits for a later attempt.
        return false;
    }
}

void JackAudioHostApi::load() {
    // If the open throws, the exception goes to the caller and mLoaded is not set. The port
    // listing needs the client, hence the order.
    openClient();
    updateClientsAndPorts();
    mLoaded = true;
}

void JackAudioHostApi::unload() {
    if (mClient != nullptr) {
        // A wanted close: unlike clientShutDown(), it publishes no error and does not report a
        // dead backend.
        closeClient();
        setIsConnectedToJackAndPublish(false);
    }
    mLoaded = false;
}

AudioIoDevice* JackAudioHostApi::getSelectedDevice() {
    return getAudioDevice();
}

base::core::SmartPtr<AudioHostApiIoDevice> JackAudioHostApi::createIoDevice(base::core::int64) {
    return new JackIoDevice(this, getAudioDevice(), getShouldBeTransportSyncMaster());
}

void JackAudioHostApi::connectToJack() {
    try {
        // Unlike load(), this turns an IOException into the published error message instead of
        // passing it on.
        openClient();
        setErrorMessageAndPublish("");
    } catch (const base::core::IOException& e) {
        setErrorMessageAndPublish(e.getMessage());
    }
}

void JackAudioHostApi::listPorts(unsigned long flags, bool outputs) {
    JackDynamicLibrary& library = JackDynamicLibrary::loaded();
    const char** names = library.getPorts(mClient, nullptr, nullptr, flags);
    // JACK returns null rather than an empty array when no port matches, so there is nothing to
    // free either.
    if (names == nullptr)
        return;
    const String own(kClientName);
    for (const char** name = names; *name != nullptr; ++name) {
        String client;
        String port;
        // Names that do not split are skipped, and so are the engine's own ports, which would
        // otherwise be offered as connections to itself.
        if (!splitPortName(*name, client, port) || client == own)
            continue;
        if (outputs)
            addAudioOutputPort(client, port);
        else
            addAudioInputPort(client, port);
    }
    // The names live in the array, so it is freed after the loop, by the library that allocated
    // it.
    library.free(names);
}

void JackAudioHostApi::updateClientsAndPorts() {
    if (mClient == nullptr)
        return;
    beginDefineClientsAndPorts();
    listPorts(JackPortIsOutput, true);
    listPorts(JackPortIsInput, false);
    endDefineClientsAndPorts();
    // The open device connects only after the definition has ended, when both directions have been
    // listed.
    if (mOpenDevice != nullptr)
        mOpenDevice->connectAll();
}

void JackAudioHostApi::setShouldBeTransportSyncMaster(bool value) {
    JackAudioHostApiBase::setShouldBeTransportSyncMaster(value);
    // Reaches a device that is already open; one created later gets the setting through
    // createIoDevice().
    if (mOpenDevice != nullptr)
        mOpenDevice->setTimebaseMaster(value);
}

bool JackAudioHostApi::bufferSizeChanged(uint32 frames) {
    // The exchange reads the old size and stores the new one in one step. Zero means that no size
    // is known yet, so a first report is not a change: 0 to 256 gives false, 256 to 256 false, 256
    // to 512 true.
    const uint32 previous = mBufferSize.exchange(frames);
    return previous != 0 && previous != frames;
}

void JackAudioHostApi::clientShutDown(bool dead) {
    // A drop can be found twice: libjack's notice may come late, after the drop check has handled it.
    if (mClient == nullptr)
        return;
    setIsConnectedToJackAndPublish(false);
    setErrorMessageAndPublish(kShutdownReason);
    audioBackendDied(kShutdownReason);
    // A live client's cycles stop before the device lets go of it.
    if (!dead)
        JackDynamicLibrary::loaded().deactivate(mClient);
    if (mOpenDevice != nullptr) {
        // The device may have no engine, or one of another type; the synchronous switch is then
        // skipped and the device is still told. The engine is fetched before the device's own
        // shutdown runs.
        if (::engine::Engine* engine = mOpenDevice->engine())
            if (auto* vantel = dynamic_cast<vnl::core::VantelEngine*>(engine))
                vantel->nodeManager()->setSynchronous();
        mOpenDevice->clientShutDown();
    }
    // A dead client's server is gone, but its memory and threads are ours to release.
    closeClient(dead);
    // Forgets the size, so that the first report after a reconnect does not count as a change and
    // ask for an engine restart.
    mBufferSize = 0;
}

void JackAudioHostApi::postSilentDropCheck() {
    // The check reads the client and the open device and may take both down, so it is posted to
    // the manager instead of running on the caller's thread.
    postToManager(this, [](JackAudioHostApi* system) { system->checkForSilentDrop(); });
}

void JackAudioHostApi::checkForSilentDrop() {
    // Without an activated device no cycles are expected, so their absence proves nothing. What
    // was gathered so far is discarded, and a later activation starts afresh.
    if (mClient == nullptr || mOpenDevice == nullptr || !mOpenDevice->isActivated()) {
        mDropCheck.reset();
        return;
    }
    // The server's frame clock is weighed against the cycles the device has entered: a clock that
    // runs on while no cycle arrives points to a drop.
    const uint32 serverFrame = JackDynamicLibrary::loaded().lastFrameTime(mClient);
    if (!mDropCheck.dropped(serverFrame, mOpenDevice->cyclesEntered(), mOpenDevice->inCycle(),
                            mOpenDevice->sampleRate(), base::core::currentTimeMillis()))
        return;
    mDropCheck.reset();
    base::core::standardErrorStream().writeLine(base::core::StringBuilder().append(
        String("The JACK server runs its cycles without calling the engine: it dropped the client unannounced")));
    clientShutDown();
}

// Each callback's work runs inside the callback gate, so that a close cancels their thread only outside it.

void JackAudioHostApi::onPortRegistration(jack_port_id_t, int, void* argument) {
    auto* api = static_cast<JackAudioHostApi*>(argument);
    if (!api->mCallbackGate.enter())
        return;
    postPortsChanged(api);
    api->mCallbackGate.leave();
}

int JackAudioHostApi::onBufferSize(jack_nframes_t frames, void* argument) {
    auto* api = static_cast<JackAudioHostApi*>(argument);
    // A closed gate still answers 0, because JACK takes any other value as an error.
    if (!api->mCallbackGate.enter())
        return 0;
    noteBufferSize(api, frames);
    api->mCallbackGate.leave();
    return 0;
}

void JackAudioHostApi::onShutdown(void* argument) {
    // Recorded ahead of the gate, so the shutdown is noted even when this client is already
    // closing and the rest is skipped.
    platform::midi::JackDeadClient::shutdownSeen();
    auto* api = static_cast<JackAudioHostApi*>(argument);
    if (!api->mCallbackGate.enter())
        return;
    postShutdown(api);
    api->mCallbackGate.leave();
}

int JackAudioHostApi::onGraphOrder(void* argument) {
    auto* api = static_cast<JackAudioHostApi*>(argument);
    if (!api->mCallbackGate.enter())
        return 0;
    // libjack runs this one on the client's notification thread, which a dead client's close waits for.
    api->mDeadClient.notifies();
    api->mCallbackGate.leave();
    return 0;
}

void JackAudioHostApi::postPortsChanged(JackAudioHostApi* api) {
    postToManager(api, [](JackAudioHostApi* system) { system->clientsOrPortsChanged(); });
}

void JackAudioHostApi::noteBufferSize(JackAudioHostApi* api, jack_nframes_t frames) {
    // Runs inside libjack's callback, and only a real change of size asks for the restart.
    if (api->bufferSizeChanged(frames))
        vnl::engine_configuration::EngineConfiguration::requestEngineRestart();
}

void JackAudioHostApi::postShutdown(JackAudioHostApi* api) {
    // Marked here, on libjack's thread, and not in the posted function, which runs later or,
    // without a manager, not at all.
    api->mDeadClient.delivered();
    postToManager(api, [](JackAudioHostApi* system) {
        // Said only when libjack tells first: the silent-drop check may have handled the drop already.
        if (system->client() != nullptr)
            base::core::standardErrorStream().writeLine(
                base::core::StringBuilder().append(String("The JACK server shut the client down")));
        // Harmless when the drop was handled before: the client is null by then and the call
        // returns at once.
        system->clientShutDown();
    });
}

} // namespace vnl::preferences
