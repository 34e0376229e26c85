// The track feedback record as the application reads it from shared memory: state, counter, beats since the start
// (0 while nothing is launched, whatever the start holds), the follow-action flag and the beats left until it.

#include "engine/slave/model/track/TrackFeedback.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/ProcessContext.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

constexpr engine::BeatTime kBeat = engine::BeatTime{1} << 32;

TEST(TrackFeedback, TheRecordCarriesTheLauncherState) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<TrackFeedback> atom = makeAnalysisAtom<TrackFeedback>("track_feedback", memory.slot(0, 128, 14));
    world.setRoot(atom.get());
    auto* node = static_cast<TrackFeedbackNode*>(world.mRootNode);
    engine::ProcessContext context;
    context.setFrames(128);
    auto run = [&](engine::BeatTime position) {
        context.mPosition = position;
        base::core::RealtimeScope realtime;
        node->process(context);
    };
    node->startPlaying(2 * kBeat);
    node->reset();
    run(7 * kBeat);
    EXPECT_EQ(memory.field<base::core::uint8>(0, 128, 0), 0);
    EXPECT_EQ(memory.field<float>(0, 128, 5), 0.0F) << "nothing launched: no elapsed position";

    node->startPlaying(2 * kBeat);
    node->incrementCounter();
    node->setFollowActionPending(kBeat / 2);
    run(5 * kBeat + kBeat / 4);
    EXPECT_EQ(memory.field<base::core::uint8>(0, 128, 0), TrackFeedbackNode::kPlaying);
    EXPECT_EQ(memory.field<base::core::int32>(0, 128, 1), 1);
    EXPECT_FLOAT_EQ(memory.field<float>(0, 128, 5), 3.25F);
    EXPECT_EQ(memory.field<base::core::uint8>(0, 128, 9), 1);
    EXPECT_FLOAT_EQ(memory.field<float>(0, 128, 10), 0.5F);

    node->startRecording(6 * kBeat);
    node->clearFollowAction();
    run(6 * kBeat);
    EXPECT_EQ(memory.field<base::core::uint8>(0, 128, 0), TrackFeedbackNode::kRecording);
    EXPECT_EQ(memory.field<base::core::int32>(0, 128, 1), 0) << "a start clears the counter";
    EXPECT_EQ(memory.field<base::core::uint8>(0, 128, 9), 0);
    EXPECT_EQ(memory.field<float>(0, 128, 10), 0.0F);
}

} // namespace
} // namespace vnl::core::test
