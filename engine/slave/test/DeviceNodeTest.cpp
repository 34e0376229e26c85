// A native device around the tone contents, built through the model: the enabled switch with its fade, the dry
// path delayed by the contents' latency, a disabled device that stops running its contents, and a sleeping device
// that wakes on input.

#include "engine/slave/model/device/DeviceNode.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/device/NativeDevice.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/DeviceEnabledValueAtomBase.h"
#include "schema/vantel_core/EngineDeviceNoteSourceBase.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vnl::core::test {
namespace {

/// A native device whose contents is the mono tone graph (A reads 2.0, B reads A), enabled, with an audio output.
struct ToneNativeDevice {
    explicit ToneNativeDevice(int32 delay = 0, bool audioOutput = true) : tone(1, 2.0) {
        device = make<NativeDevice>();
        enabled = make<DeviceEnabledValueAtom>();
        enabled->setValue(true);
        // A fixed member: stored as the document reader does.
        solvane::core::OneToOneRelationship* relationship = device->getEnabledRelationship();
        static_cast<solvane::core::OneToOneRelationshipDefinition*>(relationship->getDefinition())
            ->storeTarget(device.get(), enabled.get());
        device->setHasAudioOutput(audioOutput);
        device->setEffectiveActive(true);
        device->setDeviceContentsDelay(delay);
        device->setDeviceContents(tone.contents.get());
    }
    DeviceNode* node() const { return static_cast<DeviceNode*>(device->getNode()); }
    const engine::AudioBuffer* output() const {
        return static_cast<engine::AudioOutport*>(node()->getOutport(0))->chainEndAudioBuffer();
    }
    /// What the contents produce at frame f, channel c (see the tone processor).
    static float processed(int32 f, int32 c) {
        const float ramp = 0.001F * static_cast<float>(f + 1);
        const float a = 2.0F * 0.5F + ramp + static_cast<float>(c) * 0.25F;
        return a * 0.5F + ramp + static_cast<float>(c) * 0.25F;
    }

    ToneDevice tone;
    SmartPtr<NativeDevice> device;
    SmartPtr<DeviceEnabledValueAtom> enabled;
};

/// Makes the device the world's root, as its chain does, fed by `source`.
void install(TestWorld& world, ToneNativeDevice& device, StereoRamp& source) {
    world.setRoot(device.device.get());
    world.mRootNode->attachSettingsNode();
    device.node()->connectInput(0, &source.port);
    world.mRootNode->updateProcessCallback();
}

/// Tells the device that its audio input carries signal, as its chain does every block.
void feedAudio(ToneNativeDevice& device) {
    device.node()->setInputActivity(true, false);
}

TEST(DeviceNode, AnEnabledDeviceRunsItsContentsAndOutputsWhatTheyProduce) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    ASSERT_NE(device.node()->contentsNode(), nullptr);
    EXPECT_EQ(device.node()->contentsNode(), device.tone.contents->getNode());
    EXPECT_EQ(device.node()->contentsNode()->getParentNode(), device.node());
    // The contents start asleep, and a device whose contents sleep costs nothing.
    EXPECT_TRUE(world.mRootNode->processCallback().isEmpty());
    world.change([&] { device.tone.contents->doWakeUp(); });
    world.runBlocks(10); // past the switch's fade
    ASSERT_FALSE(world.mRootNode->processCallback().isEmpty());
    const engine::AudioBuffer* out = device.output();
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 64, 127}) {
        for (int32 c : {0, 1}) {
            EXPECT_FLOAT_EQ(out->sample(f, c), ToneNativeDevice::processed(f, c)) << "frame " << f << " channel " << c;
        }
    }
}

