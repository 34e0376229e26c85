#include "platform/midi/JackMidiBackend.h"

#include "platform/midi/JackCallbackGate.h"
#include "platform/midi/JackDeadClient.h"
#include "platform/midi/JackMidiFrameClock.h"
#include "platform/midi/JackSilentDropCheck.h"

#include "base/core/Clock.h"
#include "base/core/DynamicLibrary.h"
#include "base/core/Environment.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::midi {

namespace {

using base::core::String;
using base::core::uint64;

/// The client library's entry points we call; looked up once when the library loads.
class JackLibrary : public base::core::DynamicLibrary {
public:
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_get_client_name) getClientName = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_set_thread_init_callback) setThreadInitCallback = nullptr;
    decltype(&::jack_on_shutdown) onShutdown = nullptr;
    decltype(&::jack_set_graph_order_callback) setGraphOrderCallback = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_unregister) portUnregister = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_port_by_name) portByName = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_port_get_connections) portGetConnections = nullptr;
    decltype(&::jack_get_ports) getPorts = nullptr;
    decltype(&::jack_free) free = nullptr;
    decltype(&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype(&::jack_last_frame_time) lastFrameTime = nullptr;
    decltype(&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype(&::jack_midi_event_get) midiEventGet = nullptr;
    decltype(&::jack_midi_clear_buffer) midiClearBuffer = nullptr;
    decltype(&::jack_midi_event_write) midiEventWrite = nullptr;
    decltype(&::jack_set_error_function) setErrorFunction = nullptr;
    decltype(&::jack_set_info_function) setInfoFunction = nullptr;

protected:
    template <class F> void bind(F& function, const char* name) { function = reinterpret_cast<F>(getSymbol(name)); }

    void onLoaded() override {
        bind(clientOpen, "jack_client_open");
        bind(clientClose, "jack_client_close");
        bind(getClientName, "jack_get_client_name");
        bind(setProcessCallback, "jack_set_process_callback");
        bind(setThreadInitCallback, "jack_set_thread_init_callback");
        bind(onShutdown, "jack_on_shutdown");
        bind(setGraphOrderCallback, "jack_set_graph_order_callback");
        bind(activate, "jack_activate");
        bind(deactivate, "jack_deactivate");
        bind(portRegister, "jack_port_register");
        bind(portUnregister, "jack_port_unregister");
        bind(portGetBuffer, "jack_port_get_buffer");
        bind(portName, "jack_port_name");
        bind(portByName, "jack_port_by_name");
        bind(connect, "jack_connect");
        bind(portGetConnections, "jack_port_get_connections");
        bind(getPorts, "jack_get_ports");
        bind(free, "jack_free");
        bind(getSampleRate, "jack_get_sample_rate");
        bind(lastFrameTime, "jack_last_frame_time");
        bind(midiGetEventCount, "jack_midi_get_event_count");
        bind(midiEventGet, "jack_midi_event_get");
        bind(midiClearBuffer, "jack_midi_clear_buffer");
        bind(midiEventWrite, "jack_midi_event_write");
        bind(setErrorFunction, "jack_set_error_function");
        bind(setInfoFunction, "jack_set_info_function");
        routeJackMessages(setErrorFunction, setInfoFunction);
    }
};

/// A message of the client library, which may come on JACK's real-time thread: one write of a line on the stack,
/// no allocation and no lock.
void logJackMessage(const char* message) noexcept {
    static const bool shown = base::core::getEnvironmentBool(kJackDebugVariable);
    if (!shown || message == nullptr)
        return;
    char line[512];
    const int length = std::snprintf(line, sizeof line - 1, "JACK: %s", message);
    if (length < 0)
        return;
    const std::size_t end = std::min(static_cast<std::size_t>(length), sizeof line - 2);
    line[end] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, end + 1);
}

/// The process's one loaded client library, or null when it cannot be loaded.
JackLibrary* jackLibrary() {
    static JackLibrary* library = [] {
        auto* loaded = new JackLibrary();
        try {
            loaded->load("libjack.so.0");
        } catch (const base::core::Exception&) {
            delete loaded;
            return static_cast<JackLibrary*>(nullptr);
        }
        return loaded;
    }();
    return library;
}

int64 clockNanos() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

void logLine(const std::string& text) {
    base::core::standardErrorStream().writeLine(String(text));
}

