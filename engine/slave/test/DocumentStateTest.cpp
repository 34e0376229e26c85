// The document's state objects and one user's file previews as the document's root runs them: the state nodes
// kept, media items found by lookup id, the stretching pools sized from the track counts, and preview players whose
// tracks run after the document's in their own timing, or in the document's. Blocks run on a real-time thread with
// the allocation trap.

#include "engine/slave/model/document/DocumentState.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/core/test/MediaTestSupport.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/document/FilePreviewPlayer.h"
#include "engine/slave/model/document/PerUserEngineSettings.h"
#include "engine/slave/model/document/PreviewTrackGroup.h"
#include "engine/slave/model/document/PreviewTransport.h"
#include "engine/slave/model/media/EngineAudioFileReference.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RenderingProjectSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/MediaManagerBase.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/ReadOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include <sys/stat.h>

namespace vnl::core::test {
namespace {

using engine::ElastiqueInstanceCache;

/// A kit that is never asked to stretch: the pools only count its instances.
class IdleKit : public stretchkit::StretchKitInstance {
public:
    // The int-returning calls here answer 0 and do nothing, except inputFramesNeeded. process()
    // leaves its output buffers untouched, so a test that listens to stretched audio can't use
    // this kit.
    int32 setUp(int32) override { return 0; }
    void reset() override {}
    void setSetting(int32) override {}
    base::core::int64 consumedFrames() const override { return 0; }
    int32 setStretchAndPitch(float, float*, int32) override { return 0; }
    int32 setLargeStretch(bool, int32) override { return 0; }
    int32 setFormant(float) override { return 0; }
    // One input frame per output frame, the ratio of unstretched audio: 128 frames out ask for 128
    // in.
    int32 inputFramesNeeded(int32 outputFrames) override { return outputFrames; }
    int32 process(const float* const*, int32, float* const*, int32) override { return 0; }
};

// Has the signature that VantelDocument::setStretchKitFactory takes. The four settings are
// ignored; each call hands a new IdleKit to the caller through `instance` and returns 0.
int32 createIdleKit(std::unique_ptr<stretchkit::StretchKitInstance>& instance, int32, int32, float, int32, float) {
    instance = std::make_unique<IdleKit>();
    return 0;
}

/// A track stand-in: records the context of its last run; counts the nodes alive.
class RecordingTrackNode : public ComponentNode {
public:
    // The constructor and destructor keep sAlive in step, so a leaked node leaves the count too
    // high and a node deleted twice would take it too low.
    explicit RecordingTrackNode(Component* component) : ComponentNode(component) { sAlive.fetch_add(1); }
    ~RecordingTrackNode() override { sAlive.fetch_sub(1); }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&RecordingTrackNode::process>(this);
    }
    void process(engine::ProcessContext& context) {
        // The address is kept for identity checks: tests compare it with a transport's own context
        // or the document's to see whose timing drove the run. They don't read through it.
        mLastContext = &context;
        // Atomic because blocks run on the real-time thread while the test thread reads the count.
        mRuns.fetch_add(1);
    }
    const engine::ProcessContext* mLastContext = nullptr;
    std::atomic<int> mRuns{0};
    // Shared by all nodes in the process, so a test has to compare it with a value it took at its
    // start, not with zero.
    static inline std::atomic<int> sAlive{0};
};

// A component whose node is a RecordingTrackNode. It lets a test put a countable node into a track
// group's list without building a real Track.
class RecordingTrack : public TestComponent {
public:
    RecordingTrack() : TestComponent(nullptr) {}
    EngineObjectNode* createNode() override { return new RecordingTrackNode(this); }
    // The cast holds because createNode() above makes no other type. Call it after
    // getOrCreateNode(), as addTrack does; before that there is no node to return.
    RecordingTrackNode* trackNode() { return static_cast<RecordingTrackNode*>(getNode()); }
};

/// A transport with its tempo and 4/4 time signature, as the application serves it.
SmartPtr<Transport> makeTransport(double tempo) {
    SmartPtr<Transport> transport = makeCoreObject<Transport>("transport");
    SmartPtr<TempoValueAtom> tempoAtom = makeCoreObject<TempoValueAtom>("tempo_value_atom");
    tempoAtom->setValue(tempo);
    storeMember(transport->getTempoRelationship(), tempoAtom.get());
    SmartPtr<TimeSignatureValueAtom> signature = makeCoreObject<TimeSignatureValueAtom>("time_signature_value_atom");
    // The atom stores the signature as a plain integer, so the grid code is cast to the value it
    // is encoded as.
    signature->setValue(static_cast<int32>(engine::GridCode::kDefault));
    storeMember(transport->getTimeSignatureRelationship(), signature.get());
    return transport;
}

/// A preview player with its track group and its own transport.
SmartPtr<FilePreviewPlayer> makePlayer(bool shown, bool useDocumentTransport) {
    SmartPtr<FilePreviewPlayer> player = makeCoreObject<FilePreviewPlayer>("file_preview_player");
    // The qualified name calls the base class's setter directly and bypasses any override in
    // FilePreviewPlayer. Tests that change the state of a running player use the unqualified
    // setter instead, inside a world change.
    player->FilePreviewPlayerBase::setIsShown(shown);
    SmartPtr<PreviewTrackGroup> group = makeCoreObject<PreviewTrackGroup>("preview_track_group");
    storeMember(player->getPreviewTrackGroupRelationship(), group.get());
    SmartPtr<PreviewTransport> transport = makeCoreObject<PreviewTransport>("preview_transport");
    transport->PreviewTransportBase::setUseDocumentTransport(useDocumentTransport);
    // 90 differs from the 120 the fixture passes for the document, so the two timings are not the
    // same by accident.
    storeMember(transport->getTransportRelationship(), makeTransport(90.0).get());
    // Must follow the two stores above: onRead stands for the end of reading the object, and what
    // it looks at has to be in place by then.
    transport->onRead(solvane::core::messageReadOptions());
    storeMember(player->getPreviewTransportRelationship(), transport.get());
    return player;
}

// Shared ground for the preview tests: a project at 120 with one user's settings at index 0. A
// test adds its players, calls open() to build the node tree, and then alters the model through
// mWorld.change and runs blocks to see the effect. Players may also be added after open(), inside
// a change.
class FilePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        mProject = makeTestProject(120.0);
        mSettings = makeCoreObject<PerUserEngineSettings>("per_user_engine_settings");
        ASSERT_NE(mSettings.get(), nullptr) << "the module makes the engine class";
        // Inserted before open() sets the root, so the settings node is built together with the
        // document's. Its place at index 0 is why later users start at index 1.
        mProject.document->insertPerUserEngineSettings(mSettings.get(), 0);
    }
    // Ticks the world while the project, settings and tracks still exist; the members are
    // destroyed after this returns.
    void TearDown() override { mWorld.tick(); }

    /// The document's node made and published; the players added so far get their nodes with it.
    void open() {
        // Setting the root builds the nodes, so getNode() on the settings or a player is useful
        // from here on. The cast relies on the document being that root.
        mWorld.setRoot(mProject.document.get());
        mNode = static_cast<VantelDocumentNode*>(mWorld.mRootNode);
        ASSERT_EQ(mNode->list(VantelDocument::kPerUserEngineSettingsList)->size(), 1);
    }
    PerUserEngineSettingsNode* settingsNode() { return static_cast<PerUserEngineSettingsNode*>(mSettings->getNode()); }
    static FilePreviewPlayerNode* playerNode(FilePreviewPlayer* player) {
        return static_cast<FilePreviewPlayerNode*>(player->getNode());
    }
    /// A track in the main list of `player`'s group, before anything runs.
    RecordingTrackNode* addTrack(FilePreviewPlayer* player) {
        // Needs open() first, since it goes through the player's node. The track is added to the
        // node list directly and the model's group knows nothing of it. It goes in at index 0, so
        // a second call would put its track ahead of the first.
        SmartPtr<RecordingTrack> track = new RecordingTrack();
        mTracks.push_back(track);
        // Creates the node; trackNode() below then returns this same one.
        EngineObjectNode* node = track->getOrCreateNode();
        playerNode(player)->trackGroupNode()->addChild(TrackGroupNode::kMainTracks, node, 0);
        return track->trackNode();
    }

    // Members are destroyed in reverse order, so declaring this before mWorld is what makes the
    // tracks go last. Moving it below mWorld would free the components while their nodes still
    // exist.
    std::vector<SmartPtr<RecordingTrack>> mTracks; // outlive the world, which deletes their nodes
    TestWorld mWorld;
    TestProject mProject;
    SmartPtr<PerUserEngineSettings> mSettings;
    VantelDocumentNode* mNode = nullptr;
};

