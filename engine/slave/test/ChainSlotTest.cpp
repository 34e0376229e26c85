// Nested device chains in a slot, built through the model: the slot feeds its chain, an idle chain passes its
// input through and sleeps until input arrives, an inactive chain passes through, and the chain's compensation
// delays its input.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/chain/NestedDeviceChainSlot.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

/// A slot holding one nested chain with the given devices, fed by a ramp (or silence).
struct SlotFixture {
    SlotFixture() {
        ensureModules();
        slot = make<NestedDeviceChainSlot>();
        nested = make<NestedDeviceChain>();
        chain = make<DeviceChain>();
        // Index -1 says that no position holds an instrument, so the chain counts as a pure effect
        // chain.
        chain->setPositionOfFirstInstrument(-1);
        // The values a document gives a new chain.
        nested->setActive(true);
        nested->setFilterNoteChannel(-1);
        nested->setOverrideNoteChannel(-1);
        nested->setPlayNote(60);
        // The nested chain reaches its device chain through this stored relationship, so it is set
        // here, before install() hands the nested chain to the slot.
        storeFixedTarget(nested->getDeviceChainRelationship(), nested.get(), chain.get());
    }
    // Appends the device to both the device list and the playback list. The count is read once, so
    // both insertions use the same index even though the first one lengthens the list: 0 for the
    // first device, 1 for the second.
    void add(FilterDevice& device) {
        const int32 index = chain->getDevicesCount();
        chain->insertDevice(device.device.get(), index);
        chain->insertPlaybackDevice(device.device.get(), index);
    }
    // Brings the model to life: the chain goes into the slot before the slot becomes the world's
    // root, and the input is connected before updateProcessCallback() runs. The tests add devices
    // and set a first compensation beforehand; later edits go through world.change().
    void install(bool fed = true) {
        slot->setNestedDeviceChain(nested.get());
        world.setRoot(slot.get());
        world.mRootNode->attachSettingsNode();
        slotNode()->connectInput(0, fed ? &source.port : &silence);
        world.mRootNode->updateProcessCallback();
    }
    NestedDeviceChainSlotNode* slotNode() const { return static_cast<NestedDeviceChainSlotNode*>(slot->getNode()); }
    NestedDeviceChainNode* nestedNode() const { return static_cast<NestedDeviceChainNode*>(nested->getNode()); }
    // Ask again after each run instead of keeping the pointer: a passing chain can expose the
    // buffer of its input port, a working one another.
    const engine::AudioBuffer* output() const {
        return static_cast<engine::AudioOutport*>(slotNode()->getOutport(0))->chainEndAudioBuffer();
    }

    // Members are destroyed in reverse order, so the model objects are released first, then the
    // input ports, and the world last.
    TestWorld world;
    StereoRamp source;
    engine::AudioOutport silence{2, kFrames};
    SmartPtr<NestedDeviceChainSlot> slot;
    SmartPtr<NestedDeviceChain> nested;
    SmartPtr<DeviceChain> chain;
};

// The assertion on null leaves only this helper, not the calling test. The expectation is a plain
// function pointer, so lambdas passed here cannot capture anything.
void expectOutput(const engine::AudioBuffer* out, float (*expected)(int32, int32)) {
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 3, 64, 127}) {
        for (int32 c : {0, 1}) {
            EXPECT_FLOAT_EQ(out->sample(f, c), expected(f, c)) << "frame " << f << " channel " << c;
        }
    }
}

float processed(int32 f, int32 c) {
    return filtered(StereoRamp::value(f, c), f, c);
}

TEST(ChainSlot, TheSlotFeedsItsChainAndOutputsWhatTheDevicesMake) {
    SlotFixture fixture;
    FilterDevice device;
    fixture.add(device);
    fixture.install();
    ASSERT_NE(fixture.slotNode()->chainNode(), nullptr);
    EXPECT_EQ(fixture.nestedNode()->getParentNode(), fixture.slotNode());
    // The ramp depends on frame and channel only, so every block carries the same input and the
    // last block can be checked without counting blocks.
    fixture.world.runBlocks(10);
    expectOutput(fixture.output(), processed);
    EXPECT_TRUE(fixture.slotNode()->isBusy()) << "the chain offers a callback: the device around keeps awake";
}

