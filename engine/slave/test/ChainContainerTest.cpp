// Containers of several nested chains: the parallel container sums its chains' audio and hands each chain the
// notes its channel filter accepts (re-channelled by its override), the note-effect layer merges its chains' notes
// frame by frame in chain order.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/chain/NoteEffectLayer.h"
#include "engine/slave/model/chain/ParallelNestedDeviceChainContainer.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/test/ChainTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

/// A nested chain with a dedicated note input, a device chain and optionally one filter device.
struct TestChain {
    // With -1 for both, the chain takes notes of every channel and leaves their channel alone; the
    // second entry of the case table in the note test relies on this.
    explicit TestChain(bool withDevice, int32 filter = -1, int32 override = -1) {
        ensureModules();
        nested = makeNestedChain(chain, filter, override);
        // Without a device the device chain stays empty and passes on the notes it is fed, which
        // the merging test needs.
        if (withDevice) {
            device = std::make_unique<FilterDevice>();
            // The same device goes into both the device list and the playback list of the chain.
            chain->insertDevice(device->device.get(), 0);
            chain->insertPlaybackDevice(device->device.get(), 0);
        }
    }
    // The cast is unchecked, so the tests ask for the node only once install() has put the
    // container into the world.
    NestedDeviceChainNode* node() const { return static_cast<NestedDeviceChainNode*>(nested->getNode()); }

    SmartPtr<NestedDeviceChain> nested;
    SmartPtr<DeviceChain> chain;
    // Members are destroyed in reverse order, so the device goes first, then the references to the
    // device chain and the nested chain.
    std::unique_ptr<FilterDevice> device;
};

template <typename Container> struct ContainerFixture {
    ContainerFixture() {
        ensureModules();
        container = make<Container>();
    }
    void add(TestChain& chain) {
        // The current count is the insertion index, so chains end up in the order of the add()
        // calls and chainAt(i) is the chain added as number i, counting from 0.
        container->insertNestedDeviceChain(chain.nested.get(), container->getNestedDeviceChainsCount());
    }
    // The tests add their chains first and call this once. The root comes first because the inputs
    // are connected to its node, and the process callback is updated last, when settings and
    // inputs are in place.
    void install() {
        world.setRoot(container.get());
        world.mRootNode->attachSettingsNode();
        // Input 0 carries the audio and input 1 the notes; the outputs are numbered the same way,
        // with audio at 0 and, where the container has one, notes at 1.
        world.mRootNode->connectInput(0, &source.port);
        world.mRootNode->connectInput(1, &notes);
        world.mRootNode->updateProcessCallback();
    }
    MultiNestedDeviceChainContainerNode* node() const {
        return static_cast<MultiNestedDeviceChainContainerNode*>(container->getNode());
    }
    const engine::AudioBuffer* output() const {
        return static_cast<engine::AudioOutport*>(node()->getOutport(0))->chainEndAudioBuffer();
    }

    TestWorld world;
    StereoRamp source;
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    // Declared last, so the fixture's reference to the container is released before the ports and
    // the world are destroyed.
    SmartPtr<Container> container;
};

TEST(ChainContainer, AParallelContainerSumsItsChains) {
    ContainerFixture<ParallelNestedDeviceChainContainer> fixture;
    TestChain first(true);
    TestChain second(true);
    fixture.add(first);
    fixture.add(second);
    fixture.install();
    fixture.world.runBlocks(10);
    const engine::AudioBuffer* out = fixture.output();
    ASSERT_NE(out, nullptr);
    // Only the buffer of the tenth block is compared. The expected value depends on frame and
    // channel but not on the block number, because the ramp repeats in each block.
    for (int32 f : {0, 64, 127}) {
        for (int32 c : {0, 1}) {
            // Both chains get the same input and hold the same kind of filter device, so the sum
            // is exactly twice the output of one.
            EXPECT_FLOAT_EQ(out->sample(f, c), 2.0F * filtered(StereoRamp::value(f, c), f, c))
                << "frame " << f << " channel " << c;
        }
    }
    EXPECT_TRUE(fixture.node()->isBusy());
    EXPECT_EQ(fixture.node()->getOutport(1), nullptr) << "no note output";
}

TEST(ChainContainer, AnEmptyParallelContainerOffersNoCallback) {
    ContainerFixture<ParallelNestedDeviceChainContainer> fixture;
    fixture.install();
    EXPECT_TRUE(fixture.node()->processCallback().isEmpty());
    EXPECT_FALSE(fixture.node()->isBusy());
}

