#pragma once

// The JACK MIDI system as a backend: the JACK client library is loaded at run time (as the audio side loads it), one
// client of ours registers a port per open input or output and connects it to the chosen system port.
//
// Notes:
// - Input messages of a cycle are stamped on the monotonic clock one period before the cycle's frame they carry, so
//   an engine that plays input one device block late plays it without jitter. Output messages go out one period after
//   the monotonic time they carry, at the frame that time falls on: a steady delay instead of jitter. Frames and
//   the clock are mapped at the server's rate as measured from its cycles (JackMidiFrameClock), not its nominal one.
// - Ports are listed as "client:port" names; our own client's ports are left out. Listing opens the client without
//   activating it: it joins the server's graph, whose cycles wait for every active client, with its first port.
// - The process callback runs on JACK's real-time thread: it touches only preallocated slots and byte rings.
// - No server (or no library) lists no ports and refuses opens with an IOException; each open tries to connect
//   again, so a server started later is found.
// - A server can stop waking our client without a word while it goes on running cycles (seen on a loaded machine
//   with the dummy backend: the client "not finished, state = Triggered" every cycle, its thread asleep in libjack's
//   wait). reconnectIfDropped tells that from a stalled server or a long cycle (JackSilentDropCheck) and opens the
//   client again under its name: every open port registered again under its handle and name, every connection it
//   had (the chosen port's and those made by others) made again, the frame clock started afresh. Output queued
//   meanwhile goes out in the new client's first cycle.
// - After libjack shut down any client of the process, another client's open has ours closed first (JackDeadClient);
//   the next listing, open or drop check opens it again as after a silent drop, once the process's other clients
//   have closed for it.
// - A handle names its port's slot and the slot's opening: a handle closed or sent on after its port went (a server
//   shutdown frees every slot) reaches nothing, not the port opened in that slot since.

#include "platform/midi/JackDeadClient.h"
#include "platform/midi/MidiBackend.h"

#include <memory>
#include <mutex>

namespace platform::midi {

/// The environment variable that shows the JACK client library's own messages (set to "true").
inline constexpr const char* kJackDebugVariable = "OSTREL_DEBUG_JACK";

/// Gives the JACK client library's error and info messages, which it prints on standard error by default, to our
/// log at debug level: standard output, each line prefixed "JACK: ", only while kJackDebugVariable is "true". A set-up
/// without a server is normal, and its messages are not ours to show. `setError` and `setInfo` are the library's
/// jack_set_error_function and jack_set_info_function; every loader of the library calls this once it is loaded.
void routeJackMessages(void (*setError)(void (*)(const char*)), void (*setInfo)(void (*)(const char*)));

/// The thread-init callback (jack_set_thread_init_callback) of every client of ours. A server without real-time
/// scheduling (jackd --no-realtime) starts its clients' process threads in the ordinary scheduler, where a loaded
/// machine keeps them waiting past a period and the server finds the cycle unfinished; ours take the real-time
/// scheduling of the engine's audio threads as they start. Under a real-time server they stay as libjack set them.
void onJackThreadStarted(void* unused) noexcept;

/// The JACK backend; the operations other than the process callback are serialised by one mutex, taken after
/// JackDeadClient::openLock() by those that may open the client.
class JackMidiBackend : public MidiBackend, private JackDeadClient::Owner {
public:
    /// Ports open at the same time, per direction.
    static constexpr int32 kMaxPorts = 64;
    /// Bytes queued per output between two cycles.
    static constexpr int32 kOutputRingBytes = 65536;

    /// A backend whose client will be named `clientName` (JACK may append a number); nothing is loaded yet.
    explicit JackMidiBackend(std::string clientName = "ostrel-midi");
    /// Closes every port and the client.
    ~JackMidiBackend() override;

    MidiPortList listPorts() override;
    int32 openInput(const MidiPortRef& port, MidiInputListener* listener) override;
    void closeInput(int32 handle) noexcept override;
    int32 openOutput(const MidiPortRef& port) override;
    void closeOutput(int32 handle) noexcept override;
    void sendShort(int32 handle, int32 message, int64 timeNanos) override;
    void sendLong(int32 handle, const uint8* data, int32 length, int64 timeNanos) override;
    bool reconnectIfDropped() override;

    /// Our client's full name once connected, else empty.
    std::string clientName() const;
    /// Messages dropped on input because they were neither short messages nor sysex.
    int64 droppedInputMessages() const noexcept;

    struct State;

private:
    /// Connects to the server when not connected; false when that is not possible now (lock held).
    bool ensureClient();
    bool closeForOpen() noexcept override;
    /// The library is loaded and JackDeadClient::beforeOpen lets us open a client now (lock held).
    bool mayOpen();
    /// Closes the client, keeping what reopenClient needs to open it again with its ports and connections (lock held).
    void closeForReopen();
    /// Opens the client closed by closeForReopen again (lock held); false while it has to wait for another client of
    /// ours to close first (it stays pending).
    bool reopenClient();
    /// Registers one of our ports and connects it with `other`; the slot index (lock held).
    int32 openPort(bool input, const MidiPortRef& port, MidiInputListener* listener);
    /// Unregisters one of our ports after the process callback has let go of it (lock held).
    void closePort(bool input, int32 handle) noexcept;
    /// Queues one record on output `handle`.
    void queueOutput(int32 handle, const uint8* data, int32 length, int64 timeNanos);

    mutable std::mutex mMutex;
    std::string mRequestedName;
    std::unique_ptr<State> mState;
};

} // namespace platform::midi