TEST_F(FilePreviewTest, AShownPlayerRunsItsTracksInItsOwnTimingAndAHiddenOneNeither) {
    SmartPtr<FilePreviewPlayer> player = makePlayer(false, false);
    mSettings->insertFilePreviewPlayer(player.get(), 0);
    open();
    RecordingTrackNode* track = addTrack(player.get());
    PreviewTransportNode* transport = playerNode(player.get())->transportNode();
    ASSERT_NE(transport, nullptr);
    ASSERT_NE(transport->transportNode(), nullptr);

    // Four blocks with the player hidden give the zero run count and the zero frame count
    // something to prove.
    mWorld.runBlocks(4);
    EXPECT_EQ(track->mRuns.load(), 0) << "hidden";
    EXPECT_EQ(transport->ownContext().mFrames, 0) << "a hidden player's transport does not advance";

    mWorld.change([&] { player->setIsShown(true); });
    mWorld.runBlocks(4);
    // The count starts from the hidden phase's 0, so four blocks give exactly 4: one run per
    // block, beginning with the first block after the change.
    EXPECT_EQ(track->mRuns.load(), 4);
    // Compares addresses, not contents, because the two contexts could hold equal values.
    EXPECT_EQ(track->mLastContext, &transport->ownContext());
    EXPECT_EQ(transport->ownContext().mFrames, 128);

    mWorld.change([&] { player->setIsShown(false); });
    mWorld.runBlocks(2);
    EXPECT_EQ(track->mRuns.load(), 4) << "hidden again from the next block on";
}

