// The transport as the document's root runs it: started through the model, its positions in the document's
// context after N blocks against hand-computed 32.32 values, the arrangement loop wrapping where the model puts it,
// and the metronome clicking on the transport's grid. Blocks run on a real-time thread with the allocation trap.

#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/transport/Groove.h"
#include "engine/slave/model/transport/MetronomeProcessor.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::kOneBeat;

constexpr int32 kFrames = 128;
constexpr int64 kRate = 48000;

/// The position `frames` frames after the start at `tempo`: the remainder carry makes it the truncated product.
int64 span(double tempo, int64 frames) {
    const auto n = static_cast<__int128>(static_cast<int64>(tempo * 4294967296.0));
    return static_cast<int64>(n * frames / (kRate * 60));
}

class DocumentTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mProject = makeTestProject(120.0);
        ASSERT_NE(mProject.document.get(), nullptr);
        mWorld.setRoot(mProject.document.get());
        mNode = static_cast<VantelDocumentNode*>(mWorld.mRootNode);
        ASSERT_NE(mNode->transportNode(), nullptr);
        ASSERT_NE(mNode->metronomeNode(), nullptr);
        mWorld.runBlocks(1); // the first block runs at its fixed tempo while stopped
    }
    /// The transport's messages are delivered while the project still exists.
    void TearDown() override { mWorld.tick(); }

    void start() {
        mWorld.change([&] { mProject.transport->transportReadyToStart(); });
    }

    /// Runs `blocks` blocks and records the document context's first-frame position of each.
    std::vector<int64> run(int blocks) {
        std::vector<int64> positions;
        positions.reserve(static_cast<size_t>(blocks));
        mWorld.runBlocks(blocks, [&] { positions.push_back(mNode->documentContext().mPosition); });
        return positions;
    }

    TestWorld mWorld;
    TestProject mProject;
    VantelDocumentNode* mNode = nullptr;
};

TEST_F(DocumentTransportTest, PlaysFromTheModelAtTheTempoAtomsTempo) {
    EXPECT_FALSE(mNode->transportNode()->isPlaying());
    start();
    const std::vector<int64> positions = run(400);
    ASSERT_TRUE(mNode->transportNode()->isPlaying());
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(positions[static_cast<size_t>(i)], span(120.0, int64{i} * kFrames)) << "block " << i;
    EXPECT_EQ(mNode->documentContext().mBlockSpan, span(120.0, 400 * kFrames) - span(120.0, 399 * kFrames));
    EXPECT_TRUE(mNode->documentContext().mAdvancing);
}

TEST_F(DocumentTransportTest, TheArrangementLoopWrapsWhereTheModelPutsIt) {
    // Loop [1, 2) beats, switched on through the timeline: one beat is 24,000 frames at 120 beats per minute.
    mWorld.change([&] {
        mProject.loopRegion->setTime(1.0);
        mProject.loopRegion->setDuration(1.0);
        mProject.cueTimeline->setIsLoopEnabled(true);
    });
    start();
    const int blocks = 600; // 76,800 frames: the loop end is reached at 48,000 and 72,000
    const std::vector<int64> positions = run(blocks);
    int wraps = 0;
    for (int i = 0; i < blocks; ++i) {
        int64 expected = span(120.0, int64{i} * kFrames);
        while (expected >= 2 * kOneBeat)
            expected -= kOneBeat;
        ASSERT_EQ(positions[static_cast<size_t>(i)], expected) << "block " << i;
        if (i > 0 && positions[static_cast<size_t>(i)] < positions[static_cast<size_t>(i) - 1])
            ++wraps;
    }
    EXPECT_EQ(wraps, 2);

    // Switched off, the position runs on past the loop end.
    mWorld.change([&] { mProject.cueTimeline->setIsLoopEnabled(false); });
    const std::vector<int64> later = run(200);
    EXPECT_GT(later.back(), 2 * kOneBeat);
}

