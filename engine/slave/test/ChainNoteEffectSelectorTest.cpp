// The note-effect selector on the test world: notes go to the selected chain, a note-off follows its note-on's
// chain after the selection moved, the sustain pedal stays with the chain it went down on, and the chains' notes
// come out merged. The index parameter selects in manual mode.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/chain/NoteEffectSelector.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/test/ChainTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/ChainSelectorIndexedValueAtomBase.h"
#include "schema/vantel_core/IndexedValueItemBase.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnl::core::test {
namespace {

struct NoteSelectorFixture {
    explicit NoteSelectorFixture(int32 chains) {
        ensureModules();
        selector = make<NoteEffectSelector>();
        selector->setAllChannels(true);
        type = chainIndexType(chains);
        index = storeChainIndex(*selector, *type);
        for (int32 i = 0; i < chains; ++i) {
            SmartPtr<DeviceChain> chain;
            SmartPtr<NestedDeviceChain> nested = makeNestedChain(chain);
            selector->insertNestedDeviceChain(nested.get(), i);
            nesteds.push_back(nested);
            devices.push_back(chain);
        }
        world.setRoot(selector.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->connectInput(1, &notes);
        world.mRootNode->updateProcessCallback();
    }
    /// The selector's last reports reach it while it lives: the world releases it before draining messages.
    ~NoteSelectorFixture() { world.tick(); }
    NoteEffectSelectorNode* node() const { return static_cast<NoteEffectSelectorNode*>(selector->getNode()); }
    /// Sets the index parameter and lets it reach the selection (an empty block).
    void choose(int32 chain) {
        world.change([&] { index->setValue(chain); });
        block({});
    }
    /// One block with `events` at the input; answers what each chain was fed (event count).
    std::vector<uint32> block(std::initializer_list<engine::NoteEvent> events) {
        notes.clear();
        for (const engine::NoteEvent& event : events) {
            notes.pushEvent(event);
        }
        std::vector<uint32> fed;
        fed.reserve(nesteds.size());
        world.runBlocks(1, [&] {
            for (const auto& nested : nesteds) {
                fed.push_back(static_cast<NestedDeviceChainNode*>(nested->getNode())->dedicatedNoteBuffer()->count());
            }
        });
        return fed;
    }

    TestWorld world;
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    SmartPtr<NoteEffectSelector> selector;
    SmartPtr<IndexedValueType> type;
    SmartPtr<ChainSelectorIndexedValueAtom> index;
    std::vector<SmartPtr<NestedDeviceChain>> nesteds;
    std::vector<SmartPtr<DeviceChain>> devices;
};

engine::NoteEvent note(int32 type, int32 key) {
    return engine::NoteEvent(0, 0, key, type, 0.8F, 0);
}
engine::NoteEvent sustain(bool down) {
    return engine::NoteEvent::wrappedMidi(0, 0xB0 | 64 << 8 | (down ? 127 : 0) << 16);
}

TEST(ChainNoteEffectSelector, ANoteOffFollowsTheChainThatTookItsNoteOn) {
    NoteSelectorFixture fixture(3);
    fixture.choose(0);
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 60)}), (std::vector<uint32>{1, 0, 0}));
    EXPECT_EQ(fixture.node()->chainOfKey(60), 0);
    fixture.choose(2);
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 62)}), (std::vector<uint32>{0, 0, 1}));
    EXPECT_EQ(fixture.block({note(engine::NOTE_OFF, 60)}), (std::vector<uint32>{1, 0, 0}));
    EXPECT_EQ(fixture.node()->chainOfKey(60), -1);
    EXPECT_EQ(fixture.block({note(engine::NOTE_OFF, 60)}), (std::vector<uint32>{0, 0, 0})) << "dropped";
}

TEST(ChainNoteEffectSelector, TheSustainPedalStaysWithTheChainItWentDownOn) {
    NoteSelectorFixture fixture(2);
    fixture.choose(0);
    EXPECT_EQ(fixture.block({sustain(true)}), (std::vector<uint32>{1, 0}));
    EXPECT_TRUE(fixture.node()->isLatched());
    fixture.choose(1);
    EXPECT_EQ(fixture.block({sustain(false)}), (std::vector<uint32>{1, 0}));
    EXPECT_FALSE(fixture.node()->isLatched());
    EXPECT_EQ(fixture.block({sustain(true)}), (std::vector<uint32>{0, 1}));
}

TEST(ChainNoteEffectSelector, TheChainsNotesComeOutMergedAndRemovalKeepsTheKeyMap) {
    NoteSelectorFixture fixture(3);
    fixture.choose(1);
    fixture.block({note(engine::NOTE_ON, 64)});
    const auto* out = static_cast<engine::EventOutport*>(fixture.node()->getOutport(1))->chainEndEventBuffer();
    ASSERT_EQ(out->count(), 1U);
    EXPECT_EQ(static_cast<const engine::NoteEvent*>(out->slot(0))->getStoredKey(), 64);
    // Chain 0 leaves: the note held by chain 1 now belongs to chain 0's place.
    fixture.world.change([&] { fixture.selector->removeNestedDeviceChain(fixture.nesteds[0].get(), 0, false); });
    fixture.block({});
    ASSERT_EQ(fixture.node()->chainCount(), 2);
    EXPECT_EQ(fixture.node()->chainOfKey(64), 0);
    EXPECT_TRUE(fixture.world.keepsRemovedNode(fixture.nesteds[0]->getNode())) << "its object lives on";
}

TEST(ChainNoteEffectSelector, WithoutChainsNotesPassThrough) {
    NoteSelectorFixture fixture(0);
    fixture.block({note(engine::NOTE_ON, 60), note(engine::NOTE_OFF, 60)});
    const auto* out = static_cast<engine::EventOutport*>(fixture.node()->getOutport(1))->chainEndEventBuffer();
    EXPECT_EQ(out->count(), 2U);
    EXPECT_FALSE(fixture.node()->isBusy());
}

} // namespace
} // namespace vnl::core::test
