// Mixer strips and sends: the strip's node driven block by block on a real-time thread (allocation trap armed),
// its outputs compared with the mix computed by hand: volume and pan, mute and solo (three- and four-input
// expressions), sends before and after the fader, the alignment delay and the silent-input switch-off.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/processor/MixerModuleProcessor.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/test/RegisteredModelSupport.h"
#include "schema/vantel_core/CrossfadeModeValueAtomBase.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;

/// A member atom of a strip.
using StripMember = solvane::core::OneToOneRelationship* (MixerModuleBase::*)();

/// One strip as a track holds it: the strip's node fed from a stereo source.
struct StripWorld {
    /// `without`: a member atom the strip is built without.
    explicit StripWorld(double volume = 0.5, double pan = 0.0, bool mute = false, bool crossfade = false,
                        StripMember without = nullptr) {
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        strip = makeStrip(volume, pan, mute);
        if (without != nullptr)
            storeMember((strip.get()->*without)(), nullptr);
        if (crossfade)
            storeMember(strip->getCrossfadeModeRelationship(),
                        allocate("vantel_core", "crossfade_mode_value_atom").get());
        node = static_cast<TrackMixerModuleNode*>(strip->getOrCreateNode());
        node->attachSettingsNode();
        source.setFrames(kBlock, [](int32 f, int32 c) { return 0.25F + 0.001F * static_cast<float>(f) - 0.5F * c; });
        node->connectInput(0, source.port());
    }
    ~StripWorld() {
        strip = nullptr;
        world.tick();
        delete node;
    }
    /// One block: the batches applied, the strip told its input is `active` and run.
    void block(bool active = true) {
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            world.mManager.applyBatches();
            node->setInputActive(active);
            node->processCallback().invoke(world.mContext);
        });
        audio.join();
        ++world.mContext.mBlockCounter;
        world.tick();
    }
    void blocks(int count) {
        for (int i = 0; i < count; ++i)
            block();
    }
    float in(int32 f, int32 c) const { return 0.25F + 0.001F * static_cast<float>(f) - 0.5F * c; }

    TestWorld world;
    SmartPtr<TrackMixerModule> strip;
    TrackMixerModuleNode* node = nullptr;
    engine::test::Signal source{2};
};

TEST(MixerStrip, VolumeAndPanScaleTheSignal) {
    StripWorld w(0.5, 0.5);
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    const auto [left, right] = panGains(0.5F);
    const engine::AudioBuffer& out = seen(w.node->getOutport(1));
    for (int32 f = 0; f < kBlock; ++f) {
        ASSERT_FLOAT_EQ(sampleOf(out, f, 0), w.in(f, 0) * 0.5F * left) << f;
        ASSERT_FLOAT_EQ(sampleOf(out, f, 1), w.in(f, 1) * 0.5F * right) << f;
    }
}

TEST(MixerStrip, ACrossfadeModeThePeerTakesAwayLeavesTheMixerUnconnected) {
    // The mixer went on reading the mode from the outport of the deleted mode atom's node.
    StripWorld w(0.5, 0.5, false, true);
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    ASSERT_TRUE(w.node->mixer().inport(3)->isConnected());
    w.world.change([&] { w.strip->setCrossfadeMode(nullptr); });
    w.blocks(2);
    EXPECT_FALSE(w.node->mixer().inport(3)->isConnected());
    const auto [left, right] = panGains(0.5F);
    const engine::AudioBuffer& out = seen(w.node->getOutport(1));
    for (int32 f = 0; f < kBlock; ++f) {
        ASSERT_FLOAT_EQ(sampleOf(out, f, 0), w.in(f, 0) * 0.5F * left) << f;
        ASSERT_FLOAT_EQ(sampleOf(out, f, 1), w.in(f, 1) * 0.5F * right) << f;
    }
}

TEST(MixerStrip, ACrossfadeModeThePeerReplacesIsTheOneTheMixerReads) {
    // The strip's node kept no mode at all once the old mode atom's node went: the new atom's node was never built.
    StripWorld w(0.5, 0.5, false, true);
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    SmartPtr<solvane::core::ModelObject> replacement = allocate("vantel_core", "crossfade_mode_value_atom");
    w.world.change([&] { w.strip->setCrossfadeMode(static_cast<CrossfadeModeValueAtom*>(replacement.get())); });
    w.blocks(2);
    EngineObjectNode* mode = dynamic_cast<EngineObject*>(replacement.get())->getNode();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(w.node->crossfadeModeNode(), mode);
    EXPECT_EQ(w.node->mixer().inport(3)->outport(), mode->getOutport(0));
    EXPECT_EQ(mode->getParent(), w.node);
    const auto [left, right] = panGains(0.5F);
    const engine::AudioBuffer& out = seen(w.node->getOutport(1));
    for (int32 f = 0; f < kBlock; ++f) {
        ASSERT_FLOAT_EQ(sampleOf(out, f, 0), w.in(f, 0) * 0.5F * left) << f;
        ASSERT_FLOAT_EQ(sampleOf(out, f, 1), w.in(f, 1) * 0.5F * right) << f;
    }
}

