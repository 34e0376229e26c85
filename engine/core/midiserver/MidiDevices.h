#pragma once

// Aims: the MIDI inputs and outputs of the device tables (512 of each). A device is created on the first open of
// its index and kept for the process; the sender thread opens, closes and sends. An input owns its note inputs, its
// clock area (clock and transport rings read by the MIDI clock slave) and the two lists of direct-mapping
// processors; an output is either a device or the MidiOutputQueue that wraps one.
//
// Notes:
// - The MIDI message lock (a spin lock) serialises routing, the clock areas, sysex queuing and note-input changes;
//   it is taken before an input's processor lock, and no other lock is taken while either is held.
// - A table index outside 0-511 is refused with a log line (the process goes on).
// - Device failures go to the API's error list as "context: system text"; a port that is gone is only marked.

#include "base/core/SpinLock.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/midiserver/DroppingRing.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/core/processor/NoteInput.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine::MidiSystem {

using base::core::uint8;

/// Inputs and outputs each.
constexpr int32 kMaxMidiDevices = 512;

/// A consumer of an input's short messages (the direct MIDI mappings).
class MidiEventProcessor {
public:
    virtual ~MidiEventProcessor() = default;
    /// True when the processor used the message.
    virtual bool process(const MidiEvent& event, bool usedAsNoteInput, int64 timeNanos) noexcept = 0;
};

/// One entry of an input's clock area.
struct MidiClockEntry {
    int32 mKind = 0;             ///< 0 clock; 1 start, 2 continue, 3 stop, 4 song position
    base::core::int16 mValue = 0; ///< the 14-bit song position
    int64 mTime = 0;             ///< monotonic-clock nanoseconds
};

/// An input of the table.
class MidiInput {
public:
    MidiInput(MidiApi& api, const String& portName, int32 index) : mIndex(index), mApi(api), mPortName(portName) {}
    virtual ~MidiInput() = default;
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    virtual bool isOpen() const = 0;
    /// Opens the device of `port`; failures are recorded and leave it closed.
    virtual void openDevice(ConnectedMidiPortInfo& port) = 0;
    virtual void closeDevice() = 0;
    virtual void markClosed() = 0;

    /// Opens on the port of the name given at creation; "No longer present" when the API does not know it.
    void open();
    /// Closes when open.
    void close();

    /// The first note input with `id`, or null (message lock held).
    NoteInput* findNoteInput(int32 id);
    /// Appends a note input writing into the process's input rings (message lock held).
    void addNoteInput(int32 id);
    /// Removes the first note input with `id` (message lock held); false when none.
    bool removeNoteInput(int32 id);
    /// The note inputs in creation order (message lock held).
    const std::vector<std::unique_ptr<NoteInput>>& noteInputs() const { return mNoteInputs; }

    /// Appends a processor to the identified-controls list (`identified`) or the indexed-controls list.
    void addProcessor(MidiEventProcessor* processor, bool identified);
    /// Removes the first entry equal to `processor` from that list; nothing when absent.
    void removeProcessor(MidiEventProcessor* processor, bool identified);
    /// Offers the message to each processor of that list until one uses it; whether one did.
    bool offerToProcessors(bool identified, int32 message, bool used, int64 timeNanos) noexcept;

    /// Writes a clock entry and the last real-time time (message lock held).
    void writeClock(const MidiClockEntry& entry) noexcept;
    /// The clock ring (kind 0 entries).
    DroppingRing<MidiClockEntry, 256>& tickRing() { return mTickRing; }
    /// The transport ring (kinds 1-4).
    DroppingRing<MidiClockEntry, 32>& transportRing() { return mTransportRing; }
    /// Monotonic time of the last clock, start, continue, stop or song position.
    int64 lastRealtimeTime() const { return mLastRealtimeTime.load(std::memory_order_acquire); }

    int32 getIndex() const { return mIndex; }
    MidiApi& getApi() const { return mApi; }
    const String& getPortName() const { return mPortName; }

protected:
    /// The port it is open on, or null.
    SmartPtr<ConnectedMidiPortInfo> mPortInfo;

private:
    int32 mIndex;
    MidiApi& mApi;
    String mPortName;
    std::vector<std::unique_ptr<NoteInput>> mNoteInputs;
    DroppingRing<MidiClockEntry, 32> mTransportRing;
    DroppingRing<MidiClockEntry, 256> mTickRing;
    std::atomic<int64> mLastRealtimeTime{0};
    base::core::SpinLock mProcessorLock;
    std::vector<MidiEventProcessor*> mIndexedProcessors;
    std::vector<MidiEventProcessor*> mIdentifiedProcessors;
};

/// An output of the table.
class MidiOutput {
public:
    MidiOutput(MidiApi& api, const String& portName) : mApi(api), mPortName(portName) {}
    virtual ~MidiOutput() = default;
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;

