/*
 * Keeps an open count per input and output index and turns opens, closes and sends into device
 * commands. A caller changes the count in one atomic step: going from 0 to 1 creates the device
 * and queues an open, and going from 1 to 0 queues a close. Sends enter the same queue, so a send
 * that follows an open on the same thread also runs after it. The sender thread then carries the
 * commands out one at a time through runDeviceCommand.
 */
#include "engine/core/midiserver/MidiServices.h"

#include "engine/core/midiserver/MidiDevices.h"

#include <atomic>

namespace engine::MidiSystem {

namespace {

std::atomic<int32> gMidiInputRefCounts[kMaxMidiDevices];
std::atomic<int32> gMidiOutputRefCounts[kMaxMidiDevices];

bool inTable(int32 index) {
    return index >= 0 && index < kMaxMidiDevices;
}

void queueCommand(int32 kind, int32 index) {
    deviceCommands().push(allocateMidiQueueItem(kind, index, 0, nullptr, 0, 0));
}

} // namespace

void openMidiInputRef(const base::core::String& portName, int32 index) {
    if (!inTable(index))
        return;
    // fetch_add returns the count before the step, so only the caller that finds 0 goes on; two
    // threads opening at once cannot both queue an open.
    if (gMidiInputRefCounts[index].fetch_add(1) != 0)
        return;
    if (createMidiInput(portName, index) != nullptr)
        queueCommand(kOpenInput, index);
}

void closeMidiInputRef(int32 index) noexcept {
    if (inTable(index) && gMidiInputRefCounts[index].fetch_sub(1) == 1)
        queueCommand(kCloseInput, index);
}

void openMidiOutputRef(const base::core::String& portName, int32 index) {
    if (!inTable(index))
        return;
    if (gMidiOutputRefCounts[index].fetch_add(1) != 0)
        return;
    if (createMidiOutput(portName, index) != nullptr)
        queueCommand(kOpenOutput, index);
}

void closeMidiOutputRef(int32 index) noexcept {
    if (inTable(index) && gMidiOutputRefCounts[index].fetch_sub(1) == 1)
        queueCommand(kCloseOutput, index);
}

int32 midiInputRefCount(int32 index) noexcept {
    return inTable(index) ? gMidiInputRefCounts[index].load() : 0;
}

int32 midiOutputRefCount(int32 index) noexcept {
    return inTable(index) ? gMidiOutputRefCounts[index].load() : 0;
}

// The index is not checked here: a message for an index without an open output is dropped when
// runDeviceCommand reaches it.
void sendMidiShortMessage(int32 index, int32 message, int64 timeNanos) noexcept {
    deviceCommands().push(allocateMidiQueueItem(kSendShortMessage, index, message, nullptr, 0, timeNanos));
}

void sendMidiSysex(int32 index, const uint8* data, int32 length, int64 timeNanos) noexcept {
    deviceCommands().push(allocateMidiQueueItem(kSendSysex, index, 0, data, length, timeNanos));
}

void wakeMidiThreads() noexcept {
    senderWake().tryRelease(1);
    writerWake().tryRelease(1);
}

void runDeviceCommand(MidiQueueItem& item) {
    MidiOutput* output = midiOutput(item.mDeviceIndex);
    MidiInput* input = midiInput(item.mDeviceIndex);
    switch (item.mKind) {
    case kSendSysex:
        if (output != nullptr && output->isOpen() && item.mPayload != nullptr) {
            // The exchange detaches the payload as it is handed to the output, so freeing the item
            // afterwards does not free those bytes again. If the output is missing or closed, the
            // payload stays attached and goes with the item.
            output->sendLong(std::exchange(item.mPayload, nullptr), item.mLength, item.mTime);
            item.mLength = 0;
        }
        break;
    case kSendShortMessage:
        if (output != nullptr && output->isOpen())
            output->sendShort(item.mValue, item.mTime);
        break;
    case kOpenOutput:
        if (output != nullptr)
            output->open();
        break;
    case kCloseOutput:
        if (output != nullptr)
            output->close();
        break;
    case kOpenInput:
        if (input != nullptr)
            input->open();
        break;
    case kCloseInput:
        if (input != nullptr)
            input->close();
        break;
    default: break;
    }
}

} // namespace engine::MidiSystem