/// A single-producer, single-consumer byte ring of records {int64 time, int32 length, bytes}.
class RecordRing {
public:
    static constexpr int32 kHeader = 12;

    explicit RecordRing(int32 capacity) : mBytes(new uint8[static_cast<std::size_t>(capacity)]), mCapacity(capacity) {}

    bool push(int64 time, const uint8* data, int32 length) noexcept {
        const uint64 write = mWrite.load(std::memory_order_relaxed);
        const uint64 used = write - mRead.load(std::memory_order_acquire);
        if (used + kHeader + static_cast<uint64>(length) > static_cast<uint64>(mCapacity))
            return false;
        uint8 header[kHeader];
        std::memcpy(header, &time, 8);
        std::memcpy(header + 8, &length, 4);
        copyIn(write, header, kHeader);
        copyIn(write + kHeader, data, length);
        mWrite.store(write + kHeader + static_cast<uint64>(length), std::memory_order_release);
        return true;
    }

    /// The oldest record's time and length; false when empty.
    bool peek(int64& time, int32& length) const noexcept {
        const uint64 read = mRead.load(std::memory_order_relaxed);
        if (read == mWrite.load(std::memory_order_acquire))
            return false;
        uint8 header[kHeader];
        copyOut(read, header, kHeader);
        std::memcpy(&time, header, 8);
        std::memcpy(&length, header + 8, 4);
        return true;
    }

    /// Copies the oldest record's bytes (at most `capacity`) into `out` and drops the record.
    void pop(uint8* out, int32 length) noexcept {
        const uint64 read = mRead.load(std::memory_order_relaxed);
        copyOut(read + kHeader, out, length);
        mRead.store(read + kHeader + static_cast<uint64>(length), std::memory_order_release);
    }

    void clear() noexcept { mRead.store(mWrite.load(std::memory_order_acquire), std::memory_order_release); }

private:
    void copyIn(uint64 at, const uint8* data, int32 length) noexcept {
        for (int32 i = 0; i < length; ++i)
            mBytes[(at + static_cast<uint64>(i)) % static_cast<uint64>(mCapacity)] = data[i];
    }
    void copyOut(uint64 at, uint8* data, int32 length) const noexcept {
        for (int32 i = 0; i < length; ++i)
            data[i] = mBytes[(at + static_cast<uint64>(i)) % static_cast<uint64>(mCapacity)];
    }

    std::unique_ptr<uint8[]> mBytes;
    int32 mCapacity;
    std::atomic<uint64> mWrite{0};
    std::atomic<uint64> mRead{0};
};

struct InputSlot {
    jack_port_t* mPort = nullptr;
    /// How often the slot was opened: part of its handle, so that a stale handle never reaches a later port.
    std::atomic<int32> mOpenings{0};
    std::atomic<MidiInputListener*> mListener{nullptr};
    /// The port it was opened on (not real-time).
    std::string mTarget;

    /// The listener hears that the port went and nothing more.
    void gone() noexcept {
        if (MidiInputListener* listener = mListener.exchange(nullptr))
            listener->onPortGone();
    }
};

struct OutputSlot {
    jack_port_t* mPort = nullptr;
    /// As InputSlot::mOpenings.
    std::atomic<int32> mOpenings{0};
    std::atomic<bool> mActive{false};
    std::unique_ptr<RecordRing> mRing;
    /// The port it was opened on (not real-time).
    std::string mTarget;

    /// Sends are refused as to a port that went.
    void gone() noexcept { mActive.store(false); }
};

/// A handle names its slot and the slot's opening: the slot in the low digits (base kMaxPorts), the opening above.
constexpr int32 kHandleOpenings = std::numeric_limits<int32>::max() / JackMidiBackend::kMaxPorts;

int32 handleOf(int32 slot, int32 openings) noexcept {
    return slot + JackMidiBackend::kMaxPorts * (openings % kHandleOpenings);
}

/// The slot `handle` names while that opening is still the slot's latest, else -1: a device that closes or sends
/// on a handle after its port went (a server shutdown frees every slot) must not reach the port opened there since.
template <class Slot> int32 slotOf(const Slot (&slots)[JackMidiBackend::kMaxPorts], int32 handle) noexcept {
    if (handle < 0)
        return -1;
    const int32 slot = handle % JackMidiBackend::kMaxPorts;
    return handleOf(slot, slots[slot].mOpenings.load(std::memory_order_acquire)) == handle ? slot : -1;
}

} // namespace

