/*
 * Keeps the process-wide tables of MIDI inputs and outputs and carries messages between them and
 * the platform backend. A table slot is filled once by a create call; after that, lookups return
 * the same device without a lock, and open() and close() switch it on and off. Opening has two
 * stages: the base class finds the port by name through its API, then the subclass obtains a
 * backend handle, where -1 means closed. Incoming short messages go to routing and sysex to the
 * client queue. Outgoing messages use the handle, and a failed send closes the output until it is
 * opened again.
 */
#include "engine/core/midiserver/MidiDevices.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiOutputQueue.h"
#include "engine/core/midiserver/MidiQueues.h"

#include <algorithm>
#include <mutex>

namespace engine::MidiSystem {

namespace {

using base::core::StringBuilder;

// A slot is null until its device is created and is not replaced or cleared afterwards, so a
// pointer read from it can be kept.
std::atomic<MidiInput*> gMidiInputs[kMaxMidiDevices];
std::atomic<MidiOutput*> gMidiOutputs[kMaxMidiDevices];
/// Serialises the creation of table entries (the reader and the audio thread's note sources may both create).
std::mutex gCreationMutex;

void logLine(const char* text, const ConnectedMidiPortInfo& port) {
    base::core::standardOutputStream().writeLine(StringBuilder().append(text).append(port.toString()));
}

String failureText(const char* context, const base::core::Exception& failure) {
    return StringBuilder().append(context).append(": ").append(failure.getMessage());
}

bool inTable(int32 index) {
    return index >= 0 && index < kMaxMidiDevices;
}

/// The virtual-port API when it knows a port of that name, else the system's.
MidiApi& apiFor(const String& name, bool isInput) {
    // The virtual ports are asked first, so a virtual port hides a system port of the same name.
    if (dummyMidiApi().findPort(name, isInput) != nullptr)
        return dummyMidiApi();
    return platformMidiApi();
}

} // namespace

void MidiInput::open() {
    if (isOpen())
        return;
    // The name is looked up on each open, because close() drops the port info and the port may
    // have gone or returned since.
    mPortInfo = mApi.findPort(mPortName, true);
    if (mPortInfo == nullptr) {
        mApi.recordError(mPortName, true, "No longer present");
        markClosed();
        return;
    }
    logLine("Opening MIDI device: ", *mPortInfo);
    openDevice(*mPortInfo);
}

void MidiInput::close() {
    if (!isOpen())
        return;
    if (mPortInfo != nullptr)
        logLine("Closing MIDI device: ", *mPortInfo);
    closeDevice();
    mPortInfo = nullptr;
}

NoteInput* MidiInput::findNoteInput(int32 id) {
    for (const auto& input : mNoteInputs) {
        if (input->id() == id)
            return input.get();
    }
    return nullptr;
}

void MidiInput::addNoteInput(int32 id) {
    mNoteInputs.push_back(std::make_unique<NoteInput>(id, midiInputRings()));
}

// The list owns its note inputs, so erasing one destroys it, and a pointer obtained earlier from
// findNoteInput() for it dangles.
bool MidiInput::removeNoteInput(int32 id) {
    auto it = std::find_if(mNoteInputs.begin(), mNoteInputs.end(), [id](const auto& input) { return input->id() == id; });
    if (it == mNoteInputs.end())
        return false;
    mNoteInputs.erase(it);
    return true;
}

// The list does not own the processor and does not check for duplicates: one added twice is
// offered a message twice and needs two removals.
void MidiInput::addProcessor(MidiEventProcessor* processor, bool identified) {
    std::lock_guard lock(mProcessorLock);
    (identified ? mIdentifiedProcessors : mIndexedProcessors).push_back(processor);
}

void MidiInput::removeProcessor(MidiEventProcessor* processor, bool identified) {
    std::lock_guard lock(mProcessorLock);
    auto& list = identified ? mIdentifiedProcessors : mIndexedProcessors;
    auto it = std::find(list.begin(), list.end(), processor);
    if (it != list.end())
        list.erase(it);
}

bool MidiInput::offerToProcessors(bool identified, int32 message, bool used, int64 timeNanos) noexcept {
    // Held while the processors run, so removeProcessor() waits for a round in progress and its
    // caller knows that the removed entry is no longer being called from this list.
    std::lock_guard lock(mProcessorLock);
    // The event carries time 0; processors get the real time as a separate argument. Of three
    // processors where the second returns true, the third is not asked.
    const MidiEvent event{0, message};
    for (MidiEventProcessor* processor : identified ? mIdentifiedProcessors : mIndexedProcessors) {
        if (processor->process(event, used, timeNanos))
            return true;
    }
    return false;
}

void MidiInput::writeClock(const MidiClockEntry& entry) noexcept {
    // Stored before the push and whatever its outcome, so the time advances even when a full ring
    // drops the entry.
    mLastRealtimeTime.store(entry.mTime, std::memory_order_release);
    // Clock ticks have their own ring so that a run of them cannot use up the room for start, stop
    // or song position: 255 unread ticks still leave all 31 transport places available.
    if (entry.mKind == 0)
        mTickRing.push(entry);
    else
        mTransportRing.push(entry);
}

void MidiOutput::open() {
    if (isOpen())
        return;
    // Unlike an input, an output whose port is missing leaves no entry in the error list.
    mPortInfo = mApi.findPort(mPortName, false);
    if (mPortInfo == nullptr) {
        markClosed();
        return;
    }
    if (!isQuiet())
        logLine("Opening MIDI device: ", *mPortInfo);
    openDevice(*mPortInfo);
}

void MidiOutput::close() {
    if (!isOpen())
        return;
    if (!isQuiet() && mPortInfo != nullptr)
        logLine("Closing MIDI device: ", *mPortInfo);
    closeDevice();
    mPortInfo = nullptr;
}

// By the time the base destructor runs, this class's closeDevice() can no longer be reached, so
// the handle has to be released here.
PlatformMidiInput::~PlatformMidiInput() {
    closeDevice();
}

// Both failures end here with the input closed, so open() callers must test isOpen() to learn the
// result. The handler for a gone port comes first because the general one would also catch it.
void PlatformMidiInput::openDevice(ConnectedMidiPortInfo& port) {
    try {
        mHandle.store(mPlatformApi.backend().openInput({port.getOsName().toStdString(), port.getOccurrence()}, this));
    } catch (const platform::midi::MidiPortGoneException&) {
        port.markGone();
        markClosed();
    } catch (const base::core::Exception& failure) {
        getApi().recordError(getPortName(), true, failureText("Could not open MIDI input", failure));
        markClosed();
    }
}

void PlatformMidiInput::closeDevice() {
    // The exchange lets just one caller obtain a given handle, so a repeated close, or the
    // destructor after a close, finds -1 and does not close it twice.
    const int32 handle = mHandle.exchange(-1);
    if (handle >= 0)
        mPlatformApi.backend().closeInput(handle);
}

void PlatformMidiInput::onShortMessage(int32 message, int64 timeNanos) noexcept {
    routeMidiInputMessage(*this, message, timeNanos);
}

// Sysex that is empty or arrives while the input is closed is dropped. The rest is queued for the
// client under the message lock, tagged with this input's table index.
void PlatformMidiInput::onSysex(const uint8* data, int32 length, int64 timeNanos) noexcept {
    if (!isOpen() || length <= 0)
        return;
    std::lock_guard lock(midiMessageLock());
    clientMessages().push(allocateMidiQueueItem(kInputSysex, getIndex(), 0, data, length, timeNanos));
}

// Clearing the handle makes isOpen() false, so the next open() looks the port up afresh.
void PlatformMidiInput::onPortGone() noexcept {
    if (mPortInfo != nullptr)
        mPortInfo->markGone();
    markClosed();
}

PlatformMidiOutput::~PlatformMidiOutput() {
    closeDevice();
}

void PlatformMidiOutput::openDevice(ConnectedMidiPortInfo& port) {
    try {
        mHandle.store(mPlatformApi.backend().openOutput({port.getOsName().toStdString(), port.getOccurrence()}));
    } catch (const platform::midi::MidiPortGoneException&) {
        port.markGone();
        markClosed();
    } catch (const base::core::Exception& failure) {
        getApi().recordError(getPortName(), false, failureText("Could not open MIDI output", failure));
        markClosed();
    }
}

void PlatformMidiOutput::closeDevice() {
    const int32 handle = mHandle.exchange(-1);
    if (handle >= 0)
        mPlatformApi.backend().closeOutput(handle);
}

void PlatformMidiOutput::sendFailed(const char* context, const base::core::Exception& failure, bool gone) {
    if (gone && mPortInfo != nullptr)
        mPortInfo->markGone();
    else if (!gone)
        getApi().recordError(getPortName(), false, failureText(context, failure));
    // Closing after either kind of failure makes later sends return at their handle test, so one
    // broken device does not add an error for each message that follows.
    closeDevice();
}

void PlatformMidiOutput::sendShort(int32 message, int64 timeNanos) {
    // Read once, so the test and the send work on the same value even if another thread closes the
    // output in between.
    const int32 handle = mHandle.load();
    if (handle < 0)
        return;
    try {
        mPlatformApi.backend().sendShort(handle, message, timeNanos);
    } catch (const platform::midi::MidiPortGoneException& failure) {
        sendFailed("Could not send MIDI message", failure, true);
    } catch (const base::core::Exception& failure) {
        sendFailed("Could not send MIDI message", failure, false);
    }
}

void PlatformMidiOutput::sendLong(uint8* payload, int32 length, int64 timeNanos) {
    const int32 handle = mHandle.load();
    if (handle >= 0 && payload != nullptr) {
        try {
            mPlatformApi.backend().sendLong(handle, payload, length, timeNanos);
        } catch (const platform::midi::MidiPortGoneException& failure) {
            sendFailed("Send sysex message", failure, true);
        } catch (const base::core::Exception& failure) {
            sendFailed("Send sysex message", failure, false);
        }
    }
    // Placed after the try block so that the payload is released whether it was sent, the send
    // failed with a caught exception, or the output was closed.
    freeMidiPayload(payload, length);
}

// Nothing is sent, but ownership still passes to this call, so skipping the release would leak the
// pool memory.
void DummyMidiOutput::sendLong(uint8* payload, int32 length, int64) {
    freeMidiPayload(payload, length);
}

base::core::SpinLock& midiMessageLock() {
    static base::core::SpinLock lock;
    return lock;
}

MidiInput* midiInput(int32 index) noexcept {
    // The acquire pairs with the release store in createMidiInput(), so a thread that sees the
    // pointer also sees the finished object.
    return inTable(index) ? gMidiInputs[index].load(std::memory_order_acquire) : nullptr;
}

MidiOutput* midiOutput(int32 index) noexcept {
    return inTable(index) ? gMidiOutputs[index].load(std::memory_order_acquire) : nullptr;
}

MidiInput* createMidiInput(const String& name, int32 index) {
    if (!inTable(index)) {
        base::core::standardOutputStream().writeLine("MAX_MIDI_DEVICES exceeded for inputs");
        return nullptr;
    }
    std::lock_guard lock(gCreationMutex);
    // Checked under the lock, so two threads racing for one index get the same input. The name
    // matters just for the first: asking for "B" at index 3 when "A" is already there returns the
    // input for "A".
    if (MidiInput* existing = gMidiInputs[index].load())
        return existing;
    MidiInput* input = apiFor(name, true).createInput(name, index).release();
    gMidiInputs[index].store(input, std::memory_order_release);
    return input;
}

MidiOutput* createMidiOutput(const String& name, int32 index) {
    if (!inTable(index)) {
        base::core::standardOutputStream().writeLine("MAX_MIDI_DEVICES exceeded for outputs");
        return nullptr;
    }
    std::lock_guard lock(gCreationMutex);
    if (MidiOutput* existing = gMidiOutputs[index].load())
        return existing;
    std::unique_ptr<MidiOutput> output = apiFor(name, false).createOutput(name);
    // Wrapped before the pointer is published, so other threads cannot pick up the bare device and
    // bypass its queue.
    if (!output->needsNoQueue())
        output = std::make_unique<MidiOutputQueue>(std::move(output));
    MidiOutput* created = output.release();
    gMidiOutputs[index].store(created, std::memory_order_release);
    return created;
}

// Devices stay in the table after closing and can be opened again; empty slots are skipped, and
// close() ignores a device that is not open.
void closeAllMidiInputs() {
    for (auto& entry : gMidiInputs) {
        if (MidiInput* input = entry.load())
            input->close();
    }
}

void closeAllMidiOutputs() {
    for (auto& entry : gMidiOutputs) {
        if (MidiOutput* output = entry.load())
            output->close();
    }
}

} // namespace engine::MidiSystem
