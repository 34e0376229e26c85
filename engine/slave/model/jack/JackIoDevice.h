#pragma once

// Aims: the engine device of the JACK audio system: registers the engine's ports for the model device's buses,
// makes its connections and runs one engine block per JACK cycle.
//
// Notes:
// - The process callback honours the frame count JACK passes: a cycle whose size is not the size the device was
//   opened with (a buffer-size change awaiting the engine restart) outputs silence and runs no block, so no read
//   or write ever goes past the cycle's frames.
// - The port tables are guarded by two byte spin locks. The Object Manager thread holds one only to store or
//   take a pointer, never across a JACK call; the process thread only try-locks and falls back to silence.
// - Channels below 256 only; a bus whose channel mapping is too short or out of range gets no ports (logged).
// - Transport: the engine's transport follows JACK's. A start (ours or another client's) passes through the sync
//   callback, which holds JACK in Starting until the application is ready; each block then compares JACK's state
//   with the last one and starts or stops the transport node. The sync and timebase callbacks, the block and the
//   engine attach all run under the engine lock, which guards the transport record; no JACK call is made by a
//   thread while another may spin on that lock.
// - The model device is held while this device exists, and its back pointer is cleared when this device goes.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"

#include <jack/transport.h>
#include <jack/types.h>

#include <array>
#include <atomic>
#include <vector>

namespace vnl::preferences {

class AudioIoDevice;
class JackAudioHostApi;
class JackDynamicLibrary;

/// What the timebase callback reads of the engine's transport.
struct JackTimebaseSource {
    /// The play position in quarter notes.
    double mQuarterNotes = 0.0;
    /// Beats per minute.
    double mTempo = 120.0;
    /// The time signature (the numerator is the sum of its groups).
    ::engine::GridCode mSignature;
};

/// The engine device of "jack_audio_io_device".
class JackIoDevice : public AudioHostApiIoDevice {
public:
    /// Channels per direction.
    static constexpr base::core::int32 kMaxChannels = 256;
    /// The port type of every port we register.
    static constexpr const char* kPortType = JACK_DEFAULT_AUDIO_TYPE;

    /// A closed device of `hostApi` for `modelDevice` (both borrowed; either may be null in tests).
    JackIoDevice(JackAudioHostApi* hostApi, AudioIoDevice* modelDevice, bool timebaseMaster);
    ~JackIoDevice() override;

    /// Takes the system's client, its rate and buffer size, registers the bus ports and the process callback.
    void open() override;
    /// Activates the client, sets the transport callbacks and makes the connections.
    void start() override;
    /// Removes the callbacks and deactivates.
    void stop() override;
    /// Unregisters every port; the client stays open (it belongs to the system).
    void close() override;
    bool isOpen() override { return mClient != nullptr; }
    bool isRealTime() override { return true; }
    /// Always true: a stalled server only holds back the cycles, and a server that drops the client says so
    /// through the shutdown callback, or is found out by the system's silent-drop check, which this asks for.
    bool isProcessing() override;
    base::core::int32 driverCode() override { return 8; }
    base::core::String inputDeviceName() override { return "jack"; }
    base::core::String outputDeviceName() override { return "jack"; }
    double sampleRate() override { return mSampleRate; }
    base::core::int32 blockSize() override { return static_cast<base::core::int32>(mBlockSize); }
    bool isHardware() override { return true; }
    base::core::int32 inputLatency() override { return static_cast<base::core::int32>(mInputLatency); }
    base::core::int32 outputLatency() override { return static_cast<base::core::int32>(mOutputLatency); }
    void readInputs(::engine::AudioBuffer& buffer, const base::core::int32* channelMap, base::core::int32 channelCount,
                    base::core::int32 frames, base::core::int32 offset) override;
    void writeOutputs(const ::engine::AudioBuffer& buffer, const base::core::int32* channelMap,
                      base::core::int32 channelCount, base::core::int32 frames, base::core::int32 offset) override;
    base::core::int32 inputChannelCount() override { return kMaxChannels; }
    base::core::int32 outputChannelCount() override { return kMaxChannels; }

    void engineAttached(::engine::Engine* engine) override;
    void engineDetached(::engine::Engine* engine) override;
    /// Follows JACK's transport state (process thread, under the engine lock).
    void beforeProcessBlock() override;

    /// "jack_transport_start"; the transport starts once JACK rolls. Without a client: the base answer.
    void requestTransportStart(vnl::core::Transport* transport) override;
    /// "jack_transport_stop"; the transport stops once JACK has stopped. Without a client: stops it at once.
    void requestTransportStop(vnl::core::TransportNode* node) override;
    /// The application is ready: JACK may roll. Without a client: starts it at once.
    void transportStartRequested(vnl::core::TransportNode* node) override;
    void outputBusAdded(AudioBus* bus) override;
    void outputBusRemoved(AudioBus* bus) override;
    void inputBusAdded(AudioBus* bus) override;
    void inputBusRemoved(AudioBus* bus) override;
    void outputConnectionAdded(AudioIoDeviceConnection* connection) override;
    void outputConnectionRemoved(AudioIoDeviceConnection* connection) override;
    void inputConnectionAdded(AudioIoDeviceConnection* connection) override;
    void inputConnectionRemoved(AudioIoDeviceConnection* connection) override;
    void inputBusChanged(AudioBus* bus) override;
    void outputBusChanged(AudioBus* bus) override;

    /// Makes every connection of the model device again (while activated).
    void connectAll();
    /// Moves into or out of the timebase master role while activated; stores the wish either way.
    void setTimebaseMaster(bool master);
    bool isTimebaseMaster() const { return mTimebaseMaster; }
    /// After a server shutdown: no client, not activated. Object Manager thread.
    void clientShutDown();

