// The host core end to end with the test format: the manager's local provider hands out the in-process proxy,
// requests run on the host's main-thread loop, audio and events go through the instance's audio context.

#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/test/HostLoopFixture.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

using Device = test::CountingProxyUser;

/// A host whose main-thread loop runs on its own thread for the test's lifetime, with the test format.
class LoopFixture : public test::HostLoopFixture {
protected:
    LoopFixture() : HostLoopFixture(TestPluginApi::instance(), 256) {}

    /// Creates `plugin` as instance `id` through an asynchronous request, as a device does.
    SmartPtr<PluginInstance> create(int32 id, const char* plugin) {
        return createThrough(id, [id, plugin](PluginHost& h, PluginHostProxyHandler& handler) {
            test::createAndStart(h, handler, id, plugin);
        });
    }
    bool waitForNotification(const std::string& text) { return HostLoopFixture::waitForNotification(text, 200); }
    static std::vector<base::core::uint8> bytesOf(const PluginInstanceState& state) {
        std::vector<base::core::uint8> bytes;
        base::core::VectorOutputStream out(&bytes, base::core::LittleEndian);
        state.write(out);
        return bytes;
    }
};

TEST_F(LoopFixture, TheManagerHandsOutTheInProcessProxyAndKeepsIt) {
    EXPECT_EQ(provider.get(), manager.localProvider().get());
    Device other;
    EXPECT_EQ(provider->getProxy(other), proxy);
    provider->releaseProxy(other);
    provider->releaseProxy(device);
    EXPECT_EQ(provider->currentProxy(), proxy); // the local provider keeps its proxy
    EXPECT_EQ(provider->getProxy(device), proxy);
}

TEST_F(LoopFixture, AGainPlugInProcessesAudioAndEventsThroughItsContext) {
    const SmartPtr<PluginInstance> instance = create(1, "GainPlugin");
    ASSERT_TRUE(instance);
    auto* context = static_cast<LocalPluginAudioContext*>(instance->ioState()->mAudioContext.get());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->blockSize(), 256);
    onMain([&] { static_cast<TestPluginInstance&>(*instance).setParameterFromHost(0, 0.75); }); // gain 1.5
    PluginNativeAudioContext& audio = *context->nativeContext();
    ASSERT_EQ(audio.mInputChannelCount, 2);
    for (int32 c = 0; c < 2; ++c) {
        for (int32 i = 0; i < 256; ++i) {
            audio.mInputs[c][i] = static_cast<float>(i) / 256.0f - static_cast<float>(c);
        }
    }
    PluginAudioEvent note{};
    note.mKind = 2;
    note.mSampleOffset = 17;
    const std::int16_t key = 60;
    std::memcpy(note.mData + 2, &key, sizeof key);
    audio.mInputEvents[0] = note;
    *audio.mInputEventCount = 1;
    context->start(); // this thread is the audio thread
    EXPECT_EQ(context->process(256, true, true), PluginInstance::kKeepProcessing);
    for (int32 c = 0; c < 2; ++c) {
        for (int32 i = 0; i < 256; i += 51) {
            EXPECT_FLOAT_EQ(audio.mOutputs[c][i], 1.5f * audio.mInputs[c][i]) << c << " " << i;
        }
    }
    ASSERT_EQ(*audio.mOutputEventCount, 1);
    std::int16_t outKey = 0;
    std::memcpy(&outKey, audio.mOutputEvents[0].mData + 2, sizeof outKey);
    EXPECT_EQ(outKey, 72);
    EXPECT_EQ(audio.mOutputEvents[0].mSampleOffset, 17);
    EXPECT_EQ(instance->getInputEvent(0)->mKind, 2);
    EXPECT_EQ(instance->getInputEvent(1), nullptr);
    EXPECT_EQ(instance->getInputEvent(-1), nullptr);
    context->stop();
    EXPECT_EQ(instance->state(), PluginInstance::kOpen);
}

TEST_F(LoopFixture, StateRecordsAndPresetsRestoreByteForByte) {
    const SmartPtr<PluginInstance> original = create(1, "EditorPlugin");
    const std::string preset = ::testing::TempDir() + "state-" + std::to_string(::getpid()) + ".testpreset";
    std::vector<base::core::uint8> originalBytes;
    onMain([&] {
        auto& instance = static_cast<TestPluginInstance&>(*original);
        instance.setParameterFromHost(0, 0.125);
        instance.setParameterFromHost(2, 1.0);
        instance.savePreset(String(preset));
        originalBytes = bytesOf(PluginInstanceState(*original));
    });
    const SmartPtr<PluginInstance> restored = create(2, "EditorPlugin");
    std::vector<base::core::uint8> restoredBytes;
    std::vector<base::core::uint8> before;
    onMain([&] {
        before = bytesOf(PluginInstanceState(*restored));
        restored->loadPreset(String(preset));
        restoredBytes = bytesOf(PluginInstanceState(*restored));
    });
    EXPECT_NE(before, originalBytes);
    EXPECT_EQ(restoredBytes, originalBytes);
    // The stream form reads back into a record that writes the same bytes.
    base::core::VectorInputStream in(&originalBytes, base::core::LittleEndian);
    const SmartPtr<PluginInstanceState> read = PluginInstanceState::read(in);
    EXPECT_EQ(in.getPosition(), originalBytes.size());
    EXPECT_EQ(bytesOf(*read), originalBytes);
    ASSERT_EQ(read->mParameters.size(), 3u);
    EXPECT_EQ(read->mParameters[1]->mInfo->mName.toStdString(), "Param 1");
    EXPECT_EQ(read->mPrograms.size(), 2u);
    // A preset that is not this plug-in's is refused with an error, not taken.
    const std::string foreign = preset + ".foreign";
    std::FILE* file = std::fopen(foreign.c_str(), "wb");
    std::fputs("not a state", file);
    std::fclose(file);
    SmartPtr<test::CallRequest> load(new test::CallRequest(
        [&](PluginHost&, PluginHostProxyHandler&) {
            restored->loadPreset(String(foreign));
            return SmartPtr<PluginHostReply>();
        },
        true));
    try {
        proxy->sendRequest(load, nullptr);
        FAIL();
    } catch (const PluginException& e) {
        EXPECT_EQ(e.getMessage().toStdString(), "Could not load preset: not a state of this plug-in");
    }
    std::remove(preset.c_str());
    std::remove(foreign.c_str());
}