void onJackThreadStarted(void*) noexcept {
    base::core::Thread::enterRealTime();
}

void routeJackMessages(void (*setError)(void (*)(const char*)), void (*setInfo)(void (*)(const char*))) {
    setError(&logJackMessage);
    setInfo(&logJackMessage);
}

struct JackMidiBackend::State {
    JackLibrary* mJack = nullptr;
    jack_client_t* mClient = nullptr;
    std::string mClientName;
    std::atomic<bool> mServerGone{false};
    std::atomic<int32> mInProcess{0};
    std::atomic<uint64> mCyclesEntered{0};
    std::atomic<int64> mDroppedInput{0};
    JackCallbackGate mCallbackGate;
    JackDeadClient mDeadClient;
    JackSilentDropCheck mDropCheck;
    /// Set by closeForReopen until reopenClient: the name and each port's connections to open again with.
    bool mReopenPending = false;
    /// Activated (in the server's graph) since the first port opened; kept for the reopen.
    bool mActive = false;
    bool mReopenActive = false;
    std::string mReopenName;
    std::vector<std::string> mInputConnections[kMaxPorts];
    std::vector<std::string> mOutputConnections[kMaxPorts];
    InputSlot mInputs[kMaxPorts];
    OutputSlot mOutputs[kMaxPorts];
    /// The largest sysex we pass on in one piece; longer ones are cut.
    static constexpr int32 kMaxRecord = 8192;
    uint8 mScratch[kMaxRecord] = {};

    static int process(jack_nframes_t frames, void* argument) noexcept {
        auto* state = static_cast<State*>(argument);
        state->mInProcess.store(1, std::memory_order_seq_cst);
        state->mCyclesEntered.fetch_add(1, std::memory_order_acq_rel);
        state->runCycle(frames);
        state->mInProcess.store(0, std::memory_order_release);
        return 0;
    }

    // Not noexcept and free of destructors: a close cancels this thread, at the latest just after leave() (see
    // JackCallbackGate).
    static void shutdown(void* argument) {
        JackDeadClient::shutdownSeen();
        auto* state = static_cast<State*>(argument);
        if (!state->mCallbackGate.enter())
            return;
        state->serverGone();
        state->mCallbackGate.leave();
    }

    // Built as shutdown is. libjack runs it on the client's notification thread, which a dead client's close waits for.
    static int graphOrder(void* argument) {
        auto* state = static_cast<State*>(argument);
        if (!state->mCallbackGate.enter())
            return 0;
        state->mDeadClient.notifies();
        state->mCallbackGate.leave();
        return 0;
    }

    void serverGone() noexcept {
        mDeadClient.delivered();
        mServerGone.store(true);
        for (InputSlot& slot : mInputs)
            slot.gone();
        for (OutputSlot& slot : mOutputs)
            slot.gone();
    }

    /// Every port's slot emptied and free again; for ports that went with their client.
    void forgetPorts() noexcept {
        for (int32 i = 0; i < kMaxPorts; ++i) {
            mInputs[i].mListener.store(nullptr);
            mInputs[i].mPort = nullptr;
            mOutputs[i].mActive.store(false);
            mOutputs[i].mPort = nullptr;
        }
    }

    /// Opens a client named `name` with our callbacks, not activated yet (JackDeadClient::beforeOpen passed); false
    /// when there is no server.
    bool openClient(const std::string& name) {
        if (mJack == nullptr)
            return false;
        jack_status_t status{};
        jack_client_t* client = mJack->clientOpen(name.c_str(), JackNoStartServer, &status);
        if (client == nullptr)
            return false;
        JackDeadClient::opened();
        // A new client's server counts its frames afresh; its callback starts with the activation.
        mFrameClock.reset();
        mDropCheck.reset();
        mDeadClient.reset();
        mCallbackGate.open();
        mJack->setThreadInitCallback(client, &onJackThreadStarted, nullptr);
        mJack->setProcessCallback(client, &State::process, this);
        mJack->onShutdown(client, &State::shutdown, this);
        mJack->setGraphOrderCallback(client, &State::graphOrder, this);
        // The process callback reads the handle on JACK's thread, which the activation starts: stored before it.
        mClient = client;
        mActive = false;
        mClientName = mJack->getClientName(client);
        return true;
    }