struct MuteCase {
    bool mute;
    bool solo;
    bool mutedBySolo;
    bool attached;
    bool cue;
    bool muted;
};

TEST(MixerStrip, MuteAndSoloFollowTheExpressionTable) {
    const MuteCase cases[] = {
        // three-input form "!b&(a|c)"
        {false, false, false, false, false, false},
        {true, false, false, false, false, true},
        {true, true, false, false, false, false},
        {false, false, true, false, false, true},
        {false, true, true, false, false, false},
        // four-input form "(!b|d)&(a|c)"
        {true, true, false, true, false, false},
        {true, true, false, true, true, true},
        {false, true, true, true, true, true},
        {false, true, true, true, false, false},
        {false, true, false, true, true, false},
        {false, false, true, true, false, true},
    };
    for (const MuteCase& c : cases) {
        StripWorld w(1.0, 0.0, c.mute);
        BoolSource cue;
        cue.hold(c.cue);
        w.node->setSoloAsCueSource(c.attached ? cue.port() : nullptr);
        w.world.change([&] {
            w.strip->setSolo(c.solo);
            w.strip->setMutedBySoloInPlace(c.mutedBySolo);
        });
        w.blocks(3);
        const auto [left, right] = panGains(0.0F);
        const engine::AudioBuffer& out = seen(w.node->getOutport(1));
        const std::string label = std::string("mute ") + (c.mute ? "1" : "0") + " solo " + (c.solo ? "1" : "0") +
                                  " mbsip " + (c.mutedBySolo ? "1" : "0") + " cue " +
                                  (c.attached ? (c.cue ? "1" : "0") : "-");
        ASSERT_NE(w.node->muteExpression(), nullptr) << label;
        EXPECT_EQ(w.node->muteExpression()->result(), c.muted) << label;
        for (int32 f = 0; f < kBlock; f += 7) {
            EXPECT_FLOAT_EQ(sampleOf(out, f, 0), c.muted ? 0.0F : w.in(f, 0) * left) << label << " frame " << f;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 1), c.muted ? 0.0F : w.in(f, 1) * right) << label << " frame " << f;
        }
    }
}

TEST(MixerStrip, TrackStripWithoutDocumentHasNoExpressionAndPasses) {
    StripWorld w(1.0, 0.0, true);
    w.blocks(2);
    EXPECT_EQ(w.node->muteExpression(), nullptr);
    EXPECT_EQ(w.node->getOutport(2), nullptr);
    EXPECT_FLOAT_EQ(sampleOf(seen(w.node->getOutport(1)), 3, 0), w.in(3, 0) * panGains(0.0F).first);
}

TEST(MixerStrip, MuteChangeFadesOverTwentyMilliseconds) {
    StripWorld w(1.0, 0.0, false);
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    w.world.change([&] { w.strip->getMute()->setValue(true); });
    int frames = 0;
    float last = 1.0F;
    for (; frames < 4800; frames += kBlock) {
        w.block();
        const float gain = sampleOf(seen(w.node->getOutport(1)), kBlock - 1, 0) /
                           (w.in(kBlock - 1, 0) * panGains(0.0F).first);
        ASSERT_LE(gain, last + 1e-6F) << "the gain only falls";
        last = gain;
        if (gain == 0.0F)
            break;
    }
    EXPECT_EQ(last, 0.0F);
    EXPECT_GE(frames + kBlock, 0.02 * kMixRate - kBlock);
    EXPECT_LE(frames, 0.02 * kMixRate + kBlock);
}