TEST(ChainSlot, AnIdleChainPassesThroughAndSleepsUntilInputArrives) {
    SlotFixture fixture;
    fixture.install(false);
    fixture.world.runBlocks(2);
    EXPECT_TRUE(fixture.nestedNode()->isPassThrough());
    EXPECT_TRUE(fixture.nestedNode()->processCallback().isEmpty()) << "asleep";
    // Compares addresses, not samples: the slot hands on the very buffer of the input port, with
    // no copy.
    EXPECT_EQ(fixture.output(), fixture.silence.buffer()) << "the outputs follow the inputs";
    EXPECT_FALSE(fixture.slotNode()->isBusy());

    // Audio at the input wakes it: the (empty) device chain runs and passes the audio on.
    fixture.slotNode()->connectInput(0, &fixture.source.port);
    fixture.world.runBlocks(2);
    EXPECT_FALSE(fixture.nestedNode()->processCallback().isEmpty());
    expectOutput(fixture.output(), StereoRamp::value);
}

TEST(ChainSlot, AnInactiveChainPassesItsInputThroughAndResumesWhenActive) {
    SlotFixture fixture;
    FilterDevice device;
    fixture.add(device);
    fixture.install();
    fixture.world.runBlocks(10);
    fixture.world.change([&] { fixture.nested->setActive(false); });
    fixture.world.runBlocks(2);
    expectOutput(fixture.output(), StereoRamp::value);
    // The count is taken after two blocks in the inactive state, so runs made during the switch do
    // not matter; the next two blocks must add none.
    const int runs = device.runs();
    fixture.world.runBlocks(2);
    EXPECT_EQ(device.runs(), runs) << "an inactive chain runs nothing";

    fixture.world.change([&] { fixture.nested->setActive(true); });
    fixture.world.runBlocks(10);
    EXPECT_GT(device.runs(), runs);
    expectOutput(fixture.output(), processed);
}

// The delay is set once before install() and once while running. With a 128-frame block and a
// delay of 3, frame 0 expects input frame 125 of the block before, and frame 64 expects frame 61.
// The modulo works because all blocks are alike, and three blocks ensure that an earlier one
// exists.
TEST(ChainSlot, TheCompensationDelaysTheChainInput) {
    SlotFixture fixture;
    fixture.nested->setCompensationLatencyInSamples(3);
    fixture.install();
    fixture.world.runBlocks(3);
    expectOutput(fixture.output(), [](int32 f, int32 c) { return StereoRamp::value((f + kFrames - 3) % kFrames, c); });
    fixture.world.change([&] { fixture.nested->setCompensationLatencyInSamples(5); });
    fixture.world.runBlocks(3);
    expectOutput(fixture.output(), [](int32 f, int32 c) { return StereoRamp::value((f + kFrames - 5) % kFrames, c); });
}

TEST(ChainSlot, ChannelFilterAndOverrideFollowTheModel) {
    SlotFixture fixture;
    fixture.install();
    EXPECT_TRUE(fixture.nestedNode()->acceptsChannel(9)) << "-1 accepts every channel";
    EXPECT_EQ(fixture.nestedNode()->overrideNoteChannel(), -1);
    fixture.world.change([&] {
        fixture.nested->setFilterNoteChannel(2);
        fixture.nested->setOverrideNoteChannel(5);
        fixture.nested->setPlayNote(36);
    });
    // The model was changed, but the checks read the node, so a block runs in between.
    fixture.world.runBlocks(1);
    EXPECT_TRUE(fixture.nestedNode()->acceptsChannel(2));
    EXPECT_FALSE(fixture.nestedNode()->acceptsChannel(3));
    EXPECT_EQ(fixture.nestedNode()->overrideNoteChannel(), 5);
    EXPECT_EQ(fixture.nestedNode()->playNote(), 36);
}

TEST(ChainSlot, ASlotWithoutAChainRunsNothingAndReadsSilence) {
    SlotFixture fixture;
    FilterDevice device;
    fixture.add(device);
    fixture.install();
    fixture.world.runBlocks(2);
    fixture.world.change([&] { fixture.slot->setNestedDeviceChain(nullptr); });
    fixture.world.runBlocks(1);
    EXPECT_EQ(fixture.slotNode()->chainNode(), nullptr);
    EXPECT_TRUE(fixture.slotNode()->processCallback().isEmpty());
    EXPECT_FALSE(fixture.slotNode()->isBusy());
    const engine::AudioBuffer* out = fixture.output();
    ASSERT_NE(out, nullptr);
    // For a constant buffer the first sample stands for the whole block, so one comparison with
    // zero is enough.
    EXPECT_TRUE(out->isConstant());
    EXPECT_EQ(out->samples()[0], 0.0F);
    // The nested chain still knows its node after the slot dropped it, which is why the node can
    // be asked for its parent here.
    EXPECT_EQ(fixture.nestedNode()->getParentNode(), nullptr) << "let go, not deleted: its object's release returns it";
    delete fixture.nestedNode(); // released outside a batch here, the object would leave it to its owner: the test
}

} // namespace
} // namespace vnl::core::test