TEST_F(LoopFixture, APlugInThatThrowsIsReportedOnceAndTheHostCarriesOn) {
    const SmartPtr<PluginInstance> instance = create(1, "ThrowingPlugin");
    ASSERT_TRUE(instance);
    auto* context = static_cast<LocalPluginAudioContext*>(instance->ioState()->mAudioContext.get());
    context->start();
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(context->process(64, true, true), PluginInstance::kOutputSilent);
    }
    EXPECT_EQ(context->nativeContext()->mOutputs[0][10], 0.0f); // the half-written block is not passed on
    EXPECT_TRUE(waitForNotification("PluginMisbehaving(Threw an exception while processing: processing failed)"));
    String text;
    onMain([&] { text = instance->getParameterText(*instance->getParameterAt(0)); });
    EXPECT_TRUE(text.isEmpty());
    // One report per kind: the text failure is the same kind and is not sent again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int reports = 0;
    for (const std::string& seen : recorder->texts()) {
        reports += seen.rfind("PluginMisbehaving", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
    // A failing preset save answers the request with an error.
    SmartPtr<test::CallRequest> save(new test::CallRequest(
        [&](PluginHost&, PluginHostProxyHandler&) {
            instance->savePreset(String(::testing::TempDir() + "never.testpreset"));
            return SmartPtr<PluginHostReply>();
        },
        true));
    EXPECT_THROW(proxy->sendRequest(save, nullptr), PluginException);
    // The host still serves requests.
    bool alive = false;
    onMain([&] { alive = true; });
    EXPECT_TRUE(alive);
    context->stop();
}

TEST_F(LoopFixture, ActionsFromSeveralThreadsRunInEnqueueOrderInsideBrackets) {
    std::mutex lock;
    std::vector<int> order;
    std::vector<int> depths;
    std::atomic<int> next{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                std::lock_guard guard(lock); // makes the enqueue order observable
                const int number = next++;
                host->asyncExec([&, number] {
                    order.push_back(number);
                    depths.push_back(host->callDepth());
                });
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    onMain([] {});
    ASSERT_EQ(order.size(), 400u);
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(depths[i], 1);
    }
    // An action that throws is logged; the loop carries on.
    host->asyncExec([] { throw std::runtime_error("an action failed"); });
    bool after = false;
    onMain([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST_F(LoopFixture, ASynchronousRequestThatTimesOutIgnoresItsLateAnswer) {
    auto* local = static_cast<LocalPluginHostProxy*>(proxy.get());
    local->setReplyTimeout(0.05);
    SmartPtr<test::CallRequest> slow(new test::CallRequest(
        [](PluginHost&, PluginHostProxyHandler&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return SmartPtr<PluginHostReply>(new test::CreatedReply(7));
        },
        true));
    EXPECT_THROW(proxy->sendRequest(slow, nullptr), PluginException);
    local->setReplyTimeout(5.0);
    SmartPtr<test::CallRequest> quick(new test::CallRequest(
        [](PluginHost&, PluginHostProxyHandler&) { return SmartPtr<PluginHostReply>(new test::CreatedReply(8)); },
        true));
    const SmartPtr<PluginHostReply> reply = proxy->sendRequest(quick, nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->instanceId(), 8);
}

/// Records whether a request was answered with a reply or an error.
class AnswerWaiter : public PluginHostReplyHandler {
public:
    void onReply(const SmartPtr<PluginHostReply>&) override { mAnswered.set_value(true); }
    void onError(const String&) override { mAnswered.set_value(false); }
    std::promise<bool> mAnswered;
};

TEST_F(LoopFixture, WorkQueuedBeforeTheProxyIsLetGoStillRunsAndIsAnswered) {
    ASSERT_TRUE(create(1, "GainPlugin"));
    // The engine's shutdown: while the main thread is busy, a device queues its destroy, the manager ends the host
    // and the last reference to the proxy goes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    host->asyncExec([released] { released.wait(); });
    SmartPtr<AnswerWaiter> ping(new AnswerWaiter());
    std::future<bool> answered = ping->mAnswered.get_future();
    protocol::destroyPluginInstance(*proxy, 1);
    protocol::ping(*proxy, ping);
    bool destroyed = false;
    host->asyncExec([&] { destroyed = host->getPluginInstance(1) == nullptr && host->instances().empty(); });
    manager.shutdownAllProxies();
    proxy = nullptr;
    release.set_value();
    mainThread.join();
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
}

} // namespace
} // namespace engine