TEST(MixerStrip, ARestingStripLeavesItsMuteOutUntilWhatItReadsChangesAndThenFades) {
    // While the expression and the mute rest the strip does not run them. A change of what they read brings them back
    // in the next block, and the mute fades from where it rested: a mute that saw the blocks it was left out of, or
    // the blocks its owner skipped, as missed would make the gain jump.
    struct Case {
        const char* label;
        /// Blocks the owner skips, telling the strip, before the change.
        int32 skipped;
        /// The change comes from the document's cue state (the strip soloed and muted), else from the mute atom.
        bool cue;
    };
    const Case cases[] = {
        {"mute atom", 0, false},
        {"mute atom after skipped blocks", 5, false},
        {"cue state", 0, true},
        {"cue state after skipped blocks", 5, true},
    };
    const float g = panGains(0.0F).first;
    for (const Case& c : cases) {
        BoolSource cue;
        cue.hold(false);
        StripWorld w(1.0, 0.0, false);
        w.node->setSoloAsCueSource(cue.port());
        if (c.cue) {
            w.world.change([&] {
                w.strip->getMute()->setValue(true);
                w.strip->setSolo(true);
            });
        }
        w.blocks(30);
        ASSERT_TRUE(w.node->quietStepsLeftOut()) << c.label;
        EXPECT_FLOAT_EQ(sampleOf(seen(w.node->getOutport(1)), 5, 0), w.in(5, 0) * g) << c.label;
        if (c.skipped > 0) {
            // Woken by a write of the same cue state, the steps run and are left out again in the block the owner
            // then settles in; after the skipped blocks one more block runs before the change.
            cue.hold(false);
            w.block();
            ASSERT_TRUE(w.node->quietStepsLeftOut()) << c.label;
            const int64 ranIn = w.world.mContext.mBlockCounter - 1;
            w.world.mContext.mBlockCounter += c.skipped;
            w.node->continueAfterSkippedBlocks(ranIn, w.world.mContext.mBlockCounter - 1);
            w.block();
            ASSERT_TRUE(w.node->quietStepsLeftOut()) << c.label;
        }
        if (c.cue)
            cue.hold(true);
        else
            w.world.change([&] { w.strip->getMute()->setValue(true); });
        w.block();
        EXPECT_FALSE(w.node->quietStepsLeftOut()) << c.label;
        const engine::AudioBuffer& fading = seen(w.node->getOutport(1));
        const float first = sampleOf(fading, 0, 0) / (w.in(0, 0) * g);
        const float last = sampleOf(fading, kBlock - 1, 0) / (w.in(kBlock - 1, 0) * g);
        EXPECT_GT(first, 0.9F) << c.label;
        EXPECT_LT(last, first) << c.label;
        EXPECT_GT(last, 0.0F) << c.label;
        // The mute fades over about 20 ms.
        w.blocks(30);
        EXPECT_TRUE(w.node->quietStepsLeftOut()) << c.label;
        EXPECT_EQ(sampleOf(seen(w.node->getOutport(1)), 5, 0), 0.0F) << c.label;
    }
}

TEST(MixerStrip, AlignmentDelayShiftsOutputZeroOnly) {
    StripWorld w(1.0, 0.0, false);
    w.node->setSoloAsCueSource(nullptr);
    EXPECT_EQ(w.node->alignmentDelay().line(), nullptr) << "no delay, no line";
    w.world.change([&] { w.strip->setOutputAlignmentCompensationDelay(16); });
    w.blocks(3);
    EXPECT_EQ(w.node->alignmentDelay().delay(), 16);
    const engine::AudioBuffer& delayed = seen(w.node->getOutport(0));
    const engine::AudioBuffer& direct = seen(w.node->getOutport(1));
    const float g = panGains(0.0F).first;
    for (int32 f = 16; f < kBlock; ++f)
        ASSERT_FLOAT_EQ(sampleOf(delayed, f, 0), sampleOf(direct, f - 16, 0)) << f;
    // The frames before 16 come from the end of the previous block.
    EXPECT_FLOAT_EQ(sampleOf(delayed, 0, 0), w.in(kBlock - 16, 0) * g);

    w.world.change([&] { w.strip->setOutputAlignmentCompensationDelay(-5); });
    w.block();
    EXPECT_EQ(w.node->alignmentDelay().delay(), 0) << "a negative delay is none";
}

TEST(MixerStrip, AStepThatWakesAfterTheStripSettledRunsFromTheNextBlock) {
    // The strip runs only the steps it saw with a callback; these change after it settled, when it no longer looks.
    struct Case {
        const char* label;
        std::function<void(StripWorld&)> change;
        bool muted;
        int32 delay;
    };
    const Case cases[] = {
        {"muted by solo in place", [](StripWorld& w) { w.strip->setMutedBySoloInPlace(true); }, true, 0},
        {"solo beside a mute", [](StripWorld& w) {
             w.strip->getMute()->setValue(true);
             w.strip->setSolo(true);
         }, false, 0},
        {"alignment delay", [](StripWorld& w) { w.strip->setOutputAlignmentCompensationDelay(16); }, false, 16},
    };
    for (const Case& c : cases) {
        StripWorld w(1.0, 0.0, false);
        w.node->setSoloAsCueSource(nullptr);
        w.blocks(3);
        w.world.change([&] { c.change(w); });
        // The mute fades over about 20 ms.
        w.blocks(30);
        const float g = panGains(0.0F).first;
        ASSERT_NE(w.node->muteExpression(), nullptr) << c.label;
        EXPECT_EQ(w.node->muteExpression()->result(), c.muted) << c.label;
        const engine::AudioBuffer& direct = seen(w.node->getOutport(1));
        const engine::AudioBuffer& aligned = seen(w.node->getOutport(0));
        for (int32 f = 0; f < kBlock; f += 5) {
            EXPECT_FLOAT_EQ(sampleOf(direct, f, 0), c.muted ? 0.0F : w.in(f, 0) * g) << c.label << " frame " << f;
            const int32 from = (f - c.delay + kBlock) % kBlock;
            EXPECT_FLOAT_EQ(sampleOf(aligned, f, 0), c.muted ? 0.0F : w.in(from, 0) * g) << c.label << " frame " << f;
        }
    }
}

