/*
 * Turns the application's byte stream into MidiServiceMessage values, carries them out, and writes
 * the messages that go back. A table gives each incoming kind its list of fields;
 * readMidiServiceMessage() looks the kind up and lets readField() store each field in the
 * message's shared lists. The perform functions take the values out again by position, so their
 * indexes must agree with the table. Incoming messages carry no overall length, so one that cannot
 * be read cannot be skipped either: it is refused with an exception, which ends the reader.
 */
#include "engine/slave/midi/MidiServiceMessages.h"

#include "base/core/Clock.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "engine/core/midiserver/KeyboardRings.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiServices.h"

#include <mutex>

namespace engine {

namespace {

using base::core::String;
using base::core::StringBuilder;
using F = MidiField;

// Each row holds the kind, its name, its fields in wire order and their count. The count must
// match the list: if it is too small, the rest of the message is taken for the next kind byte.
// InjectIntoNoteInput, for example, yields mInts {port, id} and mBytes with its three bytes in
// order. A new kind also needs a case in performMidiServiceMessage(), or it falls through to the
// keyboard or note-input handling there.
constexpr MidiMessageKind kApplicationMessages[] = {
    {kOpenInput, "OpenInput", {F::PortIndex, F::Name}, 2},
    {kOpenOutput, "OpenOutput", {F::PortIndex, F::Name}, 2},
    {kCloseInput, "CloseInput", {F::PortIndex}, 1},
    {kCloseOutput, "CloseOutput", {F::PortIndex}, 1},
    {kSendShortMessage, "SendShortMessage", {F::PortIndex, F::Int32}, 2},
    {kSendSysex, "SendSysex", {F::PortIndex, F::Sysex}, 2},
    {kCreateNoteInput, "CreateNoteInput", {F::PortIndex, F::NoteInputId, F::Bool}, 3},
    {kSetNoteInputFilter, "SetNoteInputFilter", {F::PortIndex, F::NoteInputId, F::Filter}, 3},
    {kSetNoteInputKeyTable, "SetNoteInputKeyTable", {F::PortIndex, F::NoteInputId, F::Table}, 3},
    {kSetNoteInputVelocityTable, "SetNoteInputVelocityTable", {F::PortIndex, F::NoteInputId, F::Table}, 3},
    {kSetNoteInputConsumes, "SetNoteInputConsumes", {F::PortIndex, F::NoteInputId, F::Bool}, 3},
    {kRemoveNoteInput, "RemoveNoteInput", {F::PortIndex, F::NoteInputId}, 2},
    {kSetNoteInputChannelMode, "SetNoteInputChannelMode", {F::PortIndex, F::NoteInputId, F::Channel, F::Byte, F::Byte},
     5},
    {kInjectIntoNoteInput, "InjectIntoNoteInput", {F::PortIndex, F::NoteInputId, F::Byte, F::Byte, F::Byte}, 5},
    {kSetInputCapture, "SetInputCapture", {F::Bool}, 1},
    {kSetNoteInputMpe, "SetNoteInputMpe", {F::PortIndex, F::NoteInputId, F::Bool, F::Channel, F::Byte}, 5},
    {kComputerKeyboardNoteOn, "ComputerKeyboardNoteOn", {F::Int32, F::Float}, 2},
    {kComputerKeyboardNoteOff, "ComputerKeyboardNoteOff", {F::Int32, F::Float}, 2},
    {kOnscreenNoteOn, "OnscreenNoteOn", {F::Int32, F::Float}, 2},
    {kOnscreenNoteOff, "OnscreenNoteOff", {F::Int32, F::Float}, 2},
    {kOnscreenExpression2, "OnscreenExpression2", {F::Int32, F::Float}, 2},
    {kOnscreenExpression5, "OnscreenExpression5", {F::Int32, F::Float}, 2},
    {kOnscreenExpression6, "OnscreenExpression6", {F::Int32, F::Float}, 2},
    {kAddVirtualPortNames, "AddVirtualPortNames", {F::NameLists}, 1},
    {kRemoveVirtualPortNames, "RemoveVirtualPortNames", {F::NameLists}, 1},
    {kInjectInputMessage, "InjectInputMessage", {F::PortIndex, F::Int32, F::Int32, F::Int32}, 4},
    {kEvaluateExpression, "EvaluateExpression", {F::Int32, F::Int32, F::Int32, F::Int32, F::Expression}, 5},
};

[[noreturn]] void refuse(const StringBuilder& text) {
    throw MidiProtocolException(String(text));
}

// Accepts 0 to max inclusive. Callers use the result as an index, a buffer size or a loop count,
// so it is checked before any of that happens.
int32 readBounded(base::core::InputStream& in, const char* what, int32 max) {
    const int32 value = in.readInt32();
    if (value < 0 || value > max)
        refuse(StringBuilder().append(what).append(" out of range: ").append(value));
    return value;
}

String readName(base::core::InputStream& in) {
    // The top bit selects the encoding and the other 31 bits count characters, not bytes.
    // 0x00000003 announces three ASCII bytes; 0x80000003 announces three UTF-16 units, which are
    // six bytes, big-endian unlike the integers around them.
    const auto header = static_cast<base::core::uint32>(in.readInt32());
    const bool wide = (header & 0x80000000u) != 0;
    const auto count = static_cast<int32>(header & 0x7FFFFFFFu);
    // Checked before the buffer is allocated, because the header could otherwise ask for up to
    // 2147483647 characters.
    if (count > kMaxNameLength)
        refuse(StringBuilder().append("Port name too long: ").append(count));
    std::vector<uint8> bytes(static_cast<std::size_t>(count) * (wide ? 2 : 1));
    in.readFully(bytes.data(), bytes.size());
    const auto& encoding = wide ? base::core::TextEncoding::utf16BigEndian() : base::core::TextEncoding::ascii();
    return String(bytes.data(), static_cast<int32>(bytes.size()), encoding);
}

std::vector<String> readNames(base::core::InputStream& in) {
    const int32 count = readBounded(in, "Virtual port name count", kMaxVirtualPortNames);
    std::vector<String> names;
    for (int32 i = 0; i < count; ++i)
        names.push_back(readName(in));
    return names;
}

// Port indexes, note input ids and plain integers are appended to mInts; Bool, Byte and Channel
// share mBytes. The other fields have one place each, and Table and Sysex share mData, so a kind
// may list only one of those two and no other such field twice.
void readField(base::core::InputStream& in, MidiField field, MidiServiceMessage& message) {
    switch (field) {
    case F::PortIndex: message.mInts.push_back(readBounded(in, "Port index", MidiSystem::kMaxMidiDevices - 1)); break;
    case F::NoteInputId:
        message.mInts.push_back(readBounded(in, "Note input id", MidiSystem::kMaxMidiDevices - 1));
        break;
    case F::Int32: message.mInts.push_back(in.readInt32()); break;
    case F::Float: message.mValue = in.readFloat(); break;
    case F::Bool: message.mBytes.push_back(in.readBool() ? 1 : 0); break;
    case F::Byte: message.mBytes.push_back(in.readByte()); break;
    case F::Channel: {
        const uint8 channel = in.readByte();
        if (channel >= 16)
            refuse(StringBuilder().append("Channel out of range: ").append(int32{channel}));
        message.mBytes.push_back(channel);
        break;
    }
    case F::Name: message.mName = readName(in); break;
    case F::Table:
        // The table has no length on the wire. tableOf() relies on exactly this size.
        message.mData.resize(128);
        in.readFully(message.mData.data(), 128);
        break;
    case F::Sysex: {
        const int32 length = readBounded(in, "Sysex length", kMaxSysexLength);
        message.mData.resize(static_cast<std::size_t>(length));
        in.readFully(message.mData.data(), message.mData.size());
        break;
    }
    case F::Filter: {
        const int32 count = readBounded(in, "Filter pair count", kMaxFilterPairs);
        for (int32 i = 0; i < count; ++i) {
            const int32 mask = in.readInt32();
            message.mFilter.push_back({mask, in.readInt32()});
        }
        break;
    }
    case F::NameLists:
        message.mNamesA = readNames(in);
        message.mNamesB = readNames(in);
        break;
    case F::Expression: message.mExpression = readMidiEventExpression(in); break;
    }
}

// Needs at least 128 bytes, which the Table field guarantees. Bytes are reinterpreted as signed:
// 127 stays 127, 128 becomes -128 and 255 becomes -1.
std::unique_ptr<NoteInput::Table> tableOf(const std::vector<uint8>& data) {
    auto table = std::make_unique<NoteInput::Table>();
    for (int32 i = 0; i < 128; ++i)
        (*table)[i] = static_cast<base::core::int8>(data[i]);
    return table;
}

/// The note-input changes (kinds 9-16, 21), under the MIDI message lock.
void performNoteInputMessage(const MidiServiceMessage& m) {
    const int32 id = m.mInts[1];
    // Held from the lookup to the end of the change, so the pointers found below are used under
    // the same lock.
    std::lock_guard lock(MidiSystem::midiMessageLock());
    MidiSystem::MidiInput* input = MidiSystem::midiInput(m.mInts[0]);
    // A message for a port without an input is dropped quietly, while an unknown note input id
    // further down is refused and so costs the connection.
    if (input == nullptr)
        return;
    if (m.mKind == kCreateNoteInput) {
        // The flag is kept by id alone, without the port, and is set before the note input is
        // added.
        MidiSystem::setNoteInputFlag(id, m.mBytes[0] != 0);
        input->addNoteInput(id);
        return;
    }
    // Creating and removing are handled before the lookup: a new id cannot be found yet, and
    // removing a missing one is not refused here.
    if (m.mKind == kRemoveNoteInput) {
        input->removeNoteInput(id);
        return;
    }
    NoteInput* noteInput = input->findNoteInput(id);
    if (noteInput == nullptr)
        refuse(StringBuilder().append("Note Input ID not found: ").append(id));
    switch (m.mKind) {
    case kSetNoteInputFilter: noteInput->setMatchers(m.mFilter); break;
    case kSetNoteInputKeyTable: noteInput->setKeyTable(tableOf(m.mData)); break;
    case kSetNoteInputVelocityTable: noteInput->setVelocityTable(tableOf(m.mData)); break;
    case kSetNoteInputConsumes: noteInput->setConsumes(m.mBytes[0] != 0); break;
    // The first byte is the one read as a Channel, so it is 0 to 15; in the MPE message below that
    // is the second byte.
    case kSetNoteInputChannelMode: noteInput->setAftertouchMode(m.mBytes[0], m.mBytes[1], m.mBytes[2]); break;
    case kInjectIntoNoteInput: noteInput->inject(m.mBytes[0], m.mBytes[1], m.mBytes[2]); break;
    case kSetNoteInputMpe: noteInput->setMpe(m.mBytes[0] != 0, m.mBytes[1], m.mBytes[2]); break;
    default: break;
    }
}

void performKeyboardMessage(const MidiServiceMessage& m) {
    // Indexed by the distance from kComputerKeyboardNoteOn, so the seven keyboard kinds must be
    // numbered without gaps in this order. kOnscreenExpression2 is at distance 4 and gives
    // TRANSPOSE.
    static constexpr int32 kTypes[] = {NOTE_ON, NOTE_OFF, NOTE_ON, NOTE_OFF, TRANSPOSE, TIMBRE, PRESSURE};
    const int32 type = kTypes[m.mKind - kComputerKeyboardNoteOn];
    // The key arrives as an unchecked integer and is wrapped into 0 to 127 rather than refused:
    // 200 becomes 72.
    const NoteEvent event(0, 0, m.mInts[0] & 127, type, m.mValue, 0);
    auto& ring = m.mKind <= kComputerKeyboardNoteOff ? MidiSystem::computerKeyboardRing()
                                                     : MidiSystem::onscreenKeyboardRing();
    ring.push(event);
}

// Puts the status in the lowest byte and the data bytes above it: 0x90, 60 and 100 give 0x643C90.
// Higher bits of each argument are cut off, so they cannot spill into a neighbouring byte.
int32 packed(int32 status, int32 data1, int32 data2) {
    return (status & 0xFF) | (data1 & 0xFF) << 8 | (data2 & 0xFF) << 16;
}

} // namespace

const MidiMessageKind* findMidiMessageKind(int32 kind) noexcept {
    for (const MidiMessageKind& entry : kApplicationMessages) {
        if (entry.mKind == kind)
            return &entry;
    }
    return nullptr;
}

MidiServiceMessage readMidiServiceMessage(base::core::InputStream& input, int32 previousKind) {
    const int32 kind = input.readByte();
    const MidiMessageKind* entry = findMidiMessageKind(kind);
    // The previous kind is named because a stream that has slipped out of step often shows it only
    // here, one message after the cause.
    if (entry == nullptr)
        refuse(StringBuilder().append("Unknown message type ").append(kind).append(" last message type: ").append(
            previousKind));
    MidiServiceMessage message;
    message.mKind = static_cast<uint8>(kind);
    // Fields are read strictly in table order, since nothing on the wire marks where one ends and
    // the next begins.
    for (uint8 i = 0; i < entry->mFieldCount; ++i)
        readField(input, entry->mFields[i], message);
    return message;
}

void performMidiServiceMessage(const MidiServiceMessage& m) {
    switch (m.mKind) {
    case kOpenInput: MidiSystem::openMidiInputRef(m.mName, m.mInts[0]); break;
    case kOpenOutput: MidiSystem::openMidiOutputRef(m.mName, m.mInts[0]); break;
    case kCloseInput: MidiSystem::closeMidiInputRef(m.mInts[0]); break;
    case kCloseOutput: MidiSystem::closeMidiOutputRef(m.mInts[0]); break;
    case kSendShortMessage: MidiSystem::sendMidiShortMessage(m.mInts[0], m.mInts[1], 0); break;
    case kSendSysex:
        MidiSystem::sendMidiSysex(m.mInts[0], m.mData.data(), static_cast<int32>(m.mData.size()), 0);
        break;
    case kSetInputCapture: MidiSystem::setMidiInputCapture(m.mBytes[0] != 0); break;
    case kAddVirtualPortNames: MidiSystem::dummyMidiApi().addNames(m.mNamesA, m.mNamesB); break;
    case kRemoveVirtualPortNames: MidiSystem::dummyMidiApi().removeNames(m.mNamesA, m.mNamesB); break;
    case kInjectInputMessage:
        // Without an input at this index the message is dropped. Otherwise it takes the routing
        // call with the current time as its stamp.
        if (MidiSystem::MidiInput* input = MidiSystem::midiInput(m.mInts[0]))
            MidiSystem::routeMidiInputMessage(*input, packed(m.mInts[1], m.mInts[2], m.mInts[3]),
                                              static_cast<int64>(base::core::getTimeNanos(false)));
        break;
    case kEvaluateExpression: {
        const int32 result = m.mExpression->evaluate(MidiEvent{0, packed(m.mInts[0], m.mInts[1], m.mInts[2])});
        // The result is queued rather than written here: this runs on the reader thread, and only
        // the writer thread writes to the output stream. It goes out when the writer next drains
        // the queue.
        MidiSystem::clientMessages().push(
            MidiSystem::allocateMidiQueueItem(MidiSystem::kExpressionResult, 0, result, nullptr, 0, 0));
        break;
    }
    default:
        // The range test relies on the keyboard kinds being numbered together. What remains are
        // the note-input kinds, whose handler expects a port and an id in mInts.
        if (m.mKind >= kComputerKeyboardNoteOn && m.mKind <= kOnscreenExpression6)
            performKeyboardMessage(m);
        else
            performNoteInputMessage(m);
        break;
    }
}

// Like the other write functions here, this one does not flush; writeOnce() flushes once at the
// end of its pass. A message is made of several writes, so they must all come from one thread to
// stay whole.
void writeInputShortMessage(base::core::OutputStream& out, int32 input, int32 message) {
    out.writeInt32(kInputShortMessage);
    out.writeInt32(input);
    out.writeInt32(1);
    out.writeInt32(message);
}

void writeInputSysex(base::core::OutputStream& out, int32 input, const uint8* data, int32 length) {
    out.writeInt32(kInputSysex);
    out.writeInt32(input);
    // The length goes ahead of the bytes so that the receiver knows where the message ends; a
    // length of zero leaves just the three integers.
    out.writeInt32(length);
    out.write(data, static_cast<std::size_t>(length));
}

// One message carries the whole list: kind, count, then a direction flag and a name for each port.
// An empty list would still send a message with count 0, which is why writeOnce() tests for that
// first.
void writePorts(base::core::OutputStream& out, bool added, const MidiSystem::PortList& ports) {
    out.writeInt32(added ? kPortsAdded : kPortsRemoved);
    out.writeInt32(static_cast<int32>(ports.size()));
    for (const auto& port : ports) {
        out.writeBool(port->isInput());
        out.writeString(port->getName());
    }
}

void writePortError(base::core::OutputStream& out, const MidiSystem::MidiError& error) {
    out.writeInt32(kPortError);
    out.writeString(error.mPortName);
    out.writeBool(error.mIsInput);
    out.writeString(error.mMessage);
}

// Carries the value alone, with nothing that tells which request it answers.
void writeExpressionResult(base::core::OutputStream& out, int32 result) {
    out.writeInt32(kExpressionResult);
    out.writeInt32(result);
}

} // namespace engine
