// The effect and instrument selectors on the test world. The effect selector runs only the selected chain, fades a
// change of chain over 5 ms (the old chain hears the input × (1 - R), the new one × R) and passes its input through
// without chains. The instrument selector sends new notes to the selected chain, note-offs and expressions to the
// chain holding the note, sustain pedals to every running chain, and presses a held pedal again on a chain that
// starts running anew.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/chain/EffectSelector.h"
#include "engine/slave/model/chain/InstrumentSelector.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/parameter/IndexedValueType.h"
#include "engine/slave/test/ChainTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/ChainSelectorIndexedValueAtomBase.h"
#include "schema/vantel_core/IndexedValueItemBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

namespace vnl::core::test {
namespace {

template <typename Selector, typename Node> struct SelectorFixture {
    SelectorFixture(int32 chains, bool withDevices) {
        ensureModules();
        selector = make<Selector>();
        selector->setAllChannels(true);
        type = chainIndexType(chains);
        index = storeChainIndex(*selector, *type);
        for (int32 i = 0; i < chains; ++i) {
            SmartPtr<DeviceChain> chain;
            SmartPtr<NestedDeviceChain> nested = makeNestedChain(chain);
            if (withDevices) {
                filters.push_back(std::make_unique<FilterDevice>());
                chain->insertDevice(filters.back()->device.get(), 0);
                chain->insertPlaybackDevice(filters.back()->device.get(), 0);
            }
            selector->insertNestedDeviceChain(nested.get(), i);
            nesteds.push_back(nested);
            devices.push_back(chain);
        }
        world.setRoot(selector.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->connectInput(0, &source.port);
        world.mRootNode->connectInput(1, &notes);
        world.mRootNode->updateProcessCallback();
    }
    /// The selector's last reports reach it while it lives: the world releases it before draining messages.
    ~SelectorFixture() { world.tick(); }
    Node* node() const { return static_cast<Node*>(selector->getNode()); }
    NestedDeviceChainNode* chainNode(size_t i) const {
        return static_cast<NestedDeviceChainNode*>(nesteds[i]->getNode());
    }
    const engine::AudioBuffer* output() const {
        return static_cast<engine::AudioOutport*>(selector->getNode()->getOutport(0))->chainEndAudioBuffer();
    }
    const engine::AudioBuffer* chainOutput(size_t i) const {
        return static_cast<engine::AudioOutport*>(chainNode(i)->getOutport(0))->chainEndAudioBuffer();
    }
    /// Sets the index parameter; it selects in the next block (notes at the same time still go to the old chain).
    void choose(int32 chain) {
        world.change([&] { index->setValue(chain); });
    }
    /// choose, then an empty block.
    void chooseBefore(int32 chain) {
        choose(chain);
        block();
    }
    /// One block with `events` at the input; answers what each chain was fed (event count).
    std::vector<uint32> block(std::initializer_list<engine::NoteEvent> events = {}) {
        notes.clear();
        for (const engine::NoteEvent& event : events) {
            notes.pushEvent(event);
        }
        std::vector<uint32> fed;
        fed.reserve(nesteds.size());
        world.runBlocks(1, [&] {
            for (size_t i = 0; i < nesteds.size(); ++i) {
                fed.push_back(chainNode(i)->dedicatedNoteBuffer()->count());
            }
        });
        return fed;
    }

    TestWorld world;
    StereoRamp source;
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    SmartPtr<Selector> selector;
    SmartPtr<IndexedValueType> type;
    SmartPtr<ChainSelectorIndexedValueAtom> index;
    std::vector<std::unique_ptr<FilterDevice>> filters;
    std::vector<SmartPtr<NestedDeviceChain>> nesteds;
    std::vector<SmartPtr<DeviceChain>> devices;
};

using Effects = SelectorFixture<EffectSelector, EffectSelectorNode>;
using Instruments = SelectorFixture<InstrumentSelector, InstrumentSelectorNode>;

engine::NoteEvent note(int32 type, int32 key, int32 channel = 0) {
    return engine::NoteEvent(0, channel, key, type, 0.8F, 0);
}
engine::NoteEvent sustain(bool down) {
    return engine::NoteEvent::wrappedMidi(0, 0xB0 | 64 << 8 | (down ? 127 : 0) << 16);
}

/// The ramp as written out for 48 kHz: 240 steps of a raised cosine, the last exactly 1.
float rampAt(int32 j) {
    constexpr int32 n = 240;
    if (j >= n - 1) {
        return 1.0F;
    }
    const auto phase = static_cast<float>(static_cast<double>(j) * std::numbers::pi);
    return (std::sin(phase * (1.0F / static_cast<float>(n)) - 1.5707964F) + 1.0F) * 0.5F;
}

TEST(ChainEffectSelector, TheRampRisesFromZeroToExactlyOne) {
    Effects fixture(1, true);
    const std::vector<float>& ramp = fixture.node()->ramp();
    ASSERT_EQ(ramp.size(), 240U);
    EXPECT_FLOAT_EQ(ramp[0], 0.0F);
    EXPECT_FLOAT_EQ(ramp[120], rampAt(120));
    EXPECT_EQ(ramp[239], 1.0F);
}

TEST(ChainEffectSelector, OnlyTheSelectedChainPlaysOnceFadedIn) {
    Effects fixture(2, true);
    for (int i = 0; i < 4; ++i) {
        fixture.block();
    }
    EXPECT_EQ(fixture.node()->running(), (std::vector<int32>{0}));
    const engine::AudioBuffer* out = fixture.output();
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 64, 127}) {
        for (int32 c : {0, 1}) {
            EXPECT_FLOAT_EQ(out->sample(f, c), filtered(StereoRamp::value(f, c), f, c)) << f << "/" << c;
        }
    }
    EXPECT_TRUE(fixture.node()->isBusy());
}

TEST(ChainEffectSelector, AChangeOfChainCrossfadesTheTwo) {
    Effects fixture(2, true);
    for (int i = 0; i < 4; ++i) {
        fixture.block();
    }
    fixture.choose(1);
    fixture.block();
    EXPECT_EQ(fixture.node()->currentIndex(), 1);
    EXPECT_EQ(fixture.node()->running(), (std::vector<int32>{0, 1}));
    const engine::AudioBuffer* leaving = fixture.chainOutput(0);
    const engine::AudioBuffer* coming = fixture.chainOutput(1);
    for (int32 f : {0, 1, 64, 127}) {
        for (int32 c : {0, 1}) {
            const float x = StereoRamp::value(f, c);
            EXPECT_FLOAT_EQ(coming->sample(f, c), filtered(x * rampAt(f), f, c)) << f << "/" << c;
            EXPECT_FLOAT_EQ(leaving->sample(f, c), filtered(x * (1.0F - rampAt(f)), f, c)) << f << "/" << c;
            EXPECT_NEAR(fixture.output()->sample(f, c),
                        filtered(x * rampAt(f), f, c) + filtered(x * (1.0F - rampAt(f)), f, c), 1e-6F);
        }
    }
    EXPECT_EQ(fixture.node()->recordAt(1).mRampPosition, 128);
    EXPECT_EQ(fixture.node()->recordAt(0).mRampPosition, 239 - 128);
}

TEST(ChainEffectSelector, WithoutChainsTheInputPassesThrough) {
    Effects fixture(0, false);
    fixture.block();
    for (int32 f : {0, 127}) {
        EXPECT_FLOAT_EQ(fixture.output()->sample(f, 0), StereoRamp::value(f, 0));
        EXPECT_FLOAT_EQ(fixture.output()->sample(f, 1), StereoRamp::value(f, 1));
    }
}

TEST(ChainEffectSelector, ChainsInsertedLaterGetTheirOwnInputAndKeepTheSelection) {
    Effects fixture(1, true);
    fixture.block();
    std::vector<SmartPtr<NestedDeviceChain>> added;
    fixture.world.change([&] {
        for (int32 i = 0; i < 20; ++i) { // past the first storage: more is sent ahead
            SmartPtr<NestedDeviceChain> nested = make<NestedDeviceChain>();
            SmartPtr<DeviceChain> chain = make<DeviceChain>();
            chain->setPositionOfFirstInstrument(-1);
            nested->setActive(true);
            storeFixedTarget(nested->getDeviceChainRelationship(), nested.get(), chain.get());
            fixture.selector->insertNestedDeviceChain(nested.get(), 0);
            added.push_back(nested);
            fixture.devices.push_back(chain);
        }
    });
    fixture.block();
    ASSERT_EQ(fixture.node()->chainCount(), 21);
    std::set<const engine::AudioOutport*> ports;
    for (int64 i = 0; i < 21; ++i) {
        EXPECT_NE(fixture.node()->recordAt(i).mPort, nullptr) << i;
        ports.insert(fixture.node()->recordAt(i).mPort);
    }
    EXPECT_EQ(ports.size(), 21U) << "a port of its own for every chain";
}

TEST(ChainInstrumentSelector, NoteOffsAndExpressionsFollowTheChainHoldingTheNote) {
    Instruments fixture(3, false);
    fixture.chooseBefore(0);
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 60)}), (std::vector<uint32>{1, 0, 0}));
    EXPECT_TRUE(fixture.node()->holds(0, 0, 60));
    fixture.chooseBefore(2);
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 62), note(engine::PRESSURE, 60)}),
              (std::vector<uint32>{1, 0, 1}));
    EXPECT_EQ(fixture.block({note(engine::NOTE_OFF, 60)}), (std::vector<uint32>{1, 0, 0}));
    EXPECT_FALSE(fixture.node()->holds(0, 0, 60));
    EXPECT_TRUE(fixture.node()->holds(2, 0, 62));
    EXPECT_EQ(fixture.block({note(engine::NOTE_OFF, 60)}), (std::vector<uint32>{0, 0, 0})) << "nobody holds it";
}