TEST(MixerStrip, TheStepListHoldsEveryRunningStepsCurrentCallbackThroughAChainOfChanges) {
    // The strip invokes the callbacks it copied when it last collected its steps, not the steps' own: a step whose
    // callback changed to another one (the mixer's with a crossfade mode) or to none (the delay's) must be collected
    // again before the next block, and the signal must be the one the current callbacks make.
    struct Change {
        const char* label;
        std::function<void(StripWorld&)> change;
        bool active;
        bool muted;
    };
    SmartPtr<solvane::core::ModelObject> mode = allocate("vantel_core", "crossfade_mode_value_atom");
    const Change changes[] = {
        {"the document's expression", [](StripWorld& w) { w.node->setSoloAsCueSource(nullptr); }, true, false},
        {"a crossfade mode", [&](StripWorld& w) {
             w.strip->setCrossfadeMode(static_cast<CrossfadeModeValueAtom*>(mode.get()));
         }, true, false},
        {"an alignment delay", [](StripWorld& w) { w.strip->setOutputAlignmentCompensationDelay(16); }, true, false},
        {"the input silent", [](StripWorld&) {}, false, false},
        {"the input back", [](StripWorld&) {}, true, false},
        {"no alignment delay", [](StripWorld& w) { w.strip->setOutputAlignmentCompensationDelay(0); }, true, false},
        {"no crossfade mode", [](StripWorld& w) { w.strip->setCrossfadeMode(nullptr); }, true, false},
        {"muted", [](StripWorld& w) { w.strip->getMute()->setValue(true); }, true, true},
        {"solo beside the mute", [](StripWorld& w) { w.strip->setSolo(true); }, true, false},
    };
    StripWorld w(0.5, 0.5, false);
    w.blocks(2);
    const auto [left, right] = panGains(0.5F);
    for (const Change& c : changes) {
        w.world.change([&] { c.change(w); });
        // The mute fades over about 20 ms.
        for (int32 b = 0; b < 30; ++b) {
            w.block(c.active);
            ASSERT_TRUE(w.node->planCurrent()) << c.label << ", block " << b;
        }
        if (!c.active)
            continue;
        const engine::AudioBuffer& out = seen(w.node->getOutport(1));
        for (int32 f = 0; f < kBlock; f += 7) {
            EXPECT_FLOAT_EQ(sampleOf(out, f, 0), c.muted ? 0.0F : w.in(f, 0) * 0.5F * left) << c.label << " " << f;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 1), c.muted ? 0.0F : w.in(f, 1) * 0.5F * right) << c.label << " " << f;
        }
    }
}

