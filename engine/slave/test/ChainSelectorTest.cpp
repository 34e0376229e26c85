// The selection logic every chain selector shares, on a selector with a few chains: each mode's trigger and
// choice, learning, the history, and chain insertion and removal around the current chain. No mode divides by a
// chain count of 0.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/chain/ChainSelector.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::runRealtime;

// A selector whose selection logic is called directly: feed() and walk() hand events to the node's
// onEvent() and use no note port. Changes to the model go through world.change() and need a block
// to reach the node; what the node reports back needs a tick() to reach the model.
struct SelectorFixture {
    explicit SelectorFixture(int32 chains) {
        ensureModules();
        selector = make<ChainSelector>();
        selector->setAllChannels(true);
        for (int32 i = 0; i < chains; ++i) {
            addChain(i);
        }
        world.setRoot(selector.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->updateProcessCallback();
    }
    // The constructor calls this before the selector has a node. Once it is installed, the call
    // has to be wrapped in world.change().
    void addChain(int32 index) {
        SmartPtr<NestedDeviceChain> nested = make<NestedDeviceChain>();
        SmartPtr<DeviceChain> chain = make<DeviceChain>();
        nested->setActive(true);
        storeFixedTarget(nested->getDeviceChainRelationship(), nested.get(), chain.get());
        selector->insertNestedDeviceChain(nested.get(), index);
        // Both vectors mirror the selector's order, so nested_[i] is chain i, and an insertion at
        // 0 shifts every entry. Removals are not mirrored: a removed chain keeps its place here,
        // which lets a test still ask for its node.
        nested_.insert(nested_.begin() + index, nested);
        chains_.insert(chains_.begin() + index, chain);
    }
    ChainSelectorNode* node() const { return static_cast<ChainSelectorNode*>(selector->getNode()); }
    void mode(int32 mode) {
        // The mode is sent straight to the node as an argument and does not pass through the
        // selector's model; the block that follows lets it arrive.
        world.change([&] { world.mManager.setArguments(node(), ChainSelectorNode::kModeKey, engine::Arguments::ofInt(mode)); });
        world.runBlocks(1);
    }
    /// Feeds `events` to the selection on a real-time thread; answers which were consumed.
    std::vector<bool> feed(const std::vector<engine::NoteEvent>& events) {
        // Sized before the real-time part, so the code in there only writes to existing elements
        // and never allocates.
        std::vector<bool> consumed(events.size());
        runRealtime([&] {
            for (size_t i = 0; i < events.size(); ++i) {
                consumed[i] = node()->onEvent(events[i]);
            }
        });
        return consumed;
    }
    /// The current index after each of `events`.
    std::vector<int32> walk(const std::vector<engine::NoteEvent>& events) {
        std::vector<int32> current(events.size());
        runRealtime([&] {
            for (size_t i = 0; i < events.size(); ++i) {
                node()->onEvent(events[i]);
                // Read after each single event, so a test can see which of the events moved the
                // selection.
                current[i] = node()->currentIndex();
            }
        });
        return current;
    }

    // Declared first and so destroyed last, after the references to the selector and its chains
    // are gone.
    TestWorld world;
    SmartPtr<ChainSelector> selector;
    std::vector<SmartPtr<NestedDeviceChain>> nested_;
    std::vector<SmartPtr<DeviceChain>> chains_;
};

engine::NoteEvent noteOn(int32 key, int32 channel = 0) {
    return engine::NoteEvent(0, channel, key, engine::NOTE_ON, 0.8F, 0);
}
engine::NoteEvent noteOff(int32 key) {
    return engine::NoteEvent(0, 0, key, engine::NOTE_OFF, 0.0F, 0);
}
engine::NoteEvent midi(int32 status, int32 data1, int32 data2) {
    // Packs the message with the status in the lowest byte: midi(0xB0, 7, 84) gives 0x5407B0. The
    // status carries channel 0 in its low four bits.
    return engine::NoteEvent::wrappedMidi(0, status | data1 << 8 | data2 << 16);
}

TEST(ChainSelector, RoundRobinSelectsInTurnOnNoteOnsOnly) {
    SelectorFixture fixture(3);
    fixture.mode(ChainSelectorNode::kRoundRobin);
    EXPECT_EQ(fixture.node()->currentIndex(), 0);
    // The walk starts at chain 0. Key 60 moves to 1, its note-off changes nothing, key 61 moves to
    // 2, and key 62 wraps from the last chain back to 0.
    EXPECT_EQ(fixture.walk({noteOn(60), noteOff(60), noteOn(61), noteOn(62)}), (std::vector<int32>{1, 1, 2, 0}));
}

TEST(ChainSelector, KeysCcAndProgramChangeSelectAndConsume) {
    struct Case {
        int32 mode;
        int32 chains;
        engine::NoteEvent event;
        int32 current;
        bool consumed;
    };
    // In key mode the chain is the key minus the base key 36, so 38 gives 2, while 40 gives 4 and
    // is out of range for four chains. In controller mode with three chains, each one covers 42
    // values, so 84 gives 2. With 200 chains the value itself is the index, and 127 is the highest
    // that can be reached.
    const std::vector<Case> cases = {
        {ChainSelectorNode::kKeys, 4, noteOn(38), 2, true},
        {ChainSelectorNode::kKeys, 4, noteOn(40), 0, false}, // past the last chain: passes on
        {ChainSelectorNode::kCc, 3, midi(0xB0, 7, 0), 0, true},
        {ChainSelectorNode::kCc, 3, midi(0xB0, 7, 84), 2, true},
        {ChainSelectorNode::kCc, 3, midi(0xB0, 7, 127), 2, true}, // 127 / 42 = 3, clamped
        {ChainSelectorNode::kCc, 3, midi(0xB0, 8, 127), 0, false}, // another controller
        {ChainSelectorNode::kCc, 200, midi(0xB0, 7, 127), 127, true},
        {ChainSelectorNode::kProgramChange, 3, midi(0xC0, 5, 0), 2, true},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts at chain 0, which is why events that are not consumed
        // expect index 0.
        SelectorFixture fixture(c.chains);
        // No block is needed here: mode() runs one, which also carries the base key and the
        // controller number to the node.
        fixture.world.change([&] {
            fixture.selector->setBaseKey(36);
            fixture.selector->setCc(7);
        });
        fixture.mode(c.mode);
        // Asked before the event is fed, so the answer cannot depend on the selection the event
        // makes. It must agree with what onEvent() then reports as consumed.
        const bool selection = runRealtime([&] { return fixture.node()->isSelectionEvent(c.event); });
        EXPECT_EQ(fixture.feed({c.event}), (std::vector<bool>{c.consumed})) << "mode " << c.mode;
        EXPECT_EQ(fixture.node()->currentIndex(), c.current) << "mode " << c.mode << " chains " << c.chains;
        EXPECT_EQ(selection, c.consumed) << "mode " << c.mode;
    }
}

TEST(ChainSelector, RandomOtherNeverPicksTheCurrentChain) {
    SelectorFixture fixture(3);
    fixture.mode(ChainSelectorNode::kRandomOther);
    // The choice is random, so one pick proves little; 200 note-ons in a row make a repeated chain
    // very likely to show.
    std::vector<engine::NoteEvent> notes(200, noteOn(60));
    const std::vector<int32> picks = fixture.walk(notes);
    // A new selector stands at chain 0, so the first pick must already differ from 0.
    int32 previous = 0;
    for (int32 pick : picks) {
        EXPECT_NE(pick, previous);
        EXPECT_GE(pick, 0);
        EXPECT_LT(pick, 3);
        previous = pick;
    }
}

TEST(ChainSelector, NoModeDividesByAnEmptyChainList) {
    // The loop takes the modes as consecutive numbers ending with kFreeVoice; a mode numbered
    // above it would not be covered.
    for (int32 mode = 0; mode <= ChainSelectorNode::kFreeVoice; ++mode) {
        SelectorFixture fixture(0);
        fixture.mode(mode);
        // A note-on, a controller and a program change are all sent, so that modes with different
        // triggers each get an event to react to.
        fixture.feed({noteOn(60), midi(0xB0, 0, 64), midi(0xC0, 3, 0)});
        // An index of -1 stands for no chain at all.
        EXPECT_EQ(fixture.node()->currentIndex(), -1) << "mode " << mode;
    }
}

TEST(ChainSelector, FreeVoiceSkipsBusyChainsAndFallsBackToTheLeastRecentlySelected) {
    SelectorFixture fixture(3);
    fixture.mode(ChainSelectorNode::kFreeVoice);
    // Chains 0 and 1 hold a sounding note at the end of their device chains.
    engine::EventOutport notes(engine::kNoteEventCode, 8);
    notes.pushEvent(noteOn(60));
    for (int32 i : {0, 1}) {
        // The notes are connected directly to the nested chains, because the test never plays
        // events through the selector's own input.
        fixture.nested_[static_cast<size_t>(i)]->getNode()->connectInput(1, &notes);
        auto* nested = static_cast<NestedDeviceChainNode*>(fixture.nested_[static_cast<size_t>(i)]->getNode());
        // The input activity is set by hand before the chain's callback is looked at and run.
        nested->setInputActivity(false, true);
    }
    fixture.world.runBlocks(1, [&] {
        for (int32 i : {0, 1}) {
            auto* nested = static_cast<NestedDeviceChainNode*>(fixture.nested_[static_cast<size_t>(i)]->getNode());
            // A chain with nothing to do offers an empty callback, which must not be invoked.
            if (!nested->processCallback().isEmpty()) {
                nested->processCallback().invoke(fixture.world.mContext);
            }
        }
    });
    // Chains 0 and 1 are sounding, so 2 is the only free one.
    EXPECT_EQ(fixture.walk({noteOn(61)}), (std::vector<int32>{2}));
    // Now 2 is busy too: the least recently selected of all.
    notes.clear();
    notes.pushEvent(noteOn(62));
    fixture.nested_[2]->getNode()->connectInput(1, &notes);
    static_cast<NestedDeviceChainNode*>(fixture.nested_[2]->getNode())->setInputActivity(false, true);
    // Only chain 2 is run in this block. The port is still connected to 0 and 1, but they do not
    // process the new note and stay busy with the old one, so no chain is free.
    fixture.world.runBlocks(1, [&] {
        auto* nested = static_cast<NestedDeviceChainNode*>(fixture.nested_[2]->getNode());
        if (!nested->processCallback().isEmpty()) {
            nested->processCallback().invoke(fixture.world.mContext);
        }
    });
    // The history held only 2; the chains it lacked (0, then 1) are appended: 1 is the least recently selected.
    EXPECT_EQ(fixture.walk({noteOn(63)}), (std::vector<int32>{1}));
    // The most recent selection stands first. The history {2} is filled up to {2, 0, 1}, its last
    // entry 1 is chosen, and moving that to the front gives {1, 2, 0}.
    EXPECT_EQ(fixture.node()->history(), (std::vector<base::core::uint16>{1, 2, 0}));
}

TEST(ChainSelector, LearningKeysTakesChannelAndBaseKeyFromTheNextNote) {
    SelectorFixture fixture(3);
    fixture.mode(ChainSelectorNode::kKeys);
    fixture.world.change([&] { fixture.selector->setMidiLearn(true); });
    fixture.world.runBlocks(1);
    // The learned note is consumed and selects as well: its key 60 becomes the base key, so it
    // lies 0 above it and picks chain 0.
    EXPECT_EQ(fixture.feed({noteOn(60, 9)}), (std::vector<bool>{true}));
    // The node leaves learning mode as soon as the note arrives, while the model's own flag is
    // checked only after the tick.
    EXPECT_FALSE(fixture.node()->isLearning());
    EXPECT_EQ(fixture.node()->currentIndex(), 0);
    fixture.world.tick();
    EXPECT_EQ(fixture.selector->getChannel(), 10) << "the model's channel counts from 1";
    EXPECT_EQ(fixture.selector->getBaseKey(), 60);
    EXPECT_FALSE(fixture.selector->getMidiLearn());
}

TEST(ChainSelector, InsertingBeforeTheCurrentChainKeepsItSelectedAndReportsItsNewIndex) {
    SelectorFixture fixture(3);
    // Selecting and reporting are separate steps, both done on a real-time thread; the model sees
    // the index only after the tick that follows.
    runRealtime([&] {
        fixture.node()->select(1);
        fixture.node()->reportEffectiveIndex();
    });
    fixture.world.tick();
    EXPECT_EQ(fixture.selector->getEffectiveIndex(), 1);
    // The new chain takes place 0 and pushes the selected one from 1 to 2, so the index has to
    // change for the selection to stay the same.
    fixture.world.change([&] { fixture.addChain(0); });
    fixture.world.runBlocks(1);
    EXPECT_EQ(fixture.node()->currentIndex(), 2);
    runRealtime([&] { fixture.node()->reportEffectiveIndex(); });
    fixture.world.tick();
    EXPECT_EQ(fixture.selector->getEffectiveIndex(), 2);

    // Removing the current chain (not the last) selects the one that follows, without a report.
    fixture.world.change([&] { fixture.selector->removeNestedDeviceChain(fixture.nested_[2].get(), 2, false); });
    fixture.world.runBlocks(1);
    // Four chains were present, at 0 to 3. With chain 2 gone its follower moves down from 3 to 2,
    // so the index keeps its value but now means another chain.
    EXPECT_EQ(fixture.node()->currentIndex(), 2);
    runRealtime([&] { fixture.node()->reportEffectiveIndex(); });
    fixture.world.tick();
    EXPECT_EQ(fixture.selector->getEffectiveIndex(), 2);
    // nested_ still holds the removed chain at place 2, because only addChain() changes that
    // vector.
    EXPECT_TRUE(fixture.world.keepsRemovedNode(fixture.nested_[2]->getNode())) << "its object lives on";
}

} // namespace
} // namespace vnl::core::test