    /// One JACK cycle of `frames` frames (process thread; public for tests and benchmarks).
    int processCycle(base::core::uint32 frames);
    /// For tests: opens without a server, as if JACK had reported `blockSize` frames at `sampleRate` and the device
    /// had started with its sync callback.
    void openDetached(double sampleRate, base::core::uint32 blockSize);
    /// Blocks the engine ran, and cycles that ran none because their size did not match.
    base::core::uint64 processedBlocks() const { return mProcessedBlocks.load(std::memory_order_relaxed); }
    base::core::uint64 skippedCycles() const { return mSkippedCycles.load(std::memory_order_relaxed); }
    /// Cycles whose callback was entered, and whether one is in progress (any thread).
    base::core::uint64 cyclesEntered() const { return mCyclesEntered.load(std::memory_order_acquire); }
    bool inCycle() const { return mInCycle.load(std::memory_order_acquire); }
    /// Between start and stop, with a client (Object Manager thread).
    bool isActivated() const { return mActivated; }

    /// The channel indices of `bus`'s ports (one for mono, two for stereo) from its mapping; false (nothing
    /// written) when the mapping is too short.
    static bool busChannels(AudioBus* bus, base::core::int32 channels[2], base::core::int32& count);
    /// Fills `position`'s bar, beat and tick fields from `source`; false (valid bits cleared) for a signature
    /// whose groups sum to zero or a position too far out to count in bars.
    static bool fillBarBeatTick(const JackTimebaseSource& source, jack_position_t& position);

    /// The sync callback's answer to JACK's `state` (under the engine lock): 1 ready, 0 not yet.
    int syncAnswer(jack_transport_state_t state) noexcept;
    /// One block's transport step with JACK's `state` (under the engine lock).
    void followTransportState(jack_transport_state_t state) noexcept;
    /// Makes `node` (may be null) the transport node that JACK's transport drives, and this device the node's
    /// device (under the engine lock).
    void useTransportNode(vnl::core::TransportNode* node) noexcept;

private:
    /// One direction's ports, indexed by channel, under a byte spin lock.
    struct PortTable {
        std::atomic<bool> mLocked{false};
        std::array<jack_port_t*, kMaxChannels> mPorts{};
        /// Output only: the channels that have a port (mActiveCount of them).
        std::array<base::core::int32, kMaxChannels> mActive{};
        base::core::int32 mActiveCount = 0;

        void lock() noexcept;
        bool tryLock() noexcept;
        void unlock() noexcept { mLocked.store(false, std::memory_order_release); }
    };

    /// Present between engineAttached and engineDetached; guarded by the engine lock.
    struct TransportRecord {
        bool mPresent = false;
        /// The document's transport node, looked up each block (null without one).
        vnl::core::TransportNode* mNode = nullptr;
        jack_transport_state_t mLastState = JackTransportStopped;
        bool mStartRequested = false;
        bool mReadyToRoll = false;
        /// The application has heard of the start under way ("transport_starting"); cleared once it rolls or stops.
        bool mStartAnnounced = false;
    };

    static int onProcess(jack_nframes_t frames, void* argument);
    static int onSync(jack_transport_state_t state, jack_position_t* position, void* argument);
    static void onTimebase(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* position,
                           int newPosition, void* argument);

    /// Looks up the attached engine's transport node and uses it (engine lock held).
    void findTransportNode() noexcept;
    /// Registers the timebase callback; a failure is only logged.
    void takeTimebase();

    void registerBusPorts(AudioBus* bus, bool input);
    void unregisterBusPorts(AudioBus* bus, bool input);
    /// Gives the bus's ports its current name.
    void renameBusPorts(AudioBus* bus, bool input);
    /// Unregisters every port of `table`.
    void unregisterAll(PortTable& table);
    /// Stores `port` at `channel` (null clears it) and returns the previous one.
    jack_port_t* exchangePort(PortTable& table, base::core::int32 channel, jack_port_t* port, bool output);
    void connect(AudioIoDeviceConnection* connection, bool input);
    void disconnect(AudioIoDeviceConnection* connection, bool input);
    /// Zeros every output port's buffer for the cycle (process thread).
    void silenceOutputs(base::core::uint32 frames);
    void publishLatencies();
    /// The library, set at open; every JACK call goes through it (the process thread takes no lock to find it).
    JackDynamicLibrary& jack() const { return *mJack; }

    JackAudioHostApi* mHostApi;
    JackDynamicLibrary* mJack = nullptr;
    base::core::SmartPtr<AudioIoDevice> mModelDevice;
    double mSampleRate = 0.0;
    base::core::uint32 mInputLatency = 0;
    base::core::uint32 mOutputLatency = 0;
    jack_client_t* mClient = nullptr;
    PortTable mInputs;
    PortTable mOutputs;
    base::core::uint32 mBlockSize = 0;
    /// The frames of the cycle in progress; process thread only.
    base::core::uint32 mCycleFrames = 0;
    bool mActivated = false;
    /// JACK asks the sync callback before it rolls: a start waits for the application's readiness. Written on the
    /// Object Manager thread, read on the process thread.
    std::atomic<bool> mSyncing{false};
    bool mTimebaseMaster;
    TransportRecord mTransport;
    std::vector<float> mSilentInput;
    std::vector<float> mScratchOutput;
    std::atomic<base::core::uint64> mProcessedBlocks{0};
    std::atomic<base::core::uint64> mSkippedCycles{0};
    std::atomic<base::core::uint64> mCyclesEntered{0};
    std::atomic<bool> mInCycle{false};
};

} // namespace vnl::preferences
