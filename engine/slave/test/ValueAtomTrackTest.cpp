// A value atom records into the recorder of the track it lies below, however the two came together: an atom whose
// node was made while its track's node was still being built, and one moved from one track to another.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "schema/vantel_core/CrossfadeModeValueAtomBase.h"
#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/slave/model/recording/TrackRecorderNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace vnl::core::test {
namespace {

/// A track with a recorder and a mixer strip, its node made by its world as the track's group makes it.
struct RecordingTrack {
    /// `shared`: the world of another track, so that both lie in one engine as a project's tracks do; null: a world
    /// of its own.
    explicit RecordingTrack(TestWorld* shared = nullptr)
        : own(shared == nullptr ? std::make_unique<TestWorld>() : nullptr), world(shared != nullptr ? *shared : *own) {
        ensureModules();
        track = make<Track>();
        recorder = make<TrackRecorder>();
        storeMember(track->getTrackRecorderRelationship(), recorder.get());
        strip = makeStrip(0.5, 0.0, false);
        storeMember(track->getMixerRelationship(), strip.get());
    }
    ~RecordingTrack() {
        strip = nullptr;
        recorder = nullptr;
        track = nullptr;
        world.tick();
        delete node;
    }
    void build() {
        world.change([&] { node = static_cast<TrackNode*>(track->getOrCreateNode()); });
        apply();
    }
    /// The committed changes reach the nodes.
    void apply() {
        engine::test::runRealtime([&] { world.mManager.applyBatches(); });
    }
    AutomationRecorder* recorderNode() const { return static_cast<TrackRecorderNode*>(recorder->getNode()); }

    std::unique_ptr<TestWorld> own;
    TestWorld& world;
    SmartPtr<Track> track;
    SmartPtr<TrackRecorder> recorder;
    SmartPtr<TrackMixerModule> strip;
    TrackNode* node = nullptr;
};

ValueAtomNode* nodeOf(EngineObject* atom) {
    return dynamic_cast<ValueAtomNode*>(atom->getNode());
}

/// A crossfade atom with its node, as a peer's message may deliver one before its track has a node.
struct Crossfade {
    Crossfade() {
        SmartPtr<solvane::core::ModelObject> made = allocate("vantel_core", "crossfade_mode_value_atom");
        atom = SmartPtr<CrossfadeModeValueAtom>(dynamic_cast<CrossfadeModeValueAtom*>(made.get()));
        node = atom->getOrCreateNode();
    }
    ~Crossfade() {
        atom->setNode(nullptr);
        if (ownsNode)
            delete node;
    }
    AutomationRecorder* recorder() const { return nodeOf(atom.get())->recorder(); }

    SmartPtr<CrossfadeModeValueAtom> atom;
    EngineObjectNode* node = nullptr;
    bool ownsNode = true; ///< false once a track's mixer node took it (its engine keeps it once let go)
};

TEST(ValueAtomTrackTest, AtomsBuiltBeforeOrWithTheirTracksNodeRecordIntoThatTracksRecorder) {
    Crossfade before;
    RecordingTrack track;
    storeMember(track.strip->getCrossfadeModeRelationship(), before.atom.get());
    EXPECT_EQ(before.recorder(), nullptr) << "no track node yet";
    track.build();
    before.ownsNode = false;
    ASSERT_NE(track.recorderNode(), nullptr);
    EXPECT_EQ(before.recorder(), track.recorderNode());
    EXPECT_EQ(nodeOf(track.strip->getVolume())->recorder(), track.recorderNode());
    EXPECT_EQ(nodeOf(track.strip->getPan())->recorder(), track.recorderNode());
}

TEST(ValueAtomTrackTest, AnAtomMovedToAnotherTrackRecordsIntoTheNewTracksRecorder) {
    RecordingTrack first;
    RecordingTrack second(&first.world);
    first.build();
    second.build();
    Crossfade crossfade;
    first.world.change([&] { first.strip->setCrossfadeMode(crossfade.atom.get()); });
    first.apply();
    crossfade.ownsNode = false;
    EXPECT_EQ(crossfade.recorder(), first.recorderNode());

    first.world.change([&] { first.strip->setCrossfadeMode(nullptr); });
    second.world.change([&] { second.strip->setCrossfadeMode(crossfade.atom.get()); });
    first.apply();
    second.apply();
    EXPECT_EQ(crossfade.recorder(), second.recorderNode());

    second.world.change([&] { second.strip->setCrossfadeMode(nullptr); });
    second.apply();
}

} // namespace
} // namespace vnl::core::test