    virtual bool isOpen() const = 0;
    /// True for outputs that are queues themselves (kept in the table as they are).
    virtual bool needsNoQueue() const = 0;
    /// True when opening and closing log nothing.
    virtual bool isQuiet() const = 0;
    virtual void openDevice(ConnectedMidiPortInfo& port) = 0;
    virtual void closeDevice() = 0;
    virtual void markClosed() = 0;
    /// Sends one short message due at `timeNanos`.
    virtual void sendShort(int32 message, int64 timeNanos) = 0;
    /// Sends `length` bytes of `payload` (pool memory from allocateMidiPayload, owned from now on and released by
    /// the output, also when it cannot send).
    virtual void sendLong(uint8* payload, int32 length, int64 timeNanos) = 0;

    /// Opens on the port of the name given at creation; nothing (closed) when the API does not know it.
    void open();
    /// Closes when open.
    void close();

    MidiApi& getApi() const { return mApi; }
    const String& getPortName() const { return mPortName; }

protected:
    SmartPtr<ConnectedMidiPortInfo> mPortInfo;

private:
    MidiApi& mApi;
    String mPortName;
};

/// A system input over the platform backend; the backend's thread routes what it delivers.
class PlatformMidiInput : public MidiInput, private platform::midi::MidiInputListener {
public:
    PlatformMidiInput(PlatformMidiApi& api, const String& portName, int32 index)
        : MidiInput(api, portName, index), mPlatformApi(api) {}
    ~PlatformMidiInput() override;

    bool isOpen() const override { return mHandle.load() >= 0; }
    void openDevice(ConnectedMidiPortInfo& port) override;
    void closeDevice() override;
    void markClosed() override { mHandle.store(-1); }

private:
    void onShortMessage(int32 message, int64 timeNanos) noexcept override;
    void onSysex(const uint8* data, int32 length, int64 timeNanos) noexcept override;
    void onPortGone() noexcept override;

    PlatformMidiApi& mPlatformApi;
    std::atomic<int32> mHandle{-1};
};

/// A system output over the platform backend.
class PlatformMidiOutput : public MidiOutput {
public:
    PlatformMidiOutput(PlatformMidiApi& api, const String& portName) : MidiOutput(api, portName), mPlatformApi(api) {}
    ~PlatformMidiOutput() override;

    bool isOpen() const override { return mHandle.load() >= 0; }
    bool needsNoQueue() const override { return false; }
    bool isQuiet() const override { return false; }
    void openDevice(ConnectedMidiPortInfo& port) override;
    void closeDevice() override;
    void markClosed() override { mHandle.store(-1); }
    void sendShort(int32 message, int64 timeNanos) override;
    void sendLong(uint8* payload, int32 length, int64 timeNanos) override;

private:
    /// A failed send: a gone port is marked, anything else recorded with `context`; the output is closed.
    void sendFailed(const char* context, const base::core::Exception& failure, bool gone);

    PlatformMidiApi& mPlatformApi;
    std::atomic<int32> mHandle{-1};
};

/// A virtual input: open or not, never delivers.
class DummyMidiInput : public MidiInput {
public:
    using MidiInput::MidiInput;
    bool isOpen() const override { return mOpen.load(); }
    void openDevice(ConnectedMidiPortInfo&) override { mOpen.store(true); }
    void closeDevice() override { mOpen.store(false); }
    void markClosed() override { mOpen.store(false); }

private:
    std::atomic<bool> mOpen{false};
};

/// A virtual output: open or not, discards what it is sent.
class DummyMidiOutput : public MidiOutput {
public:
    using MidiOutput::MidiOutput;
    bool isOpen() const override { return mOpen.load(); }
    bool needsNoQueue() const override { return false; }
    bool isQuiet() const override { return false; }
    void openDevice(ConnectedMidiPortInfo&) override { mOpen.store(true); }
    void closeDevice() override { mOpen.store(false); }
    void markClosed() override { mOpen.store(false); }
    void sendShort(int32, int64) override {}
    void sendLong(uint8* payload, int32 length, int64) override;

private:
    std::atomic<bool> mOpen{false};
};

/// The MIDI message lock.
base::core::SpinLock& midiMessageLock();

/// The input at `index`, or null (also outside 0-511).
MidiInput* midiInput(int32 index) noexcept;
/// The output at `index`, or null (also outside 0-511).
MidiOutput* midiOutput(int32 index) noexcept;
/// The input at `index`, created for `name` when the table has none; null (logged) outside 0-511.
MidiInput* createMidiInput(const String& name, int32 index);
/// The output at `index`, created for `name` (wrapped in a MidiOutputQueue) when the table has none; null (logged)
/// outside 0-511.
MidiOutput* createMidiOutput(const String& name, int32 index);
/// Closes every open input of the table.
void closeAllMidiInputs();
/// Closes every open output of the table.
void closeAllMidiOutputs();

} // namespace engine::MidiSystem
