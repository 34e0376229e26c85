// The transport component: playing events at starts and stops read through the delay, the per-frame beat
// position (delayed), the armed position (delayed), tempo, beats per frame while stopped, bar lengths of grid
// codes, grid ticks and the switch of precision, on hand-filled contexts.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/TransportComponent.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vnl::common_atoms {
namespace {

using namespace vnl::common_atoms::test;

/// A playing transport: a beat every 64 frames from beat 8, flags of 512 frames of history ending at this block.
struct TransportRig {
    TransportRig() : mNode(std::make_unique<TransportComponentNode>(nullptr, false)), mFlags(512, kTransportPlaying) {
        mBlock.setTempo(&mTempo);
        mBlock.mAdvancing = true;
        for (int32 f = 0; f < kFrames; ++f) {
            mPositions[static_cast<size_t>(f)] = 8 * engine::kOneBeat + f * (engine::kOneBeat / 64);
        }
        mBlock.mPositionTable = mPositions.data();
        mBlock.mBeatsPerFrame = engine::kOneBeat / 64;
        mBlock.mBeatsPerFrameTable = mIncrements.data();
        mRing = engine::TransportRing<engine::uint8>{511, 512, mFlags.data()};
        mBlock.mPlayingHistory = &mRing;
    }
    /// Flag entry of frame `frame` of this block (delay 0).
    engine::uint8& flag(int32 frame) { return mFlags[static_cast<size_t>(511 - (kFrames - 1) + frame)]; }
    void run() { test::run(*mNode, mBlock); }
    std::vector<engine::BoolEvent> bools(uint32 output) {
        const auto* buffer = static_cast<engine::EventOutport*>(mNode->getOutport(output))->buffer();
        std::vector<engine::BoolEvent> result(buffer->count());
        for (uint32 i = 0; i < buffer->count(); ++i) {
            std::memcpy(&result[i], buffer->slot(i), sizeof(engine::BoolEvent));
        }
        return result;
    }
    float at(uint32 output, int32 frame) {
        return static_cast<engine::AudioOutport*>(mNode->getOutport(output))->buffer()->sample(frame, 0);
    }

    std::unique_ptr<TransportComponentNode> mNode;
    double mTempo = 120.0;
    engine::ProcessContext mBlock = context();
    std::vector<engine::BeatTime> mPositions = std::vector<engine::BeatTime>(kFrames);
    std::vector<engine::BeatTime> mIncrements = std::vector<engine::BeatTime>(kFrames, engine::kOneBeat / 64);
    std::vector<engine::uint8> mFlags;
    engine::TransportRing<engine::uint8> mRing;
};

TEST(NoteTransportComponentTest, PlaybackStartIsAnEventAtItsFrame) {
    TransportRig rig;
    for (int32 f = 0; f < 37; ++f) {
        rig.flag(f) = 0;
    }
    rig.flag(37) = kTransportPlaying | kTransportStarted;
    rig.flag(90) = kTransportStopped; // a start and a stop: only the start
    rig.run();
    auto playing = rig.bools(TransportComponentNode::kPlaying);
    ASSERT_EQ(playing.size(), 2u);
    EXPECT_FALSE(playing[0].mValue);
    EXPECT_EQ(+playing[1].mTime, 37 * 256); // + copies the packed member: the check binds a reference
    EXPECT_TRUE(playing[1].mValue);
    // With a delay of 100 frames the start lies before the block: the block starts stopped and has no change.
    std::unique_ptr<engine::Arguments> delay(engine::Arguments::ofInt(100));
    rig.mNode->setArguments(TransportComponentNode::kAbsoluteDelayKey, delay.get());
    EXPECT_EQ(rig.mNode->absoluteDelay(), 100);
    rig.run();
    playing = rig.bools(TransportComponentNode::kPlaying);
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(+playing[0].mTime, engine::kCarriedOverTime);
    EXPECT_TRUE(playing[0].mValue); // the frames 100 before this block were all playing
}

TEST(NoteTransportComponentTest, PositionsAreReadThroughTheDelay) {
    TransportRig rig;
    rig.run();
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatPosition, 0), 8.0f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatPosition, 64), 9.0f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kTempo, 5), 120.0f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatIncrement, 5), 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kSeconds, 64), 4.5f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBarLength, 0), 4.0f);
    // Grid ticks at the whole beats the block crosses.
    const auto* ticks = static_cast<engine::EventOutport*>(rig.mNode->getOutport(TransportComponentNode::kGridTicks))
                            ->buffer();
    ASSERT_EQ(ticks->count(), 1u);
    EXPECT_EQ(ticks->timeAt(0), 64 * 256);
    std::unique_ptr<engine::Arguments> delay(engine::Arguments::ofInt(32));
    rig.mNode->setArguments(TransportComponentNode::kAbsoluteDelayKey, delay.get());
    rig.run();
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatPosition, 64), 8.5f);
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatPosition, 0), 7.5f); // before the block
    // Stopped: the increment is the context's stopped increment.
    std::fill(rig.mFlags.begin(), rig.mFlags.end(), 0);
    rig.mBlock.mBeatsPerFrame = engine::kOneBeat / 400;
    rig.run();
    EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBeatIncrement, 3), 1.0f / 400.0f);
}