TEST_F(FilePreviewTest, APreviewThatFollowsTheDocumentGetsTheDocumentsContext) {
    SmartPtr<FilePreviewPlayer> player = makePlayer(true, true);
    mSettings->insertFilePreviewPlayer(player.get(), 0);
    open();
    RecordingTrackNode* track = addTrack(player.get());
    // Both blocks must run the track, so following the document's timing does not cost the preview
    // its runs.
    mWorld.runBlocks(2);
    EXPECT_EQ(track->mRuns.load(), 2);
    EXPECT_EQ(track->mLastContext, &mNode->documentContext());
    // The player's own transport stays at 0 frames although its track has run twice, because the
    // document's context was passed on instead.
    EXPECT_EQ(playerNode(player.get())->transportNode()->ownContext().mFrames, 0);

    // Switched to its own transport through the model.
    mWorld.change([&] { player->getPreviewTransport()->setUseDocumentTransport(false); });
    // One block is enough: the switch has to hold from the first block after the change.
    mWorld.runBlocks(1);
    EXPECT_EQ(track->mLastContext, &playerNode(player.get())->transportNode()->ownContext());
}

TEST_F(FilePreviewTest, ATrackMovedOutOfAPreviewAndBackTakesTheTimingOfTheGroupItJoins) {
    // A track moved between groups keeps its node: what it took from the group it was built in (the document and
    // the preview transport whose timing its sequencers follow) must be taken again from the group it joins.
    SmartPtr<FilePreviewPlayer> player = makePlayer(true, false);
    mSettings->insertFilePreviewPlayer(player.get(), 0);
    SmartPtr<Track> track = makeCoreObject<Track>("track");
    track->ChannelBase::setActive(true);
    TrackGroup* preview = player->getPreviewTrackGroup();
    // Put into the preview group before open(), so the node is built there and starts out with the
    // preview's transport. The first move then has something to take away.
    preview->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
    open();
    auto* node = static_cast<TrackNode*>(track->getNode());
    ASSERT_NE(node, nullptr);
    const PreviewTransportNode* previewTransport = playerNode(player.get())->transportNode();
    ASSERT_EQ(node->previewTransport(), previewTransport);
    EXPECT_EQ(node->documentNode(), mNode);

    // Removes and inserts in one change, then runs a block and ticks so that the move is complete
    // before the node is examined.
    auto move = [&](TrackGroup* from, TrackGroup* to) {
        mWorld.change([&] {
            // The last argument is false for a removal that does not delete the track. `node` is a
            // raw pointer used after both moves, so the same node has to survive them.
            from->removeOwnedMainTrack(track.get(), 0, false);
            to->insertOwnedMainTrack(track.get(), 0);
        });
        mWorld.runBlocks(1);
        mWorld.tick();
    };
    // The group of the document's own project serves as the place outside any preview.
    move(preview, mProject.trackGroup);
    EXPECT_EQ(node->previewTransport(), nullptr) << "the main group plays in the document's timing";
    EXPECT_EQ(node->documentNode(), mNode);
    move(mProject.trackGroup, preview);
    // Back to the same transport object as at the start, taken from the group again and not left
    // over, since the previous move had set it to null.
    EXPECT_EQ(node->previewTransport(), previewTransport);
}

