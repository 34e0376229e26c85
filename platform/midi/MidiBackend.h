#pragma once

// Aims: the port layer under the MIDI device layer. A backend lists the MIDI ports of the system by name, opens an
// input (its messages go to a listener, time-stamped on the monotonic clock) or an output (messages go out at the
// monotonic time they carry), and closes them. The monotonic clock is the one the audio devices stamp their blocks
// with, so MIDI times and block times compare directly. The device layer decides which ports to open and when; a
// backend knows nothing of device tables, note inputs or the application.
//
// Notes:
// - Ports are named by their system name and, where a system lists several ports of one name, by their occurrence
//   (how many of that name come before it in the listing).
// - A port that no longer exists is reported with MidiPortGoneException; any other failure is an IOException with
//   the system's text. Neither ends the process.
// - Listeners are called on the backend's own thread (a driver or server thread, possibly real-time): they must
//   not block and should not allocate.

#include "base/core/Exception.h"
#include "base/core/Types.h"

#include <string>
#include <vector>

namespace platform::midi {

using base::core::int32;
using base::core::int64;
using base::core::uint8;

/// The bytes of a short message with status byte `status` (1 to 3); what a backend puts on the wire.
constexpr int32 shortMessageLength(int32 status) noexcept {
    const int32 type = status & 0xF0;
    if (type == 0xC0 || type == 0xD0 || status == 0xF1 || status == 0xF3)
        return 2;
    return type == 0xF0 && status != 0xF2 ? 1 : 3;
}

/// A port as a backend lists it.
struct MidiPortRef {
    std::string mName;     ///< the system's name of the port
    int32 mOccurrence = 0; ///< ports of the same name listed before it
};

/// The ports of one listing, in the system's order.
struct MidiPortList {
    std::vector<MidiPortRef> mInputs;  ///< ports that deliver messages to us
    std::vector<MidiPortRef> mOutputs; ///< ports we can send to
};

/// Thrown when the port to open (or in use) no longer exists or is now another device.
class MidiPortGoneException : public base::core::IOException {
public:
    explicit MidiPortGoneException(const base::core::String& message) : IOException(message) {}
    MidiPortGoneException* clone() const override { return new MidiPortGoneException(*this); }
};

/// Receives what an open input delivers.
class MidiInputListener {
public:
    virtual ~MidiInputListener() = default;
    /// One short message (status in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23) at monotonic time
    /// `timeNanos`.
    virtual void onShortMessage(int32 message, int64 timeNanos) noexcept = 0;
    /// System-exclusive bytes (a whole message or a part of a long one).
    virtual void onSysex(const uint8* data, int32 length, int64 timeNanos) noexcept = 0;
    /// The port went away; the input is closed by the backend and delivers nothing more.
    virtual void onPortGone() noexcept = 0;
};

/// One MIDI system's ports.
class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    /// The current ports; an unreachable system lists none.
    virtual MidiPortList listPorts() = 0;
    /// Opens input `port` delivering to `listener` (borrowed until closeInput returns); a handle >= 0.
    virtual int32 openInput(const MidiPortRef& port, MidiInputListener* listener) = 0;
    /// Closes an input; no listener call is made once this returns. Unknown handles are ignored.
    virtual void closeInput(int32 handle) noexcept = 0;
    /// Opens output `port`; a handle >= 0.
    virtual int32 openOutput(const MidiPortRef& port) = 0;
    /// Closes an output, dropping what it has not sent. Unknown handles are ignored.
    virtual void closeOutput(int32 handle) noexcept = 0;
    /// Sends a short message due at monotonic time `timeNanos` (0: now).
    virtual void sendShort(int32 handle, int32 message, int64 timeNanos) = 0;
    /// Sends `length` bytes of system-exclusive data due at `timeNanos` (0: now); the bytes are copied.
    virtual void sendLong(int32 handle, const uint8* data, int32 length, int64 timeNanos) = 0;
    /// Called about once a second on a non-real-time thread: a backend whose system stopped serving it without a
    /// word connects again, with its open ports, their handles and their connections as they were. True when it
    /// did; the system's ports may then have come or gone meanwhile, and a port that went is reported as gone.
    virtual bool reconnectIfDropped() { return false; }
};

} // namespace platform::midi
