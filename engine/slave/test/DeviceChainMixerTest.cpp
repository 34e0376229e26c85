// A nested chain's mixer strip and the device output collector: the strip's mute signal is its own mute or the
// track's (checked on the strip's output against the signal computed by hand, blocks run as the audio thread runs
// them), and the collector's node holds the node of its sum atom.

#include "engine/slave/model/device/DeviceChainMixerModule.h"
#include "engine/slave/model/device/DeviceChainMixerModuleNode.h"
#include "engine/slave/model/device/DeviceOutputCollectorAtom.h"
#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/model/modulation/SumAtom.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/model/track/TrackRunsListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vnl::core::test {
namespace {

// Frames in a block, shared by the context and the source so that both agree on the length. The
// checks that step by 9 visit frames 0, 9, 18 and so on up to 63, which is the block's last frame.
constexpr int32 kBlock = 64;

/// A chain strip at volume 0.5, centred, with its own mute as given, fed from a stereo source.
struct ChainStripWorld {
    // The volume, pan and mute atoms are stored before the node is asked for, so the node is
    // created for a strip whose settings are already in place. The settings node is attached and
    // the source connected after that, since both calls need the node.
    explicit ChainStripWorld(bool mute) {
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        ensureModules();
        strip = make<DeviceChainMixerModule>();
        storeMember(strip->getVolumeRelationship(), decimalAtom<VolumeValueAtom>(0.0, 1.0, 0.5).get());
        storeMember(strip->getPanRelationship(), decimalAtom<PanValueAtom>(-1.0, 1.0, 0.0).get());
        storeMember(strip->getMuteRelationship(), muteAtom(mute).get());
        node = static_cast<DeviceChainMixerModuleNode*>(strip->getOrCreateNode());
        node->attachSettingsNode();
        source.setFrames(kBlock, [this](int32 f, int32 c) { return in(f, c); });
        node->connectInput(0, source.port());
    }
    // Releases the strip and ticks the world while the node still exists, then deletes the node,
    // which this fixture holds as a plain pointer. The body runs before the members are destroyed,
    // so the node is gone before the source port it reads from and before the world.
    ~ChainStripWorld() {
        strip = nullptr;
        world.tick();
        delete node;
    }
    // Plays the audio thread's part for `count` blocks. Pending batches are applied first, so a
    // change made just before the call already counts in the first block, and the callback is
    // fetched again in each round because a batch may have replaced it. The tick comes last, after
    // the block counter has moved on.
    void blocks(int count) {
        for (int i = 0; i < count; ++i) {
            world.mManager.applyBatches();
            node->setInputActive(true);
            engine::test::invokeRealtime(node->processCallback(), world.mContext);
            ++world.mContext.mBlockCounter;
            world.tick();
        }
    }
    /// The track's mute reaches the strip as the binding delivers it.
    void bindTrackMute(engine::Outport* port) {
        // The arguments object lives only for this call, while the port inside it must stay alive
        // as long as it is bound. A null port unbinds the track's mute.
        std::unique_ptr<engine::Arguments> arguments(engine::Arguments::ofPointer(port));
        node->setArguments(DeviceChainMixerModule::kTrackMuteKey, arguments.get());
    }
    // Frame 9 gives 0.259 on the left and -0.241 on the right. Over a block the left runs from
    // 0.25 to 0.313 and the right from -0.25 to -0.187, so no sample is zero and a zero in the
    // output can come only from muting.
    float in(int32 f, int32 c) const { return 0.25F + 0.001F * static_cast<float>(f) - 0.5F * c; }

