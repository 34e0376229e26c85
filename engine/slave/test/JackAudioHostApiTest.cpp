#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/jack/JackAudioHostApi.h"
#include "engine/slave/model/jack/JackIoDevice.h"

#include <gtest/gtest.h>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::String;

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
