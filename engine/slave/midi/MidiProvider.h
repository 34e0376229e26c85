#pragma once

// Aims: the engine's MIDI client of the application over the control connection ("ControlSurfaceService", opened
// by main). Three threads serve it: the "MIDI Client" thread writes (port changes, errors, unconsumed input and
// expression results, once per wake), the "MIDI Server Reader" thread reads and carries out the application's
// messages, and the "Midi Sender Thread" runs the device commands. The audio thread touches no device: it queues
// commands and wakes the threads after every internal block. The writer also asks the system's backend about once a
// second whether its system dropped it without a word (then the backend connects again by itself).
//
// Notes:
// - Both directions are little-endian after the big-endian handshake (MidiServiceMessages.h has the wire).
// - A message the reader cannot take ends the reader and closes the connection (the writer then fails and ends);
//   the engine goes on without MIDI. The connection closing ends the reader the same way. Either way the reader
//   closes every open input; the sender closes every open output when it ends.
// - Shutdown works without an audio device: the destructor wakes the writer and the sender itself.

#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/Thread.h"
#include "engine/core/core/MidiBlockSignals.h"

#include <atomic>
#include <memory>

namespace engine {

/// The process's MIDI client over the control connection.
class MidiProvider {
public:
    /// Takes `socket` (after the accepted handshake); the threads are not started.
    explicit MidiProvider(base::core::Socket* socket);
    /// Stops every thread (joined), closes the connection, inputs and outputs.
    ~MidiProvider();
    MidiProvider(const MidiProvider&) = delete;
    MidiProvider& operator=(const MidiProvider&) = delete;

    /// Starts the "MIDI Client" thread, which starts the reader and the sender.
    void start();
    /// Ends the threads and closes the connection; again does nothing.
    void stop();

    /// Releases the sender's and the writer's wake semaphores once each.
    static void wakeSenderAndWriter();
    /// The block signals the engine gives after every internal block.
    static MidiBlockSignals& blockSignals();
    /// The application says the connected hardware changed: the system's ports are listed again at the next wake.
    static void setHardwareChanged();

private:
    /// How often the writer asks the backend whether it was dropped.
    static constexpr double kDropCheckSeconds = 1.0;

    void run();
    void writeLoop();
    void readLoop();
    void sendLoop();
    /// One writer pass: errors, port changes, queued messages, flush.
    void writeOnce(base::core::OutputStream& out);

    base::core::SmartPtr<base::core::Socket> mSocket;
    base::core::SmartPtr<base::core::Thread> mClientThread;
    base::core::SmartPtr<base::core::Thread> mReaderThread;
    base::core::SmartPtr<base::core::Thread> mSenderThread;
    std::atomic<bool> mRunning{true};
    bool mStopped = false;
};

} // namespace engine