/// The 32.32 beats one frame advances at `tempo` lies between these two: the quotient, plus one for the carry.
bool advancesAt(double tempo, int64 increment) {
    const int64 quotient = static_cast<int64>(tempo * 4294967296.0) / (kRate * 60);
    return increment == quotient || increment == quotient + 1;
}

TEST_F(DocumentTransportTest, ATempoChangeIsHeardFromTheFirstFrameOfTheBlockAfterTheOneItArrivesIn) {
    // The first block played at its fixed tempo, whatever the atom holds.
    EXPECT_EQ(mNode->documentContext().mTempo[0], 110.0);
    start();
    run(10);
    // The change arrives before block 0; the tempo atom's node takes it at that block's end, after the graph ran.
    mWorld.change([&] { mProject.transport->getTempo()->setValue(180.0); });
    std::array<std::array<double, kFrames>, 2> tempos{};
    std::array<std::array<int64, kFrames>, 2> increments{};
    int block = 0;
    mWorld.runBlocks(2, [&] {
        const TransportBlockState& state = mNode->transportNode()->blockState();
        std::copy_n(state.mTempoPerFrame, kFrames, tempos[static_cast<size_t>(block)].begin());
        std::copy_n(state.mIncrementPerFrame, kFrames, increments[static_cast<size_t>(block)].begin());
        ++block;
    });
    for (int b = 0; b < 2; ++b) {
        const double tempo = b == 0 ? 120.0 : 180.0;
        for (int32 f = 0; f < kFrames; ++f) {
            ASSERT_EQ(tempos[static_cast<size_t>(b)][static_cast<size_t>(f)], tempo) << "block " << b << " frame " << f;
            ASSERT_TRUE(advancesAt(tempo, increments[static_cast<size_t>(b)][static_cast<size_t>(f)]))
                << "block " << b << " frame " << f;
        }
    }
    // And it stays.
    run(50);
    EXPECT_EQ(mNode->documentContext().mTempo[kFrames - 1], 180.0);
}

