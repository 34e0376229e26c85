#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/JackDeadClient.h"
#include "platform/midi/test/JackTestServer.h"

#include <gtest/gtest.h>

#include "base/core/Clock.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

// ThreadSanitizer delivers a signal only at a point of its own (a call it intercepts), which for JACK's process
// thread lies inside our callback: the hold below cannot be placed outside it there.
#if defined(__SANITIZE_THREAD__)
#define JACK_MIDI_TEST_SIGNALS_DEFERRED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JACK_MIDI_TEST_SIGNALS_DEFERRED 1
#endif
#endif

namespace platform::midi {
namespace {

using testing::Child;
using testing::JackTestServer;
using testing::openSockets;
using testing::recordJackMessage;

class Recorder : public MidiInputListener {
public:
    void onShortMessage(int32 message, int64 timeNanos) noexcept override {
        mThread.store(pthread_self());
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
    /// The thread of the latest message: JACK's process thread.
    std::atomic<pthread_t> mThread{};

private:
    std::mutex mMutex;
    std::vector<std::pair<int32, int64>> mMessages;
};

/// A private JACK server on the dummy backend (48 kHz, 256 frames) for one test.
class JackMidiBackendTest : public ::testing::Test {
protected:
    virtual std::vector<std::string> serverOptions() const { return {"-d", "dummy", "-r", "48000", "-p", "256"}; }

