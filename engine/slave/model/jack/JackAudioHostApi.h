#pragma once

// Aims: the JACK audio system: one JACK client for the engine, the other clients' ports listed for the
// application, and the JackIoDevice that runs the engine from JACK's process callback.
//
// Notes:
// - Everything here runs on the "Object Manager" thread except the three JACK callbacks, which only post an
//   action (port registration, shutdown) or request an engine restart (buffer size), inside the callback gate, so
//   that closing the client never cancels their thread halfway through.
// - After a server shutdown the dead client is handed to a close of its own (JackDeadClient) and forgotten: the
//   Object Manager thread never waits on a dead server. The system stays loaded, and "connect_to_jack" or the next
//   load opens a new client.
// - The client stays open while devices come and go: it belongs to the system, not to a device.
// - After libjack shut down another client of the process (the MIDI backend's), that client's reopen has ours
//   closed first (JackDeadClient): the close is posted to the Object Manager thread and reported as a shutdown, and
//   the device is reopened as after one. The opener waits for it within a bound and opens later if it passes.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "platform/midi/JackCallbackGate.h"
#include "platform/midi/JackDeadClient.h"
#include "platform/midi/JackSilentDropCheck.h"
#include "schema/vantel_preferences/JackAudioHostApiBase.h"

#include <jack/types.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace solvane::core {
class ObjectManager;
}

namespace vnl::preferences {

class JackIoDevice;

/// The engine class of "jack_audio_host_api".
class JackAudioHostApi : public JackAudioHostApiBase, private platform::midi::JackDeadClient::Owner {
public:
    /// Our client's name at the server; ports of this client are never listed.
    static constexpr const char* kClientName = "Ostrel Suite";

    JackAudioHostApi();
    /// Closes a client that is still open.
    ~JackAudioHostApi() override;

    /// Opens the client and lists the ports.
    void load() override;
    /// Closes the client.
    void unload() override;
    /// JACK has no device list.
    void listDevices() override {}
    void updateDeviceMetadata(AudioIoDevice*) override {}
    /// "audio_device".
    AudioIoDevice* getSelectedDevice() override;
    /// A new JackIoDevice for "audio_device"; the window handle is not used.
    base::core::SmartPtr<AudioHostApiIoDevice> createIoDevice(base::core::int64 parentWindowHandle) override;
    /// "update_clients_and_ports": the other clients' audio ports, then the open device's connections again.
    void updateClientsAndPorts() override;
    /// "connect_to_jack": opens the client; the outcome lands in "error_message".
    void connectToJack() override;
    /// Also moves an open, activated device into or out of the timebase master role.
    void setShouldBeTransportSyncMaster(bool value) override;

    /// The client, opened (and the library loaded) on first use; throws IOException.
    jack_client_t* openClient();
    /// The client, or null.
    jack_client_t* client() const { return mClient; }
    /// Set by the device while it is open.
    void setOpenDevice(JackIoDevice* device) { mOpenDevice = device; }
    JackIoDevice* openDevice() const { return mOpenDevice; }
    /// The last buffer size the server reported, 0 before the first report.
    base::core::uint32 bufferSize() const { return mBufferSize.load(); }

    /// The text of a failed jack_client_open status; the first known bit wins.
    static base::core::String statusText(int status);
    /// Splits "client:port" at the first ':'; false when there is none.
    static bool splitPortName(const char* fullName, base::core::String& client, base::core::String& port);
    /// The buffer-size callback's logic: records `frames`; true when a known size changed (restart wanted).
    bool bufferSizeChanged(base::core::uint32 frames);
    /// What a server shutdown leaves behind, on the Object Manager thread: flags published, the application told,
    /// the device marked closed, the engine switched to synchronous changes, the dead client handed to its close.
    /// A live client (`dead` false: closed for another client's open) is deactivated first and closed at once.
    void clientShutDown(bool dead = true);
    /// Any thread: runs checkForSilentDrop on the Object Manager thread (the audio watchdog asks while the engine
    /// hears no cycles).
    void postSilentDropCheck();
    /// A server that runs cycles without calling our activated client has dropped it: handled as a shutdown.
    void checkForSilentDrop();

private:
    static void onPortRegistration(jack_port_id_t port, int registered, void* argument);
    static int onBufferSize(jack_nframes_t frames, void* argument);
    static void onShutdown(void* argument);
    static int onGraphOrder(void* argument);
    // The callbacks' work, kept out of the functions JACK calls (see JackCallbackGate).
    static void postPortsChanged(JackAudioHostApi* api);
    static void noteBufferSize(JackAudioHostApi* api, jack_nframes_t frames);
    static void postShutdown(JackAudioHostApi* api);

    /// Sends one "add_audio_..._port" per port of the other clients with `flags`.
    void listPorts(unsigned long flags, bool outputs);
    /// Closes the client if there is one: a dead one through mDeadClient, a live one at once.
    void closeClient(bool dead = false);
    /// Any thread, with JackDeadClient::openLock() held: posts the close of a live client to the Object Manager
    /// thread and waits for it within the bound.
    bool closeForOpen() noexcept override;

    /// What closeForOpen reaches from another thread, under its mutex (taken after openLock()).
    struct Reach {
        std::mutex mMutex;
        /// This system, until it goes (on its Object Manager thread).
        JackAudioHostApi* mApi = nullptr;
        /// Its manager, known from the first open.
        solvane::core::ObjectManager* mManager = nullptr;
        bool mClientOpen = false;
    };

    jack_client_t* mClient = nullptr;
    JackIoDevice* mOpenDevice = nullptr;
    std::atomic<base::core::uint32> mBufferSize{0};
    platform::midi::JackCallbackGate mCallbackGate;
    platform::midi::JackDeadClient mDeadClient;
    platform::midi::JackSilentDropCheck mDropCheck;
    std::shared_ptr<Reach> mReach = std::make_shared<Reach>();
};

} // namespace vnl::preferences
