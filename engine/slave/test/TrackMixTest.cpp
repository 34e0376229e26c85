// A project's tracks mixed in the document: tracks in the main group and in a nested group, a return track fed by
// a send of the first track, mute, solo, muted-by-solo-in-place (as the application sets it), the document's
// solo-as-cue and inactive groups, run through the document's root node serially and on the parallel executor.
// Every track's output is compared with the mix computed by hand.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/ThreadPool.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/analysis/PortObserverNodes.h"
#include "engine/slave/model/analysis/PortObservers.h"
#include "engine/slave/model/hardware/HardwareMappingNodes.h"
#include "engine/slave/model/hardware/HardwareMappings.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

// Builds small track documents, runs them block by block and checks two things: the samples the
// tracks put out, and which nodes still refer to or own each other after tracks and groups are
// removed. MixCase describes one setup, Mix turns it into a connected document, and checkMix
// compares what it plays with the expected gains. The lifetime tests share a rhythm:
// world.change() edits the model, runBlocks() lets the audio side take the edit, and tick() then
// frees deleted nodes, so blocks run after the tick would reach a freed node still listed
// somewhere. Tests that install a thread pool do so through a static setter, so the pool has to
// outlive the documents run on it and be detached before it ends.
constexpr int32 kTracks = 4; // A, B and C in the main group, D in the nested group

// The cases fill this by position, so the field order is part of the table below. The array index
// is the track: 0 to 2 are A to C in the main group, 3 is D in the nested group.
struct MixCase {
    const char* name;
    std::array<bool, kTracks> mute;
    std::array<bool, kTracks> solo;
    // Nothing here derives these flags from solo, so a case has to spell out both. With B soloed
    // they are true for A, C and D; with solo as cue they stay false.
    std::array<bool, kTracks> mutedBySolo; // set by the application for the channels another solo silences
    bool soloAsCue;
    bool nestedGroupActive;
    bool sendPreFader;
};

// Holds one complete document together with the signals that feed it. The model is assembled
// first, setRoot() then puts it into the world, and only after that are nodes fetched and inputs
// connected. The positions used here (A, B and C at 0 to 2, the nested group at 3, A as the return
// track's prerequisite 0) are relied on by the tests that delete or add entries by index.
struct Mix {
    explicit Mix(const MixCase& c) {
        ensureModules();
        project = makeTestProject(120.0);
        project.trackGroup->ChannelBase::setActive(true);
        project.document->VantelDocumentBase::setSoloAsCue(c.soloAsCue);
        nested = make<TrackGroup>();
        nested->ChannelBase::setActive(c.nestedGroupActive);
        for (int32 i = 0; i < kTracks; ++i) {
            tracks[static_cast<size_t>(i)] = newTrack(volumes[static_cast<size_t>(i)], c.mute[static_cast<size_t>(i)],
                                                      c.solo[static_cast<size_t>(i)],
                                                      c.mutedBySolo[static_cast<size_t>(i)]);
        }
        send = makeSend(0.5, c.sendPreFader);
        // The send sits on A's strip, so A's mute and, after the fader, A's volume decide what
        // reaches the return track.
        tracks[0]->getMixer()->MixerModuleBase::insertSend(send.get(), 0);
        returnTrack = newTrack(0.8, false, false, false);
        for (int32 i = 0; i < 3; ++i)
            project.trackGroup->TrackGroupBase::insertOwnedMainTrack(tracks[static_cast<size_t>(i)].get(), i);
        nested->TrackGroupBase::insertOwnedMainTrack(tracks[3].get(), 0);
        project.trackGroup->TrackGroupBase::insertOwnedMainTrack(nested.get(), 3);
        project.trackGroup->TrackGroupBase::insertOwnedEffectTrack(returnTrack.get(), 0);
        // The return track reads the output of A's send, so it may only run after A. Serial order
        // could hide a missing entry, while the parallel executor goes by this list.
        returnTrack->TrackBase::insertPrerequisiteTrack(tracks[0].get(), 0);

        world.mContext.setFrames(128);
        world.setRoot(project.document.get());
        for (int32 i = 0; i < kTracks; ++i) {
            sources[static_cast<size_t>(i)] = std::make_unique<engine::test::Signal>(2);
            // Each track gets its own level, 0.1 for A up to 0.4 for D, so that a swapped or
            // doubled track shows up in the comparison. The lambda copies the level because the
            // loop variable is gone by the time a later call could need it.
            const float level = 0.1F * static_cast<float>(i + 1);
            sources[static_cast<size_t>(i)]->setFrames(128, [level](int32 f, int32 ch) {
                // Has to stay the same formula as in(), which gives the expected input. The slope
                // over the frames reveals an offset in time, and the halved second channel reveals
                // swapped channels.
                return level * (1.0F + 0.002F * static_cast<float>(f)) * (ch == 0 ? 1.0F : 0.5F);
            });
            node(i)->connectInput(0, sources[static_cast<size_t>(i)]->port());
        }
        // The routing of the return track's input is not built here yet: its input is the send's output.
        auto* sendNode = static_cast<SendModuleNode*>(send->getNode());
        returnNode()->connectInput(0, sendNode->getOutport(0));
        world.mRootNode->updateProcessCallback();
    }
    // The tick comes before any member is destroyed, so deletions still pending are handled while
    // the signals, tracks and world all exist.
    ~Mix() { world.tick(); }