TEST(MixerStrip, TheStripsMixerGivesWhatAMixerReadingVolumeAndPanEveryBlockGivesThroughChangesMidRun) {
    // The strip's mixer holds volume and pan between their nodes' writes. A mixer beside the strip that reads the
    // volume and pan nodes' outputs every block, on the strip's input, must give the strip's post-fader signal in
    // every block, bit for bit. While the input is silent the volume and pan nodes do not run, so their outputs
    // stay as they were; a post-fader send, while there is one, gives the post-fader signal times its amount.
    struct Change {
        const char* label;
        std::function<void(StripWorld&)> change;
        bool active;
    };
    SmartPtr<SendModule> send;
    bool sending = false;
    const Change changes[] = {
        {"steady", [](StripWorld&) {}, true},
        {"volume moved", [](StripWorld& w) { w.strip->getVolume()->setValue(0.9); }, true},
        {"pan moved", [](StripWorld& w) { w.strip->getPan()->setValue(-0.7); }, true},
        {"both moved", [](StripWorld& w) {
             w.strip->getVolume()->setValue(0.2);
             w.strip->getPan()->setValue(0.6);
         }, true},
        {"pan centred", [](StripWorld& w) { w.strip->getPan()->setValue(0.0); }, true},
        {"volume moved while the input is silent", [](StripWorld& w) { w.strip->getVolume()->setValue(0.7); }, false},
        {"pan moved while the input is silent", [](StripWorld& w) { w.strip->getPan()->setValue(0.3); }, false},
        {"the input sounding again", [](StripWorld&) {}, true},
        {"muted", [](StripWorld& w) { w.strip->getMute()->setValue(true); }, true},
        {"volume moved while muted", [](StripWorld& w) { w.strip->getVolume()->setValue(0.4); }, true},
        {"solo, unmuted", [](StripWorld& w) {
             w.strip->setSolo(true);
             w.strip->getMute()->setValue(false);
         }, true},
        {"a send added", [&](StripWorld& w) {
             w.strip->insertSend(send.get(), 0);
             sending = true;
         }, true},
        {"volume to zero", [](StripWorld& w) { w.strip->getVolume()->setValue(0.0); }, true},
        {"volume back", [](StripWorld& w) { w.strip->getVolume()->setValue(0.6); }, true},
        {"pan moved while the input is silent, with the send", [](StripWorld& w) {
             w.strip->getPan()->setValue(-0.2);
         }, false},
        {"the input sounding, with the send", [](StripWorld&) {}, true},
        {"the send removed", [&](StripWorld& w) {
             w.strip->removeSend(send.get(), 0, false);
             send = nullptr;
             sending = false;
         }, true},
        {"volume moved after the send went", [](StripWorld& w) { w.strip->getVolume()->setValue(0.35); }, true},
    };
    StripWorld w(0.5, 0.25, false);
    send = makeSend(0.25, false);
    auto* volume = dynamic_cast<EngineObject*>(w.strip->getVolume())->getNode();
    auto* pan = dynamic_cast<EngineObject*>(w.strip->getPan())->getNode();
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(pan, nullptr);
    engine::MixerModuleProcessor reference(engine::ProcessorPortLayouts{
        0,
        engine::PortLayout({engine::kStereoAudioCode, engine::kMonoAudioCode, engine::kMonoAudioCode,
                            engine::kIntParameterCode}),
        engine::PortLayout({engine::kStereoAudioCode})});
    reference.connectInput(0, w.source.port());
    reference.connectInput(1, volume->getOutport(0));
    reference.connectInput(2, pan->getOutport(0));
    const engine::ProcessCallback referenceBlock = reference.getProcessCallback();
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    const auto valueOf = [](EngineObjectNode* node) {
        return static_cast<engine::AudioOutport*>(node->getOutport(0))->buffer()->samples()[0];
    };
    for (const Change& c : changes) {
        const float volumeBefore = valueOf(volume);
        const float panBefore = valueOf(pan);
        w.world.change([&] { c.change(w); });
        for (int32 b = 0; b < 12; ++b) {
            w.block(c.active);
            engine::ProcessContext context = w.world.mContext;
            --context.mBlockCounter;
            engine::test::invokeRealtime(referenceBlock, context);
            if (!c.active) {
                ASSERT_EQ(valueOf(volume), volumeBefore) << c.label << ", block " << b;
                ASSERT_EQ(valueOf(pan), panBefore) << c.label << ", block " << b;
            }
            const engine::AudioBuffer& out = seen(w.node->postFaderOutport());
            const engine::AudioBuffer& expected = seen(reference.getOutport(0));
            ASSERT_EQ(out.isConstant(), expected.isConstant()) << c.label << ", block " << b;
            ASSERT_EQ(w.node->sends().size(), sending ? 1 : 0) << c.label << ", block " << b;
            const engine::AudioBuffer* sent = sending ? &seen(w.node->sends().at(0)->getOutport(0)) : nullptr;
            for (int32 f = 0; f < kBlock; ++f) {
                for (int32 ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(sampleOf(out, f, ch), sampleOf(expected, f, ch))
                        << c.label << ", block " << b << ", frame " << f << ", channel " << ch;
                    if (sent != nullptr && c.active) {
                        ASSERT_EQ(sampleOf(*sent, f, ch), sampleOf(expected, f, ch) * 0.25F)
                            << c.label << ", the send, block " << b << ", frame " << f << ", channel " << ch;
                    }
                }
            }
        }
    }
}

// ---- Sends

