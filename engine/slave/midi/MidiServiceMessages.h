#pragma once

// Aims: the wire of the "ControlSurfaceService" connection after its handshake, both directions little-endian. One
// table (kApplicationMessages) gives every kind the application sends with its fields in order; the reader reads
// a message by that table, checks it, and only then is it carried out. The engine's messages are written by the
// functions below.
//
// Notes:
// - Input from the application is checked where it enters: an unknown kind, a SendSysex length outside 0-8191,
//   list counts above their bounds, port indexes and note-input ids outside 0-511, channel bytes of 16 or more,
//   a bool byte other than 0 or 1, a bad expression or a note-input id the input does not hold are protocol errors
//   (MidiProtocolException). The stream cannot be read further after one: the reader ends and the connection is
//   closed. Nothing is read past a bad length.
// - Reading allocates; carrying out runs note-input changes under the MIDI message lock.

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/midiserver/MidiEventExpression.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/core/processor/NoteInput.h"

#include <array>
#include <vector>

namespace engine {

/// A message from the application that cannot be taken: the connection is given up.
class MidiProtocolException : public base::core::IOException {
public:
    explicit MidiProtocolException(const base::core::String& message) : IOException(message) {}
    MidiProtocolException* clone() const override { return new MidiProtocolException(*this); }
};

/// The kinds of fields a message from the application carries.
enum class MidiField : uint8 {
    PortIndex,   ///< int32, 0-511
    NoteInputId, ///< int32, 0-511
    Int32,       ///< int32, any value
    Float,       ///< float32
    Bool,        ///< one byte, 0 or 1
    Byte,        ///< one byte
    Channel,     ///< one byte, 0-15
    Name,        ///< a String of at most kMaxNameLength code points
    Table,       ///< 128 bytes
    Sysex,       ///< int32 length 0-8191, then the bytes
    Filter,      ///< int32 count 0-kMaxFilterPairs, then (int32 mask, int32 value) pairs
    NameLists,   ///< int32 count, names; int32 count, names (each count 0-kMaxVirtualPortNames)
    Expression,  ///< an expression tree
};

/// One kind of message from the application.
struct MidiMessageKind {
    uint8 mKind;                  ///< the kind byte
    const char* mName;            ///< the message's name
    std::array<MidiField, 5> mFields; ///< its fields in order
    uint8 mFieldCount;            ///< how many of mFields it has
};

/// Kind bytes of the messages from the application.
enum MidiApplicationMessage : uint8 {
    kOpenInput = 2, kOpenOutput = 3, kCloseInput = 4, kCloseOutput = 5, kSendShortMessage = 6, kSendSysex = 7,
    kCreateNoteInput = 9, kSetNoteInputFilter = 10, kSetNoteInputKeyTable = 11, kSetNoteInputVelocityTable = 12,
    kSetNoteInputConsumes = 13, kRemoveNoteInput = 14, kSetNoteInputChannelMode = 15, kInjectIntoNoteInput = 16,
    kSetInputCapture = 19, kSetNoteInputMpe = 21, kComputerKeyboardNoteOn = 22, kComputerKeyboardNoteOff = 23,
    kOnscreenNoteOn = 24, kOnscreenNoteOff = 25, kOnscreenExpression2 = 26, kOnscreenExpression5 = 27,
    kOnscreenExpression6 = 28, kAddVirtualPortNames = 29, kRemoveVirtualPortNames = 30, kInjectInputMessage = 31,
    kEvaluateExpression = 32,
};

/// Kinds (int32) of the messages from the engine.
enum MidiEngineMessage : int32 {
    kInputShortMessage = 1, kInputSysex = 2, kPortsAdded = 3, kPortsRemoved = 4, kPortError = 5,
    kExpressionResult = 7,
};

/// The longest SendSysex payload.
constexpr int32 kMaxSysexLength = 8191;
/// The most filter pairs of a SetNoteInputFilter.
constexpr int32 kMaxFilterPairs = 1024;
/// The most names per list of a virtual-port message.
constexpr int32 kMaxVirtualPortNames = 1024;
/// The longest port name in code points.
constexpr int32 kMaxNameLength = 4096;

/// The table of the application's message kinds; null for a byte that is no kind.
const MidiMessageKind* findMidiMessageKind(int32 kind) noexcept;

/// One message from the application as read, before it is carried out.
struct MidiServiceMessage {
    uint8 mKind = 0;
    std::vector<int32> mInts;              ///< index, id and int32 fields in order
    std::vector<uint8> mBytes;             ///< bool, byte and channel fields in order
    float mValue = 0.0f;                   ///< the float field
    base::core::String mName;              ///< the name field
    std::vector<uint8> mData;              ///< sysex bytes or a table
    std::vector<NoteInput::Matcher> mFilter;
    std::vector<base::core::String> mNamesA;
    std::vector<base::core::String> mNamesB;
    base::core::SmartPtr<MidiEventExpression> mExpression;
};

/// Reads one message (its kind byte first); MidiProtocolException for input that cannot be taken (see the notes),
/// `previousKind` naming the kind before it; EOSException or ConnectionClosedException at the end of the stream.
MidiServiceMessage readMidiServiceMessage(base::core::InputStream& input, int32 previousKind);
/// Carries a message out: device commands, note-input changes, keyboard notes, virtual ports, routed input and
/// expression results; MidiProtocolException for a note-input id the input does not hold.
void performMidiServiceMessage(const MidiServiceMessage& message);

/// Writes InputShortMessage.
void writeInputShortMessage(base::core::OutputStream& out, int32 input, int32 message);
/// Writes InputSysex.
void writeInputSysex(base::core::OutputStream& out, int32 input, const uint8* data, int32 length);
/// Writes PortsAdded (`added`) or PortsRemoved.
void writePorts(base::core::OutputStream& out, bool added, const MidiSystem::PortList& ports);
/// Writes PortError.
void writePortError(base::core::OutputStream& out, const MidiSystem::MidiError& error);
/// Writes ExpressionResult.
void writeExpressionResult(base::core::OutputStream& out, int32 result);

} // namespace engine
