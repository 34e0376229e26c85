// Nothing of a device's atom graph is allocated on the audio thread: converters and constants of a published
// device are made on the model thread (at set-up, or asked for by a later rebuild), and the settings records and
// the flat list grow from storage sent ahead. Every block here runs under the allocation trap.

#include "engine/slave/model/device/ComponentSettingsNode.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vnl::core::test {
namespace {

/// No input; a mono output of 1 + 0.001 * (f + 1).
class MonoRampProcessor : public engine::Processor {
public:
    MonoRampProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice) : mOutput(1, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&MonoRampProcessor::process>(this);
    }
    // The ramp differs from frame to frame, so the buffer must not be marked constant. Samples are
    // placed by the buffer's frame stride rather than assumed to be adjacent. The output is made
    // for kFrames frames, so a block must not be longer than that.
    void process(engine::ProcessContext& context) {
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        for (int32 f = 0; f < context.mFrames; ++f) {
            out->samples()[f * out->frameStride()] = value(f);
        }
    }
    // Runs from 1.001 at frame 0 to 1.128 at frame 127. It is never zero, so a reader that gets
    // this signal can be told from one that gets none.
    static float value(int32 f) { return 1.0F + 0.001F * static_cast<float>(f + 1); }

private:
    engine::AudioOutport mOutput;
};

class MonoRampAtom : public Atom {
public:
    // The creator is a shared singleton, so the atom hands out its address and owns nothing.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<MonoRampProcessor>::instance();
    }
};

// A mono output feeding the stereo input of B is the mismatch that makes a converter necessary.
SmartPtr<AudioPort> monoPort() {
    SmartPtr<AudioPort> port = make<AudioPort>();
    port->setChannelCount(&ChannelCount::MONO);
    return port;
}