TEST(MixerStrip, TheStripsMuteGivesWhatAMuteReadingItsControlEveryBlockGivesThroughChangesMidRun) {
    // The strip's expression and mute skip their inputs while nothing changed. A mute beside the strip that reads the
    // strip's mute state through a proxy every block, on the strip's post-fader signal, must give the strip's
    // output 1 in every block; the mute state must be the expression of the atoms' values.
    struct Change {
        const char* label;
        std::function<void(StripWorld&, BoolSource&)> change;
        bool muted;
    };
    BoolSource cue;
    BoolSource other;
    cue.hold(false);
    other.hold(false);
    const Change changes[] = {
        {"the document's expression, cue off", [](StripWorld& w, BoolSource& cue) {
             w.node->setSoloAsCueSource(cue.port());
         }, false},
        {"muted", [](StripWorld& w, BoolSource&) { w.strip->getMute()->setValue(true); }, true},
        {"solo while the fade is under way", [](StripWorld& w, BoolSource&) { w.strip->setSolo(true); }, false},
        {"cue on: the soloed strip's mute counts", [](StripWorld&, BoolSource& cue) { cue.hold(true); }, true},
        {"the document detached", [](StripWorld& w, BoolSource&) { w.node->setSoloAsCueSource(nullptr); }, false},
        {"cue off while detached", [](StripWorld&, BoolSource& cue) { cue.hold(false); }, false},
        {"cue on while detached", [](StripWorld&, BoolSource& cue) { cue.hold(true); }, false},
        {"attached again to the changed cue", [](StripWorld& w, BoolSource& cue) {
             w.node->setSoloAsCueSource(cue.port());
         }, true},
        {"another cue source, off", [&other](StripWorld& w, BoolSource&) {
             w.node->setSoloAsCueSource(other.port());
         }, false},
        {"solo off", [](StripWorld& w, BoolSource&) { w.strip->setSolo(false); }, true},
        {"unmuted, muted by solo in place", [](StripWorld& w, BoolSource&) {
             w.strip->getMute()->setValue(false);
             w.strip->setMutedBySoloInPlace(true);
         }, true},
        {"no longer muted by solo in place", [](StripWorld& w, BoolSource&) {
             w.strip->setMutedBySoloInPlace(false);
         }, false},
    };
    StripWorld w(0.5, 0.25, false);
    engine::MuteProcessor reference(
        engine::ProcessorPortLayouts{0, engine::PortLayout({engine::kStereoAudioCode, engine::kBoolParameterCode}),
                                     engine::PortLayout({engine::kStereoAudioCode})});
    engine::ProxyEventOutport state;
    reference.connectInput(0, w.node->postFaderOutport());
    reference.connectInput(1, &state);
    const engine::ProcessCallback referenceBlock = reference.getProcessCallback();
    w.node->setSoloAsCueSource(nullptr);
    w.blocks(2);
    for (const Change& c : changes) {
        // Model changes through a batch; the cue's writer and the attachment as the document does it, between blocks.
        w.world.change([&] { c.change(w, cue); });
        for (int32 b = 0; b < 24; ++b) {
            w.block();
            state.setTarget(static_cast<engine::EventOutport*>(w.node->getOutport(2)));
            engine::ProcessContext context = w.world.mContext;
            --context.mBlockCounter;
            engine::test::invokeRealtime(referenceBlock, context);
            ASSERT_NE(w.node->muteExpression(), nullptr) << c.label;
            if (b > 0) {
                EXPECT_EQ(w.node->muteExpression()->result(), c.muted) << c.label << ", block " << b;
            }
            const engine::AudioBuffer& out = seen(w.node->getOutport(1));
            const engine::AudioBuffer& expected = seen(reference.getOutport(0));
            for (int32 f = 0; f < kBlock; ++f) {
                for (int32 ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(sampleOf(out, f, ch), sampleOf(expected, f, ch))
                        << c.label << ", block " << b << ", frame " << f << ", channel " << ch;
                }
            }
        }
    }
}

struct SendCase {
    bool preFader;
    bool mute;
    bool mutedBySolo;
    float expectedGain; // of the input, before the send amount
};

TEST(MixerSend, TapsAndMuteFollowTheTable) {
    const auto [left, right] = panGains(0.5F);
    const SendCase cases[] = {
        {true, false, false, 1.0F},      // pre-fader: neither volume nor pan
        {false, false, false, 0.5F},     // post-fader: volume 0.5 and pan (checked per side below)
        {true, true, false, 0.0F},       // the channel's mute silences both
        {false, true, false, 0.0F},
        {true, false, true, 1.0F},       // another channel's solo does not
        {false, false, true, 0.5F},
    };
    for (const SendCase& c : cases) {
        StripWorld w(0.5, 0.5, c.mute);
        w.node->setSoloAsCueSource(nullptr);
        SmartPtr<SendModule> send = makeSend(0.25, c.preFader);
        w.world.change([&] {
            w.strip->insertSend(send.get(), 0);
            w.strip->setMutedBySoloInPlace(c.mutedBySolo);
        });
        w.blocks(3);
        ASSERT_EQ(w.node->sends().size(), 1);
        SendModuleNode* node = w.node->sends().at(0);
        ASSERT_FALSE(node->processCallback().isEmpty());
        ASSERT_NE(static_cast<engine::AudioOutport*>(node->getOutport(0))->chainEndAudioBuffer(), nullptr);
        const engine::AudioBuffer& out = seen(node->getOutport(0));
        const std::string label = std::string(c.preFader ? "pre" : "post") + (c.mute ? " muted" : "") +
                                  (c.mutedBySolo ? " solo elsewhere" : "");
        for (int32 f = 0; f < kBlock; f += 5) {
            const float l = c.preFader ? c.expectedGain : c.expectedGain * left;
            const float r = c.preFader ? c.expectedGain : c.expectedGain * right;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 0), w.in(f, 0) * l * 0.25F) << label << " frame " << f;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 1), w.in(f, 1) * r * 0.25F) << label << " frame " << f;
        }
        // Let go inside the batch, as the model does: only then does its node go back to be deleted.
        w.world.change([&] {
            w.strip->removeSend(send.get(), 0, false);
            send = nullptr;
        });
        w.block();
        EXPECT_EQ(w.node->sends().size(), 0);
    }
}