    /// Activates the opened client; closes it when that fails.
    bool activateClient() {
        if (mJack->activate(mClient) == 0) {
            mActive = true;
            return true;
        }
        mCallbackGate.close();
        mJack->clientClose(mClient);
        mClient = nullptr;
        return false;
    }

    /// Closes the client: a dead one on a thread of its own (JackDeadClient), a live one at once.
    void closeClient() {
        mCallbackGate.close();
        if (mServerGone.exchange(false)) {
            // The dead client's threads may still call into the state: it goes only once they are gone.
            mDeadClient.close(mClient, mJack->clientClose);
        } else {
            mJack->deactivate(mClient);
            mJack->clientClose(mClient);
        }
        mClient = nullptr;
        mActive = false;
    }

    /// Registers our port of slot `slot`, named after it; null on failure.
    jack_port_t* registerPort(bool input, int32 slot) {
        const std::string name = (input ? "in_" : "out_") + std::to_string(slot);
        return mJack->portRegister(mClient, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   input ? JackPortIsInput : JackPortIsOutput, 0);
    }

    /// The full names of the ports `port` is connected to, read from the server's graph (no call to the server).
    std::vector<std::string> connectionsOf(jack_port_t* port) const {
        std::vector<std::string> names;
        if (const char** connected = mJack->portGetConnections(port)) {
            for (const char** name = connected; *name != nullptr; ++name)
                names.emplace_back(*name);
            mJack->free(connected);
        }
        return names;
    }

    JackMidiFrameClock mFrameClock;

    void runCycle(jack_nframes_t frames) noexcept {
        const double rate = static_cast<double>(mJack->getSampleRate(mClient));
        if (rate <= 0.0 || frames == 0)
            return;
        const JackMidiFrameClock::CycleMap map =
            mFrameClock.addCycle(mJack->lastFrameTime(mClient), clockNanos(), frames, rate);
        for (InputSlot& slot : mInputs) {
            MidiInputListener* listener = slot.mListener.load(std::memory_order_acquire);
            if (listener != nullptr)
                readInput(slot, *listener, frames, map);
        }
        for (OutputSlot& slot : mOutputs) {
            if (slot.mActive.load(std::memory_order_acquire))
                writeOutput(slot, frames, map);
        }
    }

