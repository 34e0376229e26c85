// A device's atom graph built through the model: contents, atoms with settings and inport connections, a proxy
// out port; run serially and with voice groups on a pool, and put to sleep by auto-suspend.

#include "base/core/Exception.h"
#include "base/core/ThreadPool.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/PlanDriftSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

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
    // The unconnected input's constant fills the whole first group, as the vector kernels read it.
    const engine::AudioBuffer* constant = device.voice(device.a.get(), 0).input();
    ASSERT_NE(constant, nullptr);
    ASSERT_TRUE(constant->isConstant());
    for (int32 i = 0; i < engine::AudioBuffer::kGroupBytes / 4; ++i) {
        EXPECT_FLOAT_EQ(constant->samples()[i], 2.0F) << "float " << i;
    }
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

TEST(DeviceRootModule, TheExecutionListRefusesTheModuleAndItsAncestors) {
    // The chain above the module, listed, ran inside itself until the audio thread's stack overflowed.
    ToneDevice device(1);
    ToneDevice other(1);
    SmartPtr<NativeDevice> native = make<NativeDevice>();
    native->setDeviceContents(device.contents.get());
    SmartPtr<DeviceChain> chain = make<DeviceChain>();
    chain->insertDevice(native.get(), 0);
    SmartPtr<VoiceToneAtom> loose = make<VoiceToneAtom>();
    struct Case {
        const char* what;
        Component* item;
        bool taken;
    };
    const Case cases[] = {
        {"the module itself", device.contents.get(), false},
        {"its device", native.get(), false},
        {"the chain above it", chain.get(), false},
        {"an atom of another device", other.a.get(), true},
        {"a component attached nowhere yet", loose.get(), true},
    };
    for (const Case& c : cases) {
        const int32 before = device.contents->getComponentsToExecuteCount();
        bool refused = false;
        try {
            device.contents->insertComponentToExecute(c.item, before);
        } catch (const base::core::Exception&) {
            refused = true;
        }
        EXPECT_EQ(refused, !c.taken) << c.what;
        EXPECT_EQ(device.contents->getComponentsToExecuteCount(), before + (c.taken ? 1 : 0)) << c.what;
    }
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

/// A mono atom that takes the next free voice of its root's voice table every block, as a voice allocator does
/// for a new note.
class VoiceTakerProcessor : public engine::Processor {
public:
    VoiceTakerProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice) {}
    engine::Outport* getOutport(uint32) override { return nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 0; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&VoiceTakerProcessor::process>(this);
    }
    void process(engine::ProcessContext&) {
        if (sVoices != nullptr && sNext < sVoices->voiceCount()) {
            sVoices->take(sNext++);
        }
    }
    static inline ModuleVoiceState* sVoices = nullptr;
    static inline int32 sNext = 0;
};

class VoiceTakerAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<VoiceTakerProcessor>::instance();
    }
};

/// Puts a voice taker into `device`'s contents, first in the execution list (before the device is installed).
SmartPtr<VoiceTakerAtom> addVoiceTaker(ToneDevice& device) {
    SmartPtr<VoiceTakerAtom> taker = make<VoiceTakerAtom>();
    taker->setSettings(settingsOf({}, false).get());
    device.contents->insertChildComponent(taker.get(), 2);
    device.contents->insertComponentToExecute(taker.get(), 0);
    return taker;
}

/// B's outputs and run counts after 8 blocks of an 8-voice device whose taker, ahead of A and B in the list, takes
/// a voice every block (two are taken before the first).
std::vector<float> runTakenVoices(int32 strategy, base::core::ThreadPool* pool, std::vector<int>* runs) {
    TestWorld world;
    ToneDevice device(8);
    const SmartPtr<VoiceTakerAtom> taker = addVoiceTaker(device);
    install(world, device);
    ComponentNodeWithChildren::setExecutorPool(pool);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0);
        device.contents->setProcessingStrategy(strategy == 1 ? &RootGenericModuleProcessingStrategy::PARALLEL_VOICES
                                                             : &RootGenericModuleProcessingStrategy::STRAIGHT);
    });
    world.runBlocks(1);
    device.node()->voiceState().take(0);
    device.node()->voiceState().take(1);
    VoiceTakerProcessor::sVoices = &device.node()->voiceState();
    VoiceTakerProcessor::sNext = 2;
    world.runBlocks(6);
    VoiceTakerProcessor::sVoices = nullptr;
    std::vector<float> result;
    for (int32 v = 0; v < 8; ++v) {
        const engine::AudioBuffer& buffer = device.voice(device.b.get(), v).output();
        result.insert(result.end(), buffer.samples(), buffer.samples() + kFrames * 2);
        runs->push_back(device.voice(device.b.get(), v).mRuns.load());
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    return result;
}

