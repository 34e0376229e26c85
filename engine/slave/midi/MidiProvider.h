#pragma once

// The MIDI client's frame as the engine program needs it now: it owns the "ControlSurfaceService" connection
// after the handshake, runs the "MIDI Client" thread, and holds the wake-ups that the audio thread (per block) or
// the configuration tick (while no engine runs) gives the MIDI threads. The MIDI service protocol comes later; until
// then the thread only waits for its wake-ups and the connection stays open.

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/Thread.h"
#include "engine/core/core/MidiBlockSignals.h"

#include <atomic>

namespace engine {

/// The process's MIDI client over the control connection.
class MidiProvider {
public:
    /// Takes over `socket` (after the accepted handshake); the thread is not started.
    explicit MidiProvider(base::core::Socket* socket);
    /// Stops the thread and closes the connection.
    ~MidiProvider();
    MidiProvider(const MidiProvider&) = delete;
    MidiProvider& operator=(const MidiProvider&) = delete;

    /// Starts the "MIDI Client" thread.
    void start();
    /// Ends the thread (joined) and closes the connection; again does nothing.
    void stop();

    /// Releases the sender's and the writer's wake semaphores once each.
    static void wakeSenderAndWriter();
    /// The block signals the engine gives after every internal block.
    static MidiBlockSignals& blockSignals();
    /// Raises the hardware-changed flag (the application says the connected hardware changed).
    static void setHardwareChanged();
    /// Takes the hardware-changed flag: whether it was raised.
    static bool takeHardwareChanged();

    /// The semaphore the "Midi Sender Thread" waits on.
    static base::core::Semaphore& senderWake();
    /// The semaphore the MIDI client's writer waits on.
    static base::core::Semaphore& writerWake();
    /// The semaphore the "MIDI Client" thread waits on.
    static base::core::Semaphore& clientWake();

private:
    void run();

    base::core::SmartPtr<base::core::Socket> mSocket;
    base::core::SmartPtr<base::core::Thread> mThread;
    std::atomic<bool> mStopRequested{false};
};

} // namespace engine
