// A track's note lane holds no clip players until a clip is below the track: a track built with one has them from
// the start, a clip placed later brings them through the change's batch, taken on a real-time thread with the
// allocation trap armed. They come with gain-line rings for the track sequencer delay set by then, and a lane
// without players stays silent whatever its commands say.

#include "engine/slave/test/ClipTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::runRealtime;

/// A track with a column of two slots; the clips' nodes are made up front and freed by the world.
struct PlayersWorld {
    PlayersWorld(bool clipAtStart, int32 sequencerDelay) {
        ensureModules();
        slots = make<MatrixTrackSlots>();
        for (int32 i = 0; i < 2; ++i)
            slots->insertSlot(make<MatrixSlot>().get(), i);
        for (auto& clip : clips) {
            clip = make<InstrumentNoteClipEvent>();
            clipNodes.push_back(clip->getOrCreateNode());
        }
        if (clipAtStart)
            slots->getSlot(0)->MatrixSlotBase::setClip(clips[0].get());
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setTrackSequencerDelay(sequencerDelay);
        storeMember(track->getMatrixSlotsRelationship(), slots.get());
        node.reset(static_cast<TrackNode*>(track->getOrCreateNode()));
    }
    ~PlayersWorld() {
        world.tick();
        for (int32 i = 0; i < slots->getSlotsCount(); ++i)
            slots->getSlot(i)->MatrixSlotBase::setClip(nullptr);
        node.reset();
        for (engine::EngineObjectNode* clip : clipNodes)
            delete clip;
        track = nullptr;
        slots = nullptr;
        world.tick();
    }
    NoteLaneSequencerChain& lane() { return node->sequencers().noteLane(); }
    /// The queued batches applied on a real-time thread, the records back on the model thread.
    void apply() {
        world.runBlocks(1);
        world.tick();
    }
    void place(int32 slot, int32 clip) {
        world.change([&] { slots->getSlot(slot)->setClip(clips[static_cast<size_t>(clip)].get()); });
    }
    /// Every player's gain line at `delay`, with a ring when it is at least 1.
    void expectGainLines(int32 delay) {
        for (int32 slot = 0; slot < NoteLaneSequencerChain::kSlots; ++slot) {
            for (int32 i = 0; i < NoteLaneSequencerChain::kPlayersPerSlot; ++i) {
                const LaneDelay& line = lane().player(slot, i).gainDelay();
                EXPECT_EQ(line.delay(), delay) << slot << "/" << i;
                EXPECT_EQ(line.hasRing(), delay > 0) << slot << "/" << i;
                EXPECT_EQ(line.missingRings(), 0u) << slot << "/" << i;
            }
        }
    }

    TestWorld world;
    SmartPtr<MatrixTrackSlots> slots;
    std::array<SmartPtr<InstrumentNoteClipEvent>, 2> clips;
    std::vector<engine::EngineObjectNode*> clipNodes;
    SmartPtr<Track> track;
    std::unique_ptr<TrackNode> node;
};

TEST(TrackNotePlayers, ATrackHasThemFromTheStartExactlyWhenItHoldsAClip) {
    struct Case {
        const char* name;
        bool clip;
        int32 delay;
    };
    const Case cases[] = {{"no clip", false, 0}, {"a clip", true, 0}, {"a clip, delayed", true, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayersWorld w(c.clip, c.delay);
        EXPECT_EQ(w.lane().hasPlayers(), c.clip);
        if (c.clip)
            w.expectGainLines(c.delay);
    }
}

TEST(TrackNotePlayers, TheFirstClipPlacedBringsThemOnceAtTheDelaySetBefore) {
    for (const int32 delay : {0, 30}) {
        SCOPED_TRACE(delay);
        PlayersWorld w(false, 0);
        if (delay > 0) {
            // Set while the lane has no players: the rings of this change have no line to go to.
            w.world.change([&] { w.track->setTrackSequencerDelay(delay); });
            w.apply();
            EXPECT_FALSE(w.lane().hasPlayers());
        }
        w.place(0, 0);
        EXPECT_FALSE(w.lane().hasPlayers()) << "the players wait in the change's batch";
        w.apply();
        ASSERT_TRUE(w.lane().hasPlayers());
        w.expectGainLines(delay);
        const NoteLanePlayer* first = &w.lane().player(0, 0);
        w.place(1, 1);
        w.apply();
        EXPECT_EQ(&w.lane().player(0, 0), first) << "a second clip keeps the players";
    }
}

TEST(TrackNotePlayers, ALaneWithoutPlayersIsSilentAndSendsNoNotes) {
    constexpr int32 kBlock = 64;
    TestWorld::initializePools();
    TestTransport transport;
    VoicePort commands;
    NoteLaneSequencerChain chain(48000.0f, kBlock);
    chain.connectInput(0, commands.port());
    chain.setTransport(&transport.state());
    ClipShape shape;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60)});
    engine::ClipEvent start;
    start.mKind = engine::ClipEvent::kStart;
    start.mNode = clip.node();
    for (int32 b = 0; b < 4; ++b) {
        engine::ProcessContext& context = transport.block(kBlock);
        commands.clear();
        if (b == 0)
            commands.push(start);
        runRealtime([&] { chain.process(context); });
        EXPECT_EQ(chain.noteOutport().buffer()->count(), 0u) << "block " << b;
        const engine::AudioBuffer& audio = *chain.audioOutport().buffer();
        for (int32 f = 0; f < kBlock; ++f) {
            EXPECT_EQ(audio.sample(f, 0), 0.0f);
            EXPECT_EQ(audio.sample(f, 1), 0.0f);
        }
    }
    EXPECT_FALSE(chain.hasPlayers());
}

} // namespace
} // namespace vnl::core::test