    void readInput(InputSlot& slot, MidiInputListener& listener, jack_nframes_t frames,
                   const JackMidiFrameClock::CycleMap& map) noexcept {
        void* buffer = mJack->portGetBuffer(slot.mPort, frames);
        const uint32_t count = mJack->midiGetEventCount(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (mJack->midiEventGet(&event, buffer, i) != 0 || event.size == 0)
                continue;
            const int64 time = map.mOrigin + static_cast<int64>(event.time * map.mNanosPerFrame);
            const uint8 status = event.buffer[0];
            if (status == 0xF0 || status < 0x80) {
                listener.onSysex(event.buffer, static_cast<int32>(std::min<std::size_t>(event.size, kMaxRecord)), time);
                continue;
            }
            const int32 length = shortMessageLength(status);
            if (static_cast<std::size_t>(length) > event.size || status == 0xF7) {
                mDroppedInput.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            int32 message = 0;
            for (int32 b = 0; b < length; ++b)
                message |= int32{event.buffer[b]} << (8 * b);
            listener.onShortMessage(message, time);
        }
    }

    /// Messages go out one period after their time: frame = (time - origin) at the server's rate, origin being the
    /// start of the cycle one period ago; what falls after this cycle waits.
    void writeOutput(OutputSlot& slot, jack_nframes_t frames, const JackMidiFrameClock::CycleMap& map) noexcept {
        void* buffer = mJack->portGetBuffer(slot.mPort, frames);
        mJack->midiClearBuffer(buffer);
        int64 last = 0;
        int64 time = 0;
        int32 length = 0;
        while (slot.mRing->peek(time, length)) {
            int64 frame = static_cast<int64>(static_cast<double>(time - map.mOrigin) / map.mNanosPerFrame);
            if (frame >= static_cast<int64>(frames))
                break;
            frame = std::max(frame, last);
            jack_midi_data_t* target = length > 0 && length <= kMaxRecord ? mScratch : nullptr;
            slot.mRing->pop(mScratch, std::min(length, kMaxRecord));
            if (target != nullptr &&
                mJack->midiEventWrite(buffer, static_cast<jack_nframes_t>(frame), mScratch, length) == 0)
                last = frame;
        }
    }
};

JackMidiBackend::JackMidiBackend(std::string clientName)
    : mRequestedName(std::move(clientName)), mState(std::make_unique<State>()) {
    std::lock_guard open(JackDeadClient::openLock());
    JackDeadClient::enrol(this);
}

JackMidiBackend::~JackMidiBackend() {
    std::lock_guard open(JackDeadClient::openLock());
    JackDeadClient::leave(this);
    std::lock_guard lock(mMutex);
    for (int32 i = 0; i < kMaxPorts; ++i) {
        closePort(true, i);
        closePort(false, i);
    }
    if (mState->mClient == nullptr)
        return;
    const bool dead = mState->mServerGone.load();
    mState->closeClient();
    // The state goes only once a dead client's threads are gone.
    if (dead)
        JackDeadClient::waitForPendingCloses(2 * JackDeadClient::kBoundSeconds);
}

bool JackMidiBackend::closeForOpen() noexcept {
    std::lock_guard lock(mMutex);
    State& state = *mState;
    if (state.mClient == nullptr)
        return true;
    if (state.mServerGone.load()) {
        state.forgetPorts();
        state.closeClient();
        return true;
    }
    closeForReopen();
    return true;
}

bool JackMidiBackend::mayOpen() {
    mState->mJack = jackLibrary();
    return mState->mJack != nullptr && JackDeadClient::beforeOpen(this);
}

bool JackMidiBackend::ensureClient() {
    State& state = *mState;
    if (state.mReopenPending) {
        reopenClient();
        return state.mClient != nullptr;
    }
    if (state.mClient != nullptr && !state.mServerGone.load())
        return true;
    if (state.mClient != nullptr) {
        // The server went away: forget every port of the old client, then try a new one.
        state.forgetPorts();
        state.closeClient();
    }
    // Listing needs no activation: a client without ports stays out of the server's graph, whose every cycle would
    // otherwise wait for it too. The first port activates it.
    return mayOpen() && state.openClient(mRequestedName);
}

bool JackMidiBackend::reconnectIfDropped() {
    std::lock_guard open(JackDeadClient::openLock());
    std::lock_guard lock(mMutex);
    State& state = *mState;
    if (state.mReopenPending)
        return reopenClient();
    // An inactive client has no cycles to miss.
    if (state.mClient == nullptr || state.mServerGone.load() || !state.mActive) {
        state.mDropCheck.reset();
        return false;
    }
    const auto nowMillis = static_cast<int64>(base::core::getTimeNanos(false) / 1'000'000);
    if (!state.mDropCheck.dropped(state.mJack->lastFrameTime(state.mClient), state.mCyclesEntered.load(),
                                  state.mInProcess.load() != 0, state.mJack->getSampleRate(state.mClient), nowMillis))
        return false;
    logLine("The JACK server runs its cycles without calling the MIDI client " + state.mClientName +
            ": it dropped the client unannounced, which is opened again");
    closeForReopen();
    reopenClient();
    return true;
}

void JackMidiBackend::closeForReopen() {
    State& state = *mState;
    // The connections go with the old client's deactivation: read first.
    for (int32 i = 0; i < kMaxPorts; ++i) {
        state.mInputConnections[i].clear();
        state.mOutputConnections[i].clear();
        if (state.mInputs[i].mPort != nullptr)
            state.mInputConnections[i] = state.connectionsOf(state.mInputs[i].mPort);
        if (state.mOutputs[i].mPort != nullptr)
            state.mOutputConnections[i] = state.connectionsOf(state.mOutputs[i].mPort);
    }
    state.mReopenName = state.mClientName;
    state.mReopenActive = state.mActive;
    state.mReopenPending = true;
    // Once the old client is deactivated no callback runs until the new one is activated: the slots keep their
    // listeners and queued output, and take the new ports in between.
    state.closeClient();
}

bool JackMidiBackend::reopenClient() {
    State& state = *mState;
    // Another client of ours that cannot close yet leaves the reopen pending: the next drop check tries again.
    if (!mayOpen())
        return false;
    state.mReopenPending = false;
    const std::string name = state.mReopenName;
    const auto& inputConnections = state.mInputConnections;
    const auto& outputConnections = state.mOutputConnections;
    const bool opened = state.openClient(name);
    for (int32 i = 0; opened && i < kMaxPorts; ++i) {
        InputSlot& in = state.mInputs[i];
        if (in.mPort != nullptr && (in.mPort = state.registerPort(true, i)) == nullptr)
            in.gone();
        OutputSlot& out = state.mOutputs[i];
        if (out.mPort != nullptr && (out.mPort = state.registerPort(false, i)) == nullptr)
            out.gone();
    }
    if (!opened || (state.mReopenActive && !state.activateClient())) {
        logLine("Could not open the JACK MIDI client " + name + " again: its ports are gone");
        for (int32 i = 0; i < kMaxPorts; ++i) {
            state.mInputs[i].gone();
            state.mOutputs[i].gone();
        }
        state.forgetPorts();
        return true;
    }
    // Each port's connections as they were; a port whose chosen port went is gone.
    auto reconnect = [&state](jack_port_t* own, bool input, const std::string& target,
                              const std::vector<std::string>& connections) {
        const char* ownName = state.mJack->portName(own);
        for (const std::string& other : connections) {
            const int result = input ? state.mJack->connect(state.mClient, other.c_str(), ownName)
                                     : state.mJack->connect(state.mClient, ownName, other.c_str());
            if (result != 0 && result != EEXIST)
                logLine("Could not connect the JACK MIDI port " + std::string(ownName) + " with " + other + " again");
        }
        return state.mJack->portByName(state.mClient, target.c_str()) != nullptr;
    };
    for (int32 i = 0; i < kMaxPorts; ++i) {
        InputSlot& in = state.mInputs[i];
        if (in.mPort != nullptr && !reconnect(in.mPort, true, in.mTarget, inputConnections[i])) {
            // An input that went is closed by us (its device forgets the handle): the slot is free again.
            in.gone();
            state.mJack->portUnregister(state.mClient, in.mPort);
            in.mPort = nullptr;
        }
        OutputSlot& out = state.mOutputs[i];
        if (out.mPort != nullptr && !reconnect(out.mPort, false, out.mTarget, outputConnections[i]))
            out.gone();
    }
    return true;
}

MidiPortList JackMidiBackend::listPorts() {
    std::lock_guard open(JackDeadClient::openLock());
    std::lock_guard lock(mMutex);
    MidiPortList list;
    if (!ensureClient())
        return list;
    State& state = *mState;
    const std::string own = state.mClientName + ":";
    auto collect = [&](unsigned long flags, std::vector<MidiPortRef>& out) {
        const char** names = state.mJack->getPorts(state.mClient, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (names == nullptr)
            return;
        for (const char** name = names; *name != nullptr; ++name) {
            if (std::strncmp(*name, own.c_str(), own.size()) != 0)
                out.push_back({*name, 0});
        }
        state.mJack->free(names);
    };
    // A port that outputs MIDI is one we take input from, and the other way round.
    collect(JackPortIsOutput, list.mInputs);
    collect(JackPortIsInput, list.mOutputs);
    return list;
}

int32 JackMidiBackend::openPort(bool input, const MidiPortRef& port, MidiInputListener* listener) {
    if (!ensureClient())
        throw base::core::IOException("No JACK server is running");
    State& state = *mState;
    if (port.mOccurrence != 0 || state.mJack->portByName(state.mClient, port.mName.c_str()) == nullptr)
        throw MidiPortGoneException(String("No such JACK MIDI port: " + port.mName));
    int32 slot = -1;
    for (int32 i = 0; i < kMaxPorts && slot < 0; ++i) {
        if ((input ? state.mInputs[i].mPort : state.mOutputs[i].mPort) == nullptr)
            slot = i;
    }
    if (slot < 0)
        throw base::core::IOException("Too many open JACK MIDI ports");
    // JACK connects only active clients' ports; a failed activation closes the client.
    if (!state.mActive && !state.activateClient())
        throw base::core::IOException("Could not activate the JACK MIDI client");
    jack_port_t* own = state.registerPort(input, slot);
    if (own == nullptr)
        throw base::core::IOException("Could not register a JACK MIDI port");
    const char* ownName = state.mJack->portName(own);
    const int result = input ? state.mJack->connect(state.mClient, port.mName.c_str(), ownName)
                             : state.mJack->connect(state.mClient, ownName, port.mName.c_str());
    if (result != 0 && result != EEXIST) {
        state.mJack->portUnregister(state.mClient, own);
        throw base::core::IOException(String("Could not connect to JACK MIDI port " + port.mName));
    }
    if (input) {
        state.mInputs[slot].mPort = own;
        state.mInputs[slot].mTarget = port.mName;
        state.mInputs[slot].mListener.store(listener, std::memory_order_release);
    } else {
        OutputSlot& out = state.mOutputs[slot];
        if (out.mRing == nullptr)
            out.mRing = std::make_unique<RecordRing>(kOutputRingBytes);
        out.mRing->clear();
        out.mPort = own;
        out.mTarget = port.mName;
        out.mActive.store(true, std::memory_order_release);
    }
    std::atomic<int32>& openings = input ? state.mInputs[slot].mOpenings : state.mOutputs[slot].mOpenings;
    return handleOf(slot, openings.fetch_add(1, std::memory_order_acq_rel) + 1);
}

void JackMidiBackend::closePort(bool input, int32 handle) noexcept {
    State& state = *mState;
    const int32 slot = input ? slotOf(state.mInputs, handle) : slotOf(state.mOutputs, handle);
    if (slot < 0)
        return;
    jack_port_t*& port = input ? state.mInputs[slot].mPort : state.mOutputs[slot].mPort;
    if (port == nullptr)
        return;
    if (input)
        state.mInputs[slot].mListener.store(nullptr, std::memory_order_seq_cst);
    else
        state.mOutputs[slot].mActive.store(false, std::memory_order_seq_cst);
    // Wait until a cycle that may still see the slot has ended (a stalled server gives up after a second).
    for (int32 i = 0; i < 1000 && state.mInProcess.load(std::memory_order_seq_cst) != 0; ++i)
        base::core::Thread::sleep(0.001);
    // A client closed for another's open took its ports with it.
    if (state.mClient != nullptr && !state.mServerGone.load())
        state.mJack->portUnregister(state.mClient, port);
    port = nullptr;
}

int32 JackMidiBackend::openInput(const MidiPortRef& port, MidiInputListener* listener) {
    std::lock_guard open(JackDeadClient::openLock());
    std::lock_guard lock(mMutex);
    return openPort(true, port, listener);
}

void JackMidiBackend::closeInput(int32 handle) noexcept {
    std::lock_guard lock(mMutex);
    closePort(true, handle);
}

int32 JackMidiBackend::openOutput(const MidiPortRef& port) {
    std::lock_guard open(JackDeadClient::openLock());
    std::lock_guard lock(mMutex);
    return openPort(false, port, nullptr);
}

void JackMidiBackend::closeOutput(int32 handle) noexcept {
    std::lock_guard lock(mMutex);
    closePort(false, handle);
}

void JackMidiBackend::queueOutput(int32 handle, const uint8* data, int32 length, int64 timeNanos) {
    const int32 slot = slotOf(mState->mOutputs, handle);
    if (slot < 0 || !mState->mOutputs[slot].mActive.load())
        throw MidiPortGoneException("JACK MIDI output is not open");
    if (length <= 0 || length > State::kMaxRecord)
        throw base::core::IOException("MIDI message length out of range");
    if (!mState->mOutputs[slot].mRing->push(timeNanos, data, length))
        throw base::core::IOException("JACK MIDI output buffer full");
}

void JackMidiBackend::sendShort(int32 handle, int32 message, int64 timeNanos) {
    const uint8 bytes[3] = {static_cast<uint8>(message), static_cast<uint8>(message >> 8),
                            static_cast<uint8>(message >> 16)};
    queueOutput(handle, bytes, shortMessageLength(bytes[0]), timeNanos);
}

void JackMidiBackend::sendLong(int32 handle, const uint8* data, int32 length, int64 timeNanos) {
    queueOutput(handle, data, length, timeNanos);
}

std::string JackMidiBackend::clientName() const {
    std::lock_guard lock(mMutex);
    return mState->mClient != nullptr ? mState->mClientName : std::string();
}

int64 JackMidiBackend::droppedInputMessages() const noexcept {
    return mState->mDroppedInput.load();
}

} // namespace platform::midi
