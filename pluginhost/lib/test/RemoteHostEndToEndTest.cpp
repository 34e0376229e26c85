// The engine's end of a plug-in host process against the real OstrelPluginHost: start-up with the engine's
// argument vector, an instance of a test plug-in created and queried through requests, notifications, an orderly
// shutdown, and a host killed while requests wait; a stand-in host whose async frames the proxy cannot read.

#include "base/core/NamedObject.h"
#include "base/core/NamedPipe.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/test/RemoteHostTestSupport.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine::protocol {
namespace {

using base::core::SmartPtr;
using base::core::String;
using namespace std::chrono_literals;

using test::Answers;
using test::kAnswerTime;
using test::Listener;

// Runs a plug-in host process behind RemotePluginHostProxy and checks what the engine sees of it
// in success and in failure. Tests adjust mSettings, call start(), then send requests through free
// functions whose outcomes an Answers object collects in order of arrival, errors included. The
// host's death travels a second path: the callback given in start() appends the reason to mDeaths,
// guarded by mDeathLock, and waitForDeath() polls for it. Where an exit code is checked,
// shutdown() comes first.
class RemoteHostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSettings.mExecutable = String(PLUGIN_HOST_PROGRAM);
        mSettings.mSandboxGroup = String("tests");
        mSettings.mSampleRate = 48000;
        mSettings.mBlockSize = 128;
        mSettings.mAudioDeviceKind = 9;
        mSettings.mAudioDeviceText1 = String("Test input");
        mSettings.mAudioDeviceText2 = String("Test output");
    }

    SmartPtr<RemotePluginHostProxy> start() {
        // The callback captures this fixture, so a proxy must not outlive it. It can run on
        // another thread than the test's, hence the lock.
        return RemotePluginHostProxy::create(mSettings, [this](RemotePluginHostProxy&, const String& reason, bool) {
            std::lock_guard lock(mDeathLock);
            mDeaths.push_back(reason.toStdString());
        });
    }
    std::vector<std::string> deaths() {
        // Returns a copy, so callers look at the reasons without holding the lock.
        std::lock_guard lock(mDeathLock);
        return mDeaths;
    }
    /// Waits (bounded) until the owner heard of a death.
    bool waitForDeath() {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
        // Each deaths() call takes and releases the lock, which lets the callback in between two
        // polls. The list is read once more after the loop, so a death that arrives right at the
        // deadline still counts.
        while (deaths().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return !deaths().empty();
    }

    RemotePluginHostProxy::Settings mSettings;
    std::mutex mDeathLock;
    std::vector<std::string> mDeaths;
};

TEST_F(RemoteHostEndToEndTest, TheEngineDrivesAnInstanceInAHostProcessAndShutsItDown) {
    SmartPtr<RemotePluginHostProxy> proxy = start();
    EXPECT_GT(proxy->hostProcessId(), 0);
    SmartPtr<Answers> answers(new Answers());
    SmartPtr<Listener> listener(new Listener());
    const int32 id = createPluginInstance(*proxy, TestPluginApi::kFormatNumber, test::pluginPath("GainPlugin"),
                                          String(), String(), answers, listener);
    // The id comes back at once, before the host has answered; the first instance of a new proxy
    // gets 1.
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(answers->waitFor(1));
    // Must hold before the unchecked cast below: an error text here would mean there is no create
    // reply to read fields from.
    ASSERT_EQ(answers->texts()[0], "CreatePluginInstanceReply");
    EXPECT_EQ(answers->reply(0)->instanceId(), id);
    const auto& created = static_cast<const ProtocolReply&>(*answers->reply(0));
    const SmartPtr<PluginInstanceState> state = created.mFields.recordAt<PluginInstanceState>(3);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->mParameters.empty());
    // The instance publishes its remote controls once it notifies, after its create reply.
    EXPECT_TRUE(listener->waitForText("SetRemoteControlsNotification"));

    // One valid request, one with a bad parameter index and one for an unknown instance. The bad
    // ones must come back as errors of their own and leave the host running, which the ping then
    // shows.
    computeParameterTextFromNormalizedValue(*proxy, id, 0, 0.5, answers);
    computeParameterTextFromNormalizedValue(*proxy, id, 999, 0.5, answers);
    computeParameterTextFromNormalizedValue(*proxy, 77, 0, 0.5, answers);
    ping(*proxy, answers);
    // The count includes the create reply: 1 + 3 + 1 = 5. The fixed indices below rely on answers
    // arriving in the order the requests were sent.
    ASSERT_TRUE(answers->waitFor(5));
    const std::vector<std::string> texts = answers->texts();
    // rfind with start position 0 can match only at the beginning, so 0 means "starts with". The
    // rest of the text is left open.
    EXPECT_EQ(texts[1].rfind("ComputeParameterTextFromNormalizedValue(1, 0, 0, ", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "error: Invalid parameter index 999");
    EXPECT_EQ(texts[3], "error: No plugin instance found with id 77");
    EXPECT_EQ(texts[4], "void");
    // Requests that ended in an error must leave the pending table too.
    EXPECT_EQ(proxy->pendingCount(), 0u);

    SmartPtr<Answers> unloaded(new Answers());
    unloadPlugin(*proxy, id, unloaded);
    ASSERT_TRUE(unloaded->waitFor(1));
    EXPECT_EQ(unloaded->texts()[0], "PluginUnloaded");

    // An orderly shutdown gives exit code 0 and must not be reported to the owner as a death.
    proxy->shutdown();
    EXPECT_EQ(proxy->exitCode(), 0);
    EXPECT_TRUE(deaths().empty());
}