TEST(DocumentTransportTempoAutomation, AnAutomatedTempoMovesThePositionFrameByFrame) {
    // A lane of the master track ramps the tempo from 120 beats per minute at beat 1 to 240 at beat 3. Each block
    // plays, frame by frame, the tempos the tempo atom's node rendered at the end of the block before.
    ensureModules();
    TestWorld world;
    TestProject project = makeTestProject(120.0);
    project.trackGroup->ChannelBase::setActive(true);
    SmartPtr<Track> master = make<Track>();
    master->ChannelBase::setActive(true);
    master->TrackBase::setIsArrangementActive(true);
    master->ChannelBase::setFilterNoteChannel(-1);
    master->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(master->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
    storeMember(project.trackGroup->getMasterTrackRelationship(), master.get());
    auto events = make<FloatAutomationEventTimeline>();
    std::vector<SmartPtr<DecimalValueEvent>> points;
    for (const auto& [beat, tempo] : {std::pair{1.0, 120.0}, std::pair{3.0, 240.0}}) {
        auto point = make<DecimalValueEvent>();
        point->setTime(beat);
        point->DecimalValueEventBase::setValue(tempo);
        events->insertEvent(point.get(), events->getEventsCount());
        points.push_back(point);
    }
    auto timeline = make<ArrangementAutomationTimeline>();
    timeline->setAutomationEventTimeline(events.get());
    auto lane = make<PermanentAutomationLane>();
    lane->PermanentAutomationLaneBase::setIsEnabled(true);
    ValueAtom* tempo = project.transport->getTempo();
    tempo->ValueAtomBase::setAllowAutomation(true);
    tempo->ValueAtomBase::setHasTrackAutomation(true);
    world.setRoot(project.document.get());
    auto* document = static_cast<VantelDocumentNode*>(world.mRootNode);
    world.change([&] {
        master->insertAutomationLane(lane.get(), 0);
        lane->setValueAtom(tempo);
        lane->setArrangementTrackAutomationTimeline(timeline.get());
    });
    world.runBlocks(1);
    world.change([&] { project.transport->transportReadyToStart(); });

    TransportNode& transport = *document->transportNode();
    const auto* tempoNode = dynamic_cast<const DecimalValueAtomNode*>(tempo->getNode());
    ASSERT_NE(tempoNode, nullptr);
    const engine::AudioBuffer& record = tempoNode->output();
    std::array<float, kFrames> rendered{};
    bool renderedMoves = false;
    int checkedBlocks = 0;
    int movingBlocks = 0;
    int blocksPlayedAsRendered = 0;
    int framesAtTheirTempo = 0;
    int frames = 0;
    world.runBlocks(600, [&] {
        const TransportBlockState& state = transport.blockState();
        if (renderedMoves) {
            bool asRendered = true;
            for (int32 f = 0; f < kFrames; ++f) {
                asRendered =
                    asRendered && state.mTempoPerFrame[f] == static_cast<double>(rendered[static_cast<size_t>(f)]);
                framesAtTheirTempo += advancesAt(state.mTempoPerFrame[f], state.mIncrementPerFrame[f]) ? 1 : 0;
                ++frames;
            }
            ++checkedBlocks;
            blocksPlayedAsRendered += asRendered ? 1 : 0;
            movingBlocks += state.mTempoPerFrame[0] < state.mTempoPerFrame[kFrames - 1] ? 1 : 0;
        }
        renderedMoves = !record.isConstant();
        if (renderedMoves)
            std::copy_n(record.samples(), kFrames, rendered.begin());
    });
    world.tick();
    // Two beats between 120 and 240 beats per minute last about 0.69 s: some 260 blocks of 128 frames, in each of
    // which the tempo rises from frame to frame. The record stays one of frames while the lane plays.
    EXPECT_GT(movingBlocks, 200);
    EXPECT_GT(checkedBlocks, movingBlocks);
    EXPECT_EQ(blocksPlayedAsRendered, checkedBlocks);
    EXPECT_EQ(framesAtTheirTempo, frames);
    // Past the last point the tempo holds its value.
    EXPECT_EQ(transport.blockState().mTempoPerFrame[0], 240.0);
    EXPECT_EQ(transport.blockState().mTempoPerFrame[kFrames - 1], 240.0);
}

/// Runs `project` in `world` for a block, then starts its transport under the time signature `code`.
VantelDocumentNode* startUnder(TestWorld& world, TestProject& project, uint32 code) {
    world.setRoot(project.document.get());
    auto* node = static_cast<VantelDocumentNode*>(world.mRootNode);
    world.runBlocks(1);
    world.change([&] {
        project.timeSignature->setValue(static_cast<int32>(code));
        project.transport->transportReadyToStart();
    });
    return node;
}

TEST(DocumentTransportSignatures, BarsFollowTheTimeSignatureAtomAndAnInvalidOneCountsAsFourFour) {
    struct Case {
        uint32 code;
        int64 barLength; // 32.32
    };
    const Case cases[] = {
        {engine::GridCode::make(4, false, 3, 7).mCode, 7 * kOneBeat / 2}, // 7/8: three and a half quarter notes
        {engine::GridCode::make(4, false, 2, 3).mCode, 3 * kOneBeat},     // 3/4
        {0u, 4 * kOneBeat},                                               // no valid signature: 4/4
    };
    for (const Case& c : cases) {
        TestWorld world;
        TestProject project = makeTestProject(120.0);
        VantelDocumentNode* node = startUnder(world, project, c.code);
        int64 secondBar = -1;
        world.runBlocks(1000, [&] {
            const TransportBlockState& state = node->transportNode()->blockState();
            for (int32 i = 0; i < state.mGridTickCount && secondBar < 0; ++i) {
                const GridTick& tick = state.mGridTicks[i];
                if (tick.mBar == 1 && tick.mBeat == 0 && tick.mTick == 0)
                    secondBar = tick.mPosition;
            }
        });
        EXPECT_EQ(secondBar, c.barLength) << std::hex << c.code;
        world.tick();
    }
}

TEST(DocumentTransportSignatures, EveryGridTickOfASteadyRunIsFoundOnceAtItsFrame) {
    // Tempos and grids from a tick every few dozen blocks to several a block: ticks on a block's first frame, on
    // its last and between, none skipped between two blocks that share one.
    struct Case {
        double tempo;
        uint32 code;
    };
    const Case cases[] = {
        {120.0, engine::GridCode::make(4, false, 2, 4).mCode},  // sixteenths in 4/4
        {173.913, engine::GridCode::make(5, true, 2, 4).mCode}, // triplet thirty-seconds
        {97.3, engine::GridCode::make(4, false, 3, 7).mCode},   // sixteenths in 7/8
        {999.0, engine::GridCode::make(5, false, 2, 3).mCode},  // several ticks a block
    };
    int32 onFirstFrame = 0;
    int32 onLastFrame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " " << std::hex << c.code);
        TestWorld world;
        TestProject project = makeTestProject(c.tempo);
        VantelDocumentNode* node = startUnder(world, project, c.code);
        ASSERT_TRUE(engine::GridCode(c.code).isValid());
        const int64 q = engine::GridCode(c.code).stepValue() / 4;
        std::vector<int64> ticks;
        ticks.reserve(16384); // the blocks run under the allocation trap
        int64 lastPosition = 0;
        bool framesRight = true;
        world.runBlocks(3000, [&] {
            const TransportBlockState& state = node->transportNode()->blockState();
            if (!state.mPlaying)
                return;
            for (int32 i = 0; i < state.mGridTickCount; ++i) {
                const GridTick& tick = state.mGridTicks[i];
                // The offset is the tick's place in frames, at or before the frame that reaches it.
                const auto frame = static_cast<int32>((tick.mFrameOffset + (int64{1} << 32) - 1) >> 32);
                framesRight = framesRight && frame >= 0 && frame < kFrames &&
                              tick.mPosition <= state.mPositionPerFrame[frame] &&
                              tick.mPosition > state.mPositionPerFrame[frame] - state.mIncrementPerFrame[frame];
                onFirstFrame += frame == 0 ? 1 : 0;
                onLastFrame += frame == kFrames - 1 ? 1 : 0;
                framesRight = framesRight && ticks.size() < ticks.capacity();
                if (ticks.size() < ticks.capacity())
                    ticks.push_back(tick.mPosition);
            }
            lastPosition = state.mPositionPerFrame[kFrames - 1];
        });
        world.tick();
        EXPECT_TRUE(framesRight);
        ASSERT_GT(ticks.size(), 10u);
        // Tick k lies at k / q beats, floored to 32.32: every k from the first tick found to the last frame's.
        const int64 first = (ticks.front() * q + (int64{1} << 32) - 1) >> 32;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            ASSERT_EQ(ticks[i], ((first + static_cast<int64>(i)) << 32) / q) << "tick " << i;
        EXPECT_EQ(first + static_cast<int64>(ticks.size()) - 1, (lastPosition * q) >> 32);
    }
    EXPECT_GT(onFirstFrame, 0);
    EXPECT_GT(onLastFrame, 0);
}