TEST(ChainContainer, NotesReachTheChainsWhoseFilterAcceptsThemWithTheirOverrideChannel) {
    ContainerFixture<ParallelNestedDeviceChainContainer> fixture;
    struct Case {
        int32 filter;
        int32 override;
        uint32 notes;
        int32 channel;
    };
    // The event arrives on channel 3. Filter 3 matches it, -1 takes any channel, and 4 refuses it,
    // so that chain expects 0 events and its channel entry is not looked at. Override 9 moves the
    // event from channel 3 to 9.
    const std::vector<Case> cases = {{3, -1, 1, 3}, {-1, -1, 1, 3}, {4, -1, 0, 0}, {-1, 9, 1, 9}};
    std::vector<std::unique_ptr<TestChain>> chains;
    for (const Case& c : cases) {
        chains.push_back(std::make_unique<TestChain>(false, c.filter, c.override));
        fixture.add(*chains.back());
    }
    fixture.install();
    // A control change on channel 3 as a wrapped MIDI message (status 0xB3, controller 7, value 100).
    fixture.notes.pushEvent(engine::NoteEvent::wrappedMidi(0, 0xB3 | 7 << 8 | 100 << 16));
    fixture.world.runBlocks(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const engine::EventBufferBase* fed = chains[i]->node()->dedicatedNoteBuffer();
        // This has to be an ASSERT because slot 0 is read next, which needs at least one event in
        // the buffer.
        ASSERT_EQ(fed->count(), cases[i].notes) << "chain " << i;
        if (cases[i].notes > 0) {
            const auto& event = *static_cast<const engine::NoteEvent*>(fed->slot(0));
            EXPECT_EQ(event.getChannel(), cases[i].channel) << "chain " << i;
            // The channel is held twice, in the event itself and in the low four bits of the MIDI
            // status byte, and an override must change both. With override 9 the status 0xB3
            // becomes 0xB9.
            EXPECT_EQ(event.getMidiMessage() & 0xFF, 0xB0 | cases[i].channel) << "chain " << i;
            // Shifting the status byte away leaves the controller in the low byte and the value
            // above it: 7 + 100 * 256 = 25607. A new channel must not disturb either.
            EXPECT_EQ(event.getMidiMessage() >> 8, 7 | 100 << 8) << "chain " << i;
        }
        // Every chain hears that notes arrived, even one whose filter took none: it is awake.
        EXPECT_FALSE(chains[i]->node()->processCallback().isEmpty()) << "chain " << i;
    }
    // The next block without notes empties what was fed.
    fixture.notes.clear();
    fixture.world.runBlocks(1);
    EXPECT_EQ(chains[0]->node()->dedicatedNoteBuffer()->count(), 0U);
}

TEST(ChainContainer, RemovingTheMiddleChainKeepsTheOthersWiredAndInOrder) {
    ContainerFixture<ParallelNestedDeviceChainContainer> fixture;
    TestChain a(true);
    TestChain b(true);
    TestChain c(true);
    for (TestChain* chain : {&a, &b, &c}) {
        fixture.add(*chain);
    }
    fixture.install();
    fixture.world.runBlocks(2);
    // The index has to match the chain's place: b was added second, so it sits at 1. The node's
    // chain list is examined only after further blocks have run.
    fixture.world.change([&] { fixture.container->removeNestedDeviceChain(b.nested.get(), 1, false); });
    fixture.world.runBlocks(10);
    // Stops the test before chainAt(1) could be asked for a chain that is not there.
    ASSERT_EQ(fixture.node()->chainCount(), 2);
    EXPECT_EQ(fixture.node()->chainAt(0), a.node());
    EXPECT_EQ(fixture.node()->chainAt(1), c.node());
    // Three chains were summed before the removal, so a factor of 2 shows that b no longer
    // contributes while a and c still get their input.
    EXPECT_FLOAT_EQ(fixture.output()->sample(10, 1), 2.0F * filtered(StereoRamp::value(10, 1), 10, 1));
    EXPECT_TRUE(fixture.world.keepsRemovedNode(b.node())) << "its object lives on: the node manager keeps it";
}

TEST(ChainContainer, ALayerWithoutChainsPassesItsNotesAndOutputsSilence) {
    ContainerFixture<NoteEffectLayer> fixture;
    fixture.install();
    fixture.notes.pushEvent(engine::NoteEvent(5 << 8, 0, 60, engine::NOTE_ON, 0.5F, 0));
    fixture.world.runBlocks(1);
    const auto* notes = static_cast<engine::EventOutport*>(fixture.node()->getOutport(1))->chainEndEventBuffer();
    ASSERT_EQ(notes->count(), 1U);
    EXPECT_TRUE(fixture.output()->isConstantZero());
}

TEST(ChainContainer, ALayerMergesItsChainsNotesFrameByFrameInChainOrder) {
    ContainerFixture<NoteEffectLayer> fixture;
    // Neither chain has a device, so each returns the notes it was fed and every input note comes
    // out twice.
    TestChain first(false, -1, 1);
    TestChain second(false, -1, 2);
    fixture.add(first);
    fixture.add(second);
    fixture.install();
    fixture.notes.pushEvent(engine::NoteEvent(5 << 8, 0, 60, engine::NOTE_ON, 0.5F, 0));
    fixture.notes.pushEvent(engine::NoteEvent(9 << 8, 0, 62, engine::NOTE_ON, 0.5F, 0));
    std::vector<std::pair<int32, int32>> seen; // (frame, key)
    // Reserving here, together with the capacity check in the loop, keeps emplace_back from
    // allocating inside the block's callback. Four events are expected, and the spare places let
    // surplus ones show up as a mismatch.
    seen.reserve(8);
    fixture.world.runBlocks(1, [&] {
        const auto* out = static_cast<engine::EventOutport*>(fixture.node()->getOutport(1))->chainEndEventBuffer();
        for (uint32 i = 0; i < out->count() && seen.size() < seen.capacity(); ++i) {
            const auto& event = *static_cast<const engine::NoteEvent*>(out->slot(i));
            // Event times count in 1/256 of a frame, so the shift gives the whole frame: 9 << 8 is
            // 2304, and 2304 >> 8 is 9 again.
            seen.emplace_back(event.getTime() >> 8, event.getKey());
        }
    });
    // Both notes of frame 5 come before those of frame 9. Appending one chain's output after the
    // other's would give frames 5, 9, 5, 9 instead.
    EXPECT_EQ(seen, (std::vector<std::pair<int32, int32>>{{5, 60}, {5, 60}, {9, 62}, {9, 62}}));
    EXPECT_TRUE(fixture.output()->isConstantZero());
}

} // namespace
} // namespace vnl::core::test
