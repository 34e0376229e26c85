#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/test/JackTestServer.h"

#include <gtest/gtest.h>

#include "base/core/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::midi {
namespace {

using testing::Child;
using testing::JackTestServer;

class Recorder : public MidiInputListener {
public:
    void onShortMessage(int32 message, int64 timeNanos) noexcept override {
        std::lock_guard lock(mMutex);
        mMessages.push_back({message, timeNanos});
    }
    void onSysex(const uint8*, int32, int64) noexcept override {}
    void onPortGone() noexcept override { mGone = true; }

    std::vector<std::pair<int32, int64>> messages() {
        std::lock_guard lock(mMutex);
        return mMessages;
    }

    std::atomic<bool> mGone{false};

private:
    std::mutex mMutex;
    std::vector<std::pair<int32, int64>> mMessages;
};

/// A private JACK server on the dummy backend (48 kHz, 256 frames) for one test.
class JackMidiBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackTestServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        mServer = std::make_unique<JackTestServer>("midi-test");
        ASSERT_EQ(mServer->error(), "");
        mServerName = mServer->name();
    }

    void TearDown() override {
        mBackend.reset();
        mServer.reset();
    }

    /// Waits until `port` is listed (as an input when `input`).
    bool waitForPort(const std::string& port, bool input) {
        for (int i = 0; i < 500; ++i) {
            const MidiPortList list = mBackend->listPorts();
            for (const auto& listed : input ? list.mInputs : list.mOutputs) {
                if (listed.mName == port) {
                    // The client registers its port before it activates; give it a moment to do so.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string mServerName;
    std::unique_ptr<JackTestServer> mServer;
    std::unique_ptr<JackMidiBackend> mBackend = std::make_unique<JackMidiBackend>("midi-test");
};

int64 clockNanos() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

TEST_F(JackMidiBackendTest, InputFromAJackClientArrivesWithFrameAccurateTimes) {
    // A note on at frame 0 and its note off at frame 2000 of every 24,000 frames (half a second).
    Child sequencer({"jack_midiseq", "seq", "24000", "0", "60", "2000"});
    ASSERT_TRUE(waitForPort("seq:out", true));
    Recorder recorder;
    const int32 handle = mBackend->openInput({"seq:out", 0}, &recorder);
    std::vector<std::pair<int32, int64>> messages;
    for (int i = 0; i < 1000 && messages.size() < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        messages = recorder.messages();
    }
    mBackend->closeInput(handle);
    ASSERT_GE(messages.size(), 8u);
    // Note on, note off, note on...: 2,000 and 22,000 frames apart on the monotonic clock.
    const std::size_t first = messages[0].first == 0x403C90 ? 0 : 1;
    std::vector<double> lengths, spacings;
    for (std::size_t i = first; i + 2 < messages.size(); i += 2) {
        EXPECT_EQ(messages[i].first, 0x403C90) << i;
        EXPECT_EQ(messages[i + 1].first, 0x403C80) << i;
        lengths.push_back(static_cast<double>(messages[i + 1].second - messages[i].second));
        spacings.push_back(static_cast<double>(messages[i + 2].second - messages[i].second));
    }
    // The dummy backend paces its periods by sleeping, so its frames can run a few percent slower than the monotonic
    // clock (seen: 24,000 frames in 512 ms), and a late cycle shifts the message after it. The server's own rate is
    // taken from the note-ons' spacing (near the nominal one: a wrong sample rate would be far off), and the medians
    // of the lengths and spacings are held to one period of it, far below a placement error.
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    double spanned = 0;
    for (const double spacing : spacings)
        spanned += spacing;
    const double nanosPerFrame = spanned / (24000.0 * static_cast<double>(spacings.size()));
    EXPECT_NEAR(nanosPerFrame, 1e9 / 48000.0, 0.05e9 / 48000.0) << "the server's frames against the clock";
    const double periodNanos = 256 * nanosPerFrame;
    EXPECT_NEAR(median(lengths), 2000 * nanosPerFrame, periodNanos);
    EXPECT_NEAR(median(spacings), 24000 * nanosPerFrame, periodNanos);
    EXPECT_LE(messages.back().second, clockNanos());
}

TEST_F(JackMidiBackendTest, OutputGoesOutAtTheFramesItsTimesGive) {
    const std::string dumpFile = ::testing::TempDir() + "/" + mServerName + "-dump.txt";
    Child dump({"jack_midi_dump", "-a", "dump"}, dumpFile);
    ASSERT_TRUE(waitForPort("dump:input", false));
    int32 handle = -1;
    try {
        handle = mBackend->openOutput({"dump:input", 0});
    } catch (const base::core::Exception& failure) {
        FAIL() << failure.getMessage().toStdString();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64 start = clockNanos() + 20'000'000;
    // Sent ahead of time (as the output queue does within its tolerance): 100 ms = 4,800 frames apart.
    mBackend->sendShort(handle, 0x403C90, start);
    mBackend->sendShort(handle, 0x003C80, start + 100'000'000);
    const uint8 sysex[] = {0xF0, 0x7D, 0x01, 0xF7};
    mBackend->sendLong(handle, sysex, 4, start + 150'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    mBackend->closeOutput(handle);
    std::ifstream in(dumpFile);
    std::vector<long> frames;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long frame = 0;
        char colon = 0;
        if (fields >> frame >> colon)
            frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 3u) << "dump output in " << dumpFile;
    // Within one period of the frames their times give (see the input test on the dummy backend's clock).
    EXPECT_NEAR(static_cast<double>(frames[1] - frames[0]), 4800.0, 256.0);
    EXPECT_NEAR(static_cast<double>(frames[2] - frames[0]), 7200.0, 256.0);
}

TEST_F(JackMidiBackendTest, OpeningAPortThatIsNotThereReportsItGone) {
    EXPECT_THROW(mBackend->openInput({"nobody:out", 0}, nullptr), MidiPortGoneException);
    EXPECT_THROW(mBackend->sendShort(7, 0x90, 0), MidiPortGoneException);
}

} // namespace
} // namespace platform::midi
