// Drum pads: a note goes to the first pad of its key whose filter takes it, only pads with something to play run,
// a note-on chokes the pads its chokes name, and the choke table is replaced without freeing on the audio thread.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/chain/DrumPads.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/test/ChainTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/DrumChokeBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

/// A pad chain answering `key` (filter `filter`) with an empty device chain: it passes its notes on.
struct Pad {
    explicit Pad(int32 key, int32 filter = -1) {
        ensureModules();
        nested = makeNestedChain(chain, filter);
        nested->setPlayNote(key);
        nested->setIsForDrums(true);
    }
    NestedDeviceChainNode* node() const { return static_cast<NestedDeviceChainNode*>(nested->getNode()); }
    /// The events the container wrote into the pad in the last block.
    uint32 played() const { return node()->dedicatedNoteBuffer()->count(); }
    SmartPtr<NestedDeviceChain> nested;
    SmartPtr<DeviceChain> chain;
};

struct DrumFixture {
    explicit DrumFixture(std::initializer_list<std::pair<int32, int32>> pads) {
        ensureModules();
        drums = make<DrumPads>();
        for (const auto& [key, filter] : pads) {
            this->pads.push_back(std::make_unique<Pad>(key, filter));
            drums->insertNestedDeviceChain(this->pads.back()->nested.get(), drums->getNestedDeviceChainsCount());
        }
    }
    void choke(int32 source, int32 destination) {
        SmartPtr<DrumChoke> choke = make<DrumChoke>();
        choke->setSrcKey(source);
        choke->setDstKey(destination);
        drums->insertChoke(choke.get(), drums->getChokesCount());
    }
    void install() {
        world.setRoot(drums.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->connectInput(1, &notes);
        world.mRootNode->updateProcessCallback();
    }
    DrumPadsNode* node() const { return static_cast<DrumPadsNode*>(drums->getNode()); }
    void strike(int32 key, int32 channel = 0, int32 type = engine::NOTE_ON) {
        notes.pushEvent(engine::NoteEvent(0, channel, key, type, 0.8F, 0));
    }
    /// One block with the notes struck so far; they are gone afterwards. Answers each pad's played events.
    std::vector<uint32> block() {
        std::vector<uint32> played;
        played.reserve(pads.size());
        world.runBlocks(1, [&] {
            for (const auto& pad : pads) {
                played.push_back(pad->played());
            }
        });
        notes.clear();
        return played;
    }

    TestWorld world;
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    std::vector<std::unique_ptr<Pad>> pads;
    SmartPtr<DrumPads> drums;
};

TEST(ChainDrumPads, ANoteGoesToTheFirstPadOfItsKeyWhoseFilterTakesIt) {
    DrumFixture fixture({{36, -1}, {36, -1}, {38, 9}, {38, -1}});
    fixture.install();
    struct Case {
        int32 key;
        int32 channel;
        std::vector<uint32> played;
    };
    const std::vector<Case> cases = {
        {36, 0, {1, 0, 0, 0}}, // the first of two pads of key 36
        {38, 0, {0, 0, 0, 1}}, // filter 9 refuses channel 0: the next pad of 38
        {38, 9, {0, 0, 1, 0}},
        {40, 0, {0, 0, 0, 0}}, // no pad answers
    };
    for (const Case& c : cases) {
        fixture.strike(c.key, c.channel);
        EXPECT_EQ(fixture.block(), c.played) << "key " << c.key << " channel " << c.channel;
    }
}

TEST(ChainDrumPads, OnlyPadsWithSomethingToPlayRunAndASilentPadIsDeactivated) {
    DrumFixture fixture({{36, -1}, {38, -1}});
    fixture.install();
    // New pads start activated and running; with nothing to play they fall asleep and drop out.
    fixture.block();
    fixture.block();
    EXPECT_TRUE(fixture.node()->runningPads().none());
    EXPECT_FALSE(fixture.pads[0]->node()->isActive());
    fixture.strike(38);
    fixture.block();
    EXPECT_FALSE(fixture.node()->runningPads()[0]);
    EXPECT_TRUE(fixture.node()->runningPads()[1]);
    EXPECT_TRUE(fixture.node()->isBusy());
    // The pad's chain holds the note (its output mute tracks it) and keeps running until it is ended.
    fixture.strike(38, 0, engine::NOTE_OFF);
    fixture.block();
    for (int i = 0; i < 4; ++i) {
        fixture.block();
    }
    EXPECT_FALSE(fixture.node()->runningPads()[1]) << "silent: out of the running set";
    EXPECT_FALSE(fixture.pads[1]->node()->isActive());
    fixture.strike(38);
    fixture.block();
    EXPECT_TRUE(fixture.node()->runningPads()[1]);
    EXPECT_TRUE(fixture.pads[1]->node()->isActive());
}

TEST(ChainDrumPads, ANoteOnChokesThePadItsChokeNames) {
    DrumFixture fixture({{42, -1}, {46, -1}});
    fixture.choke(42, 46);
    fixture.install();
    fixture.strike(42);
    const std::vector<uint32> played = fixture.block();
    EXPECT_EQ(played[0], 1U);
    ASSERT_EQ(played[1], 1U) << "the choke reaches the pad of key 46";
    const auto& choke = *static_cast<const engine::NoteEvent*>(fixture.pads[1]->node()->dedicatedNoteBuffer()->slot(0));
    EXPECT_EQ(choke.getEventType(), engine::ALL_NOTES_OFF);
    EXPECT_EQ(choke.getStoredKey(), 46);

    // Without a pad for the source key nothing is choked.
    DrumFixture unanswered({{46, -1}});
    unanswered.choke(42, 46);
    unanswered.install();
    unanswered.strike(42);
    EXPECT_EQ(unanswered.block(), (std::vector<uint32>{0}));
}

TEST(ChainDrumPads, AChokeKeepsTheLowEightBitsOfEachKey) {
    DrumFixture fixture({{44, -1}, {46, -1}});
    fixture.choke(300, 46 + 256); // keys 44 and 46
    fixture.choke(-1, 44);        // key 255, which no note has
    fixture.install();
    ASSERT_NE(fixture.node()->chokeTable(), nullptr);
    EXPECT_EQ(*fixture.node()->chokeTable(), (ChokeTable{{44, 46}, {255, 44}}));
    fixture.strike(44);
    EXPECT_EQ(fixture.block(), (std::vector<uint32>{1, 1})) << "key 44 chokes the pad of key 46";
}

TEST(ChainDrumPads, ClearingTheChokesPublishesAnEmptyTable) {
    DrumFixture fixture({{42, -1}, {46, -1}});
    fixture.choke(42, 46);
    fixture.choke(200, 46); // kept, though no note reaches key 200
    fixture.install();
    ASSERT_NE(fixture.node()->chokeTable(), nullptr);
    EXPECT_EQ(fixture.node()->chokeTable()->size(), 2U);
    fixture.world.change([&] { fixture.drums->clearChokes(); });
    fixture.block();
    fixture.world.tick(); // the replaced table is freed here, on the model thread
    ASSERT_NE(fixture.node()->chokeTable(), nullptr);
    EXPECT_TRUE(fixture.node()->chokeTable()->empty());
    fixture.strike(42);
    EXPECT_EQ(fixture.block(), (std::vector<uint32>{1, 0}));
}

TEST(ChainDrumPads, WrappedMidiAndKeysOutOfRangeReachNoPad) {
    DrumFixture fixture({{0, -1}, {60, -1}});
    fixture.install();
    fixture.notes.pushEvent(engine::NoteEvent::wrappedMidi(0, 0xB0 | 7 << 8 | 100 << 16));
    EXPECT_EQ(fixture.block(), (std::vector<uint32>{0, 0}));
}

TEST(ChainDrumPads, RemovingAPadMovesTheRunningSetDown) {
    DrumFixture fixture({{36, -1}, {37, -1}, {38, -1}, {39, -1}, {40, -1}});
    fixture.install();
    fixture.strike(39);
    fixture.strike(40);
    fixture.block();
    ASSERT_TRUE(fixture.node()->runningPads()[3]);
    ASSERT_TRUE(fixture.node()->runningPads()[4]);
    fixture.world.change([&] { fixture.drums->removeNestedDeviceChain(fixture.pads[2]->nested.get(), 2, false); });
    fixture.world.runBlocks(1);
    EXPECT_TRUE(fixture.node()->runningPads()[2]);
    EXPECT_TRUE(fixture.node()->runningPads()[3]);
    EXPECT_FALSE(fixture.node()->runningPads()[4]);
    EXPECT_TRUE(fixture.world.keepsRemovedNode(fixture.pads[2]->node())) << "its object lives on";
}

} // namespace
} // namespace vnl::core::test