    // Makes an active track with its own mixer strip. The pan argument stays 0.0, so the expected
    // gain is the volume alone on both channels. The strip is stored in the track before
    // returning, since the local pointer to it ends here.
    SmartPtr<Track> newTrack(double volume, bool mute, bool solo, bool mutedBySolo) {
        auto track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        auto strip = makeStrip(volume, 0.0, mute);
        strip->MixerModuleBase::setSolo(solo);
        strip->MixerModuleBase::setMutedBySoloInPlace(mutedBySolo);
        storeMember(track->getMixerRelationship(), strip.get());
        return track;
    }
    // Usable only while the track is still held: deleteObserved() clears tracks[1] or tracks[3],
    // after which asking for that index would go through a null pointer.
    TrackNode* node(int32 i) const { return static_cast<TrackNode*>(tracks[static_cast<size_t>(i)]->getNode()); }
    TrackNode* returnNode() const { return static_cast<TrackNode*>(returnTrack->getNode()); }
    // The sample that track i receives at frame f. For C (i = 2), frame 11, channel 1 this is 0.3
    // * 1.022 * 0.5 = 0.1533, which C's volume of 0.5 turns into 0.07665 at its output.
    float in(int32 i, int32 f, int32 ch) const {
        return 0.1F * static_cast<float>(i + 1) * (1.0F + 0.002F * static_cast<float>(f)) * (ch == 0 ? 1.0F : 0.5F);
    }

    // Declared first and so destroyed last: the project, tracks and signals below go while the
    // world still exists.
    TestWorld world;
    TestProject project;
    SmartPtr<TrackGroup> nested;
    std::array<SmartPtr<Track>, kTracks> tracks;
    SmartPtr<Track> returnTrack;
    SmartPtr<SendModule> send;
    std::array<std::unique_ptr<engine::test::Signal>, kTracks> sources;
    // Indexed like the tracks and all different, so a wrong fader is noticed. The initializer has
    // run before the constructor body reads the values. The return track is not among them; its
    // volume is the 0.8 passed to newTrack().
    std::array<double, kTracks> volumes{0.9, 0.7, 0.5, 0.3};
};

// The mute rule the engine is measured against: a real solo beats both the track's own mute and
// the mute from other solos, while a solo used as cue counts for nothing in the mix. In "solo A
// and D" track A is muted and soloed and still plays; in "solo B as cue, B muted" B stays silent.
bool mutedBy(const MixCase& c, int32 i) {
    const bool soloed = c.solo[static_cast<size_t>(i)] && !c.soloAsCue;
    return !soloed && (c.mute[static_cast<size_t>(i)] || c.mutedBySolo[static_cast<size_t>(i)]);
}