TEST_F(DocumentTransportTest, TheGrooveAccentsEveryOtherQuarterNoteWithHalfACyclePhase) {
    // "rate_1_4" (half a cycle per quarter note) with phase 0.5: -amount on even quarter notes, +amount on odd ones.
    Groove& groove = *mProject.groove;
    mWorld.change([&] {
        groove.getAccentRate()->setValue(0);
        groove.getAccentPhase()->setValue(0.5);
        groove.getAccentAmount()->setValue(0.75);
        groove.getEnabled()->setValue(true);
    });
    start();
    std::vector<float> accents; // at frames 0, 24,000 and 48,000 of the playback: beats 0, 1 and 2
    for (int block = 0; block < 376; ++block) {
        mWorld.runBlocks(1);
        const int64 first = int64{block} * kFrames;
        for (int64 at : {int64{0}, int64{24000}, int64{48000}}) {
            if (at >= first && at < first + kFrames)
                accents.push_back(mNode->transportNode()->blockState().mAccentPerFrame[at - first]);
        }
    }
    ASSERT_EQ(accents.size(), 3u);
    EXPECT_NEAR(accents[0], -0.75f, 1e-6f);
    EXPECT_NEAR(accents[1], 0.75f, 1e-6f);
    EXPECT_NEAR(accents[2], -0.75f, 1e-6f);
}

