#include "platform/midi/JackMidiBackend.h"

#include <gtest/gtest.h>

#include "base/core/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::midi {
namespace {

/// A child process started with an argument vector and ended (SIGTERM, then waited for) by its owner.
class Child {
public:
    explicit Child(std::vector<std::string> arguments, const std::string& output = "/dev/null") {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    /// Whether the child is still running (false once it has exited, and then it is reaped).
    bool running() {
        if (mPid <= 0)
            return false;
        if (waitpid(mPid, nullptr, WNOHANG) == 0)
            return true;
        mPid = -1;
        return false;
    }
    int wait() {
        int status = 0;
        waitpid(std::exchange(mPid, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t mPid = -1;
};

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
        if (access("/usr/bin/jackd", X_OK) != 0)
            GTEST_SKIP() << "jackd is not installed";
        static int counter = 0;
        mServerName = "midi-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        setenv("JACK_DEFAULT_SERVER", mServerName.c_str(), 1);
        mServer = std::make_unique<Child>(
            std::vector<std::string>{"jackd", "-n", mServerName, "-d", "dummy", "-r", "48000", "-p", "256"});
        // jack_wait gives up at once when it reaches a server that is still starting (seen with several tests
        // starting servers together), so it is asked again within an overall limit.
        bool running = false;
        for (int attempt = 0; attempt < 20 && !running; ++attempt) {
            // A server that exited (its name taken, JACK's registry full) will not come up: say so at once.
            ASSERT_TRUE(mServer->running()) << "jackd " << mServerName << " exited at start";
            running = Child({"jack_wait", "-s", mServerName, "-w", "-t", "5"}).wait() == 0;
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_TRUE(running) << "jackd " << mServerName << " did not start";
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
    std::unique_ptr<Child> mServer;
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
    for (int i = 0; i < 300 && messages.size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        messages = recorder.messages();
    }
    mBackend->closeInput(handle);
    ASSERT_GE(messages.size(), 4u);
    // Note on, note off, note on: 2,000 and 22,000 frames apart on the monotonic clock.
    std::size_t first = messages[0].first == 0x403C90 ? 0 : 1;
    EXPECT_EQ(messages[first].first, 0x403C90);
    EXPECT_EQ(messages[first + 1].first, 0x403C80);
    EXPECT_EQ(messages[first + 2].first, 0x403C90);
    // The dummy backend paces its periods by sleeping, so on a loaded machine its frame clock and the monotonic clock
    // drift apart by a fraction of a period: the bound is one period (5.3 ms), far below a placement error.
    constexpr double kPeriodNanos = 256 / 48000.0 * 1e9;
    EXPECT_NEAR(static_cast<double>(messages[first + 1].second - messages[first].second), 2000 / 48000.0 * 1e9,
                kPeriodNanos);
    EXPECT_NEAR(static_cast<double>(messages[first + 2].second - messages[first].second), 0.5e9, kPeriodNanos);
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
