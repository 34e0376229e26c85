#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/jack/JackAudioHostApi.h"
#include "engine/slave/model/jack/JackDynamicLibrary.h"
#include "engine/slave/model/jack/JackIoDevice.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "platform/midi/JackDeadClient.h"
#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/JackSilentDropCheck.h"
#include "platform/midi/test/JackTestServer.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::String;
using platform::midi::JackSilentDropCheck;

TEST(JackAudioHostApiTest, StatusTextTakesTheFirstKnownBitInOrder) {
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0x10, "Unable to connect to the JACK server"},
        {0x1 | 0x10, "Unable to connect to the JACK server"}, // failure bit comes after the specific ones
        {0x1, "Overall operation failed"},
        {0x4 | 0x2, "Invalid option used"},
        {0x200, "Jack SHM failure"},
        {0x8 | 0x200, "Jack Server Started"},
        {0, "Unknown Jack status"},
        {0x4000, "Unknown Jack status"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JackAudioHostApi::statusText(c.status), String(c.text)) << c.status;
}

TEST(JackAudioHostApiTest, ASilentDropIsAServerRunningTwoIntervalsOfCyclesWithoutEnteringOurs) {
    struct Sample {
        base::core::uint32 serverFrame;
        base::core::uint64 cycles;
        bool inCycle;
        base::core::int64 millis;
    };
    // Samples at 48 kHz, mostly a second apart; the verdict is the last one's.
    const struct {
        const char* what;
        std::vector<Sample> samples;
        bool dropped;
    } cases[] = {
        {"server stalled", {{1000, 7, false, 0}, {1000, 7, false, 1000}, {1000, 7, false, 2000}}, false},
        {"both running", {{1000, 7, false, 0}, {49000, 200, false, 1000}, {97000, 400, false, 2000}}, false},
        {"server ran two half seconds without us", {{1000, 7, false, 0}, {25000, 7, false, 1000},
                                                    {49000, 7, false, 2000}}, true},
        {"one interval only", {{1000, 7, false, 0}, {49000, 7, false, 1000}}, false},
        {"a resume: the stall's frames at once, then our cycles", {{1000, 7, false, 0}, {481000, 7, false, 1000},
                                                                 {529000, 200, false, 2000}}, false},
        {"less than half a second each", {{1000, 7, false, 0}, {24999, 7, false, 1000},
                                          {48997, 7, false, 2000}}, false},
        {"our callback stuck inside a cycle", {{1000, 7, true, 0}, {49000, 7, true, 1000},
                                               {97000, 7, true, 2000}}, false},
        {"a stale sample starts over", {{1000, 7, false, 0}, {49000, 7, false, 1000}, {1100000, 7, false, 21001}},
         false},
        {"frame time wrapped", {{0xFFFF0000u, 7, false, 0}, {0xFFFFF000u, 7, false, 1000},
                                {0x0000F000u, 7, false, 2000}}, true},
    };
    for (const auto& c : cases) {
        JackSilentDropCheck check;
        bool dropped = false;
        for (const Sample& s : c.samples)
            dropped = check.dropped(s.serverFrame, s.cycles, s.inCycle, 48000.0, s.millis);
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
    // A reset forgets the samples: the comparison starts over.
    JackSilentDropCheck check;
    check.dropped(1000, 7, false, 48000.0, 0);
    check.dropped(49000, 7, false, 48000.0, 1000);
    check.reset();
    EXPECT_FALSE(check.dropped(97000, 7, false, 48000.0, 2000));
    EXPECT_FALSE(check.dropped(145000, 7, false, 48000.0, 3000));
    EXPECT_TRUE(check.dropped(193000, 7, false, 48000.0, 4000));
}

TEST(JackAudioHostApiTest, AShutdownFindsNoClientAfterTheFirstAndReportsNothing) {
    // One drop can reach the shutdown twice, through libjack's late notice and through the engine's drop check:
    // the first takes the client, the second finds none and must not tell the application again.
    struct Api : JackAudioHostApi {
        int32 deaths = 0;
        void audioBackendDied(const String&) override { ++deaths; }
    };
    base::core::SmartPtr<Api> api = new Api;
    api->clientShutDown();
    EXPECT_EQ(api->deaths, 0);
    EXPECT_EQ(api->getErrorMessage(), String(""));
}

TEST(JackAudioHostApiTest, EveryCycleIsCountedOnEntryAndNoneIsInProgressAfterIt) {
    JackIoDevice device(nullptr, nullptr, false);
    device.openDetached(48000.0, 128);
    EXPECT_EQ(device.cyclesEntered(), 0u);
    device.processCycle(128);
    device.processCycle(64); // a size the device was not opened with: skipped, but entered
    EXPECT_EQ(device.cyclesEntered(), 2u);
    EXPECT_FALSE(device.inCycle());
}

TEST(JackAudioHostApiTest, PortNamesSplitAtTheFirstColon) {
    String client;
    String port;
    ASSERT_TRUE(JackAudioHostApi::splitPortName("system:playback_1", client, port));
    EXPECT_EQ(client, String("system"));
    EXPECT_EQ(port, String("playback_1"));
    ASSERT_TRUE(JackAudioHostApi::splitPortName("a2j:Midi Through [14]: port", client, port));
    EXPECT_EQ(client, String("a2j"));
    EXPECT_EQ(port, String("Midi Through [14]: port"));
    EXPECT_FALSE(JackAudioHostApi::splitPortName("no-colon", client, port));
    EXPECT_FALSE(JackAudioHostApi::splitPortName(nullptr, client, port));
}

TEST(JackAudioHostApiTest, OnlyAChangeOfAKnownBufferSizeAsksForARestart) {
    JackAudioHostApi api;
    EXPECT_FALSE(api.bufferSizeChanged(256)); // the first report only records
    EXPECT_FALSE(api.bufferSizeChanged(256));
    EXPECT_TRUE(api.bufferSizeChanged(128));
    EXPECT_EQ(api.bufferSize(), 128u);
    EXPECT_FALSE(api.bufferSizeChanged(128));
}

struct BufferDeleter {
    void operator()(::engine::AudioBuffer* buffer) const { ::engine::AudioBuffer::destroy(buffer); }
};

TEST(JackIoDeviceTest, ACycleOfAnotherSizeRunsNoBlockAndReadsStayInsideIt) {
    base::core::SmartPtr<JackIoDevice> device = new JackIoDevice(nullptr, nullptr, false);
    device->openDetached(48000.0, 256);
    EXPECT_EQ(device->blockSize(), 256);
    EXPECT_EQ(device->inputLatency(), 256);

    device->processCycle(256);
    EXPECT_EQ(device->processedBlocks(), 1u);
    device->processCycle(128);
    EXPECT_EQ(device->processedBlocks(), 1u);
    EXPECT_EQ(device->skippedCycles(), 1u);

    // The cycle in progress has 128 frames: a read asked for the whole block writes only those.
    std::unique_ptr<::engine::AudioBuffer, BufferDeleter> buffer(::engine::AudioBuffer::create(256, 1));
    buffer->setConstant(false);
    for (int32 k = 0; k < 256; ++k)
        buffer->samples()[k] = 7.0f;
    const int32 channel = 0;
    device->readInputs(*buffer, &channel, 1, 256, 0);
    EXPECT_EQ(buffer->samples()[127], 0.0f);
    EXPECT_EQ(buffer->samples()[128], 7.0f);
    // An offset past the cycle reads nothing.
    device->readInputs(*buffer, &channel, 1, 16, 200);
    EXPECT_EQ(buffer->samples()[200], 7.0f);
}

TEST(JackIoDeviceTest, AClosedDeviceReportsItsFixedProperties) {
    base::core::SmartPtr<JackIoDevice> device = new JackIoDevice(nullptr, nullptr, true);
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->driverCode(), 8);
    EXPECT_EQ(device->inputChannelCount(), 256);
    EXPECT_EQ(device->outputChannelCount(), 256);
    EXPECT_EQ(device->inputDeviceName(), String("jack"));
    EXPECT_THROW(device->open(), base::core::IOException); // no audio system: "Could not connect to Jack"
}