TEST(DeviceRootModule, AVoiceTakenEarlierInTheBlockRunsInThatBlocksGroup) {
    base::core::ThreadPool pool("audio", 4, 0, true);
    std::vector<int> serialRuns;
    std::vector<int> parallelRuns;
    const std::vector<float> serial = runTakenVoices(0, &pool, &serialRuns);
    const std::vector<float> parallel = runTakenVoices(1, &pool, &parallelRuns);
    // Voices 0 and 1 ran in all six blocks, voice 2 from the first (the taker took it there), voice 7 in the last.
    EXPECT_EQ(serialRuns, (std::vector<int>{6, 6, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(parallelRuns, serialRuns);
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_EQ(0, std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)));
}

TEST(DeviceRootModule, SilenceDetectionReadsTheActiveVoicesTheModuleCountsThroughEveryVoiceChange) {
    // The module counts its active voices as its voice state tells it of each start and stop, and silence detection
    // reads that count: through voices taken on the audio thread and the model thread, released, freed, dropped by a
    // new voice count and by deactivation, the count must be the state's after every block.
    TestWorld world;
    ToneDevice device(8);
    const SmartPtr<VoiceTakerAtom> taker = addVoiceTaker(device);
    install(world, device);
    world.change([&] { device.contents->doWakeUp(); });
    RootGenericModuleNode* node = device.node();
    ModuleVoiceState& voices = node->voiceState();
    struct Row {
        const char* what;
        std::function<void()> change;
        bool taking; // the taker takes the next voice every block
        int32 activeAfter;
    };
    const Row rows[] = {
        {"no voice", [] {}, false, 0},
        {"two taken", [&] { voices.take(0), voices.take(1); }, false, 2},
        {"one taken again", [&] { voices.take(1); }, false, 2},
        {"the taker takes one a block", [] { VoiceTakerProcessor::sNext = 2; }, true, 5},
        {"one released", [&] { voices.release(1, 0); }, false, 5},
        {"it and another freed", [&] { voices.free(1), voices.free(3); }, false, 3},
        {"a free voice freed", [&] { voices.free(3); }, false, 3},
        {"a new voice count", [&] { device.contents->setAllocatedVoices(4); }, false, 0},
        {"taken again", [&] { voices.take(2); }, false, 1},
        {"the module deactivated", [&] { node->deactivate(); }, false, 0},
        {"activated, the taker again", [&] {
             node->activate();
             VoiceTakerProcessor::sNext = 0;
         }, true, 3},
    };
    constexpr int32 kBlocks = 3;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        world.change(row.change);
        VoiceTakerProcessor::sVoices = row.taking ? &voices : nullptr;
        std::array<bool, kBlocks> held{};
        int32 block = 0;
        world.runBlocks(kBlocks, [&] { held[static_cast<size_t>(block++)] = node->heldStateCurrent(); });
        VoiceTakerProcessor::sVoices = nullptr;
        for (int32 b = 0; b < kBlocks; ++b)
            EXPECT_TRUE(held[static_cast<size_t>(b)]) << "block " << b;
        EXPECT_EQ(voices.activeCount(), row.activeAfter);
    }
}

/// A pool task the poster keeps (nothing is freed on the real-time worker).
class HeldTask final : public base::core::ThreadPool::Task {
public:
    explicit HeldTask(std::function<void()> body) : mBody(std::move(body)) {}
    bool run() override {
        mBody();
        return false;
    }

private:
    std::function<void()> mBody;
};