TEST(DeviceNode, DisablingFadesToTheInputDelayedByTheLatencyAndStopsTheContents) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device(3);
    install(world, device, source);
    feedAudio(device);
    world.runBlocks(10);
    EXPECT_EQ(device.node()->delay(), 3);
    world.change([&] { device.enabled->setValue(false); });
    world.runBlocks(1);
    EXPECT_NE(device.node()->audioSwitch().position(), 0.0F) << "the first disabled block is still fading";
    world.runBlocks(10);
    const engine::AudioBuffer* out = device.output();
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 2, 3, 100, 127}) {
        for (int32 c : {0, 1}) {
            EXPECT_FLOAT_EQ(out->sample(f, c), StereoRamp::value((f + kFrames - 3) % kFrames, c))
                << "frame " << f << " channel " << c;
        }
    }
    EXPECT_FALSE(device.node()->contentsNode()->isActive()) << "a settled disabled device lets its contents go";
    const int runs = device.tone.voice(device.tone.a.get(), 0).mRuns.load();
    world.runBlocks(3);
    EXPECT_EQ(device.tone.voice(device.tone.a.get(), 0).mRuns.load(), runs);

    // Enabled again: the contents run from the next block on and the output fades back to them.
    world.change([&] { device.enabled->setValue(true); });
    world.runBlocks(10);
    EXPECT_TRUE(device.node()->contentsNode()->isActive());
    EXPECT_GT(device.tone.voice(device.tone.a.get(), 0).mRuns.load(), runs);
    EXPECT_FLOAT_EQ(device.output()->sample(5, 0), ToneNativeDevice::processed(5, 0));
}

TEST(DeviceNode, ANoteRingComesWithTheFirstLatencyAndGoesWithALatencyOfZero) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    EXPECT_FALSE(device.node()->noteDelay().holdsRing()) << "a device without latency holds no note ring";
    world.change([&] { device.device->setDeviceContentsDelay(32); });
    world.runBlocks(1);
    EXPECT_TRUE(device.node()->noteDelay().hasRing());
    EXPECT_EQ(device.node()->noteDelay().delay(), 32);
    EXPECT_EQ(device.node()->noteDelay().missingRings(), 0u);
    world.change([&] { device.device->setDeviceContentsDelay(0); });
    world.runBlocks(1);
    world.tick();
    EXPECT_FALSE(device.node()->noteDelay().holdsRing());
}

TEST(DeviceNode, NotesPassWhileTheDeviceHasANoteOutputOrDelaysItsNotes) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    const auto expectNotePath = [&](bool passes, const char* when) {
        EXPECT_EQ(device.node()->hasNotePath(), passes) << when;
        EXPECT_EQ(device.node()->getOutport(1) != nullptr, passes) << when;
    };
    expectNotePath(false, "no note output, no latency");
    world.change([&] { device.device->setDeviceContentsDelay(32); });
    world.runBlocks(1);
    expectNotePath(true, "latency: the delayed notes go out");
    world.change([&] { device.device->setDeviceContentsDelay(0); });
    world.runBlocks(1);
    expectNotePath(false, "latency back to zero");
    world.change([&] { device.device->setHasNoteOutput(true); });
    world.runBlocks(1);
    expectNotePath(true, "a note output");
    world.change([&] { device.device->setHasNoteOutput(false); });
    world.runBlocks(1);
    expectNotePath(false, "the note output gone");
}

TEST(DeviceNode, TheNoteMuteIsLeftAloneOnlyWhileItsBlockWouldChangeNothing) {
    // The mute in front of the contents may be skipped only while nothing sounds through it, no note comes in and
    // its output is already empty: each row is one block, with what the mute must hold and send afterwards.
    using engine::NoteEvent;
    struct Row {
        const char* what;
        std::vector<NoteEvent> input;
        bool enabled;
        bool holds;       // a note still sounds through the mute
        bool sendsEvents; // the block's output holds events
    };
    const Row rows[] = {
        {"a note comes in", {NoteEvent(0, 0, 60, engine::NOTE_ON, 0.5F, 0)}, true, true, true},
        {"quiet: the output is cleared", {}, true, true, false},
        {"quiet again", {}, true, true, false},
        {"disabled while the note sounds: it is ended", {}, false, false, true},
        {"disabled and quiet", {}, false, false, false},
        {"enabled and quiet", {}, true, false, false},
        {"a note comes in while the mute rests", {NoteEvent(3, 0, 62, engine::NOTE_ON, 0.5F, 0)}, true, true, true},
        {"its note-off", {NoteEvent(5, 0, 62, engine::NOTE_OFF, 0.0F, 0)}, true, false, true},
        {"quiet at the end", {}, true, false, false},
    };
    TestWorld world;
    StereoRamp source;
    engine::EventOutport notes{engine::kNoteEventCode, 16};
    ToneNativeDevice device;
    install(world, device, source);
    device.node()->connectInput(1, &notes);
    world.change([&] { device.tone.contents->doWakeUp(); });
    feedAudio(device);
    world.runBlocks(2);
    ASSERT_FALSE(device.node()->holdsNotes());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.enabled != device.enabled->getValue()) {
            world.change([&] { device.enabled->setValue(row.enabled); });
        }
        notes.clear();
        for (const NoteEvent& event : row.input) {
            notes.pushEvent(event);
        }
        world.runBlocks(1);
        EXPECT_EQ(device.node()->holdsNotes(), row.holds);
        EXPECT_EQ(!device.node()->noteMute().outputEmpty(), row.sendsEvents);
    }
}