TEST_F(FilePreviewTest, AShownPlayerWithoutTracksAddsNothingAndKeepsItsTransportStill) {
    SmartPtr<FilePreviewPlayer> player = makePlayer(true, false);
    mSettings->insertFilePreviewPlayer(player.get(), 0);
    open();
    // Three blocks, so a transport that advanced for an empty player would show more than 0
    // frames.
    mWorld.runBlocks(3);
    EXPECT_EQ(mNode->orderedCount(), 0);
    EXPECT_EQ(playerNode(player.get())->transportNode()->ownContext().mFrames, 0);
}

TEST_F(FilePreviewTest, PlayersAddedAndRemovedLaterKeepTheModelsOrder) {
    // Opened with no players, so everything below reaches the settings node as a change to a
    // running document.
    open();
    std::vector<SmartPtr<FilePreviewPlayer>> players;
    mWorld.change([&] {
        for (int32 i = 0; i < 3; ++i) {
            players.push_back(makePlayer(true, false));
            mSettings->insertFilePreviewPlayer(players.back().get(), i);
        }
    });
    mWorld.runBlocks(1);
    // Read after a block has run, since changes made in the batch take effect with the next block.
    ASSERT_EQ(settingsNode()->playerNodes().size(), 3);
    for (const auto& player : players)
        EXPECT_NE(playerNode(player.get())->trackGroupNode(), nullptr);

    mWorld.change([&] {
        // Here the last argument is true: the player is removed for good. Its index is 1, the
        // middle of three.
        mSettings->removeFilePreviewPlayer(players[1].get(), 1, true);
        players[1] = nullptr; // let go inside the batch, so its node comes back for deletion
    });
    mWorld.runBlocks(1);
    const auto& nodes = settingsNode()->playerNodes();
    ASSERT_EQ(nodes.size(), 2);
    // Players 0 and 2 remain and close up to positions 0 and 1.
    EXPECT_EQ(nodes.at(0), playerNode(players[0].get()));
    EXPECT_EQ(nodes.at(1), playerNode(players[2].get()));
}

