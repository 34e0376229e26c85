/*
 * Runs the engine from JACK's process callback and presents the model's audio buses as JACK ports,
 * kept by channel in one table for inputs and one for outputs. open() takes the host API's client
 * and registers ports and callbacks; start() activates it, then sets up transport and connections;
 * stop() and close() undo these in turn. Table changes take a spin lock, which the process thread
 * only tries, so it never waits. Transport starts and stops go to JACK first and reach the
 * engine's transport node when JACK reports the new state.
 */
#include "engine/slave/model/jack/JackIoDevice.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Engine.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/AudioBus.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "engine/slave/model/ConnectableAudioIoDevice.h"
#include "engine/slave/model/jack/JackAudioHostApi.h"
#include "engine/slave/model/jack/JackDynamicLibrary.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "platform/midi/JackMidiBackend.h"
#include "schema/vantel_preferences/AudioIoDeviceConnectionBase.h"
#include "schema/vantel_preferences/UserDefinedAudioBusBase.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vnl::preferences {

using base::core::int32;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint32;

namespace {

void logError(const StringBuilder& line) {
    base::core::standardErrorStream().writeLine(line);
}

/// The names of a bus's ports: the bus name, or its name + "-L" / "-R".
String portName(AudioBus* bus, int32 index, int32 count) {
    if (count == 1)
        return bus->getName();
    // A two-channel bus "Main" gives "Main-L" for index 0 and "Main-R" for index 1.
    return String(StringBuilder().append(bus->getName()).append(String(index == 0 ? "-L" : "-R")));
}

void pauseCpu() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // Tells the processor that this is a spin loop; on other architectures the function does
    // nothing.
    __builtin_ia32_pause();
#endif
}

/// "client_name:port_name" of a connection.
std::string externalPortName(AudioIoDeviceConnection* connection) {
    return String(StringBuilder().append(connection->getClientName()).append(':').append(connection->getPortName()))
        .toStdString();
}

// Null both for a null device and for one that has no connections of its own to manage.
ConnectableAudioIoDevice* connectable(AudioIoDevice* device) {
    return dynamic_cast<ConnectableAudioIoDevice*>(device);
}

} // namespace