/// contents: A (a mono ramp) -> B (stereo in) -> proxy out port: A feeds B through a converter. With `connectB`
/// false, B starts without connections.
struct ConvertingDevice {
    // The modules are set up before the first model object is made. A and B get their ports here,
    // and the connections come from the settings objects.
    explicit ConvertingDevice(bool connectB) {
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(1);
        contents->setSleepLevelThreshold(-200.0); // never sleeps
        a = make<MonoRampAtom>();
        b = make<VoiceToneAtom>();
        out = make<ProxyOutPortComponent>();
        a->insertOutPort(monoPort().get(), 0);
        b->insertInPort(stereoPort().get(), 0);
        b->insertOutPort(stereoPort().get(), 0);
        out->setPort(stereoPort().get());
        contents->insertChildComponent(a.get(), 0);
        contents->insertChildComponent(b.get(), 1);
        contents->insertProxyOutPort(out.get(), 0);
        // Kept as a member because a test adds the connection from A to these same settings later,
        // while the device is running.
        bSettings = connectB ? settingsOf({a.get()}, false) : settingsOf({}, false);
        b->setSettings(bSettings.get());
        out->setSettings(settingsOf({b.get()}, false).get());
        // A is listed before B, so B reads the ramp of the current block and not that of the one
        // before.
        contents->insertComponentToExecute(a.get(), 0);
        contents->insertComponentToExecute(b.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);
    }
    RootGenericModuleNode* node() const { return static_cast<RootGenericModuleNode*>(contents->getNode()); }
    // Reads the buffer of B's processor directly, ahead of the output proxy. Index 0 is the only
    // voice, as the contents are allocated one.
    const engine::AudioBuffer& bOutput() const {
        return static_cast<VoiceToneProcessor*>(static_cast<AbstractAtomNode*>(b->getNode())->processorAt(0))->output();
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<MonoRampAtom> a;
    SmartPtr<VoiceToneAtom> b;
    SmartPtr<ProxyOutPortComponent> out;
    SmartPtr<ComponentSettings> bSettings;
};

void installConverting(TestWorld& world, ConvertingDevice& device) {
    world.setRoot(device.contents.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
}

/// B's output when its input carries `x` on both channels at frame f.
float bOf(float x, int32 f, int32 c) {
    // Half the input plus B's own ramp, with 0.25 more on channel 1. For x = 1.001 at frame 0 this
    // gives 0.5015 and 0.7515. For x = 0 it gives 0.001 on channel 0, which is how an unconnected
    // input shows.
    return x * 0.5F + 0.001F * static_cast<float>(f + 1) + static_cast<float>(c) * 0.25F;
}

TEST(DeviceResources, ConvertersOfTheSetUpGraphAreMadeOnTheModelThread) {
    TestWorld world;
    ConvertingDevice device(true);
    installConverting(world, device);
    world.runBlocks(2); // the allocation trap ends the test if the rebuild allocates
    // Only the step from A to B goes from mono to stereo. B and the output proxy are both stereo,
    // so one converter is the whole need.
    EXPECT_EQ(device.node()->converterCount(), 1);
    EXPECT_EQ(device.node()->droppedResources(), 0);
    // A's mono ramp reaches B on both channels.
    for (int32 f : {0, 127}) {
        // Both channels are expected from the same mono value, so the results may differ only by
        // B's own 0.25.
        const float a = MonoRampProcessor::value(f);
        EXPECT_FLOAT_EQ(device.bOutput().sample(f, 0), bOf(a, f, 0)) << "frame " << f;
        EXPECT_FLOAT_EQ(device.bOutput().sample(f, 1), bOf(a, f, 1)) << "frame " << f;
    }
}

TEST(DeviceResources, AConverterALaterRebuildNeedsIsAskedForAndArrivesFromTheModelThread) {
    TestWorld world;
    ConvertingDevice device(false);
    installConverting(world, device);
    world.runBlocks(1);
    // With no connection at B there is no mismatch yet, so the set-up had no reason to make a
    // converter.
    EXPECT_EQ(device.node()->converterCount(), 0);

    // Adds the connection from A while the device runs. The rebuild that follows finds that it
    // needs a converter nobody has made yet.
    world.change([&] {
        SmartPtr<InportConnection> connection = make<InportConnection>();
        connection->setProcessableSourceComponent(device.a.get());
        device.bSettings->insertInportConnection(connection.get(), 0);
    });
    world.runBlocks(2);
    EXPECT_EQ(device.node()->converterCount(), 0) << "asked for, not made on the audio thread";
    // Until the converter arrives B must read silence, not the unconverted mono buffer, so only
    // its own ramp of 0.001 is left at frame 0.
    EXPECT_FLOAT_EQ(device.bOutput().sample(0, 0), bOf(0.0F, 0, 0)) << "unconnected meanwhile";

    world.tick(); // the request is answered in a batch of its own
    world.runBlocks(2);
    EXPECT_EQ(device.node()->converterCount(), 1);
    // Channel 1 is the one a mono source lacks, so 0.7515 here shows that the converter really
    // fills it.
    EXPECT_FLOAT_EQ(device.bOutput().sample(0, 1), bOf(MonoRampProcessor::value(0), 0, 1));
    EXPECT_EQ(device.node()->droppedResources(), 0);
}

TEST(DeviceResources, AConstantALaterRebuildNeedsArrivesFromTheModelThread) {
    TestWorld world;
    ToneDevice device(1, 2.0);
    install(world, device);
    world.change([&] { device.contents->doWakeUp(); });
    world.runBlocks(2);
    // B loses its source: its input takes a constant of 3.0, which the set-up did not make.
    world.change([&] {
        // The new connection goes in at index 0 and pushes the one to A up to index 1, which is
        // why the removal names 1. Both happen in one change, so no block runs with the two of
        // them or with neither.
        SmartPtr<InportConnection> connection = make<InportConnection>();
        connection->setUnconnectedValue(3.0);
        device.b->getSettings()->insertInportConnection(connection.get(), 0);
        device.b->getSettings()->removeInportConnection(device.b->getSettings()->getInportConnection(1), 1, false);
    });
    // The first block rebuilds and asks for the constant, the tick lets the model thread answer,
    // and the following blocks take it into use.
    world.runBlocks(1);
    world.tick();
    world.runBlocks(2);
    const engine::AudioBuffer& out = device.voice(device.b.get(), 0).output();
    // Expected are 1.501 and 1.751. Were B still reading A, channel 0 would give 0.5015 instead.
    EXPECT_FLOAT_EQ(out.sample(0, 0), 3.0F * 0.5F + 0.001F);
    EXPECT_FLOAT_EQ(out.sample(0, 1), 3.0F * 0.5F + 0.001F + 0.25F);
    EXPECT_EQ(device.node()->droppedResources(), 0);
}

TEST(DeviceResources, SettingsRecordsGrowFromStorageSentAhead) {
    TestWorld world;
    ToneDevice device(1, 2.0);
    install(world, device);
    auto* settings = static_cast<ComponentSettings*>(device.b->getSettings());
    const auto* settingsNode = static_cast<const ComponentSettingsNode*>(settings->getNode());
    ASSERT_NE(settingsNode, nullptr);
    // Three times the reserved number, so the records can't fit into what the node holds from the
    // start.
    constexpr int32 kRecords = ComponentSettingsNode::kReservedRecords * 3;
    world.change([&] {
        // Starts at 1 because B already has its connection to A at index 0, which makes the total
        // exactly kRecords. All are inserted in one change, so the storage has to be large enough
        // for the whole batch at once.
        for (int32 i = 1; i < kRecords; ++i) {
            SmartPtr<InportConnection> connection = make<InportConnection>();
            settings->insertInportConnection(connection.get(), i);
        }
    });
    world.runBlocks(2);
    EXPECT_EQ(static_cast<int32>(settingsNode->connections().size()), kRecords);
}

TEST(DeviceResources, TheFlatListGrowsAheadOfManyInsertedAtoms) {
    TestWorld world;
    ToneDevice device(1, 2.0);
    install(world, device);
    world.change([&] { device.contents->doWakeUp(); });
    world.runBlocks(1);
    // As many new atoms as the list has reserved entries. With A and B already in it, the total
    // goes past the reserve by two.
    constexpr int32 kAtoms = RootGenericModuleNode::kFlatReserve;
    std::vector<SmartPtr<VoiceToneAtom>> atoms;
    world.change([&] {
        for (int32 i = 0; i < kAtoms; ++i) {
            SmartPtr<VoiceToneAtom> atom = make<VoiceToneAtom>();
            atom->insertInPort(stereoPort().get(), 0);
            atom->insertOutPort(stereoPort().get(), 0);
            atom->setSettings(settingsOf({device.b.get()}, false).get());
            // Index 2 is just behind A and B. Each new atom reads B, so it has to be executed
            // after it.
            device.contents->insertChildComponent(atom.get(), 2 + i);
            device.contents->insertComponentToExecute(atom.get(), 2 + i);
            atoms.push_back(atom);
        }
    });
    world.runBlocks(2);
    // The count is A, B and the new atoms. The output proxy is also in the execution list but adds
    // no entry, since it does no work.
    EXPECT_EQ(device.node()->flatListSize(), 2 + kAtoms);
    // The capacity must cover the atoms and still leave room for kMaxConverters further entries.
    EXPECT_GE(device.node()->flatListCapacity(), 2 + kAtoms + RootGenericModuleNode::kMaxConverters);
}

/// A mono tone atom of `device` with its input unconnected (taking 1.0), listed as a child at `child`.
SmartPtr<VoiceToneAtom> toneAtom(ToneDevice& device, int32 child) {
    SmartPtr<VoiceToneAtom> atom = make<VoiceToneAtom>();
    atom->insertInPort(stereoPort().get(), 0);
    atom->insertOutPort(stereoPort().get(), 0);
    atom->setSettings(settingsOf({nullptr}, false, 1.0).get());
    // The atom becomes a child only and is not put in the execution list, so it does not run until
    // the test lists it.
    device.contents->insertChildComponent(atom.get(), child);
    return atom;
}

// The cases build on each other: every one edits the execution list left by the one before. Each
// is checked three ways: by the size and place of the flat list, by its entries in order, and by
// how often each atom ran.
TEST(DeviceResources, EachBlockRunsTheEntriesOfTheLastRebuildWhereverTheyAreHeld) {
    TestWorld world;
    ToneDevice device(1, 2.0);
    install(world, device);
    world.change([&] {
        device.contents->setSleepLevelThreshold(-200.0); // never sleeps, whatever reaches the output
        device.contents->doWakeUp();
    });
    SmartPtr<VoiceToneAtom> c1;
    SmartPtr<VoiceToneAtom> c2;
    std::vector<SmartPtr<VoiceToneAtom>> many;
    // All atoms become children before the first case, so each has a run counter to read even
    // while it is not listed.
    world.change([&] {
        c1 = toneAtom(device, 2);
        c2 = toneAtom(device, 3);
        for (int32 i = 0; i < RootGenericModuleNode::kFlatReserve; ++i) {
            many.push_back(toneAtom(device, 4 + i));
        }
    });
    world.runBlocks(1);
    // The model's execution list (the output proxy, which does no work, stays in it).
    std::vector<Component*> listed = {device.a.get(), device.b.get(), device.out.get()};
    auto add = [&](Atom* atom) {
        device.contents->insertComponentToExecute(atom, static_cast<int32>(listed.size()));
        listed.push_back(atom);
    };
    auto remove = [&](Atom* atom) {
        // The atom must be in the list, since the position found is used for the model's index and
        // for the erase. The index is taken before the erase invalidates the iterator.
        const auto at = std::find(listed.begin(), listed.end(), atom);
        device.contents->removeComponentToExecute(atom, static_cast<int32>(at - listed.begin()));
        listed.erase(at);
    };
    // Holds every atom that could run, so that those left out of a case can be checked for not
    // having run at all.
    std::vector<Atom*> all = {device.a.get(), device.b.get(), c1.get(), c2.get()};
    for (const auto& atom : many) {
        all.push_back(atom.get());
    }
    struct Case {
        const char* name;
        std::function<void()> change;
        /// The atoms that run, in order; `many` after them when set.
        std::vector<Atom*> runs;
        bool withMany;
    };
    const std::vector<Case> cases = {
        {"two entries, held inline", [] {}, {device.a.get(), device.b.get()}, false},
        {"a third past the inline room", [&] { add(c1.get()); }, {device.a.get(), device.b.get(), c1.get()}, false},
        {"larger storage arrives under a list held in it",
         [&] {
             // Added behind the three entries already running, which gives kFlatReserve + 3
             // entries and forces storage beyond the initial reserve.
             for (const auto& atom : many) {
                 add(atom.get());
             }
         },
         {device.a.get(), device.b.get(), c1.get()},
         true},
        {"back to two",
         [&] {
             for (const auto& atom : many) {
                 remove(atom.get());
             }
             remove(device.a.get());
         },
         {device.b.get(), c1.get()},
         false},
        {"an entry replaced, the count kept",
         [&] {
             // Both edits fall in one change, so the rebuild sees two entries before and two
             // after. Keeping the old list because its size is unchanged would go on running c1.
             remove(c1.get());
             add(c2.get());
         },
         {device.b.get(), c2.get()},
         false},
        {"one", [&] { remove(device.b.get()); }, {c2.get()}, false},
        {"emptied", [&] { remove(c2.get()); }, {}, false},
        {"one again", [&] { add(c1.get()); }, {c1.get()}, false},
    };
    constexpr int kBlocks = 3;
    for (const Case& c : cases) {
        world.change(c.change);
        // This block and the tick come before the counters are read, so the block that does the
        // rebuild is not part of the count.
        world.runBlocks(1); // the rebuild's block
        world.tick();
        std::vector<int> before;
        for (Atom* atom : all) {
            before.push_back(device.voice(atom, 0).mRuns.load());
        }
        world.runBlocks(kBlocks);
        world.tick();
        std::vector<Atom*> expected = c.runs;
        if (c.withMany) {
            for (const auto& atom : many) {
                expected.push_back(atom.get());
            }
        }
        const RootGenericModuleNode* node = device.node();
        // Ends the test on a wrong size, because the loop below reads as many entries as are
        // expected.
        ASSERT_EQ(node->flatListSize(), static_cast<int32>(expected.size())) << c.name;
        // The place of the list has to follow its current size in both directions: out of the
        // inline room when it grows past it, and back when it shrinks.
        EXPECT_EQ(node->flatListInline(), expected.size() <= static_cast<size_t>(RootGenericModuleNode::kFlatInline))
            << c.name;
        for (size_t i = 0; i < expected.size(); ++i) {
            auto* atomNode = static_cast<AbstractAtomNode*>(expected[i]->getNode());
            // Compares with the callback the atom's node has now, so an entry left from before the
            // rebuild or in the wrong position is noticed.
            EXPECT_TRUE(node->flatEntries()[i] == atomNode->processCallback()) << c.name << ", entry " << i;
        }
        for (size_t i = 0; i < all.size(); ++i) {
            const bool runs = std::find(expected.begin(), expected.end(), all[i]) != expected.end();
            // A listed atom must have run exactly once per block, which catches a doubled entry as
            // well as a lost one. All others must not have moved, and in the emptied case that
            // means every atom.
            EXPECT_EQ(device.voice(all[i], 0).mRuns.load() - before[i], runs ? kBlocks : 0)
                << c.name << ", atom " << i;
        }
    }
}

} // namespace
} // namespace vnl::core::test