TEST_F(DocumentTransportTest, TheShuffleIsPublishedOnlyForAKnownRateOfAnEnabledGroove) {
    struct Case {
        bool enabled;
        int32 rate;
        double cycles;
        double amount;
    };
    const Case cases[] = {{true, 0, 1.0, 0.4}, {true, 1, 2.0, 0.4}, {true, 5, 0.0, 0.4}, {false, 1, 0.0, 0.0}};
    start();
    for (const Case& c : cases) {
        mWorld.change([&] {
            mProject.groove->getShuffleRate()->setValue(c.rate);
            mProject.groove->getShuffleAmount()->setValue(0.4);
            mProject.groove->getEnabled()->setValue(c.enabled);
        });
        mWorld.runBlocks(1);
        EXPECT_EQ(mNode->documentContext().mGrooveRate, c.cycles) << c.rate << " " << c.enabled;
        EXPECT_EQ(mNode->documentContext().mGrooveAmount, c.amount) << c.rate << " " << c.enabled;
        if (!c.enabled) {
            EXPECT_EQ(mNode->transportNode()->blockState().mAccentPerFrame[0], 0.0f);
        }
    }
}

TEST_F(DocumentTransportTest, TheMetronomeClicksTheBarAndTheNextBeatOnTheFrameAfterEach) {
    mWorld.change([&] { mProject.document->getMetronome()->setMetronomeEnabled(true); });
    start();
    // Beats 0 and 1 lie on frames 0 and 24,000 of the run at 120 beats per minute: each click starts on the frame
    // after its beat, the bar's click on beat 0, the beat's click on beat 1, silence around them.
    constexpr int32 kBlocks = 200;
    std::vector<float> left(static_cast<size_t>(kBlocks) * kFrames);
    int32 block = 0;
    mWorld.runBlocks(kBlocks, [&] {
        const engine::AudioBuffer* out = mNode->metronomeNode()->processor().output().buffer();
        for (int32 i = 0; i < kFrames; ++i)
            left[static_cast<size_t>(block * kFrames + i)] =
                out == nullptr || out->isConstant() ? 0.0f : out->sample(i, 0);
        ++block;
    });
    const MetronomeProcessor& processor = mNode->metronomeNode()->processor();
    std::vector<float> expected(left.size(), 0.0f);
    for (const auto& [frame, kind] :
         {std::pair{1, MetronomeProcessor::kBar}, std::pair{24001, MetronomeProcessor::kBeat}}) {
        const std::vector<float>& click = processor.click(kind).mSamples;
        ASSERT_GT(click.size(), 0u);
        for (size_t n = 0; n < click.size(); ++n)
            expected[static_cast<size_t>(frame) + n] = processor.gain() * click[n];
    }
    ASSERT_GT(processor.gain(), 0.0f);
    for (size_t f = 0; f < left.size(); ++f)
        ASSERT_NEAR(left[f], expected[f], 1e-6f) << "frame " << f;
}

} // namespace
} // namespace vnl::core::test
