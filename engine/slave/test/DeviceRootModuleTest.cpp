// A device's atom graph built through the model: contents, atoms with settings and inport connections, a proxy
// out port; run serially and with voice groups on a pool, and put to sleep by auto-suspend.

#include "base/core/ThreadPool.h"
#include "engine/core/core/Processor.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Inport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/device/ComponentSettings.h"
#include "engine/slave/model/device/DeviceContents.h"
#include "engine/slave/model/device/ProxyPortComponents.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "schema/vantel_core/AudioPortBase.h"
#include "schema/vantel_core/InportConnectionBase.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kFrames = 128;

/// The core module registered (in the process's model when a test made one).
void ensureModules() {
    static const bool done = [] {
        if (!VantelCoreModule::hasInstance()) {
            auto* model = new solvane::core::Model();
            model->incrementRefCount();
            ensureCoreModules(*model);
        }
        return true;
    }();
    (void)done;
}

/// A new model object of class T with its relationships bound, as the object model makes them.
template <typename T> SmartPtr<T> make() {
    SmartPtr<T> object(new T());
    object->bindRelationships();
    return object;
}

/// Stereo in, stereo out: out = in * 0.5 + a ramp that depends on the voice; counts its runs per block.
class VoiceToneProcessor : public engine::Processor {
public:
    VoiceToneProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice voice)
        : mVoice(voice.mVoiceIndex), mInput(2), mOutput(2, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&VoiceToneProcessor::process>(this);
    }
    void deactivate() override { ++mDeactivations; }
    void process(engine::ProcessContext& context) {
        const engine::AudioBuffer* in = mInput.buffer();
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                const float x = in->isConstant() ? in->samples()[c] : in->sample(f, c);
                out->samples()[f * out->frameStride() + c] =
                    x * 0.5F + static_cast<float>(mVoice + 1) * 0.001F * static_cast<float>(f + 1) +
                    static_cast<float>(c) * 0.25F;
            }
        }
        mRuns.fetch_add(1, std::memory_order_relaxed);
    }
    const engine::AudioBuffer& output() const { return *mOutput.buffer(); }

    const int32 mVoice;
    std::atomic<int> mRuns{0};
    int mDeactivations = 0;

private:
    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

class VoiceToneAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<VoiceToneProcessor>::instance();
    }
};

SmartPtr<AudioPort> stereoPort() {
    SmartPtr<AudioPort> port = make<AudioPort>();
    port->setChannelCount(&ChannelCount::STEREO);
    return port;
}

/// Settings with one connection per source (null: unconnected, taking `unconnected`).
SmartPtr<ComponentSettings> settingsOf(std::initializer_list<Component*> sources, bool polyphonic,
                                      double unconnected = 0.0) {
    SmartPtr<ComponentSettings> settings = make<ComponentSettings>();
    settings->setIsEffectivelyPolyphonic(polyphonic);
    int32 index = 0;
    for (Component* source : sources) {
        SmartPtr<InportConnection> connection = make<InportConnection>();
        connection->setProcessableSourceComponent(source);
        connection->setUnconnectedValue(unconnected);
        settings->insertInportConnection(connection.get(), index++);
    }
    return settings;
}