TEST(DeviceNode, WithoutAnAudioOutputThereIsNoAudioOutportAndTheContentsDoNotRun) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device(0, false);
    install(world, device, source);
    world.change([&] { device.tone.contents->doWakeUp(); });
    world.runBlocks(3);
    EXPECT_EQ(device.node()->getOutport(0), nullptr);
    EXPECT_EQ(device.node()->getOutport(1), nullptr);
    EXPECT_EQ(device.tone.voice(device.tone.a.get(), 0).mRuns.load(), 0) << "no live path, nothing to run for";

    // An audio output given later makes the device run its contents.
    world.change([&] { device.device->setHasAudioOutput(true); });
    world.runBlocks(10);
    ASSERT_NE(device.node()->getOutport(0), nullptr);
    EXPECT_FLOAT_EQ(device.output()->sample(0, 1), ToneNativeDevice::processed(0, 1));
}

TEST(DeviceNode, ASleepingDeviceWakesOnInputActivity) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    world.runBlocks(2);
    EXPECT_TRUE(world.mRootNode->processCallback().isEmpty());
    feedAudio(device);
    EXPECT_FALSE(world.mRootNode->processCallback().isEmpty()) << "audio at the input wakes the contents";
    world.runBlocks(10);
    EXPECT_GT(device.tone.voice(device.tone.b.get(), 0).mRuns.load(), 0);
    EXPECT_FLOAT_EQ(device.output()->sample(127, 0), ToneNativeDevice::processed(127, 0));
}

TEST(DeviceNode, ADeviceWithoutContentsProcessesNothing) {
    TestWorld world;
    StereoRamp source;
    ensureModules();
    SmartPtr<NativeDevice> device = make<NativeDevice>();
    device->setHasAudioOutput(true);
    device->setEffectiveActive(true);
    world.setRoot(device.get());
    auto* node = static_cast<DeviceNode*>(device->getNode());
    node->connectInput(0, &source.port);
    world.mRootNode->updateProcessCallback();
    EXPECT_EQ(node->contentsNode(), nullptr);
    EXPECT_TRUE(world.mRootNode->processCallback().isEmpty());
    world.runBlocks(2);
    EXPECT_NE(node->getOutport(0), nullptr);
}

TEST(DeviceNode, AnInactiveDeviceDeactivatesItsContents) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    world.change([&] { device.tone.contents->doWakeUp(); });
    world.runBlocks(2);
    ASSERT_TRUE(device.node()->contentsNode()->isActive());
    world.change([&] { device.device->setEffectiveActive(false); });
    world.runBlocks(1);
    EXPECT_FALSE(device.node()->isActive());
    EXPECT_FALSE(device.node()->contentsNode()->isActive());
    world.change([&] { device.device->setEffectiveActive(true); });
    world.runBlocks(1);
    EXPECT_TRUE(device.node()->isActive());
    EXPECT_TRUE(device.node()->contentsNode()->isActive());
}