/// Tracks processed in parallel run devices on the "audio" pool's workers. With the other worker blocked, a copy
/// queued for it would never be taken: on a worker the module runs its voices itself.
TEST(DeviceRootModule, OnAWorkerOfThePoolTheVoicesRunOnThatWorker) {
    base::core::ThreadPool pool("audio", 2, 0, true);
    TestWorld world;
    ToneDevice device(8);
    install(world, device);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0);
        device.contents->setProcessingStrategy(&RootGenericModuleProcessingStrategy::PARALLEL_VOICES);
    });
    world.runBlocks(1);
    for (int32 v = 0; v < 8; ++v) {
        device.node()->voiceState().take(v);
    }
    std::atomic<bool> blocked{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    HeldTask blocker([&] {
        blocked = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    HeldTask run([&] {
        world.mRootNode->processCallback().invoke(world.mContext);
        done = true;
    });
    pool.postWithoutWaking(&blocker, false);
    pool.wakeWorkers(1);
    while (!blocked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool.postWithoutWaking(&run, false);
    pool.wakeWorkers(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool finishedAlone = done;
    release = true; // a stuck run ends once the blocked worker takes its copy
    pool.waitForTasks();
    EXPECT_TRUE(finishedAlone) << "the run waited for the blocked worker";
    EXPECT_EQ(device.node()->lastParallelGroups(), 0);
    for (int32 v = 0; v < 8; ++v) {
        EXPECT_EQ(device.voice(device.b.get(), v).mRuns.load(), 1) << "voice " << v;
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

/// Nine polyphonic tone atoms, each followed by a mono one that ends its group: nine separate voice groups.
struct NineGroupsDevice {
    NineGroupsDevice() {
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(8);
        contents->setSleepLevelThreshold(-200.0);
        for (int32 i = 0; i < 17; ++i) {
            SmartPtr<VoiceToneAtom> atom = make<VoiceToneAtom>();
            atom->insertInPort(stereoPort().get(), 0);
            atom->insertOutPort(stereoPort().get(), 0);
            atom->setSettings(settingsOf({nullptr}, i % 2 == 0, 1.0).get());
            contents->insertChildComponent(atom.get(), i);
            contents->insertComponentToExecute(atom.get(), i);
            atoms.push_back(atom);
        }
    }
    DeviceContentsNode* node() const { return static_cast<DeviceContentsNode*>(contents->getNode()); }
    VoiceToneProcessor& voice(size_t atom, int32 v) const {
        return *static_cast<VoiceToneProcessor*>(
            static_cast<AbstractAtomNode*>(atoms[atom]->getNode())->processorAt(v));
    }

    SmartPtr<DeviceContents> contents;
    std::vector<SmartPtr<VoiceToneAtom>> atoms;
};

TEST(DeviceRootModule, AtMostEightGroupsGoToThePoolAndFewerThanTwoVoicesRunInOrder) {
    base::core::ThreadPool pool("audio", 4, 0, true);
    struct Case {
        RootGenericModuleProcessingStrategy* strategy;
        int32 voices;
        int32 groups;
    };
    const std::vector<Case> cases = {
        {&RootGenericModuleProcessingStrategy::PARALLEL_VOICES, 8, 8}, // the ninth group runs on the audio thread
        {&RootGenericModuleProcessingStrategy::PARALLEL_VOICES, 1, 0},
        {&RootGenericModuleProcessingStrategy::PARALLEL_COMPONENTS, 8, 0}, // as straight
        {&RootGenericModuleProcessingStrategy::STRAIGHT, 8, 0},
    };
    for (const Case& c : cases) {
        ensureModules();
        TestWorld world;
        NineGroupsDevice device;
        world.setRoot(device.contents.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->updateProcessCallback();
        ComponentNodeWithChildren::setExecutorPool(&pool);
        world.change([&] { device.contents->setProcessingStrategy(c.strategy); });
        world.runBlocks(1);
        ASSERT_EQ(device.node()->parallelEntryCount(), 9);
        for (int32 v = 0; v < c.voices; ++v) {
            device.node()->voiceState().take(v);
        }
        world.runBlocks(2);
        EXPECT_EQ(device.node()->lastParallelGroups(), c.groups) << c.strategy->getOrdinal() << " " << c.voices;
        for (size_t a = 0; a < device.atoms.size(); a += 2) {
            for (int32 v = 0; v < 8; ++v) {
                EXPECT_EQ(device.voice(a, v).mRuns.load(), v < c.voices ? 2 : 0)
                    << c.strategy->getOrdinal() << " atom " << a << " voice " << v;
            }
        }
        EXPECT_EQ(device.voice(1, 0).mRuns.load(), 3) << "a mono atom runs every block";
        ComponentNodeWithChildren::setExecutorPool(nullptr);
    }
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
    world.change([&] { device.a = nullptr; }); // released inside a batch: its detached node is deleted
    world.runBlocks(1);
    world.tick();
}

/// Many blocks with a random number of active voices: every active voice of every group runs exactly once.
#if RT_ALLOCATION_TRAP
TEST(DeviceRootModuleDeathTest, AFlatListThatNoLongerMatchesItsEntriesStopsTheBlockNamingWhatDiffers) {
    // The compiled flat list is the module's plan: an execution list changed behind the node's back (as a forgotten
    // rebuild would leave it) no longer matches it, and the next block must stop instead of running the old list.
    TestWorld world;
    ToneDevice device(1);
    install(world, device);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0); // never sleeps
        device.contents->doWakeUp();
    });
    world.runBlocks(2);
    RootGenericModuleNode* node = device.node();
    ASSERT_EQ(node->flatListSize(), 2);
    ASSERT_TRUE(node->heldStateCurrent());
    NodeChildContainerBase* entries = node->getChildList(RootGenericModuleNode::kExecutionList);
    EngineObjectNode* b = device.b->getNode();
    expectEachDriftStopsTheBlock(
        {
            {"the first entry gone", [&] { entries->erase(0); },
             "RootGenericModuleNode 0x[0-9a-f]+: the held block plan's flat list entry differs from a fresh computation"},
            {"an entry listed again at the end", [&] { entries->insert(b, entries->size()); },
             "RootGenericModuleNode 0x[0-9a-f]+: the held block plan's flat list size differs from a fresh computation"},
        },
        [&] { world.runBlocks(1); });
    world.runBlocks(1);
    EXPECT_TRUE(node->heldStateCurrent()) << "unchanged here, the blocks run on";
    // With the check off the block runs what the plan holds.
    setBlockPlanCheckEnabled(false);
    entries->insert(b, entries->size());
    world.runBlocks(1);
    EXPECT_STREQ(node->planDrift(), "flat list size");
    entries->erase(entries->size() - 1);
    setBlockPlanCheckEnabled(true);
    world.runBlocks(1);
    EXPECT_EQ(node->planDrift(), nullptr);
}
#endif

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
