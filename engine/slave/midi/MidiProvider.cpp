/*
 * Runs the control connection on three threads and settles the order in which they begin and end.
 * The client thread starts the reader and the sender, then becomes the writer itself. Work reaches
 * the threads through MidiSystem's two queues: the sender drains the device commands and the
 * writer drains the client messages, each after its own semaphore wakes it. stop() clears the
 * running flag, wakes both, waits for the writer to finish, and only then shuts the socket down to
 * free the reader.
 */
#include "engine/slave/midi/MidiProvider.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/midiserver/MidiDevices.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/slave/midi/MidiServiceMessages.h"

namespace engine {

namespace {

using base::core::SmartPtr;

// Holds no state and names no provider: the semaphores belong to MidiSystem, so a signal can be
// given whether or not a provider is running.
class ProviderBlockSignals final : public MidiBlockSignals {
public:
    void wakeSender() noexcept override { MidiSystem::senderWake().tryRelease(1); }
    void wakeClient() noexcept override { MidiSystem::writerWake().tryRelease(1); }
};

/// Frees a list taken from an item queue.
template <class Visit> void drain(MidiSystem::MidiItemQueue& queue, Visit visit) {
    for (MidiSystem::MidiQueueItem* item = queue.takeAll(); item != nullptr;) {
        // The link must be read before the item is freed, since the item is gone afterwards.
        MidiSystem::MidiQueueItem* next = item->mNext;
        visit(*item);
        MidiSystem::freeMidiQueueItem(item);
        item = next;
    }
}

} // namespace

MidiProvider::MidiProvider(base::core::Socket* socket) : mSocket(socket) {}

MidiProvider::~MidiProvider() {
    stop();
}

void MidiProvider::start() {
    // A stopped provider cannot be started again, because stop() gives up the socket.
    if (mClientThread != nullptr || mStopped)
        return;
    mClientThread = new base::core::LambdaThread([this] { run(); }, "MIDI Client", 2);
    mClientThread->start();
}

void MidiProvider::stop() {
    if (mStopped)
        return;
    mStopped = true;
    // Cleared before the wake, so that a thread woken by it sees false and leaves its loop instead
    // of going back to sleep.
    mRunning.store(false);
    wakeSenderAndWriter();
    // run() releases this once writeLoop() has returned. If start() was never called, run() will
    // not release it, so waiting here would hang.
    if (mClientThread != nullptr)
        MidiSystem::clientFinished().acquire();
    // Ends the reader's blocking read.
    if (mSocket != nullptr && mSocket->isValid())
        mSocket->shutdown();
    // The client thread is joined first because run() assigns the other two thread members; after
    // this join they can be read here.
    if (mClientThread != nullptr)
        mClientThread->join();
    if (mReaderThread != nullptr)
        mReaderThread->join();
    if (mSenderThread != nullptr)
        mSenderThread->join();
    mClientThread = nullptr;
    mReaderThread = nullptr;
    mSenderThread = nullptr;
    // Closed only after the joins, since the reader and the writer use the socket's streams until
    // they end.
    if (mSocket != nullptr)
        mSocket->close();
    mSocket = nullptr;
}

void MidiProvider::run() {
    mReaderThread = new base::core::LambdaThread([this] { readLoop(); }, "MIDI Server Reader", 2);
    mReaderThread->start();
    mSenderThread = new base::core::LambdaThread([this] { sendLoop(); }, "Midi Sender Thread", 2);
    mSenderThread->start();
    writeLoop();
    // Also reached when the writer ended early on a failed connection; the permit then waits until
    // stop() takes it.
    MidiSystem::clientFinished().release(1);
}

void MidiProvider::writeLoop() {
    try {
        SmartPtr<base::core::OutputStream> out(new base::core::DelegatingOutputStream(mSocket->getOutputStream().get()));
        // A deadline of zero has already passed, so the first pass makes the check at once unless
        // a wake is already waiting.
        base::core::uint64 nextCheckNanos = 0;
        while (mRunning.load()) {
            // Woken after every internal block, or else when the check is due: the checks keep their pace either way,
            // and a woken pass reads no clock. (A writer that fell behind its wakes checks once it has caught up.)
            bool woken = MidiSystem::writerWake().acquireUntilMonotonic(nextCheckNanos);
            if (!woken) {
                // Counted from now rather than from the old deadline, so a late check is not
                // followed by a burst of further ones.
                nextCheckNanos =
                    base::core::getTimeNanos(false) + static_cast<base::core::uint64>(kDropCheckSeconds * 1e9);
                // A reopened system may have lost ports meanwhile: the next pass lists them and reports only that.
                if (MidiSystem::platformMidiApi().backend().reconnectIfDropped()) {
                    MidiSystem::platformMidiApi().markPortsChanged();
                    woken = true;
                }
            }
            if (woken)
                writeOnce(*out);
        }
    } catch (const base::core::Exception&) {
        // The connection is gone; nothing more can be written.
    }
}

void MidiProvider::writeOnce(base::core::OutputStream& out) {
    bool wrote = false;
    for (const auto& error : MidiSystem::platformMidiApi().takeErrors()) {
        writePortError(out, error);
        wrote = true;
    }
    // Errors of virtual ports are never reported.
    MidiSystem::dummyMidiApi().takeErrors();
    // Both APIs report into the same two lists, so one message can carry system and virtual ports
    // together. Removals are written first: a port in both lists ends up present for a receiver
    // that applies them in order.
    MidiSystem::PortList removed;
    MidiSystem::PortList added;
    MidiSystem::platformMidiApi().refreshPorts(removed, added);
    MidiSystem::dummyMidiApi().refreshPorts(removed, added);
    if (!removed.empty())
        writePorts(out, false, removed);
    if (!added.empty())
        writePorts(out, true, added);
    wrote = wrote || !removed.empty() || !added.empty();
    drain(MidiSystem::clientMessages(), [&](const MidiSystem::MidiQueueItem& item) {
        if (item.mKind == MidiSystem::kInputSysex)
            writeInputSysex(out, item.mDeviceIndex, item.mPayload, item.mLength);
        else if (item.mKind == MidiSystem::kInputShortMessage)
            writeInputShortMessage(out, item.mDeviceIndex, item.mValue);
        else if (item.mKind == MidiSystem::kExpressionResult)
            writeExpressionResult(out, item.mValue);
        wrote = true;
    });
    // Every pass that wrote flushed, so one that wrote nothing has nothing to flush.
    if (wrote)
        out.flush();
}

void MidiProvider::readLoop() {
    // Stands for "no message yet" in the text that reports an unknown message type.
    int32 previousKind = -1;
    try {
        SmartPtr<base::core::InputStream> in(new base::core::DelegatingInputStream(mSocket->getInputStream().get()));
        // Left only by an exception, whether the connection ended or a message was refused.
        while (true) {
            const MidiServiceMessage message = readMidiServiceMessage(*in, previousKind);
            performMidiServiceMessage(message);
            previousKind = message.mKind;
        }
    } catch (const base::core::ConnectionClosedException&) {
    } catch (const base::core::EOSException&) {
    } catch (const base::core::Exception& failure) {
        // Once stop() has cleared the flag, a failing read is part of the shutdown and is not
        // reported.
        if (mRunning.load()) {
            base::core::standardErrorStream().writeLine(
                base::core::StringBuilder().append("MIDI service connection closed: ").append(failure.getMessage()));
            // The stream cannot be read further: give the connection up, which also ends the writer.
            mSocket->shutdown();
            wakeSenderAndWriter();
        }
    }
    MidiSystem::closeAllMidiInputs();
}

void MidiProvider::sendLoop() {
    while (mRunning.load()) {
        MidiSystem::senderWake().acquire();
        drain(MidiSystem::deviceCommands(), [](MidiSystem::MidiQueueItem& item) { MidiSystem::runDeviceCommand(item); });
    }
    // Runs commands queued after the loop's last drain, while the outputs are still open.
    drain(MidiSystem::deviceCommands(), [](MidiSystem::MidiQueueItem& item) { MidiSystem::runDeviceCommand(item); });
    MidiSystem::closeAllMidiOutputs();
}

void MidiProvider::wakeSenderAndWriter() {
    MidiSystem::wakeMidiThreads();
}

MidiBlockSignals& MidiProvider::blockSignals() {
    static ProviderBlockSignals signals;
    return signals;
}

void MidiProvider::setHardwareChanged() {
    MidiSystem::platformMidiApi().markPortsChanged();
}

} // namespace engine