    TestWorld world;
    SmartPtr<DeviceChainMixerModule> strip;
    DeviceChainMixerModuleNode* node = nullptr;
    engine::test::Signal source{2};
};

TEST(DeviceChainMixer, MutedWhenItsOwnOrTheTracksMuteIsOn) {
    struct Case {
        bool own;
        bool bound;
        bool track;
        bool muted;
    };
    // The columns are own, bound, track and muted. The result is own, or bound together with
    // track: the track's value counts only when its port is bound, which is why the label shows a
    // dash for the unbound rows.
    const Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, false},
        {false, true, true, true},    {true, true, false, true},  {true, true, true, true},
    };
    for (const Case& c : cases) {
        ChainStripWorld w(c.own);
        BoolSource track;
        track.hold(c.track);
        if (c.bound)
            w.bindTrackMute(track.port());
        w.blocks(3);
        const std::string label = std::string("own ") + (c.own ? "1" : "0") + " track " +
                                  (c.bound ? (c.track ? "1" : "0") : "-");
        EXPECT_EQ(w.node->trackMuteSource(), c.bound ? track.port() : nullptr) << label;
        ASSERT_NE(w.node->muteExpression(), nullptr) << label;
        EXPECT_EQ(w.node->muteExpression()->result(), c.muted) << label;
        const engine::AudioBuffer& out = seen(w.node->postFaderMutedOutport());
        for (int32 f = 0; f < kBlock; f += 9) {
            // At volume 0.5 the centred pan takes nothing away: frame 9 on the left is 0.259 * 0.5
            // = 0.1295.
            EXPECT_FLOAT_EQ(sampleOf(out, f, 0), c.muted ? 0.0F : w.in(f, 0) * 0.5F) << label << " frame " << f;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 1), c.muted ? 0.0F : w.in(f, 1) * 0.5F) << label << " frame " << f;
        }
    }
}

TEST(DeviceChainMixer, UnbindingReturnsToTheOwnMute) {
    ChainStripWorld w(false);
    BoolSource track;
    track.hold(true);
    w.bindTrackMute(track.port());
    w.blocks(2);
    // The strip must be seen muted by the track first; otherwise the false result after unbinding
    // could just be a track mute that never arrived.
    ASSERT_TRUE(w.node->muteExpression()->result());
    w.bindTrackMute(nullptr);
    w.blocks(2);
    EXPECT_EQ(w.node->trackMuteSource(), nullptr);
    EXPECT_FALSE(w.node->muteExpression()->result());
}

TEST(DeviceChainMixer, TracksMuteSilencesTheSends) {
    for (const bool trackMuted : {false, true}) {
        ChainStripWorld w(false);
        BoolSource track;
        track.hold(trackMuted);
        w.bindTrackMute(track.port());
        SmartPtr<SendModule> send = makeSend(0.25, true);
        w.world.change([&] { w.strip->insertSend(send.get(), 0); });
        w.blocks(3);
        ASSERT_EQ(w.node->sends().size(), 1);
        SendModuleNode* node = w.node->sends().at(0);
        // The send has a callback in the muted round too, so the zeros below are written by a
        // running send and are not the leftovers of one that never ran.
        ASSERT_FALSE(node->processCallback().isEmpty());
        const engine::AudioBuffer& out = seen(node->getOutport(0));
        for (int32 f = 0; f < kBlock; f += 9) {
            // The level is the send's own 0.25 alone: frame 9 on the left is 0.259 * 0.25 =
            // 0.06475. The strip's volume of 0.5 plays no part in it.
            EXPECT_FLOAT_EQ(sampleOf(out, f, 0), trackMuted ? 0.0F : w.in(f, 0) * 0.25F) << trackMuted << " " << f;
            EXPECT_FLOAT_EQ(sampleOf(out, f, 1), trackMuted ? 0.0F : w.in(f, 1) * 0.25F) << trackMuted << " " << f;
        }
        // Removal and release take two batches with a block between them, so the node has left the
        // strip before the last reference to the send goes.
        w.world.change([&] { w.strip->removeSend(send.get(), 0, false); });
        w.blocks(1);
        w.world.change([&] { send = nullptr; }); // released inside a batch: its detached node is deleted
        w.blocks(1);
    }
}