// Waits on plain loads and tries the exchange again once the flag reads free, so that waiting does
// not keep claiming the cache line for writing.
void JackIoDevice::PortTable::lock() noexcept {
    bool expected = false;
    while (!mLocked.compare_exchange_weak(expected, true, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange stored the value it saw in `expected`; without this reset the next one
        // could succeed on a lock that is already held.
        expected = false;
        while (mLocked.load(std::memory_order_relaxed))
            pauseCpu();
    }
}

// One attempt, for the process thread. The strong exchange matters here: a weak one may fail on a
// free lock, which would cost a block of audio.
bool JackIoDevice::PortTable::tryLock() noexcept {
    bool expected = false;
    return mLocked.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

JackIoDevice::JackIoDevice(JackAudioHostApi* hostApi, AudioIoDevice* modelDevice, bool timebaseMaster)
    : mHostApi(hostApi), mModelDevice(modelDevice), mTimebaseMaster(timebaseMaster) {
    if (modelDevice != nullptr)
        modelDevice->setEngineDevice(this);
}

// The host API's pointer is cleared only if it still names this device, so destroying an old
// device does not disturb a newer one that is open.
JackIoDevice::~JackIoDevice() {
    if (mHostApi != nullptr && mHostApi->openDevice() == this)
        mHostApi->setOpenDevice(nullptr);
    if (mModelDevice != nullptr)
        mModelDevice->forgetEngineDevice(this);
}

// Reads the channels of a bus: two for STEREO, one for any other type. Surplus mapping entries are
// ignored, so {4, 5} on a mono bus gives channel 4 and count 1, while {4} on a stereo bus is
// refused. On false, `channels` and `count` are left as they were.
bool JackIoDevice::busChannels(AudioBus* bus, int32 channels[2], int32& count) {
    if (bus == nullptr)
        return false;
    const int32 wanted = bus->getBusType() == &PreferencesAudioBusType::STEREO ? 2 : 1;
    const std::vector<base::core::uint8>& mapping = bus->getChannelMapping();
    // A byte always names a channel below 256; only the length can be wrong.
    static_assert(kMaxChannels > 255);
    if (static_cast<int32>(mapping.size()) < wanted)
        return false;
    for (int32 i = 0; i < wanted; ++i)
        channels[i] = mapping[static_cast<std::size_t>(i)];
    count = wanted;
    return true;
}

// Nothing in the device changes before a client is there, so a failed open leaves it as it was.
// The buffers are sized before the process callback is set, because the cycle code reads and
// writes through them.
void JackIoDevice::open() {
    jack_client_t* client = mHostApi != nullptr ? mHostApi->openClient() : nullptr;
    if (client == nullptr)
        throw base::core::IOException("Could not connect to Jack");
    mJack = &JackDynamicLibrary::loaded();
    mClient = client;
    mHostApi->setOpenDevice(this);
    mSampleRate = static_cast<double>(jack().getSampleRate(client));
    mBlockSize = jack().getBufferSize(client);
    // The latency is at least one block; connect() may raise it later for physical ports.
    mInputLatency = std::max(mInputLatency, mBlockSize);
    mOutputLatency = std::max(mOutputLatency, mBlockSize);
    mSilentInput.assign(mBlockSize, 0.0f);
    mScratchOutput.assign(mBlockSize, 0.0f);
    if (mModelDevice != nullptr) {
        for (int32 i = 0; i < mModelDevice->getUserDefinedAudioInputBusesCount(); ++i)
            registerBusPorts(mModelDevice->getUserDefinedAudioInputBus(i), true);
        for (int32 i = 0; i < mModelDevice->getUserDefinedAudioOutputBusesCount(); ++i)
            registerBusPorts(mModelDevice->getUserDefinedAudioOutputBus(i), false);
    }
    // Both callbacks are set while the client is inactive, since libjack refuses to change them on
    // an active one.
    jack().setThreadInitCallback(client, &platform::midi::onJackThreadStarted, nullptr);
    jack().setProcessCallback(client, &JackIoDevice::onProcess, this);
}

// Sets the sizes, latencies and buffers that open() takes from the server, but with no client, so
// code that tests mClient skips its JACK calls. mSyncing is set as if a sync callback were in
// place, which lets transportStartRequested() mark an attached engine as ready.
void JackIoDevice::openDetached(double sampleRate, uint32 blockSize) {
    mSyncing = true;
    mSampleRate = sampleRate;
    mBlockSize = blockSize;
    mInputLatency = std::max(mInputLatency, mBlockSize);
    mOutputLatency = std::max(mOutputLatency, mBlockSize);
    mSilentInput.assign(mBlockSize, 0.0f);
    mScratchOutput.assign(mBlockSize, 0.0f);
}

// Activation comes first because JACK connects only the ports of an active client. If it fails,
// the exception leaves mActivated false, and connect() and disconnect() keep doing nothing.
void JackIoDevice::start() {
    if (mClient == nullptr)
        return;
    const int result = jack().activate(mClient);
    if (result != 0)
        throw base::core::IOException(String(StringBuilder().append(String("jack_activate returned: "))
                                                 .append(String(std::to_string(result)))));
    mActivated = true;
    if (mTimebaseMaster)
        takeTimebase();
    // Without the sync callback JACK would not wait for the engine, so transportStartRequested()
    // then takes the base class's path.
    mSyncing = jack().setSyncCallback(mClient, &JackIoDevice::onSync, this) == 0;
    if (!mSyncing)
        logError(StringBuilder().append(String("Could not set JACK sync callback")));
    connectAll();
}

// Gives up the transport roles while the client is still active, then takes it out of JACK's
// graph. The ports stay registered until close(), but deactivation drops their connections, which
// is why start() makes them again.
void JackIoDevice::stop() {
    if (mClient != nullptr) {
        jack().setSyncCallback(mClient, nullptr, nullptr);
        if (mTimebaseMaster)
            jack().releaseTimebase(mClient);
        jack().deactivate(mClient);
    }
    mActivated = false;
    mSyncing = false;
}

void JackIoDevice::takeTimebase() {
    // The 0 makes the request unconditional: a client that is timebase master now is replaced.
    if (jack().setTimebaseCallback(mClient, 0, &JackIoDevice::onTimebase, this) != 0)
        logError(StringBuilder().append(String("Could not register as JACK transport master")));
}

// Unregisters the ports and forgets the client without closing it, since the client belongs to the
// host API. The ports go first because unregistering needs mClient. Zeroed latencies let the next
// open() start from its own block size instead of an old maximum.
void JackIoDevice::close() {
    if (mClient != nullptr) {
        unregisterAll(mInputs);
        unregisterAll(mOutputs);
        mClient = nullptr;
    }
    mInputLatency = 0;
    mOutputLatency = 0;
    if (mHostApi != nullptr && mHostApi->openDevice() == this)
        mHostApi->setOpenDevice(nullptr);
}

// Replaces stop() and close() when the client is lost, so no libjack call is made here.
void JackIoDevice::clientShutDown() {
    // The server took the ports with it; only our tables remain to clear.
    for (PortTable* table : {&mInputs, &mOutputs}) {
        // Held for the whole clearing, so a cycle that gets the lock finds either the full table
        // or an empty one, never a channel list that disagrees with the ports.
        table->lock();
        table->mPorts.fill(nullptr);
        table->mActiveCount = 0;
        table->unlock();
    }
    mClient = nullptr;
    mActivated = false;
    mSyncing = false;
}

// Swaps one table slot and returns the old port, which the caller unregisters after the lock is
// released; by then no new lookup can find it. Only outputs keep mActive, the packed list of used
// channels that silenceOutputs() walks.
jack_port_t* JackIoDevice::exchangePort(PortTable& table, int32 channel, jack_port_t* port, bool output) {
    table.lock();
    jack_port_t* previous = table.mPorts[static_cast<std::size_t>(channel)];
    table.mPorts[static_cast<std::size_t>(channel)] = port;
    if (output) {
        int32* begin = table.mActive.data();
        // The channel is removed before it is added again, so it is listed at most once. From {0,
        // 1, 4}, a new port on channel 1 gives {0, 4, 1}, and a null port gives {0, 4}.
        int32* end = std::remove(begin, begin + table.mActiveCount, channel);
        table.mActiveCount = static_cast<int32>(end - begin);
        if (port != nullptr)
            table.mActive[static_cast<std::size_t>(table.mActiveCount++)] = channel;
    }
    table.unlock();
    return previous;
}

// Registers one port per channel of the bus. A port that JACK refuses is logged and its slot left
// alone, and the other channel is still tried, so a stereo bus can end up with one port.
void JackIoDevice::registerBusPorts(AudioBus* bus, bool input) {
    if (mClient == nullptr || bus == nullptr)
        return;
    int32 channels[2];
    int32 count = 0;
    if (!busChannels(bus, channels, count)) {
        logError(StringBuilder().append(String("Ignoring audio bus with an invalid channel mapping: "))
                     .append(bus->getName()));
        return;
    }
    PortTable& table = input ? mInputs : mOutputs;
    for (int32 i = 0; i < count; ++i) {
        const std::string name = portName(bus, i, count).toStdString();
        jack_port_t* port = jack().portRegister(mClient, name.c_str(), kPortType,
                                                input ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == nullptr) {
            logError(StringBuilder().append(String("Could not register JACK port ")).append(String(name)));
            continue;
        }
        // A channel holds one port. If two buses map the same channel, the later one takes the
        // slot and the earlier port is unregistered.
        if (jack_port_t* previous = exchangePort(table, channels[i], port, !input))
            jack().portUnregister(mClient, previous);
    }
}

// Goes by channel, not by bus: the ports now in the slots of the bus's mapping are removed,
// whichever bus registered them. Slots already empty are skipped.
void JackIoDevice::unregisterBusPorts(AudioBus* bus, bool input) {
    if (mClient == nullptr)
        return;
    int32 channels[2];
    int32 count = 0;
    if (!busChannels(bus, channels, count))
        return;
    PortTable& table = input ? mInputs : mOutputs;
    for (int32 i = 0; i < count; ++i)
        if (jack_port_t* previous = exchangePort(table, channels[i], nullptr, !input))
            jack().portUnregister(mClient, previous);
}

// Needs mClient still set. The table's address tells exchangePort() whether there is a channel
// list to maintain.
void JackIoDevice::unregisterAll(PortTable& table) {
    for (int32 channel = 0; channel < kMaxChannels; ++channel)
        if (jack_port_t* previous = exchangePort(table, channel, nullptr, &table == &mOutputs))
            jack().portUnregister(mClient, previous);
}

void JackIoDevice::inputBusAdded(AudioBus* bus) {
    registerBusPorts(bus, true);
}

void JackIoDevice::outputBusAdded(AudioBus* bus) {
    registerBusPorts(bus, false);
}

void JackIoDevice::inputBusRemoved(AudioBus* bus) {
    unregisterBusPorts(bus, true);
}

void JackIoDevice::outputBusRemoved(AudioBus* bus) {
    unregisterBusPorts(bus, false);
}

void JackIoDevice::renameBusPorts(AudioBus* bus, bool input) {
    int32 channels[2];
    int32 count = 0;
    if (mClient == nullptr || !busChannels(bus, channels, count))
        return;
    // Renaming is not a table change: only this thread writes the tables, so no lock is needed to read them.
    const PortTable& table = input ? mInputs : mOutputs;
    // The ports are renamed in place rather than registered anew, so their connections survive.
    for (int32 i = 0; i < count; ++i)
        if (jack_port_t* port = table.mPorts[static_cast<std::size_t>(channels[i])])
            jack().portSetName(port, portName(bus, i, count).toStdString().c_str());
}

void JackIoDevice::inputBusChanged(AudioBus* bus) {
    renameBusPorts(bus, true);
}

void JackIoDevice::outputBusChanged(AudioBus* bus) {
    renameBusPorts(bus, false);
}

void JackIoDevice::publishLatencies() {
    if (mModelDevice == nullptr)
        return;
    mModelDevice->setActiveInputLatencyAndPublish(static_cast<int32>(mInputLatency));
    mModelDevice->setActiveOutputLatencyAndPublish(static_cast<int32>(mOutputLatency));
}

// Connects one of our ports to the named external port and publishes the outcome. A channel out of
// range, a channel without a port and an external port that does not exist now all end as
// NOT_CONNECTED. Before activation nothing is published.
void JackIoDevice::connect(AudioIoDeviceConnection* connection, bool input) {
    if (!mActivated || connection == nullptr)
        return;
    const int32 channel = connection->getChannel();
    jack_port_t* own = channel >= 0 && channel < kMaxChannels
                           ? (input ? mInputs : mOutputs).mPorts[static_cast<std::size_t>(channel)]
                           : nullptr;
    const std::string external = externalPortName(connection);
    jack_port_t* other = own != nullptr ? jack().portByName(mClient, external.c_str()) : nullptr;
    if (other == nullptr) {
        connection->setConnectionStateAndPublish(&AudioIoDeviceConnectionState::NOT_CONNECTED);
        return;
    }
    const int flags = jack().portFlags(other);
    const char* ownName = jack().portName(own);
    // JACK takes the source first: the external port feeds our input, and our output feeds the
    // external port.
    const int result = input ? jack().connect(mClient, external.c_str(), ownName)
                             : jack().connect(mClient, ownName, external.c_str());
    // EEXIST means the two ports are already connected, which counts as success, so connectAll()
    // can run again over existing connections.
    if (result != 0 && result != EEXIST) {
        connection->setConnectionStateAndPublish(&AudioIoDeviceConnectionState::NOT_CONNECTED);
        return;
    }
    const bool physical = (flags & JackPortIsPhysical) != 0;
    connection->setConnectionStateAndPublish(physical ? &AudioIoDeviceConnectionState::CONNECTED_TO_PHYSICAL_PORT
                                                      : &AudioIoDeviceConnectionState::CONNECTED_TO_VIRTUAL_PORT);
    if (physical) {
        // Keeps the largest latency seen since the device was opened. With a block of 256 and
        // physical inputs that report 300 and then 280, the input latency becomes 300 and stays
        // there.
        const uint32 latency = jack().portGetTotalLatency(mClient, own);
        uint32& target = input ? mInputLatency : mOutputLatency;
        target = std::max(target, latency);
    }
    publishLatencies();
}

void JackIoDevice::disconnect(AudioIoDeviceConnection* connection, bool input) {
    if (!mActivated || connection == nullptr)
        return;
    const int32 channel = connection->getChannel();
    if (channel < 0 || channel >= kMaxChannels)
        return;
    jack_port_t* own = (input ? mInputs : mOutputs).mPorts[static_cast<std::size_t>(channel)];
    if (own == nullptr)
        return;
    const std::string external = externalPortName(connection);
    const char* ownName = jack().portName(own);
    if (input)
        jack().disconnect(mClient, external.c_str(), ownName);
    else
        jack().disconnect(mClient, ownName, external.c_str());
}

// Does nothing for a device that is not connectable. start() needs it after each activation,
// because a newly activated client has no connections.
void JackIoDevice::connectAll() {
    ConnectableAudioIoDevice* device = connectable(mModelDevice.get());
    if (!mActivated || device == nullptr)
        return;
    for (int32 i = 0; i < device->getAudioInputConnectionsCount(); ++i)
        connect(device->getAudioInputConnection(i), true);
    for (int32 i = 0; i < device->getAudioOutputConnectionsCount(); ++i)
        connect(device->getAudioOutputConnection(i), false);
}

void JackIoDevice::inputConnectionAdded(AudioIoDeviceConnection* connection) {
    connect(connection, true);
}

void JackIoDevice::outputConnectionAdded(AudioIoDeviceConnection* connection) {
    connect(connection, false);
}

void JackIoDevice::inputConnectionRemoved(AudioIoDeviceConnection* connection) {
    disconnect(connection, true);
}

void JackIoDevice::outputConnectionRemoved(AudioIoDeviceConnection* connection) {
    disconnect(connection, false);
}

// ---- Transport

void JackIoDevice::requestTransportStart(vnl::core::Transport* transport) {
    // With a client this only asks JACK to roll. The node itself starts in followTransportState(),
    // once JACK reports that it is rolling.
    if (mClient != nullptr)
        jack().transportStart(mClient);
    else
        AudioHostApiIoDevice::requestTransportStart(transport);
}

void JackIoDevice::requestTransportStop(vnl::core::TransportNode* node) {
    if (mClient != nullptr)
        jack().transportStop(mClient);
    else
        AudioHostApiIoDevice::requestTransportStop(node);
}

// Does not start the node while JACK sync is in use: it only records that the engine is ready, and
// the next syncAnswer() passes that on to JACK. Without sync or an attached engine, the base class
// handles the start.
void JackIoDevice::transportStartRequested(vnl::core::TransportNode* node) {
    if (!mSyncing || !mTransport.mPresent)
        AudioHostApiIoDevice::transportStartRequested(node);
    else
        mTransport.mReadyToRoll = true;
}

// Calls JACK only when the role changes on an active client. Otherwise the wish is just stored,
// and start() acts on it.
void JackIoDevice::setTimebaseMaster(bool master) {
    if (mClient != nullptr && mActivated && master != mTimebaseMaster) {
        if (master)
            takeTimebase();
        else
            jack().releaseTimebase(mClient);
    }
    mTimebaseMaster = master;
}

// A fresh record, so that no node pointer, last state or half-finished start carries over from an
// earlier engine.
void JackIoDevice::engineAttached(::engine::Engine*) {
    mTransport = TransportRecord{};
    mTransport.mPresent = true;
}

void JackIoDevice::engineDetached(::engine::Engine* engine) {
    // The node belongs to the engine's graph, which still exists here; the pointer kept in the record may not.
    if (vnl::core::TransportNode* node = transportNodeOf(engine))
        node->setDevice(nullptr);
    mTransport = TransportRecord{};
}

void JackIoDevice::findTransportNode() noexcept {
    useTransportNode(transportNodeOf(engine()));
}

// The device is set only on a node that differs from the recorded one, so repeated calls with the
// same node cost a comparison. A null node clears the record.
void JackIoDevice::useTransportNode(vnl::core::TransportNode* node) noexcept {
    if (node != nullptr && node != mTransport.mNode)
        node->setDevice(transportDevice());
    mTransport.mNode = node;
}

void JackIoDevice::beforeProcessBlock() {
    if (mClient == nullptr || !mTransport.mPresent)
        return;
    // The node is looked up before the state is followed: a change seen without a node is recorded
    // and not acted on later.
    findTransportNode();
    followTransportState(jack().transportQuery(mClient, nullptr));
}

// Acts on changes, not on states: entering Rolling starts the node and entering Stopped resets it,
// while repeated reports of the same state do nothing. In the sequence Stopped, Starting, Rolling,
// syncAnswer() has usually announced the start already, so the message is not sent again here.
void JackIoDevice::followTransportState(jack_transport_state_t state) noexcept {
    if (!mTransport.mPresent)
        return;
    vnl::core::TransportNode* node = mTransport.mNode;
    const jack_transport_state_t last = mTransport.mLastState;
    mTransport.mLastState = state;
    if (node == nullptr)
        return;
    if (state == JackTransportRolling && last != JackTransportRolling) {
        // A start no sync round announced to the application: it skipped Starting, or JACK asked before the
        // transport node was known and was told not to wait.
        if (!mTransport.mStartAnnounced)
            node->postMessageToObject(vnl::core::TransportNode::kStartRequestMessage, nullptr);
        mTransport.mStartAnnounced = false;
        node->onDeviceStart();
    } else if (state == JackTransportStopped && last != JackTransportStopped) {
        // Clears the mark of a start that was announced but never rolled, so that the next start
        // is announced again.
        mTransport.mStartAnnounced = false;
        node->resetPlayState();
    }
}

// JACK's question whether we are ready to roll: 0 makes it wait and ask again, 1 lets it go on.
// The first call in Starting posts a start request and returns 0. Calls go on returning 0 until
// transportStartRequested() sets mReadyToRoll; the next one then returns 1.
int JackIoDevice::syncAnswer(jack_transport_state_t state) noexcept {
    // Without a transport to wait for there is nothing to be ready for.
    if (!mTransport.mPresent || mTransport.mNode == nullptr || state != JackTransportStarting)
        return 1;
    if (!mTransport.mStartRequested) {
        // Cleared before the request is posted, so that a leftover answer does not count and the
        // reply to this request is not wiped out.
        mTransport.mReadyToRoll = false;
        mTransport.mNode->postMessageToObject(vnl::core::TransportNode::kStartRequestMessage, nullptr);
        mTransport.mStartRequested = true;
        mTransport.mStartAnnounced = true;
    }
    if (!mTransport.mReadyToRoll)
        return 0;
    // Ends this round, so a later Starting posts a new request. mStartAnnounced stays set until
    // followTransportState() sees the transport roll or stop.
    mTransport.mStartRequested = false;
    return 1;
}

int JackIoDevice::onSync(jack_transport_state_t state, jack_position_t*, void* argument) {
    auto* device = static_cast<JackIoDevice*>(argument);
    // The answer reads and changes the transport record and uses its node, so it is given under
    // the engine lock.
    std::lock_guard<base::core::SpinLock> guard(device->engineLock());
    return device->syncAnswer(state);
}

// Converts a position in quarter notes to JACK's bar, beat and tick, with bars and beats counted
// from 1. In 6/8 at 3.75 quarter notes: 8 / 4 * 3.75 = 7.5 beats, so bar 2, beat 2, tick 480, and
// the bar starts at tick 5760. On false, only `valid` has been written.
bool JackIoDevice::fillBarBeatTick(const JackTimebaseSource& source, jack_position_t& position) {
    static constexpr double kTicksPerBeat = 960.0;
    const base::core::int64 numerator = source.mSignature.numerator();
    const base::core::int64 denominator = source.mSignature.denominator();
    const double beats = static_cast<double>(denominator) / 4.0 * source.mQuarterNotes;
    // Bars must fit JACK's 32-bit field; a signature without beats has no bars at all.
    if (numerator <= 0 || !std::isfinite(beats) || std::fabs(beats) > 1.0e9) {
        position.valid = static_cast<jack_position_bits_t>(0);
        return false;
    }
    // Floor, not truncation: a position before zero (pre-roll) still lands on beat 1..N of a bar.
    const double whole = std::floor(beats);
    const auto h = static_cast<base::core::int64>(whole);
    // Integer division rounds toward zero, so a negative remainder moves the bar back by one. In
    // 4/4 at -0.5 beats, h is -1: the quotient 0 becomes bar -1 and the beat is -1 + 4 = 3,
    // published as bar 0, beat 4, tick 480.
    base::core::int64 bar = h / numerator;
    if (h % numerator < 0)
        --bar;
    const base::core::int64 beat = h - bar * numerator;
    position.valid = JackPositionBBT;
    position.bar = static_cast<int32_t>(bar + 1);
    position.beat = static_cast<int32_t>(beat + 1);
    position.tick = static_cast<int32_t>((beats - whole) * kTicksPerBeat);
    position.bar_start_tick = static_cast<double>(numerator * bar) * kTicksPerBeat;
    position.beats_per_bar = static_cast<float>(numerator);
    position.beat_type = static_cast<float>(denominator);
    position.ticks_per_beat = kTicksPerBeat;
    position.beats_per_minute = source.mTempo;
    return true;
}

void JackIoDevice::onTimebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int,
                              void* argument) {
    auto* device = static_cast<JackIoDevice*>(argument);
    if (position == nullptr)
        return;
    // Held while the node's position and block state are read, so that both belong to the same
    // moment. Without a node, JACK's position is left untouched.
    std::lock_guard<base::core::SpinLock> guard(device->engineLock());
    const vnl::core::TransportNode* node = device->mTransport.mPresent ? device->mTransport.mNode : nullptr;
    if (node == nullptr)
        return;
    // Called after the cycle's block: the node's position is where the next cycle starts.
    const vnl::core::TransportBlockState& state = node->blockState();
    JackTimebaseSource source;
    source.mQuarterNotes = ::engine::beatsToDouble(node->position());
    // 0.5 seconds per beat gives 120 beats per minute. With no beat length, or no signature below,
    // the source keeps its initial values.
    if (state.mSecondsPerBeat > 0.0)
        source.mTempo = 60.0 / state.mSecondsPerBeat;
    if (state.mTimeSignaturePerFrame != nullptr)
        source.mSignature = state.mTimeSignaturePerFrame[0].effectiveCode();
    fillBarBeatTick(source, *position);
}

int JackIoDevice::onProcess(jack_nframes_t frames, void* argument) {
    return static_cast<JackIoDevice*>(argument)->processCycle(frames);
}

// Clears the port buffers in use, since JACK does not promise their contents at the start of a
// cycle. Whatever the engine does not write afterwards stays silent.
void JackIoDevice::silenceOutputs(uint32 frames) {
    if (mClient == nullptr || !mOutputs.tryLock())
        return;
    for (int32 i = 0; i < mOutputs.mActiveCount; ++i) {
        jack_port_t* port = mOutputs.mPorts[static_cast<std::size_t>(mOutputs.mActive[static_cast<std::size_t>(i)])];
        if (port != nullptr)
            std::memset(jack().portGetBuffer(port, frames), 0, frames * sizeof(float));
    }
    mOutputs.unlock();
}

// The answer is true in any case; the call serves as the occasion to have the host API look for a
// server that has dropped our client.
bool JackIoDevice::isProcessing() {
    if (mHostApi != nullptr)
        mHostApi->postSilentDropCheck();
    return true;
}

// One JACK cycle: outputs are silenced first, then the engine runs one block, so a skipped cycle
// is silent too. mInCycle and the counters are atomics that let other threads follow the progress.
// It returns 0 even for a skipped cycle, because JACK treats any other value as a failure of the
// client.
int JackIoDevice::processCycle(uint32 frames) {
    mInCycle.store(true, std::memory_order_release);
    mCyclesEntered.fetch_add(1, std::memory_order_acq_rel);
    // Set before the block runs, because readInputs() and writeOutputs() limit their range by it
    // and pass it to JACK for the port buffers.
    mCycleFrames = frames;
    silenceOutputs(frames);
    // The engine's buffers hold mBlockSize frames, so a cycle of 512 against a block of 256 is
    // skipped rather than run in part.
    if (frames != mBlockSize || frames == 0) {
        // The server changed its buffer size; the engine restart that follows reopens at the new size.
        mSkippedCycles.fetch_add(1, std::memory_order_relaxed);
    } else {
        processBlock(frames, 0);
        mProcessedBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    mInCycle.store(false, std::memory_order_release);
    return 0;
}

// Copies up to two channels from the JACK ports into the interleaved engine buffer. A channel
// without a port, or a table locked by a change in progress, gives silence instead of a wait.
void JackIoDevice::readInputs(::engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount,
                              int32 frames, int32 offset) {
    const int32 cycle = static_cast<int32>(std::min(mCycleFrames, mBlockSize));
    if (offset < 0 || offset > cycle)
        return;
    // Cut to what the cycle still holds: with a cycle of 256, an offset of 192 and 128 frames
    // asked for, 64 are copied.
    frames = std::min({frames, cycle - offset, buffer.maxFrames()});
    channelCount = std::min({channelCount, buffer.channels(), 2});
    if (frames <= 0 || channelCount <= 0)
        return;
    const bool locked = mClient != nullptr && mInputs.tryLock();
    const int32 stride = buffer.channels();
    buffer.setConstant(false);
    for (int32 j = 0; j < channelCount; ++j) {
        const int32 channel = channelMap[j];
        // No offset is added to this one: it is all zeros, and `frames` never exceeds its length.
        const float* source = mSilentInput.data();
        if (locked && channel >= 0 && channel < kMaxChannels) {
            if (jack_port_t* port = mInputs.mPorts[static_cast<std::size_t>(channel)])
                source = static_cast<const float*>(jack().portGetBuffer(port, mCycleFrames)) + offset;
        }
        if (buffer.bytesPerSample() == 8) {
            double* target = buffer.samples64();
            // Samples are interleaved: in a two-channel buffer, frame 3 of channel 1 lands at
            // index 1 + 3 * 2 = 7.
            for (int32 k = 0; k < frames; ++k)
                target[j + k * stride] = source[k];
        } else {
            float* target = buffer.samples();
            for (int32 k = 0; k < frames; ++k)
                target[j + k * stride] = source[k];
        }
    }
    if (locked)
        mInputs.unlock();
}

// The reverse of readInputs(), converting to JACK's 32-bit floats. Samples replace what the port
// holds and are not mixed, so if two entries name the same channel, the later one is heard. When
// the table is locked, nothing is written.
void JackIoDevice::writeOutputs(const ::engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount,
                                int32 frames, int32 offset) {
    const int32 cycle = static_cast<int32>(std::min(mCycleFrames, mBlockSize));
    if (offset < 0 || offset > cycle || mClient == nullptr)
        return;
    frames = std::min(frames, cycle - offset);
    // A constant buffer is not limited by its frame capacity, so it can fill the rest of the
    // cycle.
    if (!buffer.isConstant())
        frames = std::min(frames, buffer.maxFrames());
    channelCount = std::min({channelCount, buffer.channels(), 2});
    if (frames <= 0 || channelCount <= 0 || !mOutputs.tryLock())
        return;
    for (int32 j = 0; j < channelCount; ++j) {
        const int32 channel = channelMap[j];
        // Channels without a port are written here and dropped, so the copy loops need no special
        // case.
        float* target = mScratchOutput.data();
        if (channel >= 0 && channel < kMaxChannels) {
            if (jack_port_t* port = mOutputs.mPorts[static_cast<std::size_t>(channel)])
                target = static_cast<float*>(jack().portGetBuffer(port, mCycleFrames)) + offset;
        }
        if (buffer.bytesPerSample() == 8) {
            for (int32 k = 0; k < frames; ++k)
                target[k] = static_cast<float>(buffer.sample64(k, j));
        } else {
            for (int32 k = 0; k < frames; ++k)
                target[k] = buffer.sample(k, j);
        }
    }
    mOutputs.unlock();
}

} // namespace vnl::preferences