TEST_F(FilePreviewTest, ClearingThePlayersTakesTheirNodesOutAlsoWhenAPlayerLivesOn) {
    SmartPtr<FilePreviewPlayer> player = makePlayer(true, false);
    mSettings->insertFilePreviewPlayer(player.get(), 0);
    open();
    RecordingTrackNode* track = addTrack(player.get());
    mWorld.runBlocks(1);
    // The baseline: the track ran once before the clear, so the later count of 1 means no further
    // run.
    ASSERT_EQ(track->mRuns.load(), 1);

    // The test still holds the player: only the queued removal takes its node out of the list.
    mWorld.change([&] { mSettings->clearFilePreviewPlayers(); });
    // Two blocks pass after the clear. `track` can still be read because the held player keeps its
    // nodes alive.
    mWorld.runBlocks(2);
    EXPECT_EQ(settingsNode()->playerNodes().size(), 0);
    EXPECT_EQ(track->mRuns.load(), 1) << "a cleared player's tracks no longer run";
    // Let go inside a batch, the player hands its node back for deletion.
    mWorld.change([&] { player = nullptr; });
    mWorld.runBlocks(1);
}

TEST(FilePreviewPlayerLifetime, APlayerOrItsSettingsRemovedWithoutBeingDeletedKeepTheNodesUntilListedAgainOrTheEnd) {
    // A move the peer may complete later: the object lives on detached, its node is in no list.
    enum class Removed { kPlayerFromItsSettings, kSettingsFromTheDocument };
    // Four combinations, each with its own world: the player or its whole settings object is
    // removed, and is or isn't inserted again.
    for (const Removed removed : {Removed::kPlayerFromItsSettings, Removed::kSettingsFromTheDocument}) {
        for (const bool insertedAgain : {false, true}) {
            // Numbers the cases 0 to 3 in failure messages: settings removed and inserted again is
            // 1 * 2 + 1 = 3.
            SCOPED_TRACE(static_cast<int>(removed) * 2 + (insertedAgain ? 1 : 0));
            // Taken before the inner scope opens and compared again after it closes, when the
            // world and its nodes are gone.
            const int alive = RecordingTrackNode::sAlive.load();
            {
                std::vector<SmartPtr<RecordingTrack>> tracks; // outlive the world, as the fixture's
                TestWorld world;
                TestProject project = makeTestProject(120.0);
                auto first = makeCoreObject<PerUserEngineSettings>("per_user_engine_settings");
                auto second = makeCoreObject<PerUserEngineSettings>("per_user_engine_settings");
                project.document->insertPerUserEngineSettings(first.get(), 0);
                // A second user's settings, so that a removed player can come back under a
                // different owner from the one it left.
                project.document->insertPerUserEngineSettings(second.get(), 1);
                SmartPtr<FilePreviewPlayer> player = makePlayer(true, false);
                first->insertFilePreviewPlayer(player.get(), 0);
                world.setRoot(project.document.get());
                auto* playerNode = static_cast<FilePreviewPlayerNode*>(player->getNode());
                tracks.push_back(new RecordingTrack());
                playerNode->trackGroupNode()->addChild(TrackGroupNode::kMainTracks, tracks[0]->getOrCreateNode(), 0);
                world.runBlocks(1);
                ASSERT_EQ(tracks[0]->trackNode()->mRuns.load(), 1);

                // Fetched while the object is still listed, because the world is later asked about
                // this node by address.
                EngineObjectNode* removedNode =
                    removed == Removed::kPlayerFromItsSettings ? player->getNode() : first->getNode();
                world.change([&] {
                    if (removed == Removed::kPlayerFromItsSettings)
                        first->removeFilePreviewPlayer(player.get(), 0, false);
                    else
                        project.document->removePerUserEngineSettings(first.get(), 0, false);
                });
                world.runBlocks(1);
                world.tick();
                // Still 1 after another block: a detached player's tracks do not run, whether it
                // was removed itself or went with its settings.
                EXPECT_EQ(tracks[0]->trackNode()->mRuns.load(), 1);
                EXPECT_EQ(RecordingTrackNode::sAlive.load(), alive + 1) << "kept while it may come back";
                EXPECT_TRUE(world.keepsRemovedNode(removedNode));
                if (insertedAgain) {
                    // The player goes to the second user's settings. The settings object goes back
                    // to the document at index 1, since the other one moved up to index 0 when it
                    // was removed.
                    world.change([&] {
                        if (removed == Removed::kPlayerFromItsSettings)
                            second->insertFilePreviewPlayer(player.get(), 0);
                        else
                            project.document->insertPerUserEngineSettings(first.get(), 1);
                    });
                    world.runBlocks(1);
                    // The second run comes from the same track node, so the subtree was put back
                    // to work and not built anew.
                    EXPECT_EQ(tracks[0]->trackNode()->mRuns.load(), 2);
                    EXPECT_FALSE(world.keepsRemovedNode(removedNode)) << "its list owns it again";
                    if (removed == Removed::kPlayerFromItsSettings) {
                        EXPECT_EQ(static_cast<PerUserEngineSettingsNode*>(second->getNode())->playerNodes().size(), 1);
                    }
                }
                // The object manager lets its detached objects go after the engine, with no batch open.
                player = nullptr;
                first = nullptr;
            }
            EXPECT_EQ(RecordingTrackNode::sAlive.load(), alive) << "the node tree went with the engine, once";
        }
    }
}