/// contents: tone A (input unconnected) -> tone B -> proxy out port; `voices` voices, A and B per voice.
struct ToneDevice {
    explicit ToneDevice(int32 voices, double unconnected = 0.0) {
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(voices);
        contents->setSleepLevelThreshold(-96.0);
        contents->setSleepLevelTimeout(0.05);
        a = make<VoiceToneAtom>();
        b = make<VoiceToneAtom>();
        out = make<ProxyOutPortComponent>();
        for (Atom* atom : {a.get(), b.get()}) {
            atom->insertInPort(stereoPort().get(), 0);
            atom->insertOutPort(stereoPort().get(), 0);
        }
        out->setPort(stereoPort().get());
        a->setSettings(settingsOf({nullptr}, voices > 1, unconnected).get());
        contents->insertChildComponent(a.get(), 0);
        contents->insertChildComponent(b.get(), 1);
        contents->insertProxyOutPort(out.get(), 0);
        b->setSettings(settingsOf({a.get()}, voices > 1).get());
        out->setSettings(settingsOf({voices > 1 ? nullptr : b.get()}, false).get());
        contents->insertComponentToExecute(a.get(), 0);
        contents->insertComponentToExecute(b.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);
    }
    DeviceContentsNode* node() const { return static_cast<DeviceContentsNode*>(contents->getNode()); }
    VoiceToneProcessor& voice(Atom* atom, int32 v) const {
        return *static_cast<VoiceToneProcessor*>(static_cast<AbstractAtomNode*>(atom->getNode())->processorAt(v));
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<VoiceToneAtom> a;
    SmartPtr<VoiceToneAtom> b;
    SmartPtr<ProxyOutPortComponent> out;
};

/// Makes `device` the world's root with its settings attached, as the device's owner does.
void install(TestWorld& world, ToneDevice& device) {
    world.setRoot(device.contents.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
}

TEST(DeviceRootModule, AMonoGraphRunsThroughTheModelAndFeedsTheOutputProxy) {
    TestWorld world;
    ToneDevice device(1, 2.0);
    install(world, device);
    // Silence detection is on by default: the contents start asleep until something wakes them.
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAsleep);
    EXPECT_TRUE(world.mRootNode->processCallback().isEmpty());
    world.change([&] { device.contents->doWakeUp(); });
    world.runBlocks(2);
    ASSERT_EQ(device.node()->flatListSize(), 2) << "two atoms; the proxy port does no work";
    const auto* output = static_cast<engine::AudioOutport*>(device.node()->getOutport(0))->chainEndAudioBuffer();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output, &device.voice(device.b.get(), 0).output());
    // A reads its unconnected value 2.0; B reads A.
    for (int32 f : {0, 63, 127}) {
        const float ramp = 0.001F * static_cast<float>(f + 1);
        const float a = 2.0F * 0.5F + ramp;
        EXPECT_FLOAT_EQ(output->sample(f, 0), a * 0.5F + ramp);
        EXPECT_FLOAT_EQ(output->sample(f, 1), (a + 0.25F) * 0.5F + ramp + 0.25F);
    }
    EXPECT_EQ(device.node()->converterCount(), 0);
}

/// Runs `blocks` blocks of an 8-voice device under `strategy`, voices 0..7 taken, and answers B's outputs.
std::vector<float> runVoices(int32 strategy, base::core::ThreadPool* pool, int32* groups) {
    TestWorld world;
    ToneDevice device(8);
    install(world, device);
    ComponentNodeWithChildren::setExecutorPool(pool);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0); // never sleeps
        device.contents->setProcessingStrategy(strategy == 1 ? &RootGenericModuleProcessingStrategy::PARALLEL_VOICES
                                                             : &RootGenericModuleProcessingStrategy::STRAIGHT);
    });
    world.runBlocks(1);
    for (int32 v = 7; v >= 0; --v) {
        device.node()->voiceState().take(v);
    }
    world.runBlocks(3);
    *groups = device.node()->lastParallelGroups();
    std::vector<float> result;
    for (int32 v = 0; v < 8; ++v) {
        const engine::AudioBuffer& buffer = device.voice(device.b.get(), v).output();
        result.insert(result.end(), buffer.samples(), buffer.samples() + kFrames * 2);
        EXPECT_EQ(device.voice(device.b.get(), v).mRuns.load(), 3) << "voice " << v;
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    return result;
}

TEST(DeviceRootModule, SerialAndVoiceParallelRunsAreBitIdentical) {
    base::core::ThreadPool pool("audio", 4, 0, true);
    int32 serialGroups = -1;
    int32 parallelGroups = -1;
    const std::vector<float> serial = runVoices(0, &pool, &serialGroups);
    const std::vector<float> parallel = runVoices(1, &pool, &parallelGroups);
    EXPECT_EQ(serialGroups, 0);
    EXPECT_EQ(parallelGroups, 1) << "A and B form one group";
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_EQ(0, std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)));
}

TEST(DeviceRootModule, AutoSuspendHoldsThenSleepsAndInputWakesIt) {
    TestWorld world;
    ToneDevice device(4); // polyphonic sources feed the mono out port nothing: the output is silent
    install(world, device);
    world.change([&] { device.contents->doWakeUp(); });
    world.runBlocks(1);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kSilentHold);
    EXPECT_EQ(device.node()->holdFrames(), 2400) << "0.05 s at 48 kHz";
    // The hold began in block 1; the countdown passes 0 in block 20 (2,400 - 19 x 128 < 0).
    int block = 1;
    while (device.node()->suspendState() == RootGenericModuleNode::kSilentHold && block < 100) {
        world.runBlocks(1);
        ++block;
    }
    EXPECT_EQ(block, 20);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAsleep);
    EXPECT_TRUE(world.mRootNode->processCallback().isEmpty());
    EXPECT_FALSE(device.node()->isActive());
    const int runs = device.voice(device.a.get(), 0).mRuns.load();
    world.runBlocks(5);
    EXPECT_EQ(device.voice(device.a.get(), 0).mRuns.load(), runs) << "an asleep device costs nothing";

    device.node()->setInputActive(0, true);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAwake);
    EXPECT_TRUE(device.node()->isActive());
    world.runBlocks(30);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAwake) << "input activity keeps it awake";

    // A voice in use keeps it awake too; a threshold of -200 dB turns silence detection off.
    device.node()->setInputActive(0, false);
    world.change([&] { device.contents->setSleepLevelThreshold(-200.0); });
    world.runBlocks(30);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAwake);
}