TEST(JackIoDeviceTest, TellsTheWatchdogItStillProcessesOpenOrClosed) {
    // The watchdog asks while no block has run for seconds: a stalled server must not end the engine.
    base::core::SmartPtr<JackIoDevice> device = new JackIoDevice(nullptr, nullptr, true);
    EXPECT_TRUE(device->isProcessing());
    device->openDetached(48000.0, 256);
    EXPECT_TRUE(device->isProcessing());
}

using platform::midi::testing::JackMessages;
using platform::midi::testing::openSockets;

/// libjack's messages since the test began that tell of its cleanup of clients still allocated.
std::vector<std::string> cleanups() {
    return JackMessages::recorded().containing("cleanup");
}

/// The engine's two JACK clients in one process on a private server: the audio system's, opened and activated with
/// a MIDI input port, on a manager whose actions this thread runs, and the MIDI backend's, whose output is connected
/// to that port.
class JackClientsTest : public ::testing::Test {
protected:
    struct Api : JackAudioHostApi {
        std::atomic<int32> deaths{0};
        void audioBackendDied(const String&) override { ++deaths; }
    };

    void SetUp() override {
        if (!platform::midi::testing::JackTestServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        try {
            openClients();
        } catch (const base::core::Exception& e) {
            FAIL() << "set-up: " << e.getMessage().toStdString();
        }
    }

    void openClients() {
        mServer = std::make_unique<platform::midi::testing::JackTestServer>("clients-test");
        ASSERT_EQ(mServer->error(), "");
        ensurePreferencesModule(core::test::registeredModel());
        mApi = new Api;
        mApi->bindRelationships();
        mManager = solvane::core::DefaultObjectManager::create(mApi.get());
        // From now on only the manager's own thread (none: this one runs its actions) is its thread.
        mManager->initialized();
        openAudioClient();
        mJack = &JackDynamicLibrary::loaded();
        mBackend = std::make_unique<platform::midi::JackMidiBackend>("clients-test-midi");
        const std::vector<int> before = openSockets();
        mOutput = openOutput();
        ASSERT_GE(mOutput, 0);
        for (const int fd : openSockets())
            if (std::find(before.begin(), before.end(), fd) == before.end())
                mMidiSockets.push_back(fd);
        mMidiPort = midiPortName();
        ASSERT_NE(mJack->portByName(mApi->client(), mMidiPort.c_str()), nullptr);
        JackMessages::recorded().clear();
        mJack->setErrorFunction(&platform::midi::testing::recordJackMessage);
        mJack->setInfoFunction(&platform::midi::testing::recordJackMessage);
    }

    void TearDown() override {
        if (mJack != nullptr)
            platform::midi::routeJackMessages(mJack->setErrorFunction, mJack->setInfoFunction);
        mBackend.reset();
        if (mApi != nullptr)
            mApi->unload();
        if (mManager != nullptr) {
            mManager->requestShutdown();
            while (!mManager->isShutdownDone())
                mManager->processPendingActions();
        }
        platform::midi::JackDeadClient::waitForPendingCloses();
        mServer.reset();
    }

    /// Opens the audio system's client as a device open does, with a MIDI input for the backend to reach, asking
    /// up to 200 times over some 5 s (a server that has just answered jack_wait, or has just dropped a client, may
    /// still turn clients away on a loaded machine while other tests start theirs).
    void openAudioClient() {
        jack_client_t* client = nullptr;
        std::string failure;
        for (int i = 0; i < 200 && client == nullptr; ++i) {
            try {
                client = mApi->openClient();
            } catch (const base::core::IOException& e) {
                failure = e.getMessage().toStdString();
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_NE(client, nullptr) << failure;
        JackDynamicLibrary& jack = JackDynamicLibrary::loaded();
        ASSERT_NE(jack.portRegister(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
        ASSERT_EQ(jack.activate(client), 0);
    }

    /// The backend's output to the audio client's input; JACK connects only once both clients are active.
    int32 openOutput() {
        const std::string target = std::string(JackAudioHostApi::kClientName) + ":midi_in";
        for (int i = 0; i < 1000; ++i) {
            try {
                return mBackend->openOutput({target, 0});
            } catch (const base::core::IOException&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return -1;
    }

    /// The full name of the backend's output port.
    std::string midiPortName() const {
        return mBackend->clientName() + ":out_" + std::to_string(mOutput % platform::midi::JackMidiBackend::kMaxPorts);
    }

    /// The server drops the backend's client as it drops one whose connection hangs up; returns once the server
    /// has removed it and libjack has told the backend (its output went).
    void cutMidiClientOff() {
        for (const int fd : mMidiSockets)
            shutdown(fd, SHUT_RDWR);
        auto gone = [this] {
            try {
                mBackend->sendShort(mOutput, 0x403C90, 0);
                return false;
            } catch (const platform::midi::MidiPortGoneException&) {
                return mJack->portByName(mApi->client(), mMidiPort.c_str()) == nullptr;
            }
        };
        for (int i = 0; i < 1000 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(gone());
    }

    /// Runs the manager's actions while `work` runs on a thread of its own (as the MIDI server's threads do).
    template <class Work> void whileManaging(Work work) {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            work();
            finished = true;
        });
        while (!finished.load()) {
            mManager->postFunction([](solvane::core::ObjectManager*) {});
            mManager->processPendingActions();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
    }

    /// Lists the backend's ports (which opens its client again after a shutdown) until its client is open, at most
    /// ten times.
    void listUntilReopened() {
        for (int i = 0; i < 10 && (mBackend->listPorts(), mBackend->clientName().empty()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    /// The audio client reopened by its owner (as the engine reopens the device after the report) takes the
    /// backend's output again, and the message goes out.
    void checkBothClientsWork() {
        ASSERT_EQ(mApi->client(), nullptr) << "the audio client was closed by its owner";
        openAudioClient();
        mOutput = openOutput();
        ASSERT_GE(mOutput, 0);
        EXPECT_NO_THROW(mBackend->sendShort(mOutput, 0x403C90, 0));
        const std::string port = midiPortName();
        ASSERT_NE(mJack->portByName(mApi->client(), port.c_str()), nullptr) << port;
        EXPECT_EQ(cleanups(), std::vector<std::string>());
    }

    std::unique_ptr<platform::midi::testing::JackTestServer> mServer;
    base::core::SmartPtr<Api> mApi;
    base::core::SmartPtr<solvane::core::DefaultObjectManager> mManager;
    JackDynamicLibrary* mJack = nullptr;
    std::unique_ptr<platform::midi::JackMidiBackend> mBackend;
    int32 mOutput = -1;
    std::vector<int> mMidiSockets;
    std::string mMidiPort;
};

TEST_F(JackClientsTest, TheMidiClientsReopenAfterItsShutdownHasTheAudioClientClosedByItsOwnerFirst) {
    cutMidiClientOff();
    whileManaging([this] { listUntilReopened(); });
    // libjack freed no client behind its owner's back: the audio system closed its own and reported it lost.
    ASSERT_EQ(cleanups(), std::vector<std::string>());
    EXPECT_EQ(mApi->deaths.load(), 1);
    EXPECT_FALSE(mApi->getIsConnectedToJack());
    EXPECT_FALSE(mBackend->clientName().empty());
    checkBothClientsWork();
}

TEST_F(JackClientsTest, AManagerThatDoesNotAnswerInTimeLeavesTheAudioClientOpenAndTheMidiReopenForLater) {
    cutMidiClientOff();
    // Nobody runs the manager's actions: the backend's open waits its bound and does not go ahead.
    mBackend->listPorts();
    ASSERT_EQ(cleanups(), std::vector<std::string>());
    EXPECT_TRUE(mBackend->clientName().empty());
    ASSERT_NE(mApi->client(), nullptr);
    EXPECT_EQ(mApi->deaths.load(), 0);
    EXPECT_EQ(mJack->getSampleRate(mApi->client()), 48000u);
    const std::string input = std::string(JackAudioHostApi::kClientName) + ":midi_in";
    EXPECT_NE(mJack->portByName(mApi->client(), input.c_str()), nullptr);
    // The close it gave up on comes too late and does nothing; the next attempt closes the audio client and opens.
    mManager->postFunction([](solvane::core::ObjectManager*) {});
    mManager->processPendingActions();
    EXPECT_EQ(mApi->deaths.load(), 0);
    whileManaging([this] { listUntilReopened(); });
    ASSERT_EQ(cleanups(), std::vector<std::string>());
    EXPECT_EQ(mApi->deaths.load(), 1);
    EXPECT_FALSE(mBackend->clientName().empty());
    checkBothClientsWork();
}

} // namespace
} // namespace vnl::preferences