TEST_F(FilePreviewTest, UsersAddedToARunningDocumentJoinItsListWithoutAllocatingOnTheAudioThread) {
    open();
    std::vector<SmartPtr<PerUserEngineSettings>> users;
    // All six users, each with a player, arrive in a single change. The document's list must
    // therefore take six more nodes in one block, with its storage obtained off the audio thread.
    mWorld.change([&] {
        for (int32 i = 0; i < 6; ++i) {
            users.push_back(makeCoreObject<PerUserEngineSettings>("per_user_engine_settings"));
            users.back()->insertFilePreviewPlayer(makePlayer(true, false).get(), 0);
            mProject.document->insertPerUserEngineSettings(users.back().get(), i + 1);
        }
    });
    mWorld.runBlocks(1);
    NodeChildContainer<EngineObjectNode>& list = *mNode->list(VantelDocument::kPerUserEngineSettingsList);
    // The fixture's own settings node plus the six added here.
    ASSERT_EQ(list.size(), 7);
    for (int32 i = 0; i < 6; ++i) {
        // Offset by one because the fixture's settings hold index 0; user 0 is expected at list
        // index 1.
        auto* node = static_cast<PerUserEngineSettingsNode*>(list[i + 1]);
        EXPECT_EQ(node, users[static_cast<size_t>(i)]->getNode());
        EXPECT_EQ(node->documentNode(), mNode);
        EXPECT_EQ(node->playerNodes().size(), 1);
    }
}

TEST_F(FilePreviewTest, TheDocumentNodeKeepsTheNodesOfBothDocumentStates) {
    SmartPtr<DocumentState> state = makeCoreObject<DocumentState>("document_state");
    SmartPtr<DocumentState> preview = makeCoreObject<DocumentState>("document_state");
    ASSERT_NE(state.get(), nullptr);
    // Both states are stored before open(), so the document's node finds them when it is built.
    storeMember(mProject.document->getDocumentStateRelationship(), state.get());
    storeMember(mProject.document->getPreviewDocumentStateRelationship(), preview.get());
    open();
    // The dynamic_cast checks the node's class; the identity check below ties the first node to
    // its own state object.
    EXPECT_NE(dynamic_cast<DocumentStateNode*>(mNode->documentStateNode()), nullptr);
    EXPECT_NE(dynamic_cast<DocumentStateNode*>(mNode->previewDocumentStateNode()), nullptr);
    EXPECT_EQ(mNode->documentStateNode(), state->getNode());
    EXPECT_EQ(mProject.document->findSharedOnsetTimelineNode(1), nullptr) << "no timelines";
}

class StretchPoolsTest : public ::testing::Test {
protected:
    // The factory is static and so shared by all documents. It has to be set before a document's
    // node is made, because that is when the pools are created and filled.
    void SetUp() override { VantelDocument::setStretchKitFactory(&createIdleKit); }
    void TearDown() override {
        // The world is ticked first, then the factory is cleared so that later tests don't get
        // idle kits.
        mWorld.tick();
        VantelDocument::setStretchKitFactory(nullptr);
    }
    TestWorld mWorld;
};