// Runs one case and compares the four tracks and the return track with gains worked out from the
// case alone. It returns void because the ASSERT macros leave the function with a plain return,
// which ends only the current case and not the loop in the test.
void checkMix(const MixCase& c, bool parallel) {
    std::unique_ptr<base::core::ThreadPool> pool;
    if (parallel) {
        pool = std::make_unique<base::core::ThreadPool>(base::core::String("audio"), 4, 0);
        ComponentNodeWithChildren::setExecutorPool(pool.get());
    }
    {
        // The inner scope ends the document before the executor is detached and the pool
        // destroyed, so no node outlives the threads that run it.
        Mix mix(c);
        // 16 blocks of 128 frames are 2048 frames. A 20 ms fade takes 960 frames at 48 kHz, so the
        // last block, the one compared, holds settled gains.
        mix.world.runBlocks(16); // past the 20 ms fades
        const std::string label = std::string(c.name) + (parallel ? " parallel" : " serial");
        for (int32 i = 0; i < kTracks; ++i) {
            // Only D depends on the nested group; A, B and C sit directly in the main group, which
            // the constructor sets active.
            const bool runs = i < 3 || c.nestedGroupActive;
            if (!runs) {
                // A track under an inactive group may be kept from running in two ways, by having
                // no process callback or by its parents being reported inactive. Either is
                // accepted, and its output is not compared.
                EXPECT_TRUE(mix.node(i)->processCallback().isEmpty() || !mix.node(i)->parentsActive()) << label;
                continue;
            }
            const float gain = mutedBy(c, i) ? 0.0F : static_cast<float>(mix.volumes[static_cast<size_t>(i)]);
            const engine::AudioBuffer& out = seen(mix.node(i)->getOutport(0));
            // Steps of 11 take 12 frames, 0 to 121, which is enough to follow the slope without
            // checking all 128.
            for (int32 f = 0; f < 128; f += 11) {
                for (int32 ch = 0; ch < 2; ++ch) {
                    ASSERT_NEAR(sampleOf(out, f, ch), mix.in(i, f, ch) * gain, 1e-6)
                        << label << " track " << i << " frame " << f << " channel " << ch;
                }
            }
        }
        // The send follows the first track's own mute only, never a solo; before the fader it skips the volume.
        const float sendGain = c.mute[0] ? 0.0F
                                         : 0.5F * (c.sendPreFader ? 1.0F : static_cast<float>(mix.volumes[0]));
        // The expected return is A's input times the send gain times the return's own volume of
        // 0.8. In "plain" that is 0.5 * 0.9 * 0.8 = 0.36, so 0.036 at frame 0 on the first
        // channel. In "solo B" A itself is silent, yet its pre-fader send still gives 0.5 * 0.8 =
        // 0.4. In "solo A and D" it is the reverse: A plays because of its solo, but its own mute
        // silences the send.
        const engine::AudioBuffer& back = seen(mix.returnNode()->getOutport(0));
        for (int32 f = 0; f < 128; f += 13) {
            for (int32 ch = 0; ch < 2; ++ch) {
                ASSERT_NEAR(sampleOf(back, f, ch), mix.in(0, f, ch) * sendGain * 0.8F, 1e-6)
                    << label << " return frame " << f << " channel " << ch;
            }
        }
    }
    if (parallel)
        ComponentNodeWithChildren::setExecutorPool(nullptr);
}

// After the name come mute, solo and mutedBySolo for A to D, then soloAsCue, nestedGroupActive and
// sendPreFader. The first entry has nothing muted or soloed and both groups active; the lifetime
// tests use it as their starting document, so it should stay neutral.
const MixCase kCases[] = {
    {"plain", {false, false, false, false}, {false, false, false, false}, {false, false, false, false}, false, true,
     false},
    {"mute A and C", {true, false, true, false}, {false, false, false, false}, {false, false, false, false}, false,
     true, false},
    {"solo B", {false, false, false, false}, {false, true, false, false}, {true, false, true, true}, false, true, true},
    {"solo B, B muted too", {false, true, false, false}, {false, true, false, false}, {true, false, true, true}, false,
     true, false},
    {"solo B as cue", {false, false, false, false}, {false, true, false, false}, {false, false, false, false}, true,
     true, false},
    {"solo B as cue, B muted", {false, true, false, false}, {false, true, false, false},
     {false, false, false, false}, true, true, true},
    {"solo A and D", {true, false, false, false}, {true, false, false, true}, {false, true, true, false}, false, true,
     true},
    {"nested group off", {false, false, false, false}, {false, false, false, false}, {false, false, false, false},
     false, false, false},
};

TEST(TrackMix, EveryTrackMatchesTheHandComputedMix) {
    for (const MixCase& c : kCases)
        checkMix(c, false);
}

// Uses the same expected values as the serial test, so a track run before its prerequisite shows
// up as a wrong sample and not just as a different order.
TEST(TrackMix, ParallelRunGivesTheSameMix) {
    for (const MixCase& c : kCases)
        checkMix(c, true);
}

/// What the application deletes while other nodes still point at a track's node.
enum class Deleted { kTrack, kItsGroup };

