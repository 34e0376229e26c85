#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/jack/JackAudioHostApi.h"
#include "engine/slave/model/jack/JackIoDevice.h"
#include "platform/midi/JackSilentDropCheck.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vnl::preferences