TEST(DeviceNode, TheActivityWordFollowsActivationAndRunning) {
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    SmartPtr<EngineSharedMemoryHelper> helper = make<EngineSharedMemoryHelper>();
    storeFixedTarget(device.device->getEngineSharedMemoryHelperRelationship(), device.device.get(), helper.get());
    install(world, device, source);
    ASSERT_NE(device.node()->sharedMemoryNode(), nullptr);
    EXPECT_EQ(device.node()->sharedMemoryNode()->getParent(), device.node()) << "owned by the device node";
    alignas(8) std::array<base::core::uint8, 8> slot{};
    slot.fill(0xEE);
    world.change([&] {
        world.mManager.setArguments(device.node()->sharedMemoryNode(), EngineSharedMemoryHelperNode::kRecordKey,
                                    EngineSharedMemoryHelperNode::recordArguments(SharedMemoryRecord{slot.data(), 4}));
    });
    const auto word = [&] { return loadField<base::core::uint32>(slot.data(), 0); };
    world.change([&] { device.tone.contents->doWakeUp(); });
    world.runBlocks(1);
    EXPECT_EQ(word(), 1u) << "a running device";
    EXPECT_EQ(slot[4], 0xEE) << "only the word is written";
    world.change([&] { device.device->setEffectiveActive(false); });
    world.runBlocks(1);
    EXPECT_EQ(word(), 0u) << "deactivated";
    world.change([&] { device.device->setEffectiveActive(true); });
    world.runBlocks(1);
    EXPECT_EQ(word(), 1u);
    // Without a slot nothing is written and the device still runs.
    world.change([&] {
        world.mManager.setArguments(device.node()->sharedMemoryNode(), EngineSharedMemoryHelperNode::kRecordKey,
                                    EngineSharedMemoryHelperNode::recordArguments(SharedMemoryRecord{}));
    });
    slot.fill(0x11);
    world.runBlocks(1);
    EXPECT_EQ(slot[0], 0x11);
    EXPECT_TRUE(device.node()->isActive());
}

TEST(DeviceNode, ContentsTheDeviceLetsGoOfAreReadNoMoreAndItBecomesADeviceWithoutContents) {
    // The device lets go of its running contents' node (as when the node manager applies its deletion before any
    // rewiring): its switch, its held callbacks and its process step must be those of a device built without
    // contents, and nothing may read the freed node after it.
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    install(world, device, source);
    world.change([&] { device.tone.contents->doWakeUp(); });
    world.runBlocks(10);
    DeviceNode* node = device.node();
    EngineObjectNode* contents = node->contentsNode();
    auto switchInput = [&](uint32 input) {
        return const_cast<engine::FadingAudioSwitcherProcessor&>(node->audioSwitch()).inport(input)->outport();
    };
    ASSERT_EQ(switchInput(1), contents->getOutport(0));
    const engine::AudioBuffer* freed = static_cast<engine::AudioOutport*>(contents->getOutport(0))->chainEndAudioBuffer();

    ASSERT_TRUE(engine::test::runRealtime([&] { return node->forgetChild(contents); }));
    delete contents;
    EXPECT_EQ(node->contentsNode(), nullptr);
    for (uint32 input : {0u, 1u})
        EXPECT_EQ(switchInput(input), switchInput(0)) << "the dry input on both sides, " << input;
    EXPECT_TRUE(node->heldCallbacksCurrent());
    EXPECT_TRUE(node->processCallback().isEmpty()) << "a device without contents processes nothing";
    world.mRootNode->updateProcessCallback();
    world.runBlocks(2);
    EXPECT_NE(device.output(), freed) << "the output does not lead to the freed contents' buffer";
}

TEST(DeviceNode, ANoteOutputSourceThePeerTakesAwayLeavesTheDeviceNode) {
    // The source's node was not the device node's child: its deletion left the device node pointing at it, to be
    // deleted a second time with the device node.
    TestWorld world;
    StereoRamp source;
    ToneNativeDevice device;
    storeMember(device.device->getDeviceNoteOutputSourceRelationship(), make<EngineDeviceNoteSource>().get());
    install(world, device, source);
    EngineObjectNode* sourceNode = device.device->getDeviceNoteOutputSource()->getNode();
    ASSERT_NE(sourceNode, nullptr);
    ASSERT_EQ(device.node()->noteOutputSourceNode(), sourceNode);
    world.change([&] { device.device->setDeviceNoteOutputSource(nullptr); });
    world.runBlocks(1);
    world.tick();
    EXPECT_EQ(device.node()->noteOutputSourceNode(), nullptr);
}

} // namespace
} // namespace vnl::core::test