/// Deletes the second track, or the nested group with the fourth, in one change set; the application never
/// takes them out of the other track's prerequisites first.
void deleteObserved(Mix& mix, Deleted deleted) {
    // The removals go by the positions given in the Mix constructor: B is at 1 and the nested
    // group at 3. The last argument, true, asks for deletion; the list tests further down pass
    // false to keep the object.
    mix.world.change([&] {
        if (deleted == Deleted::kTrack) {
            mix.project.trackGroup->removeOwnedMainTrack(mix.tracks[1].get(), 1, true);
            // Drops the mix's own reference once the removal no longer needs the pointer, so that
            // only other holders could keep the track.
            mix.tracks[1] = nullptr;
        } else {
            mix.project.trackGroup->removeOwnedMainTrack(mix.nested.get(), 3, true);
            mix.nested = nullptr;
            // D needs its own reset because the mix refers to it directly and not just through the
            // group.
            mix.tracks[3] = nullptr;
        }
    });
}

TEST(TrackBorrowedNodes, ADeletedTrackLeavesThePrerequisitesOfTheTracksThatListIt) {
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0); // the executor reads the prerequisites
    ComponentNodeWithChildren::setExecutorPool(&pool);
    for (const Deleted deleted : {Deleted::kTrack, Deleted::kItsGroup}) {
        SCOPED_TRACE(static_cast<int>(deleted));
        Mix mix(kCases[0]);
        // Entry 0 is already A, set by the Mix constructor, so B and D are appended as 1 and 2.
        // One of them is deleted in each round, leaving two entries with A still in front.
        mix.world.change([&] {
            mix.returnTrack->insertPrerequisiteTrack(mix.tracks[1].get(), 1);
            mix.returnTrack->insertPrerequisiteTrack(mix.tracks[3].get(), 2);
        });
        mix.world.runBlocks(1);
        ASSERT_EQ(mix.returnNode()->prerequisites().size(), 3);
        // Noted before the deletion, to show afterwards that the right entry was taken out and
        // that A kept its place.
        TrackNode* kept = mix.node(0);

        deleteObserved(mix, deleted);
        mix.world.runBlocks(1);
        mix.world.tick(); // the deleted nodes go
        mix.world.runBlocks(2);
        ASSERT_EQ(mix.returnNode()->prerequisites().size(), 2);
        EXPECT_EQ(mix.returnNode()->prerequisites().at(0), kept);
        // The list of prerequisites and the dependencies reported to the executor are checked
        // apart, since a stale count would make the executor wait for a node that is gone.
        EXPECT_EQ(mix.returnNode()->dependencyCount(), 2);

        // The application's removal of the remaining entries comes later and finds the lists as it left them.
        mix.world.change([&] { mix.returnTrack->clearPrerequisiteTracks(); });
        mix.world.runBlocks(1);
        EXPECT_EQ(mix.returnNode()->prerequisites().size(), 0);
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

/// One step of the application's changes to a track and the track it lists as a prerequisite.
enum class PrerequisiteStep { kPublishLister, kList, kPublishPrerequisite, kDeletePrerequisite };

// The outer vector holds change sets, each given to its own world.change() call, while the steps
// of an inner vector share one call. This tells a list entry that meets its node within one change
// set from one that meets it later.
struct PrerequisiteOrder {
    const char* name;
    std::vector<std::vector<PrerequisiteStep>> changeSets; // the steps of each change set, in order
};

// Plays each order on a fresh document with two tracks. Whatever the order, the lister's node has
// to hold exactly one prerequisite once both tracks are published, and none after the prerequisite
// is deleted.
TEST(TrackBorrowedNodes, APrerequisiteWhoseNodeComesLaterIsListedOnceItExistsAndLeavesWhenItGoes) {
    using enum PrerequisiteStep;
    // The first seven orders end with both tracks published and the entry listed. The last two
    // delete the prerequisite before it ever had a node, so they skip the checks on a live entry
    // and go straight to the empty lists at the end.
    const PrerequisiteOrder orders[] = {
        {"listed, then published in a later change set", {{kPublishLister}, {kList}, {kPublishPrerequisite}}},
        {"listed, then published in the same change set", {{kPublishLister}, {kList, kPublishPrerequisite}}},
        {"both new, the lister published first", {{kList, kPublishLister, kPublishPrerequisite}}},
        {"both new, listed by the published lister", {{kPublishLister, kList, kPublishPrerequisite}}},
        {"both new, the prerequisite published first", {{kList, kPublishPrerequisite, kPublishLister}}},
        {"listed before either has a node", {{kList}, {kPublishLister}, {kPublishPrerequisite}}},
        {"published, then listed", {{kPublishPrerequisite}, {kPublishLister}, {kList}}},
        {"deleted before it had a node, lister published later", {{kList, kDeletePrerequisite}, {kPublishLister}}},
        {"deleted before it had a node, lister published", {{kPublishLister, kList}, {kDeletePrerequisite}}},
    };
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0); // the executor reads the prerequisites
    ComponentNodeWithChildren::setExecutorPool(&pool);
    for (const PrerequisiteOrder& order : orders) {
        SCOPED_TRACE(order.name);
        ensureModules();
        TestWorld world;
        TestProject project = makeTestProject(120.0);
        project.trackGroup->ChannelBase::setActive(true);
        world.setRoot(project.document.get());
        TrackGroup& group = *project.trackGroup;
        SmartPtr<Track> lister = make<Track>();
        SmartPtr<Track> prerequisite = make<Track>();
        for (SmartPtr<Track>* track : {&lister, &prerequisite}) {
            (*track)->ChannelBase::setActive(true);
            (*track)->TrackBase::setIsArrangementActive(true);
        }
        for (const std::vector<PrerequisiteStep>& steps : order.changeSets) {
            world.change([&] {
                for (const PrerequisiteStep step : steps) {
                    switch (step) {
                    case kPublishLister:
                        // Appending at the current count lets the two publish steps come in either
                        // order without leaving a gap.
                        group.insertOwnedMainTrack(lister.get(), group.getOwnedMainTracksCount());
                        break;
                    case kList:
                        lister->insertPrerequisiteTrack(prerequisite.get(), 0);
                        break;
                    case kPublishPrerequisite:
                        group.insertOwnedMainTrack(prerequisite.get(), group.getOwnedMainTracksCount());
                        break;
                    case kDeletePrerequisite:
                        prerequisite = nullptr; // never in a group: it goes at once
                        break;
                    }
                }
            });
            // Applied after each change set, so the next one starts from a state the audio side
            // has already taken.
            world.runBlocks(2);
            world.tick();
        }
        auto* node = static_cast<TrackNode*>(lister->getNode());
        ASSERT_NE(node, nullptr);
        // The model keeps its entry even where the prerequisite was deleted; only the pointer in
        // it is forgotten. The entry is removed explicitly at the end.
        ASSERT_EQ(lister->getPrerequisiteTracksCount(), 1);
        // Null only for the two orders with a delete step, which reset the pointer.
        if (prerequisite != nullptr) {
            EXPECT_EQ(node->prerequisites().size(), 1);
            if (node->dependencyCount() == 1) {
                // The node is first cast to TrackNode and then to its ExecutableComponent base,
                // because that base may lie at another address within the object than the pointer
                // getNode() returns.
                EXPECT_EQ(node->dependency(0), static_cast<const engine::ExecutableComponent*>(
                                                   static_cast<TrackNode*>(prerequisite->getNode())));
            }

            // Deleted while still listed: its node leaves the lister's before it goes.
            world.change([&] {
                // The position depends on which track was published first: "published, then
                // listed" puts the prerequisite at 0, "listed, then published in a later change
                // set" puts it at 1.
                const int32 index = group.getOwnedMainTrack(0) == prerequisite.get() ? 0 : 1;
                group.removeOwnedMainTrack(prerequisite.get(), index, true);
                prerequisite = nullptr;
            });
            world.runBlocks(1);
            world.tick(); // the deleted node goes
            world.runBlocks(2);
        }
        EXPECT_EQ(node->prerequisites().size(), 0);
        EXPECT_EQ(node->dependencyCount(), 0);
        // The application's removal of the entry comes later and finds it forgotten.
        EXPECT_EQ(lister->getPrerequisiteTrack(0), nullptr);
        if (lister->getPrerequisiteTrack(0) != nullptr)
            continue; // the entry points at the freed track
        // The entry no longer names a track, so null is passed along with the index to match what
        // the list now holds.
        world.change([&] { lister->removePrerequisiteTrack(nullptr, 0); });
        world.runBlocks(1);
        EXPECT_EQ(lister->getPrerequisiteTracksCount(), 0);
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

// Follows the observer's node through the deletion: it points at D's node first, loses it in the
// block that applies the change, and still has no port after the node is freed and more blocks
// have run.
TEST(TrackBorrowedNodes, APortObserverOfATrackInADeletedGroupStopsReadingItsNode) {
    Mix mix(kCases[0]);
    SmartPtr<PortObserver> observer(
        dynamic_cast<PortObserver*>(allocateSchemaObject("vantel_core", "audio_port_observer").get()));
    // The object is made by its schema name and then cast, so another type under that name would
    // give null here.
    ASSERT_NE(observer.get(), nullptr);
    Track* observed = mix.tracks[3].get();
    // Target and port index are set before the observer enters the document, so its node finds
    // both when it is first used.
    observer->getEngineObjectRelationship()->getDefinition()->storeTarget(observer.get(), observed);
    observer->getClassDefinition()->getPortIndexDefinition()->set(observer.get(), 0);
    mix.world.change([&] { mix.project.document->insertPortObserver(observer.get(), 0); });
    mix.world.runBlocks(1);
    auto* node = static_cast<PortObserverNode*>(observer->getNode());
    ASSERT_EQ(node->observedNode(), observed->getNode());

    // The observer holds the track; its node goes with its group's all the same.
    deleteObserved(mix, Deleted::kItsGroup);
    mix.world.runBlocks(1);
    EXPECT_EQ(node->observedNode(), nullptr);
    mix.world.tick();
    mix.world.runBlocks(2); // the document runs its observers after the graph: nothing deleted is read
    EXPECT_EQ(node->observedOutport(), nullptr);
}

TEST(TrackBorrowedNodes, AParameterMappingOfAParameterInADeletedGroupStopsDrivingItsNode) {
    Mix mix(kCases[0]);
    auto mapping = make<AbsoluteHardwareControlParameterMapping>();
    ValueAtom* parameter = mix.tracks[3]->getMixer()->getVolume();
    storeMember(mapping->getParameterRelationship(), parameter);
    auto* node = static_cast<HardwareControlParameterMappingNode*>(mapping->getOrCreateNode());
    // Declared after the mapping and the mix, so the node is destroyed before either of them.
    std::unique_ptr<EngineObjectNode> owned(node); // outside the graph here: the test owns it
    // Proves that the mapping did point at the volume's node; without this, the null check after
    // the deletion could pass for a mapping that was never connected.
    ASSERT_EQ(static_cast<EngineObjectNode*>(node->target()), parameter->getNode());

    deleteObserved(mix, Deleted::kItsGroup);
    mix.world.runBlocks(1);
    EXPECT_EQ(node->target(), nullptr);
    mix.world.tick();
    // Called after the tick, when the parameter's node is freed, so it has to cope with having no
    // target.
    node->beginTouch(); // nothing deleted is touched
}

TEST(TrackBorrowedNodes, AnActionMappingOfATargetInADeletedGroupStopsRunningOnItsNode) {
    Mix mix(kCases[0]);
    auto mapping = make<HardwareActionMapping>();
    // A plain pointer into D's strip, used only up to the checks before the deletion.
    EngineObject* target = mix.tracks[3]->getMixer()->getMute();
    storeMember(mapping->getTargetObjectRelationship(), target);
    auto* node = static_cast<HardwareActionMappingNode*>(mapping->getOrCreateNode());
    std::unique_ptr<EngineObjectNode> owned(node); // outside the graph here: the test owns it
    ASSERT_NE(node->target(), nullptr);
    ASSERT_EQ(node->target(), target->getNode());

    deleteObserved(mix, Deleted::kItsGroup);
    mix.world.runBlocks(1);
    EXPECT_EQ(node->target(), nullptr);
    mix.world.tick();
    node->run(1.0, 0, 0, nullptr); // nothing deleted is read

    // A mapping that goes before its target ends its loan: the target's deletion tells nobody.
    Mix kept(kCases[0]);
    auto early = make<HardwareActionMapping>();
    storeMember(early->getTargetObjectRelationship(), kept.tracks[3]->getMixer()->getMute());
    std::unique_ptr<EngineObjectNode> earlyNode(early->getOrCreateNode());
    // Drops the mapping while its node lives on in earlyNode, so the deletion that follows meets a
    // target whose borrower has already ended its loan.
    early = nullptr;
    deleteObserved(kept, Deleted::kItsGroup);
    kept.world.runBlocks(1);
    kept.world.tick();
}

/// A track whose nodes count themselves alive.
class CountedTrack : public Track {
public:
    class Node : public TrackNode {
    public:
        explicit Node(Track* track) : TrackNode(track) { ++sAlive; }
        ~Node() override { --sAlive; }
    };
    // The track hands out its node as a bare pointer and does not delete it; who does is what the
    // tests below find out.
    EngineObjectNode* createNode() override { return new Node(this); }
    // Shared by all tests in the program run, so each round notes the value at its start and
    // compares against that, not against zero.
    static inline int sAlive = 0;
};

TEST(TrackGroupLists, ATrackOrGroupRemovedWithoutBeingDeletedGoesWithTheEngineUnlessListedAgain) {
    // A plain remove (a move the peer may complete later) leaves the object alive and its node in no list; once
    // the engine ends, nothing but the node manager could still delete that node tree.
    enum class Removed { kMainTrack, kEffectTrack, kNestedGroup };
    struct Case {
        Removed removed;
        bool listedAgain;
    };
    for (const Case& c : {Case{Removed::kMainTrack, false}, Case{Removed::kEffectTrack, false},
                          Case{Removed::kNestedGroup, false}, Case{Removed::kMainTrack, true},
                          Case{Removed::kEffectTrack, true}}) {
        // Packs both fields into one number: 0, 2 and 4 are a main track, effect track and nested
        // group that are not listed again, 1 and 3 a main and an effect track that are.
        SCOPED_TRACE(static_cast<int>(c.removed) * 2 + (c.listedAgain ? 1 : 0));
        ensureModules();
        const int alive = CountedTrack::sAlive;
        {
            TestWorld world;
            TestProject project = makeTestProject(120.0);
            world.setRoot(project.document.get());
            TrackGroup& group = *project.trackGroup;
            // In the nested group case the counted track sits inside the group, so the count shows
            // whether the whole node tree below a removed group is deleted.
            SmartPtr<CountedTrack> track = make<CountedTrack>();
            SmartPtr<TrackGroup> nested = make<TrackGroup>();
            if (c.removed == Removed::kNestedGroup)
                nested->insertOwnedMainTrack(track.get(), 0);
            const auto list = [&](Removed where) {
                if (where == Removed::kMainTrack)
                    group.insertOwnedMainTrack(track.get(), 0);
                else if (where == Removed::kEffectTrack)
                    group.insertOwnedEffectTrack(track.get(), 0);
                else
                    group.insertOwnedMainTrack(nested.get(), 0);
            };
            world.change([&] { list(c.removed); });
            world.runBlocks(1);
            // Kept for comparison: listing the track again has to bring back this very node and
            // not a second one.
            EngineObjectNode* node = track->getNode();
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(CountedTrack::sAlive, alive + 1);
            world.change([&] {
                if (c.removed == Removed::kMainTrack)
                    group.removeOwnedMainTrack(track.get(), 0, false);
                else if (c.removed == Removed::kEffectTrack)
                    group.removeOwnedEffectTrack(track.get(), 0, false);
                else
                    group.removeOwnedMainTrack(nested.get(), 0, false);
            });
            world.runBlocks(1);
            world.tick();
            EXPECT_EQ(CountedTrack::sAlive, alive + 1) << "kept while it may be listed again";
            if (c.listedAgain) {
                // The track returns in the other list, main to effect or effect to main, so the
                // node also has to change lists under the same parent.
                world.change([&] { list(c.removed == Removed::kMainTrack ? Removed::kEffectTrack : Removed::kMainTrack); });
                world.runBlocks(1);
                world.tick();
                EXPECT_EQ(track->getNode(), node);
                EXPECT_EQ(node->getParent(), group.getNode());
            }
        }
        // Checked outside the scope, after the world has ended.
        EXPECT_EQ(CountedTrack::sAlive, alive) << "its node went with the engine, once";
    }
}

TEST(TrackGroupLists, ATrackListedInAChangeSetThatIsNeverAppliedGoesWithTheEngine) {
    // The engine ends before its audio thread took the last change set: no list ever held the new track's node.
    for (const bool effect : {false, true}) {
        SCOPED_TRACE(effect);
        ensureModules();
        const int alive = CountedTrack::sAlive;
        {
            TestWorld world;
            TestProject project = makeTestProject(120.0);
            world.setRoot(project.document.get());
            SmartPtr<CountedTrack> track = make<CountedTrack>();
            // No block runs after this change. The node is nonetheless made during the change
            // itself, as the count right after it shows, so it needs an owner before any list
            // takes it.
            world.change([&] {
                if (effect)
                    project.trackGroup->insertOwnedEffectTrack(track.get(), 0);
                else
                    project.trackGroup->insertOwnedMainTrack(track.get(), 0);
            });
            ASSERT_EQ(CountedTrack::sAlive, alive + 1);
        }
        EXPECT_EQ(CountedTrack::sAlive, alive) << "deleted once, by the node manager";
    }
}

TEST(TrackGroupLists, ARemovedTrackGoesWithTheEngineOnceWhoeverAsksForItsNode) {
    // A track that lists the removed one as a prerequisite only points at its node; asking for it made the node
    // manager let go of the node, which then leaked at the engine's end. A new group built with the track owns it.
    enum class Asker { kPrerequisite, kNewGroup };
    for (const Asker asker : {Asker::kPrerequisite, Asker::kNewGroup}) {
        SCOPED_TRACE(asker == Asker::kPrerequisite ? "prerequisite" : "new group");
        ensureModules();
        const int alive = CountedTrack::sAlive;
        {
            TestWorld world;
            TestProject project = makeTestProject(120.0);
            world.setRoot(project.document.get());
            TrackGroup& group = *project.trackGroup;
            SmartPtr<CountedTrack> track = make<CountedTrack>();
            SmartPtr<Track> other = make<Track>();
            SmartPtr<TrackGroup> nested = make<TrackGroup>();
            // The second track is there to be the asker in the prerequisite case. Once the first
            // is removed it moves from position 1 to 0, which is why the new group is inserted at
            // 1 later.
            world.change([&] {
                group.insertOwnedMainTrack(track.get(), 0);
                group.insertOwnedMainTrack(other.get(), 1);
            });
            world.runBlocks(1);
            world.change([&] { group.removeOwnedMainTrack(track.get(), 0, false); });
            world.runBlocks(1);
            world.tick();
            world.change([&] {
                if (asker == Asker::kPrerequisite) {
                    other->insertPrerequisiteTrack(track.get(), 0);
                } else {
                    // The track joins the new group before the group is listed, so its node is
                    // asked for while the group's own node is being built.
                    nested->insertOwnedMainTrack(track.get(), 0);
                    group.insertOwnedMainTrack(nested.get(), 1);
                }
            });
            world.runBlocks(1);
            world.tick();
            ASSERT_NE(track->getNode(), nullptr);
            // Only the new group becomes the node's parent. A prerequisite entry merely points at
            // the node, so in that case it still has to be deleted when the engine ends.
            if (asker == Asker::kNewGroup) {
                EXPECT_EQ(track->getNode()->getParent(), nested->getNode());
            }
            EXPECT_EQ(CountedTrack::sAlive, alive + 1);
        }
        EXPECT_EQ(CountedTrack::sAlive, alive) << "its node went with the engine, once";
    }
}

TEST(TrackMix, AMasterOfManyTracksTellsTheExecutorOfEveryPrerequisite) {
    // A master playing 300 tracks waits on the pool for every one of them, not for a first few.
    constexpr int32 kMany = 300;
    ensureModules();
    TestWorld world;
    TestProject project = makeTestProject(120.0);
    std::vector<SmartPtr<Track>> tracks;
    auto master = make<Track>();
    // Tracks and entries are added before setRoot(), so the master's node has to pick up the
    // complete list when the document is put into the world, not one entry at a time.
    for (int32 i = 0; i < kMany; ++i) {
        tracks.push_back(make<Track>());
        project.trackGroup->TrackGroupBase::insertOwnedMainTrack(tracks.back().get(), i);
        master->TrackBase::insertPrerequisiteTrack(tracks.back().get(), i);
    }
    project.trackGroup->TrackGroupBase::insertOwnedEffectTrack(master.get(), 0);
    world.setRoot(project.document.get());
    auto* node = static_cast<TrackNode*>(master->getNode());
    ASSERT_EQ(node->dependencyCount(), kMany);
    // Compares position by position, so a list of the right length with a repeated or misplaced
    // track also fails.
    for (int32 i = 0; i < kMany; ++i)
        ASSERT_EQ(node->dependency(i), static_cast<const engine::ExecutableComponent*>(
                                           static_cast<TrackNode*>(tracks[static_cast<size_t>(i)]->getNode())))
            << "prerequisite " << i;
}

} // namespace
} // namespace vnl::core::test
