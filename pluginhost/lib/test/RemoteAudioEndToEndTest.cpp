// Audio through a host process: the engine's context of an instance in the real OstrelPluginHost binds a slot of
// this process's plug-in audio memory, takes a worker and processes blocks whose results match the same plug-in
// run in process; workers per slot and instance count, bounded worker waits, and a host that crashes on its
// audio thread.

#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/RemotePluginAudioContextProxy.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/test/HostLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace engine::protocol {
namespace {

using base::core::SmartPtr;
using base::core::String;
using namespace std::chrono_literals;

constexpr int32 kBlock = 128;

/// Waits (bounded) for one answer.
class OneAnswer : public PluginHostReplyHandler {
public:
    void onReply(const SmartPtr<PluginHostReply>& reply) override { set(reply, std::string()); }
    void onError(const String& text) override { set(nullptr, text.toStdString()); }
    /// The reply, or null with the error; null with "no answer" when none came in time.
    SmartPtr<PluginHostReply> wait(std::string& error) {
        if (mFuture.wait_for(10s) != std::future_status::ready) {
            error = "no answer";
            return nullptr;
        }
        error = mError;
        return mFuture.get();
    }

private:
    void set(SmartPtr<PluginHostReply> reply, std::string error) {
        std::call_once(mOnce, [&] {
            mError = std::move(error);
            mPromise.set_value(std::move(reply));
        });
    }
    std::once_flag mOnce;
    std::string mError;
    std::promise<SmartPtr<PluginHostReply>> mPromise;
    std::future<SmartPtr<PluginHostReply>> mFuture{mPromise.get_future()};
};

/// What a run of blocks produced.
struct Rendered {
    std::vector<float> audio;
    std::vector<std::int16_t> keys;
    std::vector<int32> results;
};

/// Runs `blocks` blocks of a fixed signal and one note per block through `context` on slot `slot`.
Rendered render(PluginAudioContext& context, int32 slot, int32 blocks) {
    Rendered out;
    EXPECT_TRUE(context.bindToSlot(slot));
    context.start();
    context.mStarted = true;
    context.unbind();
    for (int32 b = 0; b < blocks; ++b) {
        bool bound = false;
        {
            base::core::RealtimeScope audioThread; // binding takes a worker without heap, lock or sleep
            bound = context.bindToSlot(slot);
        }
        if (!bound) {
            ADD_FAILURE() << "block " << b << " could not bind";
            return out;
        }
        PluginNativeAudioContext& c = *context.nativeContext();
        for (int32 ch = 0; ch < c.mInputChannelCount; ++ch) {
            for (int32 i = 0; i < kBlock; ++i) {
                c.mInputs[ch][i] = std::sin(0.01f * static_cast<float>(b * kBlock + i) * static_cast<float>(ch + 1));
            }
        }
        context.clearOutputChannels();
        context.clearInputEvents();
        PluginAudioEvent* note = context.addInputEvent();
        *note = PluginAudioEvent{};
        note->mKind = 2;
        note->mSampleOffset = static_cast<std::uint16_t>(b);
        const auto key = static_cast<std::int16_t>(30 + b);
        std::memcpy(note->mData + 2, &key, sizeof key);
        int32 result = 0;
        {
            base::core::RealtimeScope audioThread;
            result = context.process(kBlock, true, true);
        }
        out.results.push_back(result);
        for (int32 ch = 0; ch < c.mOutputChannelCount; ++ch) {
            out.audio.insert(out.audio.end(), c.mOutputs[ch], c.mOutputs[ch] + kBlock);
        }
        for (int32 e = 0; e < context.outputEventCount(); ++e) {
            std::int16_t written = 0;
            std::memcpy(&written, c.mOutputEvents[e].mData + 2, sizeof written);
            out.keys.push_back(written);
        }
        base::core::RealtimeScope audioThread;
        context.unbind();
    }
    EXPECT_TRUE(context.bindToSlot(slot));
    context.stop();
    context.mStarted = false;
    context.unbind();
    return out;
}

SmartPtr<PluginIOState> stereoState() {
    SmartPtr<PluginIOState> state(new PluginIOState());
    state->mInputs.emplace_back(new PluginAudioBus(String("in"), 0, 2));
    state->mOutputs.emplace_back(new PluginAudioBus(String("out"), 0, 2));
    return state;
}

/// The names of process `pid`'s threads that start with `prefix`.
std::set<std::string> threadNames(int pid, const std::string& prefix) {
    std::set<std::string> names;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

/// An in-process host (for the reference run) beside host processes, and a section of this process whose name
/// the host processes derive from their pipe base name.
class RemoteAudioTest : public test::HostLoopFixture {
protected:
    RemoteAudioTest() : HostLoopFixture(TestPluginApi::instance(), kBlock) {}
    void SetUp() override {
        initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 2, true);
        HostLoopFixture::SetUp();
        mSettings.mExecutable = String(PLUGIN_HOST_PROGRAM);
        mSettings.mSandboxGroup = String("tests");
        mSettings.mSampleRate = 48000;
        mSettings.mBlockSize = kBlock;
    }
    void TearDown() override {
        HostLoopFixture::TearDown();
        releasePluginAudioMemory();
    }
    SmartPtr<RemotePluginHostProxy> startHost() {
        return RemotePluginHostProxy::create(mSettings, [this](RemotePluginHostProxy&, const String& reason, bool) {
            std::lock_guard lock(mDeathLock);
            mDeaths.push_back(reason.toStdString());
        });
    }
    /// Creates `plugin` in the host of `remote` and returns the engine's audio context of it.
    static SmartPtr<PluginAudioContext> createRemote(RemotePluginHostProxy& remote, const char* plugin,
                                                     int32* id = nullptr) {
        return createRemoteModule(remote, TestPluginApi::kFormatNumber, test::pluginPath(plugin), id);
    }
    /// The same for the module at `path`.
    static SmartPtr<PluginAudioContext> createRemoteModule(RemotePluginHostProxy& remote, int32 format,
                                                           const String& path, int32* id = nullptr) {
        SmartPtr<OneAnswer> answer(new OneAnswer());
        const int32 created = createPluginInstance(remote, format, path, String(), String(), answer, nullptr);
        if (id != nullptr) {
            *id = created;
        }
        std::string error;
        SmartPtr<PluginHostReply> reply = answer->wait(error);
        if (!reply) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        SmartPtr<PluginIOState> state = static_cast<ProtocolReply&>(*reply).mFields.recordAt<PluginIOState>(4);
        return remote.createAudioContext(created, *state);
    }
    /// 24 blocks of the plug-in at `modulePath` (format `format`) through the host program `executable`; the host
    /// exits 0.
    Rendered renderInHost(const char* executable, int32 format, const String& modulePath) {
        mSettings.mExecutable = String(executable);
        SmartPtr<RemotePluginHostProxy> remote = startHost();
        EXPECT_EQ(remote->slotCount(), 2);
        SmartPtr<PluginAudioContext> context = createRemoteModule(*remote, format, modulePath);
        if (!context) {
            ADD_FAILURE() << "no context for " << modulePath.toStdString();
            return {};
        }
        EXPECT_EQ(remote->workerCount(), 1);
        EXPECT_EQ(context->inputChannelCount(), 2);
        const Rendered rendered = render(*context, 0, 24);
        EXPECT_EQ(static_cast<RemotePluginAudioContextProxy&>(*context).workerIndex(), -1); // given back
        destroyPluginInstance(*remote, 1);
        remote->shutdown();
        EXPECT_EQ(remote->exitCode(), 0);
        EXPECT_TRUE(deaths().empty());
        return rendered;
    }
    /// The test-format gain plug-in in process, then in the host program `executable` loading `modulePath`: the
    /// same audio, events and results.
    void expectHostMatchesInProcess(const char* executable, const String& modulePath) {
        const SmartPtr<PluginInstance> local = createThrough(1, [](PluginHost& h, PluginHostProxyHandler& handler) {
            test::createAndStart(h, handler, 1, "GainPlugin");
        });
        ASSERT_TRUE(local);
        const Rendered expected = render(*local->ioState()->mAudioContext, 1, 24);
        ASSERT_EQ(expected.keys.size(), 24u);
        EXPECT_EQ(expected.keys[3], 30 + 3 + 12);
        const Rendered rendered = renderInHost(executable, TestPluginApi::kFormatNumber, modulePath);
        EXPECT_EQ(rendered.audio, expected.audio);
        EXPECT_EQ(rendered.keys, expected.keys);
        EXPECT_EQ(rendered.results, expected.results);
    }
    std::vector<std::string> deaths() {
        std::lock_guard lock(mDeathLock);
        return mDeaths;
    }

    RemotePluginHostProxy::Settings mSettings;
    std::mutex mDeathLock;
    std::vector<std::string> mDeaths;
};

TEST_F(RemoteAudioTest, BlocksThroughAHostProcessMatchTheSamePlugInInProcess) {
    expectHostMatchesInProcess(PLUGIN_HOST_PROGRAM, test::pluginPath("GainPlugin"));
}

#ifdef PLUGIN_HOST_PROGRAM_I386
// The 32-bit host program with 32-bit builds of the plug-ins shares the slot layout and the pipe commands.
TEST_F(RemoteAudioTest, BlocksThroughThe32BitHostProgramMatchTheSamePlugInInProcess) {
    expectHostMatchesInProcess(PLUGIN_HOST_PROGRAM_I386, String(TEST_PLUGIN_DIR_I386 "/GainPlugin.so"));
}

TEST_F(RemoteAudioTest, A32BitVst2EffectInThe32BitHostMatchesIts64BitBuildInThe64BitHost) {
    constexpr int32 kVst2FormatNumber = 0;
    const Rendered wide = renderInHost(PLUGIN_HOST_PROGRAM, kVst2FormatNumber, test::pluginPath("GainVst2Plugin"));
    const Rendered narrow =
        renderInHost(PLUGIN_HOST_PROGRAM_I386, kVst2FormatNumber, String(TEST_PLUGIN_DIR_I386 "/GainVst2Plugin.so"));
    ASSERT_EQ(wide.audio.size(), 24u * 2 * kBlock);
    EXPECT_EQ(narrow.audio, wide.audio);
    EXPECT_EQ(narrow.results, wide.results);
    // Block 1, channel 1, frame 5: half the input.
    const float input = std::sin(0.01f * static_cast<float>(kBlock + 5) * 2.0f);
    EXPECT_EQ(narrow.audio[2 * kBlock + kBlock + 5], input * 0.5f);
}
#endif

TEST_F(RemoteAudioTest, WorkersFollowTheSlotAndInstanceCountsAndTakingOneIsBounded) {
    SmartPtr<RemotePluginHostProxy> remote = startHost();
    SmartPtr<PluginAudioContext> first = createRemote(*remote, "NoopPlugin");
    ASSERT_TRUE(first);
    EXPECT_EQ(remote->workerCount(), 1);
    // Two contexts want the one worker: the second gives up after a bounded spin instead of waiting for ever.
    SmartPtr<PluginAudioContext> second = remote->createAudioContext(1, *stereoState());
    ASSERT_TRUE(first->bindToSlot(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(second->bindToSlot(1));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::microseconds(RemotePluginHostProxy::kWorkerWaitMicros));
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(second->currentSlot(), -1);
    EXPECT_THROW(second->process(kBlock, true, true), PluginException);
    first->unbind();
    ASSERT_TRUE(second->bindToSlot(1));
    second->unbind();

    // With two slots, three instances make two workers ("worker0" and "worker1") and no third.
    ASSERT_TRUE(createRemote(*remote, "NoopPlugin"));
    EXPECT_EQ(remote->workerCount(), 2);
    ASSERT_TRUE(createRemote(*remote, "NoopPlugin"));
    EXPECT_EQ(remote->workerCount(), 2);
    EXPECT_EQ(remote->instanceCount(), 3);
    EXPECT_EQ(threadNames(remote->hostProcessId(), "audio-"), (std::set<std::string>{"audio-1", "audio-2"}));
    ASSERT_TRUE(first->bindToSlot(0));
    ASSERT_TRUE(second->bindToSlot(1));
    EXPECT_NE(static_cast<RemotePluginAudioContextProxy&>(*first).workerIndex(),
              static_cast<RemotePluginAudioContextProxy&>(*second).workerIndex());
    first->unbind();
    second->unbind();
    remote->shutdown();
    EXPECT_EQ(remote->exitCode(), 0);
    // A dead proxy hands out no worker at once instead of spinning for the worker wait (10 ms). Thread CPU time,
    // unlike wall time, does not grow while a loaded machine preempts the test.
    const auto threadCpuNanos = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<int64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    const int64 deadStart = threadCpuNanos();
    EXPECT_FALSE(first->bindToSlot(0));
    EXPECT_LT(threadCpuNanos() - deadStart, 2'000'000);
}

/// Blocks through `context` until the round trip fails (a host that crashed); its report, or "answered" when the
/// host kept answering. `armed`: the engine audio thread's way, the try form under the real-time trap.
std::string processUntilTheHostFails(PluginAudioContext& context, bool armed) {
    // A block whose answer is late is silent; the crash shows as the pipe's end, or as the host's silence past
    // the bound after which it counts as dead, whichever comes first.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (armed) {
        auto& remote = static_cast<RemotePluginAudioContextProxy&>(context);
        bool failed = false;
        {
            const base::core::RealtimeScope audioThread;
            int32 result = 0;
            failed = !remote.tryStart();
            while (!failed && std::chrono::steady_clock::now() < giveUp) {
                failed = !remote.tryProcess(kBlock, true, true, result);
            }
        }
        return failed ? remote.lastFailure().toStdString() : "answered";
    }
    try {
        context.start();
        while (std::chrono::steady_clock::now() < giveUp) {
            context.process(kBlock, true, true);
        }
    } catch (const base::core::IOException& failure) {
        return failure.getMessage().toStdString();
    }
    return "answered";
}

TEST_F(RemoteAudioTest, AHostThatCrashesOnItsAudioThreadIsSurvived) {
    for (const bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "try form, trapped" : "throwing form");
        {
            std::lock_guard lock(mDeathLock);
            mDeaths.clear();
        }
        SmartPtr<RemotePluginHostProxy> remote = startHost();
        int32 id = 0;
        SmartPtr<PluginAudioContext> context = createRemote(*remote, "GainPlugin", &id);
        ASSERT_TRUE(context);
        invokeDebugAction(*remote, id, String("simulate-audio-crash"));
        // The action runs on the host's main thread; a ping answered afterwards says it has run.
        SmartPtr<OneAnswer> pinged(new OneAnswer());
        ping(*remote, pinged);
        std::string error;
        pinged->wait(error);
        ASSERT_EQ(error, "");
        ASSERT_TRUE(context->bindToSlot(0));
        const std::string failure = processUntilTheHostFails(*context, armed);
        EXPECT_NE(failure.find(" using remote audio thread 0: "), std::string::npos) << failure;
        context->unbind();
        EXPECT_TRUE(remote->isDead());
        // Told once, by the audio thread or by the reply reader, whichever found the host gone first.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (deaths().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(deaths().size(), 1u);
        remote->shutdown();
        EXPECT_NE(remote->exitCode(), 0);
    }
}

} // namespace
} // namespace engine::protocol