TEST(ChainInstrumentSelector, AHeldPedalIsPressedAgainOnAChainThatStartsRunningAnew) {
    Instruments fixture(2, false);
    fixture.chooseBefore(0);
    fixture.block({note(engine::NOTE_ON, 60)});
    EXPECT_EQ(fixture.block({sustain(true)}), (std::vector<uint32>{1, 0})) << "to the running chain";
    EXPECT_EQ(fixture.node()->sustainMask(0), 1);
    EXPECT_EQ(fixture.node()->sustainMask(1), 0);
    // Chain 1 takes over (the audio input keeps it running); chain 0 goes to sleep, the next block it does not
    // run and leaves the running list.
    fixture.chooseBefore(1);
    fixture.world.runBlocks(1, [&] { fixture.chainNode(0)->setBypassed(true); });
    fixture.block();
    EXPECT_EQ(fixture.node()->running(), (std::vector<int32>{1}));
    std::vector<uint32> fed = fixture.block({note(engine::NOTE_OFF, 60)});
    EXPECT_EQ(fed, (std::vector<uint32>{2, 0})) << "the pedal again, then the note-off";
    const auto& pedal = *static_cast<const engine::NoteEvent*>(fixture.chainNode(0)->dedicatedNoteBuffer()->slot(0));
    EXPECT_EQ(pedal.getEventType(), engine::WRAPPED_MIDI_EVENT);
    EXPECT_EQ(pedal.getMidiMessage(), 0xB0 | 64 << 8 | 127 << 16);
}

