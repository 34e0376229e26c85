#pragma once

// A MIDI system that tests script: ports are added and removed by name, opens can be made to fail, input is
// delivered on the caller's thread, and everything sent is recorded per output port with its time.

#include "platform/midi/MidiBackend.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace platform::midi {

/// A scriptable backend; every operation is thread-safe.
class FakeMidiBackend : public MidiBackend {
public:
    /// One message an output sent.
    struct Sent {
        int64 mTimeNanos = 0;     ///< the time it carried
        std::vector<uint8> mBytes; ///< a short message's 1-3 bytes, or the sysex bytes
    };

    /// Lists one more input port (a name may repeat).
    void addInput(const std::string& name);
    /// Lists one more output port.
    void addOutput(const std::string& name);
    /// Takes the first listed input of that name away; an open one reports onPortGone and closes.
    void removeInput(const std::string& name);
    /// Takes the first listed output of that name away; an open one closes.
    void removeOutput(const std::string& name);
    /// Makes the next opens of `name` throw IOException(`message`) (an empty message clears it).
    void failOpens(const std::string& name, const std::string& message);
    /// Makes the next sends to `name` throw IOException(`message`) (an empty message clears it).
    void failSends(const std::string& name, const std::string& message);

    /// Makes the next reconnectIfDropped find the system dropped it and reconnect (ports and handles as they were).
    void dropSilently();

    /// Delivers a short message to the open input of that port; false when it is not open.
    bool deliver(const MidiPortRef& port, int32 message, int64 timeNanos);
    /// Delivers sysex bytes to the open input of that port; false when it is not open.
    bool deliverSysex(const MidiPortRef& port, const std::vector<uint8>& bytes, int64 timeNanos);

    /// Everything sent to output `name` so far.
    std::vector<Sent> sent(const std::string& name) const;
    /// Waits up to `seconds` until output `name` has sent `count` messages; the messages sent by then.
    std::vector<Sent> waitForSent(const std::string& name, std::size_t count, double seconds) const;
    /// True while an input of that port is open.
    bool isInputOpen(const MidiPortRef& port) const;
    /// True while an output of that name is open.
    bool isOutputOpen(const std::string& name) const;

    MidiPortList listPorts() override;
    int32 openInput(const MidiPortRef& port, MidiInputListener* listener) override;
    void closeInput(int32 handle) noexcept override;
    int32 openOutput(const MidiPortRef& port) override;
    void closeOutput(int32 handle) noexcept override;
    void sendShort(int32 handle, int32 message, int64 timeNanos) override;
    void sendLong(int32 handle, const uint8* data, int32 length, int64 timeNanos) override;
    bool reconnectIfDropped() override;

private:
    struct OpenInput {
        MidiPortRef mPort;
        MidiInputListener* mListener = nullptr;
    };

    /// The open input of `port`, or null (lock held).
    const OpenInput* findInput(const MidiPortRef& port) const;
    /// Throws when `port` is not listed in `ports` or opens of its name are set to fail (lock held).
    void checkOpen(const std::vector<std::string>& ports, const MidiPortRef& port) const;
    /// Records a send to output `handle` (lock held by the caller's scope).
    void record(int32 handle, Sent sent);

    mutable std::mutex mMutex;
    mutable std::condition_variable mSentChanged;
    std::vector<std::string> mInputs;
    std::vector<std::string> mOutputs;
    std::map<std::string, std::string> mOpenFailures;
    std::map<std::string, std::string> mSendFailures;
    std::map<int32, OpenInput> mOpenInputs;
    std::map<int32, std::string> mOpenOutputs;
    std::map<std::string, std::vector<Sent>> mSent;
    int32 mNextHandle = 1;
    bool mDropped = false;
};

} // namespace platform::midi