TEST(MixerSend, AMuteAtomTheStripLetsGoOfMutesNeitherTheStripNorItsSendsAnyMore) {
    // A muted strip with a send lets go of its mute atom's node (as when the node manager applies its deletion
    // first). From then on it is a strip without a mute atom, as one built so: the expression and the send read no
    // mute, and both pass the signal once the mute's fade is over.
    StripWorld w(0.5, 0.0, true);
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> send = makeSend(0.25, true);
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(3);
    SendModuleNode* sendNode = w.node->sends().at(0);
    EXPECT_FLOAT_EQ(sampleOf(seen(w.node->getOutport(1)), 10, 0), 0.0F) << "muted";
    EXPECT_FLOAT_EQ(sampleOf(seen(sendNode->getOutport(0)), 10, 0), 0.0F) << "the send follows the mute";
    EngineObjectNode* mute = w.strip->getMute()->getNode();
    auto* expression = const_cast<engine::BoolExpressionProcessor*>(w.node->muteExpression());
    engine::Outport* mutePort = mute->getOutport(0);
    ASSERT_EQ(expression->inport(0)->outport(), mutePort);

    ASSERT_TRUE(engine::test::runRealtime([&] { return w.node->forgetChild(mute); }));
    delete mute;
    EXPECT_NE(expression->inport(0)->outport(), mutePort);
    w.blocks(40); // past the mute's fade
    const auto [left, right] = panGains(0.0F);
    for (int32 f = 0; f < kBlock; f += 7) {
        EXPECT_FLOAT_EQ(sampleOf(seen(w.node->getOutport(1)), f, 0), w.in(f, 0) * 0.5F * left) << f;
        EXPECT_FLOAT_EQ(sampleOf(seen(sendNode->getOutport(0)), f, 0), w.in(f, 0) * 0.25F) << f;
    }
    w.world.change([&] {
        w.strip->removeSend(send.get(), 0, false);
        send = nullptr;
    });
    w.block();
}

TEST(MixerStrip, AVolumeOrPanAtomTheStripLetsGoOfIsReadNoMore) {
    // The strip lets go of its volume's or pan's node (as when the node manager applies its deletion first): the
    // mixer reads nothing of the freed node from then on, and the strip runs on.
    for (const bool volume : {true, false}) {
        SCOPED_TRACE(volume ? "volume" : "pan");
        StripWorld w(0.5, 0.5);
        w.node->setSoloAsCueSource(nullptr);
        w.blocks(3);
        EngineObjectNode* atom = volume ? w.strip->getVolume()->getNode() : w.strip->getPan()->getNode();
        const engine::Outport* port = atom->getOutport(0);
        const uint32 input = volume ? 1 : 2;
        ASSERT_EQ(w.node->mixer().inport(input)->outport(), port);
        ASSERT_TRUE(engine::test::runRealtime([&] { return w.node->forgetChild(atom); }));
        delete atom;
        EXPECT_EQ(w.node->mixer().inport(input)->outport(), nullptr);
        w.blocks(3);
        const float left = sampleOf(seen(w.node->getOutport(1)), 10, 0);
        EXPECT_EQ(left, left) << "a number, read from no freed buffer";
    }
}

TEST(MixerSend, AnAmountThePeerTakesAwayLeavesTheProductUnconnected) {
    // The send's product went on reading the amount from the outport of the deleted atom's node.
    StripWorld w;
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> send = makeSend(0.25, true);
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(2);
    SendModuleNode* node = w.node->sends().at(0);
    ASSERT_NE(sampleOf(seen(node->getOutport(0)), 1, 0), 0.0F);
    w.world.change([&] { send->setSendAmount(nullptr); });
    w.blocks(3);
    for (int32 f = 0; f < kBlock; ++f)
        ASSERT_EQ(sampleOf(seen(node->getOutport(0)), f, 0), 0.0F) << "a send without an amount sends nothing " << f;
    w.world.change([&] {
        w.strip->clearSends();
        send = nullptr;
    });
    w.block();
}

TEST(MixerSend, AnAmountThePeerReplacesIsTheOneTheSendApplies) {
    // The send went silent: its node let go of the old amount's node and never built the new one's.
    StripWorld w;
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> send = makeSend(0.25, true);
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(2);
    SendModuleNode* node = w.node->sends().at(0);
    ASSERT_FLOAT_EQ(sampleOf(seen(node->getOutport(0)), 1, 0), w.in(1, 0) * 0.25F);
    // The first replacement deletes the old atom; the second leaves it alive (held here), its node to the manager.
    std::vector<SmartPtr<SendValueAtom>> held;
    for (const double amount : {0.75, 0.5}) {
        SCOPED_TRACE(amount);
        SmartPtr<SendValueAtom> replacement = decimalAtom<SendValueAtom>(0.0, 1.0, amount);
        held.push_back(replacement);
        w.world.change([&] { send->setSendAmount(replacement.get()); });
        w.blocks(3);
        ASSERT_NE(replacement->getNode(), nullptr);
        EXPECT_EQ(node->amountNode(), replacement->getNode());
        for (int32 f = 0; f < kBlock; ++f) {
            ASSERT_FLOAT_EQ(sampleOf(seen(node->getOutport(0)), f, 0), w.in(f, 0) * static_cast<float>(amount)) << f;
            ASSERT_FLOAT_EQ(sampleOf(seen(node->getOutport(0)), f, 1), w.in(f, 1) * static_cast<float>(amount)) << f;
        }
    }
    w.world.change([&] {
        w.strip->clearSends();
        send = nullptr;
    });
    w.block();
}