TEST_F(RemoteHostEndToEndTest, AHostKilledMidRequestFailsEveryPendingRequestAndTheEngineGoesOn) {
    SmartPtr<RemotePluginHostProxy> proxy = start();
    SmartPtr<Answers> answers(new Answers());
    const int32 pid = proxy->hostProcessId();
    // kill() treats 0 and negative ids as process groups or broadcasts, so a bad id must stop the
    // test before any signal is sent.
    ASSERT_GT(pid, 0);
    // Stopped, the host reads nothing, so every request below is still waiting when it is killed.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    createPluginInstance(*proxy, TestPluginApi::kFormatNumber, test::pluginPath("GainPlugin"), String(), String(),
                         answers, nullptr);
    ping(*proxy, answers);
    loadPreset(*proxy, 1, String("/nowhere.preset"), answers);
    // SIGKILL also ends a stopped process, so no SIGCONT is needed, which would let the host
    // answer first.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(answers->waitFor(3));
    for (const std::string& text : answers->texts()) {
        EXPECT_EQ(text.rfind("error: Plugin host died: ", 0), 0u) << text;
    }
    // The failed answers and the owner's callback are awaited separately, because the test assumes
    // no order between them.
    ASSERT_TRUE(waitForDeath());
    EXPECT_EQ(deaths().size(), 1u);
    EXPECT_TRUE(proxy->isDead());

    // Later requests fail at once, and the owner is not told twice.
    SmartPtr<Answers> late(new Answers());
    // On a dead proxy the error still arrives through the reply handler; the call itself does not
    // throw.
    ping(*proxy, late);
    ASSERT_TRUE(late->waitFor(1));
    EXPECT_EQ(late->texts()[0],
              "error: Plugin host died: Error sending request to plug-in host: Communication lost with plugin host "
              "process");
    EXPECT_EQ(deaths().size(), 1u);
    proxy->shutdown();
    EXPECT_NE(proxy->exitCode(), 0);
}

TEST_F(RemoteHostEndToEndTest, APluginThatCrashesAsItLoadsTakesOnlyTheHostProcessDown) {
    SmartPtr<RemotePluginHostProxy> proxy = start();
    SmartPtr<Answers> answers(new Answers());
    constexpr int32 kVst2FormatNumber = 0;
    createPluginInstance(*proxy, kVst2FormatNumber, test::pluginPath("CrashOnLoadVst2Plugin"), String(), String(),
                         answers, nullptr);
    ASSERT_TRUE(answers->waitFor(1));
    // The crash happens while the create request is pending, so that request gets the death as its
    // answer. Only the prefix is compared, as the rest depends on how the loss was noticed.
    EXPECT_EQ(answers->texts()[0].rfind("error: Plugin host died: ", 0), 0u) << answers->texts()[0];
    ASSERT_TRUE(waitForDeath());
    EXPECT_TRUE(proxy->isDead());
    proxy->shutdown();
    EXPECT_NE(proxy->exitCode(), 0);
}

TEST_F(RemoteHostEndToEndTest, AHostThatNeverConnectsFailsTheStartInBoundedTime) {
    mSettings.mExecutable = String("/bin/true");
    // Twice the 10 s allowed below, so a start that merely ran into this time-out would fail the
    // test.
    mSettings.mConnectTimeoutMillis = 20000;
    const auto started = std::chrono::steady_clock::now();
    try {
        start();
        FAIL() << "the start succeeded";
    } catch (const base::core::IOException& failure) {
        EXPECT_NE(failure.getMessage().toStdString().find("host pipe connection"), std::string::npos);
    }
    // The host's exit ends the wait long before the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(RemoteHostEndToEndTest, HostsGetSuccessivePipeBasesAndTheEngineArgumentVector) {
    // Every call uses up a number, so names have the form pid-N with N rising by one, such as
    // 4711-0 and then 4711-1.
    const std::string first = RemotePluginHostProxy::nextPipeBaseName().toStdString();
    const std::string second = RemotePluginHostProxy::nextPipeBaseName().toStdString();
    const std::string prefix = std::to_string(::getpid()) + "-";
    ASSERT_EQ(first.rfind(prefix, 0), 0u);
    EXPECT_EQ(std::stoi(second.substr(prefix.size())), std::stoi(first.substr(prefix.size())) + 1);
    EXPECT_EQ(RemotePluginHostProxy::pipeName(String("4711-0"), "main").toStdString(),
              "ostrel/engine/plugin4711-0/main");

    mSettings.mSlotCount = 4;
    std::vector<String> arguments = RemotePluginHostProxy::commandLine(mSettings, String("4711-2"));
    std::vector<std::string> words;
    for (const String& argument : arguments) {
        words.push_back(argument.toStdString());
    }
    EXPECT_EQ(words, (std::vector<std::string>{PLUGIN_HOST_PROGRAM, "host", "tests", "48000", "128", "4711-2", "4",
                                               "not-dpi-aware", "9", "Test input", "Test output"}));
    struct Case {
        bool trace, debug;
        const char* word;
    };
    // The trace and debug flags add one word at the end of the vector; with neither set it ends
    // with the device texts, as above.
    for (const Case& c : {Case{true, true, "debug-trace"}, Case{true, false, "trace"}, Case{false, true, "debug"}}) {
        mSettings.mTrace = c.trace;
        mSettings.mDebug = c.debug;
        EXPECT_EQ(RemotePluginHostProxy::commandLine(mSettings, String("b")).back().toStdString(), c.word);
    }
}