TEST(NoteTransportComponentTest, TheArmedPositionFallsWhereTheDelayedPositionReachesIt) {
    // The transport reaches the armed position at frame 40 of the second block; the context then carries that
    // frame less the frames of each later block.
    struct Block {
        bool armed;
        int32 reachedFrame;
    };
    const Block blocks[] = {{true, INT32_MIN}, {false, 40}, {false, 40 - kFrames}, {false, 40 - 2 * kFrames}};
    using Events = std::vector<std::pair<int32, bool>>; // frame, value
    struct Case {
        const char* name;
        int32 delay;
        std::vector<Events> expected; // per block
    };
    const Case cases[] = {
        {"no delay", 0, {{{0, true}}, {{0, true}, {40, false}}, {{0, false}}, {{0, false}}}},
        {"the next block's start", kFrames - 40, {{{0, true}}, {{0, true}}, {{0, true}, {0, false}}, {{0, false}}}},
        {"a block late", kFrames + 12, {{{0, true}}, {{0, true}}, {{0, true}, {52, false}}, {{0, false}}}},
    };
    for (const Case& c : cases) {
        TransportRig rig;
        vnl::core::TransportBlockState transport;
        rig.mNode->setTransportForTest(&transport);
        std::unique_ptr<engine::Arguments> delay(engine::Arguments::ofInt(c.delay));
        rig.mNode->setArguments(TransportComponentNode::kAbsoluteDelayKey, delay.get());
        for (size_t b = 0; b < std::size(blocks); ++b) {
            transport.mRecordStartArmed = blocks[b].armed;
            transport.mRecordStartReachedFrame = blocks[b].reachedFrame;
            rig.run();
            Events seen;
            for (const engine::BoolEvent& e : rig.bools(TransportComponentNode::kArmed)) {
                const int32 time = e.mTime;
                seen.emplace_back(time < 0 ? 0 : time >> 8, e.mValue != 0); // the kept event counts as frame 0
            }
            EXPECT_EQ(seen, c.expected[b]) << c.name << ", block " << b;
        }
    }
}

TEST(NoteTransportComponentTest, BarLengthOfGridCodes) {
    struct Case {
        engine::GridCode code;
        float beats;
    };
    for (const Case& c : {Case{engine::GridCode::make(4, false, 2, 4), 4.0f}, Case{engine::GridCode::make(4, false, 3, 7), 3.5f},
                          Case{engine::GridCode::make(4, false, 3, 3, 3), 3.0f}}) {
        TransportRig rig;
        engine::GridRecord record;
        record.mCode = c.code;
        rig.mBlock.mGridRecords = &record;
        rig.run();
        EXPECT_FLOAT_EQ(rig.at(TransportComponentNode::kBarLength, 10), c.beats);
    }
}

TEST(NoteTransportComponentTest, PrecisionSwitchesWithoutAllocating) {
    TransportRig rig;
    EXPECT_EQ(rig.mNode->outportLayoutCode(TransportComponentNode::kBeatPosition), 0);
    std::unique_ptr<engine::Arguments> precision(engine::Arguments::ofBool(true));
    engine::test::runRealtime(
        [&] { rig.mNode->setArguments(TransportComponentNode::kDoublePrecisionKey, precision.get()); });
    EXPECT_TRUE(rig.mNode->doublePrecision());
    EXPECT_EQ(rig.mNode->outportLayoutCode(TransportComponentNode::kBeatPosition), 4);
    rig.run();
    const auto* buffer =
        static_cast<engine::AudioOutport*>(rig.mNode->getOutport(TransportComponentNode::kBeatPosition))->buffer();
    EXPECT_DOUBLE_EQ(buffer->sample64(64, 0), 9.0);
    EXPECT_EQ(rig.mNode->outportLayoutCode(11), 29);
    EXPECT_EQ(rig.mNode->getOutport(11), nullptr);
    EXPECT_NE(rig.mNode->getOutport(TransportComponentNode::kRealTime), nullptr);
}

} // namespace
} // namespace vnl::common_atoms