    void SetUp() override {
        if (!JackTestServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        mServer = std::make_unique<JackTestServer>("midi-test", serverOptions());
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

    /// The handle `open` gives for a port of another client. A client lists its port before it activates, and JACK
    /// connects only active clients: a loaded machine can take longer than any fixed pause between the two, so the
    /// connection is retried until it takes or ten seconds have passed.
    template <class Open> int32 openOnceConnectable(Open open) {
        for (int i = 0;; ++i) {
            try {
                return open();
            } catch (const base::core::IOException& failure) {
                if (i == 1000) {
                    ADD_FAILURE() << failure.getMessage().toStdString();
                    return -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int32 openOutputOnceConnectable(const std::string& port) {
        return openOnceConnectable([&] { return mBackend->openOutput({port, 0}); });
    }

    /// The frames in `dumpFile` once it holds `count` of them, or after ten seconds what it holds then.
    static std::vector<long> waitForDumpedFrames(const std::string& dumpFile, std::size_t count) {
        std::vector<long> frames = dumpedFrames(dumpFile);
        for (int i = 0; i < 1000 && frames.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frames = dumpedFrames(dumpFile);
        }
        return frames;
    }

    /// The frames `jack_midi_dump` (started with `-a`) wrote to `dumpFile`.
    static std::vector<long> dumpedFrames(const std::string& dumpFile) {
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
        return frames;
    }

    std::string mServerName;
    std::unique_ptr<JackTestServer> mServer;
    std::unique_ptr<JackMidiBackend> mBackend = std::make_unique<JackMidiBackend>("midi-test");
};

int64 clockNanos() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

TEST_F(JackMidiBackendTest, InputFromAJackClientArrivesWithFrameAccurateTimes) {
    // A note on at frame 0 and its note off at frame 2000 of every 24,000 frames (half a second).
    Child sequencer({"jack_midiseq", "seq", "24000", "0", "60", "2000"});
    ASSERT_TRUE(waitForPort("seq:out", true));
    Recorder recorder;
    const int32 handle = openOnceConnectable([&] { return mBackend->openInput({"seq:out", 0}, &recorder); });
    ASSERT_GE(handle, 0);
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

/// A server that leaves its clients' threads in the ordinary scheduler.
class NonRealTimeJackMidiBackendTest : public JackMidiBackendTest {
protected:
    std::vector<std::string> serverOptions() const override {
        return {"--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"};
    }
};

/// Whether a thread of this process may take real-time scheduling.
bool realTimeAllowed() {
    bool allowed = false;
    std::thread([&allowed] {
        sched_param parameters{};
        parameters.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    }).join();
    return allowed;
}

TEST_F(NonRealTimeJackMidiBackendTest, OurProcessThreadTakesRealTimeSchedulingWhereTheServerGivesNone) {
    if (!realTimeAllowed())
        GTEST_SKIP() << "this process may not take real-time scheduling";
    Child sequencer({"jack_midiseq", "seq", "4800", "0", "60", "1000"});
    ASSERT_TRUE(waitForPort("seq:out", true));
    Recorder recorder;
    const int32 handle = openOnceConnectable([&] { return mBackend->openInput({"seq:out", 0}, &recorder); });
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 1000 && recorder.messages().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(recorder.messages().empty());
    int policy = SCHED_OTHER;
    sched_param parameters{};
    ASSERT_EQ(pthread_getschedparam(recorder.mThread.load(), &policy, &parameters), 0);
    EXPECT_EQ(policy, SCHED_FIFO) << "the thread that delivered the input";
    mBackend->closeInput(handle);
}

TEST_F(JackMidiBackendTest, OutputGoesOutAtTheFramesItsTimesGive) {
    const std::string dumpFile = ::testing::TempDir() + "/" + mServerName + "-dump.txt";
    Child dump({"jack_midi_dump", "-a", "dump"}, dumpFile);
    ASSERT_TRUE(waitForPort("dump:input", false));
    const int32 handle = openOutputOnceConnectable("dump:input");
    ASSERT_GE(handle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sent ahead of time (as the output queue does within its tolerance): 100 ms = 4,800 frames apart. The lead is
    // long enough that a test thread held up by a loaded machine still sends before the first message is due; a
    // late message goes out at the start of the next cycle, off its frame.
    const int64 start = clockNanos() + 200'000'000;
    mBackend->sendShort(handle, 0x403C90, start);
    mBackend->sendShort(handle, 0x003C80, start + 100'000'000);
    const uint8 sysex[] = {0xF0, 0x7D, 0x01, 0xF7};
    mBackend->sendLong(handle, sysex, 4, start + 150'000'000);
    std::vector<long> frames = waitForDumpedFrames(dumpFile, 3);
    // A doubled message would come out within a period of its first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mBackend->closeOutput(handle);
    frames = dumpedFrames(dumpFile);
    ASSERT_EQ(frames.size(), 3u) << "dump output in " << dumpFile;
    // Within one period of the frames their times give (see the input test on the dummy backend's clock).
    EXPECT_NEAR(static_cast<double>(frames[1] - frames[0]), 4800.0, 256.0);
    EXPECT_NEAR(static_cast<double>(frames[2] - frames[0]), 7200.0, 256.0);
}

TEST_F(JackMidiBackendTest, AStaleHandleReachesNoPortOpenedSinceInItsSlot) {
    const std::string dumpFile = ::testing::TempDir() + "/" + mServerName + "-stale.txt";
    Child dump({"jack_midi_dump", "-a", "dump"}, dumpFile);
    ASSERT_TRUE(waitForPort("dump:input", false));
    const int32 first = openOutputOnceConnectable("dump:input");
    ASSERT_GE(first, 0);
    mBackend->closeOutput(first);
    // The freed slot is taken again; a device that closes or sends on its old handle late (as after a server
    // shutdown freed every slot) must not reach the new port.
    const int32 second = openOutputOnceConnectable("dump:input");
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    mBackend->closeOutput(first);
    EXPECT_THROW(mBackend->sendShort(first, 0x403C90, clockNanos()), MidiPortGoneException);
    mBackend->sendShort(second, 0x403C90, clockNanos() + 50'000'000);
    EXPECT_EQ(waitForDumpedFrames(dumpFile, 1).size(), 1u) << "dump output in " << dumpFile;
    mBackend->closeOutput(second);
    EXPECT_THROW(mBackend->sendShort(second, 0x403C90, clockNanos()), MidiPortGoneException);
}

TEST_F(JackMidiBackendTest, OpeningAPortThatIsNotThereReportsItGone) {
    EXPECT_THROW(mBackend->openInput({"nobody:out", 0}, nullptr), MidiPortGoneException);
    EXPECT_THROW(mBackend->sendShort(7, 0x90, 0), MidiPortGoneException);
}

/// Holds the thread it is sent to inside a signal handler: a process thread held there misses the server's wake-ups
/// as one asleep in libjack's wait does, outside our callback. A close cancels it there.
std::atomic<bool> gHeld{false};
std::atomic<bool> gHoldReleased{false};

void holdThread(int) {
    gHeld.store(true);
    const timespec pause{0, 1'000'000};
    while (!gHoldReleased.load())
        nanosleep(&pause, nullptr);
}

TEST_F(JackMidiBackendTest, AClientTheServerStopsWakingIsOpenedAgainWithItsPortsAndConnections) {
#ifdef JACK_MIDI_TEST_SIGNALS_DEFERRED
    GTEST_SKIP() << "signals are delivered inside our callback under ThreadSanitizer";
#endif
    // Two sequencers (note 60 and note 62 every 100 ms) and two dumps; the backend opens one of each, and another
    // program connects the others to our ports. A third sequencer and dump go away while the client is dropped.
    Child sequencer({"jack_midiseq", "seq", "4800", "0", "60", "1000"});
    Child other({"jack_midiseq", "seq2", "4800", "0", "62", "1000"});
    auto leaving = std::make_unique<Child>(std::vector<std::string>{"jack_midiseq", "seq3", "4800", "0", "64", "1000"});
    const std::string dumpFile = ::testing::TempDir() + "/" + mServerName + "-dump.txt";
    const std::string otherDumpFile = ::testing::TempDir() + "/" + mServerName + "-dump2.txt";
    Child dump({"jack_midi_dump", "-a", "dump"}, dumpFile);
    Child otherDump({"jack_midi_dump", "-a", "dump2"}, otherDumpFile);
    auto leavingDump = std::make_unique<Child>(std::vector<std::string>{"jack_midi_dump", "dump3"});
    for (const auto& [port, input] : {std::pair{"seq:out", true},
                                      {"seq2:out", true},
                                      {"seq3:out", true},
                                      {"dump:input", false},
                                      {"dump2:input", false},
                                      {"dump3:input", false}})
        ASSERT_TRUE(waitForPort(port, input)) << port;
    Recorder recorder;
    Recorder leavingRecorder;
    const int32 input = openOnceConnectable([&] { return mBackend->openInput({"seq:out", 0}, &recorder); });
    const int32 output = openOutputOnceConnectable("dump:input");
    const int32 leavingInput = openOnceConnectable([&] {
        return mBackend->openInput({"seq3:out", 0}, &leavingRecorder);
    });
    const int32 leavingOutput = openOutputOnceConnectable("dump3:input");
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    ASSERT_GE(leavingInput, 0);
    ASSERT_GE(leavingOutput, 0);
    const std::string name = mBackend->clientName();
    // Our ports are named after their slot, the handle's low digits.
    const std::string ownInput = name + ":in_" + std::to_string(input % JackMidiBackend::kMaxPorts);
    const std::string ownOutput = name + ":out_" + std::to_string(output % JackMidiBackend::kMaxPorts);
    ASSERT_EQ(Child({"jack_connect", "seq2:out", ownInput}).wait(), 0);
    ASSERT_EQ(Child({"jack_connect", ownOutput, "dump2:input"}).wait(), 0);

    // Both notes come in, and what goes out reaches both dumps.
    auto notesArrive = [&] {
        const std::size_t since = recorder.messages().size();
        bool seen60 = false, seen62 = false;
        for (int i = 0; i < 1000 && !(seen60 && seen62); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto messages = recorder.messages();
            for (std::size_t m = since; m < messages.size(); ++m) {
                seen60 = seen60 || messages[m].first == 0x403C90;
                seen62 = seen62 || messages[m].first == 0x403E90;
            }
        }
        return seen60 && seen62;
    };
    auto sendReachesBothDumps = [&] {
        const std::size_t before = dumpedFrames(dumpFile).size();
        const std::size_t otherBefore = dumpedFrames(otherDumpFile).size();
        mBackend->sendShort(output, 0x403C90, clockNanos() + 50'000'000);
        return waitForDumpedFrames(dumpFile, before + 1).size() == before + 1 &&
               waitForDumpedFrames(otherDumpFile, otherBefore + 1).size() == otherBefore + 1;
    };
    ASSERT_TRUE(notesArrive());
    ASSERT_TRUE(sendReachesBothDumps());

    // A client that the server calls is never taken for a dropped one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(mBackend->reconnectIfDropped()) << i;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    gHeld.store(false);
    gHoldReleased.store(false);
    // The held thread is the old client's and must deliver nothing while the new one is checked; at the end it is
    // let go if no close took it.
    struct Release {
        ~Release() { gHoldReleased.store(true); }
    } release;
    struct sigaction hold {};
    hold.sa_handler = &holdThread;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &hold, nullptr), 0);
    const pthread_t processThread = recorder.mThread.load();
    ASSERT_EQ(pthread_kill(processThread, SIGUSR2), 0);
    for (int i = 0; i < 1000 && !gHeld.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gHeld.load());
    leaving.reset();
    leavingDump.reset();

    // Two intervals of a second with the server's frames running and no cycle of ours are a drop; a loaded
    // machine may take a few more to show it.
    bool reopened = false;
    for (int i = 0; i < 10 && !reopened; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        reopened = mBackend->reconnectIfDropped();
    }
    ASSERT_TRUE(reopened);
    EXPECT_EQ(mBackend->clientName(), name);
    EXPECT_FALSE(recorder.mGone.load());
    // What went meanwhile is gone, as with any port that goes, and the input that went is closed: its slot is
    // the next input's.
    EXPECT_TRUE(leavingRecorder.mGone.load());
    EXPECT_THROW(mBackend->sendShort(leavingOutput, 0x403C90, 0), MidiPortGoneException);
    Recorder nextRecorder;
    const int32 nextInput = mBackend->openInput({"seq2:out", 0}, &nextRecorder);
    EXPECT_EQ(nextInput % JackMidiBackend::kMaxPorts, leavingInput % JackMidiBackend::kMaxPorts);
    EXPECT_NE(nextInput, leavingInput);
    EXPECT_TRUE(notesArrive()) << "the chosen input and the one connected by another program";
    EXPECT_TRUE(sendReachesBothDumps()) << "dump output in " << dumpFile << " and " << otherDumpFile;
    // Back to health: no further reopen.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(mBackend->reconnectIfDropped()) << i;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (const int32 handle : {input, nextInput})
        mBackend->closeInput(handle);
    for (const int32 handle : {output, leavingOutput})
        mBackend->closeOutput(handle);
}

std::atomic<bool> gOtherShutDown{false};

void otherShutDown(void*) {
    JackDeadClient::shutdownSeen();
    gOtherShutDown.store(true);
}

TEST_F(JackMidiBackendTest, AnotherClientOpenedAfterLibjackShutDownOneLeavesOurClientAndPortsInPlace) {
    void* library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto symbol = [library](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        ASSERT_NE(function, nullptr) << name;
    };
    decltype(&jack_client_open) open = nullptr;
    decltype(&jack_client_close) close = nullptr;
    decltype(&jack_on_shutdown) onShutdown = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_port_by_name) portByName = nullptr;
    decltype(&jack_port_connected_to) connectedTo = nullptr;
    decltype(&jack_set_error_function) setError = nullptr;
    decltype(&jack_set_info_function) setInfo = nullptr;
    symbol(open, "jack_client_open");
    symbol(close, "jack_client_close");
    symbol(onShutdown, "jack_on_shutdown");
    symbol(activate, "jack_activate");
    symbol(portByName, "jack_port_by_name");
    symbol(connectedTo, "jack_port_connected_to");
    symbol(setError, "jack_set_error_function");
    symbol(setInfo, "jack_set_info_function");
    // Another client of the process opens as the audio system's does.
    auto openOther = [&](const char* name) {
        std::lock_guard lock(JackDeadClient::openLock());
        jack_client_t* client = JackDeadClient::beforeOpen(nullptr) ? open(name, JackNoStartServer, nullptr) : nullptr;
        if (client != nullptr)
            JackDeadClient::opened();
        return client;
    };

    Child dump({"jack_midi_dump", "dump"});
    ASSERT_TRUE(waitForPort("dump:input", false));
    const int32 output = openOutputOnceConnectable("dump:input");
    ASSERT_GE(output, 0);
    const std::string name = mBackend->clientName();
    const std::string ownOutput = name + ":out_" + std::to_string(output % JackMidiBackend::kMaxPorts);
    // The backend has loaded the library and routed its messages: ours now.
    setError(&recordJackMessage);
    setInfo(&recordJackMessage);

    // The server drops the other client: its sockets cut as a server that shuts it down does.
    const std::vector<int> before = openSockets();
    jack_client_t* other = openOther("other");
    ASSERT_NE(other, nullptr);
    gOtherShutDown.store(false);
    onShutdown(other, &otherShutDown, nullptr);
    ASSERT_EQ(activate(other), 0);
    for (const int fd : openSockets()) {
        if (std::find(before.begin(), before.end(), fd) == before.end())
            shutdown(fd, SHUT_RDWR);
    }
    for (int i = 0; i < 1000 && !gOtherShutDown.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gOtherShutDown.load());
    close(other);

    jack_client_t* next = openOther("next");
    ASSERT_NE(next, nullptr);
    // Our client is back (or never went) under its name with its port and connection, and libjack freed no client
    // of ours.
    mBackend->reconnectIfDropped();
    EXPECT_EQ(mBackend->clientName(), name);
    jack_port_t* port = portByName(next, ownOutput.c_str());
    ASSERT_NE(port, nullptr) << ownOutput;
    EXPECT_TRUE(connectedTo(port, "dump:input"));
    EXPECT_NO_THROW(mBackend->sendShort(output, 0x403C90, clockNanos()));
    EXPECT_FALSE(mBackend->reconnectIfDropped());
    mBackend->closeOutput(output);
    mBackend.reset();
    EXPECT_EQ(portByName(next, ownOutput.c_str()), nullptr) << "our client's close reached the server";
    close(next);
    routeJackMessages(setError, setInfo);
    EXPECT_EQ(testing::JackMessages::recorded().containing("cleanup"), std::vector<std::string>());
}

/// A JACK client that sleeps through `cycleMillis` of every cycle, so that a server that waits for its clients
/// (`jackd -S`) runs slower than its nominal rate, and that records where each cycle started: the server's frame
/// count and the monotonic time its callback ran, the reference the backend's map is held to.
class SlowClient {
public:
    explicit SlowClient(int cycleMillis) : mCycleMillis(cycleMillis) {
        mLibrary = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (mLibrary == nullptr)
            return;
        const auto open = reinterpret_cast<decltype(&jack_client_open)>(dlsym(mLibrary, "jack_client_open"));
        const auto setProcess =
            reinterpret_cast<decltype(&jack_set_process_callback)>(dlsym(mLibrary, "jack_set_process_callback"));
        const auto activate = reinterpret_cast<decltype(&jack_activate)>(dlsym(mLibrary, "jack_activate"));
        mLastFrameTime = reinterpret_cast<decltype(&jack_last_frame_time)>(dlsym(mLibrary, "jack_last_frame_time"));
        mClose = reinterpret_cast<decltype(&jack_client_close)>(dlsym(mLibrary, "jack_client_close"));
        if (open == nullptr || setProcess == nullptr || activate == nullptr || mLastFrameTime == nullptr ||
            mClose == nullptr)
            return;
        mClient = open("slow", JackNoStartServer, nullptr);
        if (mClient != nullptr && (setProcess(mClient, &SlowClient::process, this) != 0 || activate(mClient) != 0)) {
            mClose(mClient);
            mClient = nullptr;
        }
    }
    ~SlowClient() {
        if (mClient != nullptr)
            mClose(mClient);
        if (mLibrary != nullptr)
            dlclose(mLibrary);
    }
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

    bool running() const { return mClient != nullptr; }

    /// The server's frames a second between two monotonic times: the least-squares slope of the cycles recorded
    /// then, over which each callback's lateness averages out.
    double rate(int64 since, int64 until) const {
        std::vector<std::pair<double, double>> cycles; // (seconds, frames)
        for (int32 i = 0; i < mCount.load(std::memory_order_acquire); ++i) {
            if (mCycles[i].mTime >= since && mCycles[i].mTime <= until)
                cycles.emplace_back(static_cast<double>(mCycles[i].mTime - since) * 1e-9,
                                    static_cast<double>(mCycles[i].mFrame));
        }
        if (cycles.size() < 16)
            return 0.0;
        double meanTime = 0, meanFrame = 0;
        for (const auto& [time, frame] : cycles) {
            meanTime += time / static_cast<double>(cycles.size());
            meanFrame += frame / static_cast<double>(cycles.size());
        }
        double covariance = 0, variance = 0;
        for (const auto& [time, frame] : cycles) {
            covariance += (time - meanTime) * (frame - meanFrame);
            variance += (time - meanTime) * (time - meanTime);
        }
        return covariance / variance;
    }

private:
    static int process(jack_nframes_t, void* argument) {
        auto* self = static_cast<SlowClient*>(argument);
        const int32 index = self->mCount.load(std::memory_order_relaxed);
        if (index < kCycles) {
            self->mCycles[index] = {self->mLastFrameTime(self->mClient), clockNanos()};
            self->mCount.store(index + 1, std::memory_order_release);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(self->mCycleMillis));
        return 0;
    }

    struct Cycle {
        jack_nframes_t mFrame = 0;
        int64 mTime = 0;
    };
    static constexpr int32 kCycles = 8192;

    int mCycleMillis;
    Cycle mCycles[kCycles];
    std::atomic<int32> mCount{0};
    void* mLibrary = nullptr;
    jack_client_t* mClient = nullptr;
    decltype(&jack_last_frame_time) mLastFrameTime = nullptr;
    decltype(&jack_client_close) mClose = nullptr;
};

/// A server in periods of 256 frames at 48 kHz (5.3 ms) that waits for a client sleeping 8 ms in each: its frames
/// run at most two thirds of the nominal rate, slower still on a loaded machine. Times and frames are held to the
/// server's real rate as the slow client measures it over the same stretch, within 10 %: a map at the nominal rate
/// is a third off, and a loaded machine moves the rate within the stretch by far less.
class SlowJackMidiBackendTest : public JackMidiBackendTest {
protected:
    static constexpr double kTolerance = 0.1;

    std::vector<std::string> serverOptions() const override { return {"-S", "-d", "dummy", "-r", "48000", "-p", "256"}; }

    void SetUp() override {
        JackMidiBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mSlow = std::make_unique<SlowClient>(8);
        ASSERT_TRUE(mSlow->running());
    }

    void TearDown() override {
        mSlow.reset();
        JackMidiBackendTest::TearDown();
    }

    std::unique_ptr<SlowClient> mSlow;
};

TEST_F(SlowJackMidiBackendTest, InputTimesFollowTheServersRealRate) {
    // A note on at frame 0 and its note off at frame 2,000 of every 6,000 frames.
    Child sequencer({"jack_midiseq", "seq", "6000", "0", "60", "2000"});
    ASSERT_TRUE(waitForPort("seq:out", true));
    Recorder recorder;
    const int32 handle = openOnceConnectable([&] { return mBackend->openInput({"seq:out", 0}, &recorder); });
    ASSERT_GE(handle, 0);
    std::vector<std::pair<int32, int64>> messages;
    for (int i = 0; i < 3000 && messages.size() < 26; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        messages = recorder.messages();
    }
    mBackend->closeInput(handle);
    ASSERT_GE(messages.size(), 26u);
    const std::size_t first = messages[0].first == 0x403C90 ? 0 : 1;
    std::vector<double> lengths, spacings;
    for (std::size_t i = first; i + 2 < messages.size(); i += 2) {
        ASSERT_EQ(messages[i].first, 0x403C90) << i;
        lengths.push_back(static_cast<double>(messages[i + 1].second - messages[i].second) * 1e-9);
        spacings.push_back(static_cast<double>(messages[i + 2].second - messages[i].second) * 1e-9);
    }
    const double rate = mSlow->rate(messages[first].second, messages.back().second);
    ASSERT_LT(rate, 0.8 * 48000) << "the server did not run slow";
    EXPECT_NEAR(median(lengths), 2000 / rate, kTolerance * 2000 / rate) << ::testing::PrintToString(lengths);
    EXPECT_NEAR(median(spacings), 6000 / rate, kTolerance * 6000 / rate) << ::testing::PrintToString(spacings);
}

TEST_F(SlowJackMidiBackendTest, OutputFramesFollowTheServersRealRate) {
    const std::string dumpFile = ::testing::TempDir() + "/" + mServerName + "-dump.txt";
    Child dump({"jack_midi_dump", "-a", "dump"}, dumpFile);
    ASSERT_TRUE(waitForPort("dump:input", false));
    const int32 handle = openOutputOnceConnectable("dump:input");
    ASSERT_GE(handle, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Twenty messages 50 ms apart, sent ahead of time.
    constexpr int kCount = 20;
    constexpr int64 kSpacingNanos = 50'000'000;
    const int64 start = clockNanos() + 50'000'000;
    for (int i = 0; i < kCount; ++i)
        mBackend->sendShort(handle, 0x403C90, start + i * kSpacingNanos);
    while (clockNanos() < start + kCount * kSpacingNanos + 500'000'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mBackend->closeOutput(handle);
    const std::vector<long> frames = dumpedFrames(dumpFile);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kCount)) << "dump output in " << dumpFile;
    const double rate = mSlow->rate(start, start + (kCount - 1) * kSpacingNanos);
    ASSERT_LT(rate, 0.8 * 48000) << "the server did not run slow";
    std::vector<double> spacings;
    for (std::size_t i = 1; i < frames.size(); ++i)
        spacings.push_back(static_cast<double>(frames[i] - frames[i - 1]));
    const double expected = rate * static_cast<double>(kSpacingNanos) * 1e-9;
    EXPECT_NEAR(median(spacings), expected, kTolerance * expected) << ::testing::PrintToString(spacings);
}

} // namespace
} // namespace platform::midi