TEST(MixerSend, AnOutputThePeerReplacesIsTheOneTheSendFeeds) {
    // A channel reading the new output heard nothing: the send's node kept feeding the old output's node.
    StripWorld w;
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> send = makeSend(0.5, true);
    send->SendModuleBase::setSendOutput(make<SendAudioSource>().get());
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(2);
    SendModuleNode* node = w.node->sends().at(0);
    ASSERT_NE(node->sendOutputNode(), nullptr);
    // The first replacement deletes the old output; the second leaves it alive (held here), its node to the manager.
    std::vector<SmartPtr<SendAudioSource>> held;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const EngineObjectNode* old = send->getSendOutput()->getNode();
        SmartPtr<SendAudioSource> replacement = make<SendAudioSource>();
        held.push_back(replacement);
        w.world.change([&] { send->setSendOutput(replacement.get()); });
        w.blocks(2);
        auto* output = dynamic_cast<SendAudioSourceNode*>(replacement->getNode());
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(node->sendOutputNode(), output);
        ASSERT_NE(output->audioBuffer(), nullptr);
        for (int32 f = 0; f < kBlock; ++f) {
            ASSERT_FLOAT_EQ(sampleOf(*output->audioBuffer(), f, 0), w.in(f, 0) * 0.5F) << f;
            ASSERT_FLOAT_EQ(sampleOf(*output->audioBuffer(), f, 1), w.in(f, 1) * 0.5F) << f;
        }
        if (round == 1) {
            EXPECT_TRUE(w.world.keepsRemovedNode(old));
            EXPECT_EQ(static_cast<const SendAudioSourceNode*>(old)->audioBuffer(), nullptr)
                << "the old output no longer reads the send";
        }
    }
    w.world.change([&] {
        w.strip->clearSends();
        send = nullptr;
    });
    w.block();
}

TEST(MixerSend, InactiveOrSilentSendHasNoCallback) {
    StripWorld w;
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> send = makeSend(1.0, false);
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(2);
    SendModuleNode* node = w.node->sends().at(0);
    EXPECT_FALSE(node->processCallback().isEmpty());
    w.world.change([&] { send->setIsActive(false); });
    w.block();
    EXPECT_TRUE(node->processCallback().isEmpty()) << "inactive";
    w.world.change([&] { send->setIsActive(true); });
    w.block();
    EXPECT_FALSE(node->processCallback().isEmpty());
    w.block(false);
    EXPECT_TRUE(node->processCallback().isEmpty()) << "silent channel, no delay left";
    EXPECT_FALSE(w.node->inputActive());
}

TEST(MixerSend, SwitchingTheTapWithoutSourceLeavesTheDelayUnconnected) {
    ensureModules();
    TestWorld world;
    SmartPtr<SendModule> send = makeSend(1.0, false);
    auto* node = static_cast<SendModuleNode*>(send->getOrCreateNode());
    EXPECT_EQ(node->tap(), nullptr);
    world.change([&] { send->setPreFaderResult(true); });
    world.runBlocks(1);
    EXPECT_TRUE(node->isPreFader());
    EXPECT_EQ(node->tap(), nullptr);
    send = nullptr;
    world.tick();
    delete node;
}

TEST(MixerSend, ClearingTheSendListEmptiesTheNodesList) {
    StripWorld w;
    w.node->setSoloAsCueSource(nullptr);
    SmartPtr<SendModule> a = makeSend(1.0, false);
    SmartPtr<SendModule> b = makeSend(1.0, true);
    w.world.change([&] {
        w.strip->insertSend(a.get(), 0);
        w.strip->insertSend(b.get(), 0);
    });
    w.block();
    ASSERT_EQ(w.node->sends().size(), 2);
    EXPECT_EQ(w.node->sends().at(0)->getObject(), b.get()) << "inserted at the front";
    w.world.change([&] {
        w.strip->clearSends();
        a = nullptr;
        b = nullptr;
    });
    w.block();
    EXPECT_EQ(w.node->sends().size(), 0) << "a cleared list keeps no send the model let go";
    EXPECT_EQ(w.strip->getSendsCount(), 0);
}

} // namespace
} // namespace vnl::core::test