TEST(ChainInstrumentSelector, KeysModeSelectsAndOutOfRangeChannelsNeverIndexTheNotes) {
    Instruments fixture(4, false);
    fixture.world.change([&] {
        fixture.world.mManager.setArguments(fixture.node(), ChainSelectorNode::kModeKey,
                                            engine::Arguments::ofInt(ChainSelectorNode::kKeys));
        fixture.selector->setBaseKey(36);
    });
    fixture.block();
    // Key 38 selects chain 2 and is consumed; key 70 then plays on chain 2.
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 38)}), (std::vector<uint32>{0, 0, 0, 0}));
    EXPECT_EQ(fixture.node()->currentIndex(), 2);
    EXPECT_EQ(fixture.block({note(engine::NOTE_ON, 70, 5)}), (std::vector<uint32>{0, 0, 1, 0}));
    EXPECT_TRUE(fixture.node()->holds(2, 5, 70));
    EXPECT_FALSE(fixture.node()->holds(2, 16, 70));
    EXPECT_FALSE(fixture.node()->holds(2, 5, 128));
}

/// Which chain each block's notes reach, in every selection mode, over three chains starting on chain 0. A block
/// `played(k)` holds a note-on and its note-off; `held(k)` only the note-on, so its chain stays busy.
TEST(ChainInstrumentSelector, EveryModeSendsTheNotesToTheChainItSelects) {
    const auto played = [](int32 key) {
        return std::vector<engine::NoteEvent>{note(engine::NOTE_ON, key), note(engine::NOTE_OFF, key)};
    };
    const auto held = [](int32 key) { return std::vector<engine::NoteEvent>{note(engine::NOTE_ON, key)}; };
    const auto midi = [](int32 message) { return engine::NoteEvent::wrappedMidi(0, message); };
    struct Case {
        int32 mode;
        std::vector<std::vector<engine::NoteEvent>> blocks;
        std::vector<std::vector<uint32>> fed;
    };
    const std::vector<Case> cases = {
        {ChainSelectorNode::kRoundRobin, {played(60), played(61), played(62)}, {{0, 2, 0}, {0, 0, 2}, {2, 0, 0}}},
        // Chain 1 keeps a note: the next free chain after the current one, never a busy one.
        {ChainSelectorNode::kFreeRobin,
         {held(60), played(61), played(62), played(63)},
         {{0, 1, 0}, {0, 0, 2}, {2, 0, 0}, {0, 0, 2}}},
        // The first free chain from chain 0.
        {ChainSelectorNode::kFreeVoice, {held(60), played(61), played(62)}, {{1, 0, 0}, {0, 2, 0}, {0, 2, 0}}},
        // Controller 7 at 84 over 128 / 3 = 42 per chain: chain 2; the control change itself is consumed.
        {ChainSelectorNode::kCc,
         {{midi(0xB0 | 7 << 8 | 84 << 16), note(engine::NOTE_ON, 60), note(engine::NOTE_OFF, 60)}},
         {{0, 0, 2}}},
        {ChainSelectorNode::kProgramChange,
         {{midi(0xC0 | 1 << 8), note(engine::NOTE_ON, 60), note(engine::NOTE_OFF, 60)}},
         {{0, 2, 0}}},
    };
    for (const Case& c : cases) {
        Instruments fixture(3, false);
        fixture.chooseBefore(0);
        fixture.world.change([&] {
            fixture.world.mManager.setArguments(fixture.node(), ChainSelectorNode::kModeKey,
                                                engine::Arguments::ofInt(c.mode));
            fixture.selector->setCc(7);
        });
        fixture.block();
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            fixture.notes.clear();
            for (const engine::NoteEvent& event : c.blocks[b]) {
                fixture.notes.pushEvent(event);
            }
            std::vector<uint32> fed;
            fed.reserve(3);
            fixture.world.runBlocks(1, [&] {
                for (size_t i = 0; i < 3; ++i) {
                    fed.push_back(fixture.chainNode(i)->dedicatedNoteBuffer()->count());
                }
            });
            EXPECT_EQ(fed, c.fed[b]) << "mode " << c.mode << " block " << b;
        }
    }

    // Manual: the index parameter alone selects; notes select nothing.
    Instruments manual(3, false);
    manual.chooseBefore(2);
    EXPECT_EQ(manual.block({note(engine::NOTE_ON, 60), note(engine::NOTE_OFF, 60)}), (std::vector<uint32>{0, 0, 2}));
    manual.chooseBefore(1);
    EXPECT_EQ(manual.block({note(engine::NOTE_ON, 61), note(engine::NOTE_OFF, 61)}), (std::vector<uint32>{0, 2, 0}));

    // Random and random-other: each block's notes reach exactly one chain; random-other never the one before.
    for (const int32 mode : {ChainSelectorNode::kRandom, ChainSelectorNode::kRandomOther}) {
        Instruments fixture(3, false);
        fixture.chooseBefore(0);
        fixture.world.change([&] {
            fixture.world.mManager.setArguments(fixture.node(), ChainSelectorNode::kModeKey,
                                                engine::Arguments::ofInt(mode));
        });
        fixture.block();
        std::set<int32> reached;
        int32 previous = 0;
        for (int32 b = 0; b < 40; ++b) {
            const std::vector<uint32> fed =
                fixture.block({note(engine::NOTE_ON, 60 + b), note(engine::NOTE_OFF, 60 + b)});
            const auto chain = static_cast<int32>(std::find(fed.begin(), fed.end(), 2U) - fed.begin());
            ASSERT_LT(chain, 3) << "mode " << mode << " block " << b;
            EXPECT_EQ(std::count(fed.begin(), fed.end(), 0U), 2) << "mode " << mode << " block " << b;
            EXPECT_EQ(chain, fixture.node()->currentIndex());
            if (mode == ChainSelectorNode::kRandomOther) {
                EXPECT_NE(chain, previous) << "block " << b;
            }
            reached.insert(chain);
            previous = chain;
        }
        EXPECT_GE(reached.size(), 2U) << "mode " << mode;
    }
}

TEST(ChainInstrumentSelector, WithoutChainsTheOutputIsSilent) {
    Instruments fixture(0, false);
    fixture.block({note(engine::NOTE_ON, 60)});
    EXPECT_TRUE(fixture.output()->isConstantZero());
    EXPECT_FALSE(fixture.node()->isBusy());
}

} // namespace
} // namespace vnl::core::test