TEST_F(StretchPoolsTest, TheDocumentsNodeMakesThePoolsAndEachCountResizesItsOwnPool) {
    TestProject project = makeTestProject(120.0);
    VantelDocument& document = *project.document;
    // The three counts are set before there is a node, the first two through the base setters and
    // the third through the engine's own. Building the node must pick up all of them.
    document.VantelDocumentBase::setElastiqueProTrackCount(1);
    document.VantelDocumentBase::setElastiqueSoloTrackCount(2);
    document.setElastiqueEcoTrackCount(5); // no pools yet: only stored
    EXPECT_EQ(document.timeStretchInstanceCache(), nullptr);

    mWorld.setRoot(&document);
    ElastiqueInstanceCache* cache = document.timeStretchInstanceCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(ElastiqueInstanceCache::current(), cache);
    // No count was set for this mode, so its pool is empty. The others hold three pairs per track:
    // 1 gives 3, 2 gives 6 and 5 gives 15.
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastique), 0);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiquePro), 3);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiqueSolo), 6);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiqueEco), 15);

    // Shrinks a live pool from 15 pairs to 6.
    document.setElastiqueEcoTrackCount(2);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiqueEco), 6);
    // Asked for both values of the flag, as the ready instances are counted separately for each
    // and both have to match the pair count.
    EXPECT_EQ(cache->readyCount(ElastiqueInstanceCache::kElastiqueEco, false), 6);
    EXPECT_EQ(cache->readyCount(ElastiqueInstanceCache::kElastiqueEco, true), 6);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiquePro), 3) << "the other pools keep their size";
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastiqueSolo), 6);
    // A negative count is taken as zero tracks and not multiplied, which would give -12.
    document.setElastiqueTrackCount(-4);
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastique), 0);
}

TEST_F(StretchPoolsTest, ATrackCountFromThePeerIsCappedAtWhatThePoolsHold) {
    TestProject project = makeTestProject(120.0);
    mWorld.setRoot(project.document.get());
    ElastiqueInstanceCache* cache = project.document->timeStretchInstanceCache();
    ASSERT_NE(cache, nullptr);
    // Capturing starts right before the setter, so the log holds what this call wrote.
    testing::internal::CaptureStderr();
    // The largest int32. Three pairs per track would overflow the type, so the cap has to apply
    // before the multiplication.
    project.document->setElastiqueTrackCount(0x7FFFFFFF);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("capped"), std::string::npos) << log;
    const int32 pairs = 3 * VantelDocument::kMaxStretchTracksPerMode;
    EXPECT_EQ(cache->pairCount(ElastiqueInstanceCache::kElastique), pairs);
    EXPECT_EQ(cache->readyCount(ElastiqueInstanceCache::kElastique, true), pairs);
    EXPECT_EQ(project.document->getElastiqueTrackCount(), 0x7FFFFFFF) << "the model keeps the peer's value";
    // Empties the full pool again before the fixture's teardown.
    project.document->setElastiqueTrackCount(0);
}

class DocumentMediaLookupTest : public engine::test::MediaFileTest {
protected:
    void SetUp() override {
        MediaFileTest::SetUp();
        (void)registeredModel();
    }
    // Makes a media reference as if read from the peer. It builds a path for `name` but writes no
    // file there, so the items found below have nothing on disk.
    SmartPtr<EngineAudioFileReference> reference(int32 id, const std::string& name) {
        SmartPtr<EngineAudioFileReference> made =
            makeCoreObject<EngineAudioFileReference>("engine_audio_file_reference");
        EngineAudioFileReference::getStaticClassDefinition()->getEngineLookupIdDefinition()->set(made.get(), id);
        EngineAudioFileReference::getStaticClassDefinition()->getLocalPlaybackPathDefinition()->set(
            made.get(), base::core::String(path(name).c_str()));
        // Comes after the id and path are set, because the reference takes them up when reading
        // ends.
        made->onRead(solvane::core::messageReadOptions());
        return made;
    }
};

