// A launcher clip that the application is about to remove from a track: the track's launcher lets go of it (the
// clip's node is deleted right after), and another clip's removal leaves it as it was.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"

#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/launcher/QueuedMatrixActions.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace vnl::core::test {
namespace {

TEST(TrackLauncherClip, AClipAboutToBeRemovedIsForgottenByTheLauncher) {
    ensureModules();
    TestWorld world;
    SmartPtr<Track> track = make<Track>();
    track->ChannelBase::setActive(true);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
    std::unique_ptr<TrackNode> node(static_cast<TrackNode*>(track->getOrCreateNode()));
    node->attachSettingsNode();
    node->attachDocument(nullptr);

    ClipShape shape;
    TestClip clip(true, 0, shape, {});
    TestClip other(true, 0, shape, {});
    TrackSequencerProcessor& launcher = node->sequencers().trackSequencer();
    launcher.setInitialState(TrackSequencerProcessor::kLauncherClip, clip.node());
    launcher.createLaunchClipAction(clip.node());
    ASSERT_NE(launcher.pendingAction(), nullptr);
    ASSERT_EQ(launcher.pendingAction()->mKind, LaunchAction::Kind::kLaunchClip);

    std::unique_ptr<engine::Arguments> otherRecord(engine::Arguments::ofPointer(other.node()));
    {
        base::core::RealtimeScope audioThread;
        node->setArguments(TrackNode::kForgetClipKey, otherRecord.get());
    }
    EXPECT_EQ(launcher.currentClip(), clip.node()) << "another clip's removal";
    ASSERT_NE(launcher.pendingAction(), nullptr);
    EXPECT_EQ(launcher.pendingAction()->mKind, LaunchAction::Kind::kLaunchClip);

    std::unique_ptr<engine::Arguments> record(engine::Arguments::ofPointer(clip.node()));
    {
        base::core::RealtimeScope audioThread;
        node->setArguments(TrackNode::kForgetClipKey, record.get());
    }
    EXPECT_EQ(launcher.currentClip(), nullptr);
    EXPECT_TRUE(launcher.pendingAction() == nullptr || launcher.pendingAction()->mKind != LaunchAction::Kind::kLaunchClip);

    track = nullptr;
    world.tick();
}

// The application's queued matrix actions reach the track's launcher through the track node's keys, the empty
// records of stopping and cancelling included.
TEST(TrackLauncherClip, QueuedMatrixActionsReachTheTracksLauncher) {
    ensureModules();
    SmartPtr<Track> track = make<Track>();
    track->ChannelBase::setActive(true);
    storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
    std::unique_ptr<TrackNode> node(static_cast<TrackNode*>(track->getOrCreateNode()));
    node->attachSettingsNode();
    node->attachDocument(nullptr);
    TrackSequencerProcessor& launcher = node->sequencers().trackSequencer();
    ClipShape shape;
    TestClip clip(true, 0, shape, {});

    auto send = [&](solvane::core::ModelObject* action) {
        int32 key = -1;
        std::unique_ptr<engine::Arguments> arguments;
        ASSERT_TRUE(queuedMatrixActionArguments(action, key, arguments));
        base::core::RealtimeScope audioThread; // the node takes the record without heap
        node->setArguments(key, arguments.get());
    };
    std::unique_ptr<engine::Arguments> launch(engine::Arguments::ofPointer(clip.node()));
    {
        base::core::RealtimeScope audioThread;
        node->setArguments(kLaunchClipQuantizedKey, launch.get());
    }
    ASSERT_NE(launcher.pendingAction(), nullptr);
    EXPECT_EQ(launcher.pendingAction()->mClip, clip.node());

    SmartPtr<solvane::core::ModelObject> stop = allocate("vantel_core", "stop_track_queued_matrix_action");
    send(stop.get());
    ASSERT_NE(launcher.pendingAction(), nullptr);
    EXPECT_EQ(launcher.pendingAction()->mKind, LaunchAction::Kind::kLaunchClip);
    EXPECT_EQ(launcher.pendingAction()->mClip, nullptr) << "stopping is a launch of nothing";

    send(nullptr);
    EXPECT_EQ(launcher.pendingAction(), nullptr) << "no action cancels the pending one";
}

} // namespace
} // namespace vnl::core::test