TEST(DeviceRootModule, DeactivationFreesEveryVoiceAndTellsEachEntryOnce) {
    TestWorld world;
    ToneDevice device(4);
    install(world, device);
    world.change([&] { device.contents->setSleepLevelThreshold(-200.0); });
    world.runBlocks(1);
    device.node()->voiceState().take(2);
    device.node()->voiceState().take(0);
    ASSERT_EQ(device.node()->voiceState().activeCount(), 2);
    const int before = device.voice(device.a.get(), 2).mDeactivations;
    device.node()->deactivate();
    EXPECT_EQ(device.node()->voiceState().activeCount(), 0);
    EXPECT_EQ(device.voice(device.a.get(), 2).mDeactivations, before + 1) << "stopped once, not twice";
    EXPECT_EQ(device.voice(device.a.get(), 1).mDeactivations, 0) << "a free voice is not stopped";
}

TEST(DeviceRootModule, RemovingASourceLeavesNoEntryOrConnectionBehind) {
    TestWorld world;
    ToneDevice device(1);
    install(world, device);
    world.change([&] { device.contents->doWakeUp(); });
    world.runBlocks(1);
    // A leaves the module (and the execution list); B's connection names it still and must not follow it.
    world.change([&] {
        device.contents->removeComponentToExecute(device.a.get(), 0);
        device.contents->removeChildComponent(device.a.get(), 0, true);
    });
    world.runBlocks(2);
    world.tick();
    EXPECT_EQ(device.node()->flatListSize(), 1);
    const auto* output = static_cast<engine::AudioOutport*>(device.node()->getOutport(0))->chainEndAudioBuffer();
    EXPECT_FLOAT_EQ(output->sample(0, 0), 0.001F) << "B's input takes its unconnected value, 0";
}

/// Many blocks with a random number of active voices: every active voice of every group runs exactly once.
TEST(DeviceRootModuleStress, VoiceGroupsNeverRunAVoiceTwice) {
    base::core::ThreadPool pool("audio", 4, 0, true);
    TestWorld world;
    ToneDevice device(16);
    install(world, device);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0);
        device.contents->setProcessingStrategy(&RootGenericModuleProcessingStrategy::PARALLEL_VOICES);
    });
    world.runBlocks(1);
    std::mt19937 random(7);
    std::vector<int> expected(16, 0);
    for (int32 v = 0; v < 16; ++v) {
        expected[static_cast<size_t>(v)] = device.voice(device.b.get(), v).mRuns.load();
    }
    bool ok = true;
    world.runBlocks(5000, [&] {
        ModuleVoiceState& voices = device.node()->voiceState();
        for (int32 v = 0; v < 16; ++v) {
            const int runs = device.voice(device.b.get(), v).mRuns.load();
            ok = ok && runs == expected[static_cast<size_t>(v)];
            if (voices.state(v) != ModuleVoiceState::kFree) {
                expected[static_cast<size_t>(v)] = runs + 1;
            }
        }
        const int32 wanted = static_cast<int32>(random() % 17);
        while (voices.activeCount() > wanted) {
            voices.free(voices.activeVoice(static_cast<int32>(random() % static_cast<unsigned>(voices.activeCount()))));
        }
        while (voices.activeCount() < wanted) {
            voices.take(static_cast<int32>(random() % 16));
        }
        for (int32 v = 0; v < 16; ++v) {
            expected[static_cast<size_t>(v)] = device.voice(device.b.get(), v).mRuns.load() +
                                               (voices.state(v) != ModuleVoiceState::kFree ? 1 : 0);
        }
    });
    EXPECT_TRUE(ok) << "a voice ran twice or not at all in some block";
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

} // namespace
} // namespace vnl::core::test
