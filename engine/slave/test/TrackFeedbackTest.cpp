// The track feedback record as the application reads it from shared memory: state, counter, beats since the start
// (0 while nothing is launched, whatever the start holds), the follow-action flag and the beats left until it.

#include "engine/slave/model/track/TrackFeedback.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"

#include <memory>

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

constexpr engine::BeatTime kBeat = engine::BeatTime{1} << 32;

/// A feedback node whose record is the slot at offset 128 of chunk 0.
class TrackFeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.setRoot(atom.get());
        node = static_cast<TrackFeedbackNode*>(world.mRootNode);
        context.setFrames(128);
    }
    /// One block at `position`.
    void run(engine::BeatTime position) {
        context.mPosition = position;
        base::core::RealtimeScope realtime;
        node->process(context);
    }

    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<TrackFeedback> atom = makeAnalysisAtom<TrackFeedback>("track_feedback", memory.slot(0, 128, 14));
    TrackFeedbackNode* node = nullptr;
    engine::ProcessContext context;
};

TEST_F(TrackFeedbackTest, TheRecordCarriesTheLauncherState) {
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

TEST_F(TrackFeedbackTest, ABlockThatChangesNothingLeavesTheRecordUnwritten) {
    // A mark the engine never writes: it survives exactly as long as the engine leaves the record alone.
    constexpr base::core::uint8 kMark = 0x5A;
    base::core::uint8* state = memory.chunk(0) + 128 + 8;
    run(3 * kBeat);
    ASSERT_EQ(*state, TrackFeedbackNode::kIdle);
    *state = kMark;
    run(4 * kBeat);
    EXPECT_EQ(*state, kMark) << "idle in a later block: the same bytes, not written again";

    node->incrementCounter();
    run(4 * kBeat);
    EXPECT_EQ(*state, TrackFeedbackNode::kIdle) << "a changed field writes the whole record";
    EXPECT_EQ(memory.field<base::core::int32>(0, 128, 1), 1);

    *state = kMark;
    std::unique_ptr<engine::Arguments> enabled(engine::Arguments::ofBool(true));
    node->setArguments(SharedMemoryAnalysisAtomNode::kEnabledKey, enabled.get());
    run(4 * kBeat);
    EXPECT_EQ(*state, TrackFeedbackNode::kIdle) << "the enabled flag arriving again writes the record anew";
}

} // namespace
} // namespace vnl::core::test