TEST(DeviceChainMixer, WhileTheTrackDoesNotRunTheSendsAreSilentAndTheySoundAgainWhenItRuns) {
    ChainStripWorld w(false);
    TrackRunsListeners track;
    w.node->listenTo(&track);
    SmartPtr<SendModule> send = makeSend(0.25, true);
    // The published source is stored in the send before the send joins the strip. Its node, looked
    // up after the blocks have run, is what a receiving channel would read.
    auto published = makeCoreObject<SendAudioSource>("send_audio_source");
    published->setAudioBusType(&AudioBusType::STEREO);
    storeMember(send->getSendOutputRelationship(), published.get());
    w.world.change([&] { w.strip->insertSend(send.get(), 0); });
    w.blocks(3);
    ASSERT_EQ(w.node->sends().size(), 1);
    SendModuleNode* node = w.node->sends().at(0);
    auto* reader = dynamic_cast<SendAudioSourceNode*>(published->getNode());
    ASSERT_NE(reader, nullptr);
    // What the channels that take the send hear.
    const auto expectSend = [&](bool sounds, const char* label) {
        ASSERT_NE(reader->audioBuffer(), nullptr) << label;
        const engine::AudioBuffer& out = *reader->audioBuffer();
        for (int32 f = 0; f < kBlock; ++f) {
            ASSERT_FLOAT_EQ(sampleOf(out, f, 0), sounds ? w.in(f, 0) * 0.25F : 0.0F) << label << " frame " << f;
            ASSERT_FLOAT_EQ(sampleOf(out, f, 1), sounds ? w.in(f, 1) * 0.25F : 0.0F) << label << " frame " << f;
        }
    };
    expectSend(true, "running");
    // A track that does not run runs nothing inside it: the strip's last block stays in its buffers.
    track.tell(false);
    // No block has run since the track was told to stop, so both the emptied callback and the
    // silent buffer must come from the notification itself. That is why every frame is compared: a
    // buffer cleared only in part would still sound.
    EXPECT_TRUE(node->processCallback().isEmpty());
    expectSend(false, "stopped");
    track.tell(true);
    w.blocks(3);
    expectSend(true, "running again");
    // Leaving the graph it forgets the track, which may go first.
    w.node->removedFromGraph();
    // `track` is declared after the strip's world and is destroyed before it, so the node must
    // have let go of it by then. The callback staying in place after this call shows that the
    // notification no longer arrives.
    track.tell(false);
    EXPECT_FALSE(node->processCallback().isEmpty());
    w.world.change([&] { w.strip->removeSend(send.get(), 0, false); });
    w.blocks(1);
    w.world.change([&] { send = nullptr; });
    w.blocks(1);
}

TEST(DeviceChainMixer, TapsFollowInputMuteStageAndDelay) {
    ChainStripWorld w(false);
    // The tap before the fader is the very port that was connected, not a copy, and it is known
    // without a block having run.
    EXPECT_EQ(w.node->preFaderOutport(), w.source.port());
    EXPECT_EQ(w.node->postFaderMutedOutport(), w.node->getOutport(1));
    EXPECT_EQ(w.node->compensatedOutport(), w.node->getOutport(0));
}

TEST(DeviceOutputCollector, NodeHoldsTheSumAtomsNodeAndHasNoProcessor) {
    TestWorld world;
    ensureModules();
    auto collector = make<DeviceOutputCollectorAtom>();
    auto sum = make<SumAtom>();
    storeMember(collector->getSumAtomRelationship(), sum.get());
    EXPECT_EQ(collector->getProcessorCreator(), nullptr);
    // The sum atom has no node up to here, so the one found below was made while the collector's
    // node was being created.
    ASSERT_EQ(sum->getNode(), nullptr);
    auto* node = dynamic_cast<DeviceOutputCollectorNode*>(collector->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(sum->getNode(), nullptr);
    EXPECT_EQ(node->sumNode(), sum->getNode());
    EXPECT_TRUE(node->processCallback().isEmpty());
    // Forgetting the child cuts the link but deletes nothing. From here on the two nodes are
    // separate, and the test deletes both. The sum's node is saved in a variable first because the
    // atom that leads to it is about to be released.
    EXPECT_TRUE(node->forgetChild(sum->getNode()));
    EXPECT_EQ(node->sumNode(), nullptr);
    EngineObjectNode* sumNode = sum->getNode();
    collector = nullptr;
    sum = nullptr;
    world.tick();
    delete node;
    delete sumNode;
}

TEST(DeviceOutputCollector, UsesTheSumAtomsExistingNode) {
    TestWorld world;
    ensureModules();
    auto collector = make<DeviceOutputCollectorAtom>();
    auto sum = make<SumAtom>();
    storeMember(collector->getSumAtomRelationship(), sum.get());
    // The sum's node exists before the collector's, and the collector must take it over instead of
    // making a second one. It is not deleted at the end as in the test above, because here the
    // collector's node still holds it.
    EngineObjectNode* existing = sum->getOrCreateNode();
    auto* node = static_cast<DeviceOutputCollectorNode*>(collector->getOrCreateNode());
    EXPECT_EQ(node->sumNode(), existing);
    collector = nullptr;
    sum = nullptr;
    world.tick();
    delete node;
}

} // namespace
} // namespace vnl::core::test