TEST_F(DocumentMediaLookupTest, MediaItemsAreFoundByLookupIdInTheDocumentThenThePreviewManager) {
    // No world and no nodes are made here: the lookup works on the model objects alone.
    SmartPtr<VantelDocument> document = makeCoreObject<VantelDocument>("vantel_document");
    SmartPtr<MediaManager> main = makeCoreObject<MediaManager>("media_manager");
    SmartPtr<MediaManager> preview = makeCoreObject<MediaManager>("media_manager");
    storeMember(document->getMediaManagerRelationship(), main.get());
    storeMember(document->getPreviewMediaManagerRelationship(), preview.get());
    // Id 3 is in both managers with different files, which shows that the main manager is asked
    // first. Id 9 is in the preview manager alone and is reached by the second step.
    main->insertEngineAudioFileReference(reference(3, "main-three.wav").get(), 0);
    preview->insertEngineAudioFileReference(reference(3, "preview-three.wav").get(), 0);
    preview->insertEngineAudioFileReference(reference(9, "preview-nine.wav").get(), 1);

    struct Case {
        int32 id;
        const char* file; // null: no item
    };
    // Id 4 is in neither manager, and -1 covers a negative id; both must give null.
    const Case cases[] = {{3, "main-three.wav"}, {9, "preview-nine.wav"}, {4, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        engine::SampleMediaItem* item = document->findMediaItem(c.id);
        if (c.file == nullptr) {
            EXPECT_EQ(item, nullptr) << c.id;
        } else {
            ASSERT_NE(item, nullptr) << c.id;
            EXPECT_EQ(item->getPath().toStdString(), path(c.file)) << "a missing file still has its item";
        }
    }
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

class TestRenderTest : public RenderingProjectTest {
protected:
    TestRenderTest() : RenderingProjectTest("test-render") {}

    /// The size of the file at `name`, -1 when there is none.
    base::core::int64 fileSize(const std::string& name) {
        struct stat info {};
        // An empty file gives 0, so -1 stands for a file that could not be found and not for one
        // without data.
        return ::stat(path(name).c_str(), &info) == 0 ? static_cast<base::core::int64>(info.st_size) : -1;
    }

};

TEST_F(TestRenderTest, TheBeatRangeIsRenderedIntoTheFileAndABadRangeRendersNothing) {
    // One beat at 120 beats per minute: 24,000 frames of two 16-bit channels, rounded up to whole blocks.
    mProject.document->askEngineToRenderForTest(base::core::String(path("one-beat.wav").c_str()), 0.0, 1.0);
    const base::core::int64 size = fileSize("one-beat.wav");
    // Four bytes per frame: two channels of two bytes, so one beat is 96,000 bytes.
    const base::core::int64 dataBytes = 24000 * 4;
    EXPECT_GE(size, dataBytes) << "the whole beat";
    // Leaves room above the data for a few whole blocks at four bytes per frame, plus 4096 bytes
    // for what the file holds besides samples.
    EXPECT_LE(size, dataBytes + 4 * 4 * engine::RenderingAudioIoDevice::kBlockFrames + 4096) << "and not much more";
    EXPECT_FALSE(mProject.document->getNode() == nullptr);

    struct Case {
        double start;
        double end;
    };
    // An end before its start, a negative start, an end that is not a number, and an end far too
    // large. NaN needs its own case because comparisons such as end < start are false for it.
    const Case refused[] = {{2.0, 1.0}, {-1.0, 1.0}, {0.0, std::nan("")}, {0.0, 1e12}};
    for (const Case& c : refused) {
        // Started and read anew for each case, so a message from an earlier range can't satisfy a
        // later one.
        testing::internal::CaptureStderr();
        mProject.document->askEngineToRenderForTest(base::core::String(path("refused.wav").c_str()), c.start, c.end);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("beat range is not valid"), std::string::npos) << c.start << " " << c.end;
        // The range has to be refused before the file is created: even an empty file would give 0
        // here. All cases share the name, so a file left by one would also fail those after it.
        EXPECT_EQ(fileSize("refused.wav"), -1) << c.start << " " << c.end;
    }
}

} // namespace
} // namespace vnl::core::test