TEST_F(RemoteHostEndToEndTest, AnAsyncFrameTheProxyCannotReadEndsTheHostWithALogLineAndTheEngineGoesOn) {
    // The test plays the host: a stand-in process that only waits, while this process connects the proxy's pipes
    // and writes the frames a broken host could send.
    struct Case {
        const char* what;
        std::vector<base::core::int32> words; // little-endian words, then the bytes
        std::vector<base::core::uint8> bytes;
        const char* reason;
    };
    // Each word goes out as four bytes, so the first frame is 4 bytes long and the second 3 * 4 +
    // 1 = 13.
    const Case cases[] = {
        {"an answer for an id nobody waits for", {999}, {}, "Invalid async request id 999"},
        {"a notification type outside the table", {0, 1, 1}, {18}, "Unknown notification type 18"},
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("remote-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string standIn = (folder / "waiting-host").string();
    {
        // The inner scope closes the file, so the script is completely written before it is run.
        std::ofstream script(standIn);
        // exec replaces the shell, so the process id the proxy holds is that of sleep itself and
        // ending it leaves no child behind.
        script << "#!/bin/sh\nexec sleep 60\n";
    }
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    mSettings.mExecutable = String(standIn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An old entry would make waitForDeath() return at once and spoil the count of one below.
        mDeaths.clear();
        // The proxy takes the next pipe base after this one.
        const std::string taken = RemotePluginHostProxy::nextPipeBaseName().toStdString();
        // Works out the name the proxy will pick: from a taken 4711-3, the part up to the dash
        // plus 3 + 1 gives 4711-4. Nothing may draw another name before start() does.
        const std::string base =
            taken.substr(0, taken.rfind('-') + 1) + std::to_string(std::stoi(taken.substr(taken.rfind('-') + 1)) + 1);
        SmartPtr<RemotePluginHostProxy> proxy;
        // create() returns only once the host's pipes are connected, and this thread has to
        // connect them, so the start needs a thread of its own.
        std::thread starting([&] { proxy = start(); });
        const auto connect = [&](const char* role, bool withToClient) {
            // The pipes exist only after the other thread has created them. Until then connecting
            // throws, and it is retried every 5 ms; past the deadline the exception is passed on.
            const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
            for (;;) {
                try {
                    return base::core::NamedPipe::connect(RemotePluginHostProxy::pipeName(String(base), role),
                                                          withToClient);
                } catch (const base::core::IOException&) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        throw;
                    }
                    std::this_thread::sleep_for(5ms);
                }
            }
        };
        SmartPtr<base::core::NamedPipe> main = connect("main", true);
        SmartPtr<base::core::NamedPipe> async = connect("async-replies", false);
        // The join makes the proxy written by the other thread visible here.
        starting.join();
        ASSERT_TRUE(proxy);
        SmartPtr<Answers> answers(new Answers());
        // Nobody reads the main pipe, so this ping stays pending until the bad frame ends the
        // host.
        ping(*proxy, answers);

        // Capturing starts before the frame is written, since the log line can follow at any
        // moment after the flush.
        testing::internal::CaptureStderr();
        base::core::OutputStream& out = *async->getOutputStream();
        for (const base::core::int32 word : c.words) {
            out.writeInt32LittleEndian(word);
        }
        for (const base::core::uint8 byte : c.bytes) {
            out.writeByte(byte);
        }
        out.flush();
        // Kept in a variable instead of asserted here, because a failing ASSERT returns from the
        // test and would leave stderr captured.
        const bool answeredAndDead = answers->waitFor(1) && waitForDeath();
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answeredAndDead) << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
        EXPECT_EQ(answers->texts()[0].rfind("error: Plugin host died: Async reply stream failed: ", 0), 0u)
            << answers->texts()[0];
        EXPECT_NE(answers->texts()[0].find(c.reason), std::string::npos) << answers->texts()[0];
        EXPECT_EQ(deaths().size(), 1u);
        EXPECT_TRUE(proxy->isDead());
        const int32 pid = proxy->hostProcessId();
        proxy->shutdown();
        // Signal 0 only checks that the process exists. An ended child that was not yet waited for
        // would still be found, so a failure here shows it was collected too.
        EXPECT_NE(::kill(pid, 0), 0) << "the stand-in host is ended and collected";
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace engine::protocol
