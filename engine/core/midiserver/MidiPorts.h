#pragma once

// Aims: the ports the engine reports to the application and opens for it. Two MIDI APIs list ports: the system's
// (over the platform port layer, platform/midi) and the virtual ports the application declares by name (which open
// as devices that never deliver input and discard output). A virtual port wins over a system port of the same name.
//
// Notes:
// - A port keeps the display name it was first reported with: the system name, or the system name + " #" + n for
//   the n-th known port of that name. Ports match across listings by system name and occurrence.
// - refreshPorts runs on the "MIDI Client" thread only after the API's changed flag was set; findPort runs on the
//   sender thread; both under the API's device-list mutex. Errors are collected under their own mutex and taken by
//   the writer.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/SpinLock.h"
#include "base/core/String.h"
#include "platform/midi/MidiBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace engine::MidiSystem {

using base::core::int32;
using base::core::int64;
using base::core::SmartPtr;
using base::core::String;

class MidiInput;
class MidiOutput;

/// One port of an API.
class ConnectedMidiPortInfo : public base::core::Object {
public:
    ConnectedMidiPortInfo(const String& osName, bool isInput, int32 occurrence = 0)
        : mOsName(osName), mName(osName), mIsInput(isInput), mOccurrence(occurrence) {}

    /// "name: " + name + ", osName: " + system name + ", isInput: " + true or false.
    String toString() const override;
    /// Same system name and occurrence.
    virtual bool equals(const ConnectedMidiPortInfo& other) const;
    /// Sets the duplicate number, which sets the display name.
    void setDuplicateNumber(int32 number);

    const String& getOsName() const { return mOsName; }
    const String& getName() const { return mName; }
    int32 getDuplicateNumber() const { return mDuplicateNumber; }
    bool isInput() const { return mIsInput; }
    int32 getOccurrence() const { return mOccurrence; }
    bool isGone() const { return mGone.load(); }
    /// Marks the port gone: the next refresh reports it removed.
    void markGone() { mGone.store(true); }

private:
    String mOsName;
    String mName;
    int32 mDuplicateNumber = -1;
    bool mIsInput;
    int32 mOccurrence;
    std::atomic<bool> mGone{false};
};

/// An error not yet reported to the application.
struct MidiError {
    String mPortName;
    bool mIsInput = false;
    String mMessage;
};

using PortList = std::vector<SmartPtr<ConnectedMidiPortInfo>>;

/// A source of ports and devices.
class MidiApi {
public:
    virtual ~MidiApi() = default;

    /// A new input device for `name` at table index `index`.
    virtual std::unique_ptr<MidiInput> createInput(const String& name, int32 index) = 0;
    /// A new output device for `name`.
    virtual std::unique_ptr<MidiOutput> createOutput(const String& name) = 0;
    /// True once after the port list may have changed.
    virtual bool takePortsChanged() = 0;
    /// The current ports.
    virtual void enumerate(PortList& inputs, PortList& outputs) = 0;

    /// The first known port of that direction whose display name is `name`, or null.
    SmartPtr<ConnectedMidiPortInfo> findPort(const String& name, bool isInput);
    /// Appends ports that went away to `removed` and new ports to `added` (nothing unless the list changed).
    void refreshPorts(PortList& removed, PortList& added);
    /// Records an error for the writer.
    void recordError(const String& portName, bool isInput, const String& message);
    /// Takes the recorded errors, oldest first.
    std::vector<MidiError> takeErrors();

protected:
    /// Clears `flag` and answers whether it was set; a clear flag (the usual case) is only read.
    static bool takeFlag(std::atomic<bool>& flag) {
        return flag.load(std::memory_order_relaxed) && flag.exchange(false);
    }

private:
    void refreshList(PortList& known, PortList& current, PortList& removed, PortList& added);

    std::mutex mDeviceListMutex;
    std::mutex mErrorListMutex;
    PortList mKnownInputs;
    PortList mKnownOutputs;
    std::vector<MidiError> mErrors;
    /// Whether mErrors may hold any; set and cleared under mErrorListMutex, read without it.
    std::atomic<bool> mErrorsWaiting{false};
};

/// The system's ports over a platform backend.
class PlatformMidiApi : public MidiApi {
public:
    /// Uses `backend` (owned) from now on; set before any device opens.
    void setBackend(std::unique_ptr<platform::midi::MidiBackend> backend);
    /// The backend (a JACK backend unless another was set).
    platform::midi::MidiBackend& backend();
    /// The application reports changed hardware: the next refresh lists again.
    void markPortsChanged() { mPortsChanged.store(true); }

    std::unique_ptr<MidiInput> createInput(const String& name, int32 index) override;
    std::unique_ptr<MidiOutput> createOutput(const String& name) override;
    bool takePortsChanged() override { return takeFlag(mPortsChanged); }
    void enumerate(PortList& inputs, PortList& outputs) override;

private:
    std::mutex mBackendMutex;
    std::unique_ptr<platform::midi::MidiBackend> mBackend;
    std::atomic<bool> mPortsChanged{true};
};

/// The application's virtual ports.
class DummyMidiApi : public MidiApi {
public:
    /// Adds each name not listed yet (inputs, then outputs); the changed flag is set when a list changed.
    void addNames(const std::vector<String>& inputs, const std::vector<String>& outputs);
    /// Removes the first equal name of each (inputs, then outputs); the changed flag is set when a list changed.
    void removeNames(const std::vector<String>& inputs, const std::vector<String>& outputs);

    std::unique_ptr<MidiInput> createInput(const String& name, int32 index) override;
    std::unique_ptr<MidiOutput> createOutput(const String& name) override;
    bool takePortsChanged() override { return takeFlag(mNamesChanged); }
    void enumerate(PortList& inputs, PortList& outputs) override;

private:
    base::core::SpinLock mNameLock;
    std::vector<String> mInputNames;
    std::vector<String> mOutputNames;
    std::atomic<bool> mNamesChanged{false};
};

/// The process's system API.
PlatformMidiApi& platformMidiApi();
/// The process's virtual-port API.
DummyMidiApi& dummyMidiApi();

} // namespace engine::MidiSystem
