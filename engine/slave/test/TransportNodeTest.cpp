#include "engine/slave/model/transport/TransportNode.h"

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/transport/LaunchPoint.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::kOneBeat;

/// Hand-computed position after `frames` frames at `tempo` from 0: the remainder carry makes it the truncated
/// exact product.
int64 expectedSpan(double tempo, int64 sampleRate, int64 frames) {
    const auto n = static_cast<__int128>(static_cast<int64>(tempo * 4294967296.0));
    return static_cast<int64>(n * frames / (sampleRate * 60));
}

/// A steady tempo played for `blocks` blocks of `frames` at `sampleRate`.
struct SteadyTempoRun {
    double tempo;
    double sampleRate;
    int32 frames;
    int blocks;
};

/// A transport node driven block by block as the document's root does, on a real-time thread.
class TransportFixture : public ::testing::Test {
protected:
    void SetUp() override { build({}); }

    void build(const TransportInitialValues& values, int32 frames = 128, double sampleRate = 48000.0) {
        mNode.reset();
        mWorld.mContext.setFrames(frames);
        mWorld.mContext.setSampleRate(sampleRate);
        mNode = std::make_unique<TransportNode>(mOwner.get(), sampleRate, values);
    }

    /// Runs `blocks` blocks; `before` (may be empty) runs on the audio thread ahead of each block's steps.
    void run(int blocks, const std::function<void(int)>& before = {}) {
        mWorld.runBlocks(1, [&] {
            for (int i = 0; i < blocks; ++i) {
                if (before)
                    before(i);
                mNode->prepareBlock(mWorld.mContext, 0);
                mNode->processBlock(mWorld.mContext, mDocument, 0);
                mNode->refreshTimeSignatureAndGrid(mDocument);
                mNode->finishBlock(mDocument);
                if (mAfter)
                    mAfter(i);
            }
        });
    }

    /// One block at rest, so the fixed first-block tempo is behind us, then a start on the audio thread.
    void startAfterFirstBlock(double tempo) {
        mNode->setHostTempo(tempo);
        run(1);
        run(1, [&](int) { mNode->onDeviceStart(); });
    }

    void apply(int32 key, engine::Arguments* arguments) {
        mNode->setArguments(key, arguments);
        delete arguments;
    }

    std::vector<int32> messages() {
        mWorld.tick();
        return mOwner->mMessages;
    }

    /// The document context's spans of the last block add its increments up from 0.
    ::testing::AssertionResult spansAddUp(int32 frames) const {
        const BeatTime* spans = mDocument.mSpanTable;
        if (spans[0] != 0)
            return ::testing::AssertionFailure() << "span 0 is " << spans[0];
        for (int32 f = 0; f < frames; ++f) {
            if (spans[f + 1] != spans[f] + mNode->blockState().mIncrementPerFrame[f])
                return ::testing::AssertionFailure() << "span " << f + 1 << " is " << spans[f + 1];
        }
        return ::testing::AssertionSuccess();
    }

    // The owner outlives the world, which delivers the messages still queued for it when it goes.
    Lifetimes mLifetimes;
    SmartPtr<TestComponent> mOwner{new TestComponent(&mLifetimes)};
    TestWorld mWorld;
    engine::ProcessContext mDocument;
    std::unique_ptr<TransportNode> mNode;
    std::function<void(int)> mAfter;
};

TEST_F(TransportFixture, FirstBlockPlaysAt110WhateverTheTempoSource) {
    mNode->setHostTempo(60.0);
    run(1, [&](int) { mNode->onDeviceStart(); });
    EXPECT_DOUBLE_EQ(mNode->blockState().mTempoPerFrame[0], 110.0);
    EXPECT_EQ(mNode->position(), expectedSpan(110.0, 48000, 128));
    run(1);
    EXPECT_DOUBLE_EQ(mNode->blockState().mTempoPerFrame[0], 60.0);
}

TEST_F(TransportFixture, ARenderStartingWithTheFirstBlockPlaysItAtTheProjectsTempo) {
    mNode->setHostTempo(60.0);
    run(1, [&](int) { mNode->startAt(0); });
    EXPECT_DOUBLE_EQ(mNode->blockState().mTempoPerFrame[0], 60.0);
    EXPECT_EQ(mNode->position(), expectedSpan(60.0, 48000, 128));
}

TEST_F(TransportFixture, AStartInTheBlockOfALocateReportsAStopOnlyWhenTheTransportPlayed) {
    // A bounce locates its standing transport and starts it before one block. A stop reported beside the start made
    // the sequencers drop the clips the start took up, and the whole range sounded a block late.
    struct Case {
        const char* name;
        bool playingBefore;
        bool locates;
        bool stopped;
    };
    const Case cases[] = {{"a start from the opening position", false, false, false},
                          {"a locate and a start of the standing transport", false, true, false},
                          {"a locate and a start of the playing transport", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({});
        run(1);
        if (c.playingBefore)
            run(1, [&](int) { mNode->onDeviceStart(); });
        TransportBlockState state{};
        mAfter = [&](int) { state = mNode->blockState(); };
        run(1, [&](int) {
            if (c.locates) {
                mNode->stopAndLocate(kOneBeat);
                mNode->startAt(kOneBeat);
            } else {
                mNode->onDeviceStart();
            }
        });
        mAfter = {};
        EXPECT_TRUE(state.mPlaying);
        EXPECT_TRUE(state.mStarted);
        EXPECT_EQ(state.mStopped, c.stopped);
        EXPECT_EQ(state.mPositionPerFrame[0], c.locates ? kOneBeat : 0);
    }
}

TEST_F(TransportFixture, PreviewFirstBlockPlaysAt120AndSendsNoStartMessage) {
    mNode->markAsPreview();
    run(1, [&](int) { mNode->onDeviceStart(); });
    EXPECT_DOUBLE_EQ(mNode->blockState().mTempoPerFrame[127], 120.0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(TransportFixture, SixtyBeatsPerMinuteAdvancesExactlyOneBeatPerSecond) {
    startAfterFirstBlock(60.0);
    const int64 afterFirst = mNode->position();
    EXPECT_EQ(afterFirst, expectedSpan(60.0, 48000, 128));
    run(374);
    EXPECT_EQ(mNode->position(), kOneBeat);
    for (int32 i = 0; i < 128; ++i) {
        const int64 increment = mNode->blockState().mIncrementPerFrame[i];
        EXPECT_TRUE(increment == kOneBeat / 48000 || increment == kOneBeat / 48000 + 1) << increment;
    }
}

TEST_F(TransportFixture, PositionsAfterBlocksMatchTheExactProductAcrossTempiRatesAndBlockSizes) {
    const SteadyTempoRun cases[] = {
        {120.0, 48000.0, 128, 100}, {93.7, 44100.0, 64, 333}, {174.25, 96000.0, 1024, 17}, {33.3, 22050.0, 7, 1000}};
    for (const SteadyTempoRun& c : cases) {
        build({}, c.frames, c.sampleRate);
        startAfterFirstBlock(c.tempo);
        run(c.blocks - 1);
        EXPECT_EQ(mNode->position(),
                  expectedSpan(c.tempo, static_cast<int64>(c.sampleRate), int64{c.frames} * c.blocks))
            << c.tempo << " at " << c.sampleRate;
        // The published span table adds up to the block increment.
        EXPECT_EQ(mDocument.mSpanTable[c.frames], mDocument.mBlockSpan);
        EXPECT_TRUE(mDocument.mAdvancing);
    }
}

TEST_F(TransportFixture, EveryFrameHoldsTheExactProductWhetherTheTempoComesAsOneValueOrAsATable) {
    // The steady tempo switches to the host's table of the same tempo for the middle third of the blocks and back:
    // the remainder carried from frame to frame has to come out the same in both ways, in every frame.
    const SteadyTempoRun cases[] = {
        {120.0, 48000.0, 128, 300}, {93.75, 44100.0, 64, 500},  {174.25, 96000.0, 1024, 40},
        {33.25, 22050.0, 7, 2000},  {60.0, 48000.0, 128, 400}}; // at 60 the carried remainder reaches r exactly
    for (const SteadyTempoRun& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " at " << c.sampleRate << ", " << c.frames << " frames");
        build({}, c.frames, c.sampleRate);
        const auto rate = static_cast<int64>(c.sampleRate);
        int64 frame = 0;
        // Checked on the audio thread, where a failure may not allocate: the first wrong frame is kept.
        struct Wrong {
            int64 frame = -1;
            int64 position = 0;
            int64 expected = 0;
            int64 increment = 0;
            int64 expectedIncrement = 0;
        } wrong;
        auto expectExactFrames = [&](int) {
            const TransportBlockState& state = mNode->blockState();
            for (int32 i = 0; i < c.frames && wrong.frame < 0; ++i) {
                const int64 at = expectedSpan(c.tempo, rate, frame + i);
                const int64 increment = expectedSpan(c.tempo, rate, frame + i + 1) - at;
                if (state.mPositionPerFrame[i] != at || state.mIncrementPerFrame[i] != increment) {
                    wrong = {frame + i, state.mPositionPerFrame[i], at, state.mIncrementPerFrame[i], increment};
                }
            }
            frame += c.frames;
        };
        startAfterFirstBlock(c.tempo);
        expectExactFrames(0);
        mAfter = expectExactFrames;
        const std::vector<float> table(static_cast<size_t>(c.frames), static_cast<float>(c.tempo));
        run(c.blocks, [&](int block) {
            if (block == c.blocks / 3)
                mNode->setHostTempo(c.tempo, table.data());
            else if (block == 2 * c.blocks / 3)
                mNode->setHostTempo(c.tempo);
        });
        mAfter = nullptr;
        EXPECT_EQ(wrong.frame, -1) << "position " << wrong.position << " vs " << wrong.expected << ", increment "
                                   << wrong.increment << " vs " << wrong.expectedIncrement;
        EXPECT_EQ(mNode->position(), expectedSpan(c.tempo, rate, frame));
    }
}

TEST_F(TransportFixture, TempoChangeMidBlockCarriesTheRemainder) {
    std::vector<float> tempi(128, 120.0f);
    std::fill(tempi.begin() + 50, tempi.end(), 61.0f);
    mNode->setHostTempo(120.0);
    run(1);
    mNode->setHostTempo(120.0, tempi.data());
    run(1, [&](int) { mNode->onDeviceStart(); });
    const __int128 n120 = static_cast<int64>(120.0 * 4294967296.0);
    const __int128 n61 = static_cast<int64>(61.0 * 4294967296.0);
    EXPECT_EQ(mNode->position(), static_cast<int64>((n120 * 50 + n61 * 78) / 2880000));
    EXPECT_EQ(mNode->blockState().mPositionPerFrame[50], static_cast<int64>(n120 * 50 / 2880000));
}

TEST_F(TransportFixture, EveryFrameOfABlockHoldsItsTempoAfterEachChangeOfTempoSourceAndBlockLength) {
    // A tempo per frame, then the single tempo that held before it; a longer block; negative zero after zero.
    std::vector<float> ramp(256);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 80.0F + static_cast<float>(i);
    struct Step {
        const char* what;
        int32 frames;
        double tempo;
        bool perFrame;
    };
    const std::vector<Step> steps = {
        {"one tempo", 128, 100.0, false},
        {"the same again", 128, 100.0, false},
        {"a tempo per frame", 128, 100.0, true},
        {"the one tempo back", 128, 100.0, false},
        {"a longer block", 256, 100.0, false},
        {"a shorter block", 64, 100.0, false},
        {"the longer one again", 256, 100.0, false},
        {"zero", 256, 0.0, false},
        {"negative zero", 256, -0.0, false},
    };
    mNode->setHostTempo(100.0);
    run(1);
    for (const Step& step : steps) {
        mWorld.mContext.setFrames(step.frames);
        mNode->setHostTempo(step.tempo, step.perFrame ? ramp.data() : nullptr);
        run(1);
        const double* tempos = mNode->blockState().mTempoPerFrame;
        for (int32 f = 0; f < step.frames; ++f) {
            const double expected = step.perFrame ? static_cast<double>(ramp[static_cast<size_t>(f)]) : step.tempo;
            ASSERT_EQ(std::signbit(tempos[f]), std::signbit(expected)) << step.what << ", frame " << f;
            ASSERT_EQ(tempos[f], expected) << step.what << ", frame " << f;
        }
        EXPECT_EQ(mDocument.mTempo, tempos) << step.what;
    }
}

TEST_F(TransportFixture, LoopWrapsOnTheCrossingFrameOnly) {
    TransportLoopRegion loop{0, 2 * kOneBeat, true};
    mNode->setLoopRegion(&loop);
    startAfterFirstBlock(120.0); // 24,000 frames per beat
    // Two beats are 48,000 frames; the wrap is on the first frame at or past the end.
    int wrapBlock = -1;
    int32 wrapFrame = -1;
    int64 unloopedGapBefore = -1;
    int64 unloopedGapAfter = -1;
    mAfter = [&](int block) {
        const TransportBlockState& s = mNode->blockState();
        if (s.mLooped && wrapBlock < 0) {
            wrapBlock = block;
            wrapFrame = s.mJumpFrame;
            if (wrapFrame > 0)
                unloopedGapBefore = s.mUnloopedPositionPerFrame[wrapFrame - 1] - s.mPositionPerFrame[wrapFrame - 1];
            unloopedGapAfter = s.mUnloopedPositionPerFrame[wrapFrame] - s.mPositionPerFrame[wrapFrame];
        }
    };
    run(400);
    ASSERT_GE(wrapBlock, 0);
    const int64 frameOfWrap = int64{wrapBlock + 1} * 128 + wrapFrame; // counted from the start block
    EXPECT_LT(expectedSpan(120.0, 48000, frameOfWrap - 1), 2 * kOneBeat);
    EXPECT_GE(expectedSpan(120.0, 48000, frameOfWrap), 2 * kOneBeat);
    EXPECT_EQ(unloopedGapAfter, 2 * kOneBeat);
    if (wrapFrame > 0) {
        EXPECT_EQ(unloopedGapBefore, 0);
    }
    EXPECT_EQ(mNode->blockState().mJumpFromPosition, 0); // cleared again in the blocks after the wrap
}

TEST_F(TransportFixture, NoWrapInTheStartBlockAndNoneFromPastTheEnd) {
    TransportLoopRegion loop{0, kOneBeat, true};
    mNode->setLoopRegion(&loop);
    mNode->setHostTempo(120.0);
    run(1);
    // Start one frame before the end: the start block plays through the end.
    apply(0, engine::Arguments::ofInt64(kOneBeat - 1000));
    run(1, [&](int) { mNode->onDeviceStart(); });
    EXPECT_FALSE(mNode->blockState().mLooped);
    EXPECT_GT(mNode->position(), kOneBeat);
    run(10);
    EXPECT_GT(mNode->position(), kOneBeat);
}

TEST_F(TransportFixture, PunchInAndOutRecordExactlyInsideTheRegion) {
    TransportLoopRegion loop{kOneBeat, kOneBeat, false};
    mNode->setLoopRegion(&loop);
    apply(15, engine::Arguments::ofBool(true));
    apply(16, engine::Arguments::ofBool(true));
    startAfterFirstBlock(120.0);
    std::vector<bool> recordingAtBlockEnd;
    int64 startFrame = -1;
    int64 stopFrame = -1;
    mAfter = [&](int block) {
        const TransportBlockState& s = mNode->blockState();
        if (s.mRecordStartFrame >= 0)
            startFrame = int64{block + 1} * 128 + s.mRecordStartFrame;
        if (s.mRecordStopFrame >= 0)
            stopFrame = int64{block + 1} * 128 + s.mRecordStopFrame;
    };
    run(500);
    ASSERT_GT(startFrame, 0);
    ASSERT_GT(stopFrame, startFrame);
    EXPECT_LT(expectedSpan(120.0, 48000, startFrame - 1), kOneBeat);
    EXPECT_GE(expectedSpan(120.0, 48000, startFrame), kOneBeat);
    EXPECT_LT(expectedSpan(120.0, 48000, stopFrame - 1), 2 * kOneBeat);
    EXPECT_GE(expectedSpan(120.0, 48000, stopFrame), 2 * kOneBeat);
    EXPECT_FALSE(mNode->isRecording());
    const std::vector<int32> ids = messages();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TransportNode::kRecordMessage), 2);
}

TEST_F(TransportFixture, PreRollCountsBarsInExactBeats) {
    struct Case {
        GridCode code;
        int32 bars;
        int64 expectedStart;
    };
    const Case cases[] = {
        {GridCode(), 2, 0},                                                   // 4/4: two bars before 8
        {GridCode::make(4, false, 3, 7), 1, 8 * kOneBeat - 7 * kOneBeat / 2}, // 7/8 is 3.5 quarter notes
    };
    for (const Case& c : cases) {
        build({});
        TimeSignature signature;
        signature.mCode = c.code;
        mNode->setTimeSignatureSource(signature, nullptr, 0);
        mNode->setHostTempo(120.0);
        apply(19, engine::Arguments::ofInt(c.bars));
        apply(0, engine::Arguments::ofInt64(8 * kOneBeat));
        apply(12, engine::Arguments::ofBool(true)); // armed while stopped
        run(1);
        run(1, [&](int) { mNode->onDeviceStart(); });
        EXPECT_EQ(mNode->blockState().mPositionPerFrame[0], c.expectedStart);
        EXPECT_FALSE(mNode->isRecording());
        EXPECT_TRUE(mNode->blockState().mRecordStartArmed);
        int64 recordFrame = -1;
        mAfter = [&](int block) {
            if (mNode->blockState().mRecordStartFrame >= 0)
                recordFrame = int64{block + 1} * 128 + mNode->blockState().mRecordStartFrame;
        };
        run(2000);
        mAfter = {};
        ASSERT_GT(recordFrame, 0);
        EXPECT_GE(c.expectedStart + expectedSpan(120.0, 48000, recordFrame), 8 * kOneBeat);
        EXPECT_LT(c.expectedStart + expectedSpan(120.0, 48000, recordFrame - 1), 8 * kOneBeat);
        EXPECT_TRUE(mNode->isRecording());
    }
}

TEST_F(TransportFixture, ArmedRecordWithoutPreRollStartsAtFrameZero) {
    apply(12, engine::Arguments::ofBool(true));
    EXPECT_FALSE(mNode->isRecording());
    startAfterFirstBlock(120.0);
    EXPECT_TRUE(mNode->isRecording());
    EXPECT_EQ(mNode->blockState().mRecordStartFrame, 0);
    EXPECT_TRUE(mNode->blockState().mStarted);
}

TEST_F(TransportFixture, GridTicksLandOnTheExactFrames) {
    struct Case {
        GridCode code;
        int32 ticksPerBar;
        int32 beatsPerBar;
    };
    const Case cases[] = {{GridCode(), 16, 4},                           // 4/4 in sixteenths
                          {GridCode::make(4, false, 3, 3, 2, 2), 14, 7}, // 7/8 (3+2+2) in sixteenths
                          {GridCode::make(3, true, 2, 3), 9, 3},         // 3/4 in eighth triplets
                          {GridCode(0), 16, 4}};                         // invalid: 4/4
    for (const Case& c : cases) {
        build({});
        TimeSignature signature;
        signature.mCode = c.code;
        mNode->setTimeSignatureSource(signature, nullptr, 0);
        startAfterFirstBlock(137.0);
        std::vector<GridTick> ticks;
        ticks.reserve(4096); // filled on the audio thread
        mAfter = [&](int block) {
            for (int32 k = 0; k < mNode->blockState().mGridTickCount; ++k) {
                GridTick tick = mNode->blockState().mGridTicks[k];
                tick.mFrameOffset += (int64{block + 1} * 128) << 32;
                ticks.push_back(tick);
            }
        };
        // The start block's ticks were taken before mAfter was set: collect from there.
        const int32 firstBlockTicks = mNode->blockState().mGridTickCount;
        std::vector<GridTick> first(mNode->blockState().mGridTicks, mNode->blockState().mGridTicks + firstBlockTicks);
        for (GridTick& tick : first)
            ticks.push_back(tick);
        run(1400); // about 2.1 bars of 4/4 at 137
        mAfter = {};
        std::sort(ticks.begin(), ticks.end(),
                  [](const GridTick& a, const GridTick& b) { return a.mPosition < b.mPosition; });
        const GridCode code = signature.effectiveCode();
        const int64 q = code.stepValue() / 4;
        ASSERT_GT(ticks.size(), static_cast<size_t>(c.ticksPerBar));
        for (size_t k = 0; k < ticks.size(); ++k) {
            const GridTick& tick = ticks[k];
            const int64 d = static_cast<int64>(k);
            EXPECT_EQ(tick.mPosition, (d << 32) / q) << k;
            EXPECT_EQ(tick.mBar, d / c.ticksPerBar) << k;
            EXPECT_EQ(tick.mBeat, (d % c.ticksPerBar) / (c.ticksPerBar / c.beatsPerBar)) << k;
            EXPECT_EQ(tick.mTick, d % (c.ticksPerBar / c.beatsPerBar)) << k;
            // The frame: the first whose position reaches the tick (counted from the start block).
            const int64 frame = (tick.mFrameOffset + ((int64{1} << 32) - 1)) >> 32;
            EXPECT_GE(expectedSpan(137.0, 48000, frame), tick.mPosition) << k;
            if (frame > 0) {
                EXPECT_LT(expectedSpan(137.0, 48000, frame - 1), tick.mPosition) << k;
            }
        }
    }
}

TEST_F(TransportFixture, PositionsFromOutsideOfAnySizeStartAndPlayOnTheirGrid) {
    // What reaches the node from outside is kept to the positions a conversion gives; from there, and with a
    // signature that starts as far away as that, the transport plays on and counts its grid exactly.
    constexpr BeatTime kFar = engine::kLargestBeatTime;
    const BeatTime beats6e8 = BeatTime{600'000'000} << 32;
    struct Case {
        const char* name;
        std::function<void()> setUp;
        BeatTime start;
        BeatTime signatureStart;
    };
    const auto at = [&](BeatTime position) {
        return [&, position] { apply(0, engine::Arguments::ofInt64(position)); };
    };
    const auto queued = [&](double beats) {
        return [&, beats] {
            engine::Arguments* a = engine::Arguments::ofDouble(beats);
            a->pushBool(false);
            apply(22, a);
        };
    };
    const Case cases[] = {
        {"6e8 beats", at(beats6e8), beats6e8, 0},
        {"6e8 beats back", at(-beats6e8), -beats6e8, 0},
        {"the farthest position", at(kFar), kFar, 0},
        {"the farthest position back", at(-kFar), -kFar, 0},
        {"the largest 32.32 value", at(INT64_MAX), kFar, 0},
        {"the smallest 32.32 value", at(INT64_MIN), -kFar, 0},
        {"a queued position of infinity", queued(std::numeric_limits<double>::infinity()), kFar, 0},
        {"a pre-roll of the most bars", [&] { apply(19, engine::Arguments::ofInt(INT32_MAX)); }, -kFar, 0},
        {"the farthest position under a signature from the farthest back", at(kFar), kFar, -kFar},
        {"the farthest back under a signature from the farthest position", at(-kFar), -kFar, kFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({});
        TimeSignature signature;
        signature.mStart = c.signatureStart;
        mNode->setTimeSignatureSource(signature, nullptr, 0);
        c.setUp();
        std::vector<GridTick> ticks;
        ticks.reserve(64); // filled on the audio thread
        mAfter = [&](int block) {
            for (int32 k = 0; k < mNode->blockState().mGridTickCount; ++k) {
                GridTick tick = mNode->blockState().mGridTicks[k];
                tick.mFrameOffset += (int64{block} * 128) << 32;
                ticks.push_back(tick);
            }
        };
        mNode->setHostTempo(120.0);
        run(1);
        ticks.clear(); // the standing block's tick where it stands
        // The start block and 99 more: 12,800 frames, a sixteenth every 6,000 at 120 beats per minute.
        run(100, [&](int block) {
            if (block == 0)
                mNode->onDeviceStart();
        });
        mAfter = {};
        EXPECT_EQ(mNode->position(), c.start + expectedSpan(120.0, 48000, 100 * 128));
        EXPECT_EQ(ticks.size(), 3u);
        if (ticks.size() != 3u)
            continue;
        for (size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_EQ(ticks[k].mPosition, c.start + static_cast<BeatTime>(k) * (kOneBeat / 4)) << k;
            EXPECT_EQ(ticks[k].mFrameOffset, (static_cast<int64>(k) * 6000) << 32) << k;
            EXPECT_EQ(ticks[k].mTick, static_cast<int16>(k)) << k;
        }
    }
}

TEST_F(TransportFixture, TimesOnTheTimelineFromOutsideGiveACountOfFramesOrNone) {
    // The play time in frames is unsigned: a time before the timeline's start counts none, one past what the count
    // holds its largest, and a time that is not finite is not taken. As the play start time while standing, and as
    // the loop start time from which a wrap counts on.
    struct Case {
        const char* name;
        double seconds;
        uint64 standing;
        uint64 afterWrap;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At 32,768 frames a second every time below is exact. At 120 beats per minute the loop [0, 1) beats wraps at
    // frame 0 of the 128th block after the start block: the next block lies 128 frames past the loop start.
    const Case cases[] = {
        {"two seconds", 2.0, 65536, 65536 + 128},
        {"a second before the start", -1.0, 0, 0},
        {"not a number", nan, 0, 128},
        {"infinity", inf, 0, 128},
        {"minus infinity", -inf, 0, 128},
        {"past the largest count", 1e300, UINT64_MAX, UINT64_MAX},
    };
    const TransportLoopRegion loop{0, kOneBeat, true};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({}, 128, 32768.0);
        run(1);
        apply(1, engine::Arguments::ofDouble(c.seconds));
        run(1);
        EXPECT_EQ(mNode->blockState().mPlayTimeSamples, c.standing);
        apply(1, engine::Arguments::ofDouble(0.0));
        apply(3, engine::Arguments::ofDouble(c.seconds));
        mNode->setLoopRegion(&loop);
        mNode->setHostTempo(120.0);
        run(1, [&](int) { mNode->onDeviceStart(); });
        run(128);
        ASSERT_TRUE(mNode->blockState().mLooped);
        ASSERT_EQ(mNode->blockState().mJumpFrame, 0);
        run(1);
        EXPECT_EQ(mNode->blockState().mPlayTimeSamples, c.afterWrap);
        mNode->setLoopRegion(nullptr);
    }
}

TEST_F(TransportFixture, StopAfterDurationStopsAtTheNextBlockStart) {
    apply(2, engine::Arguments::ofDouble(1.0));
    startAfterFirstBlock(120.0);
    int stoppedBlock = -1;
    mAfter = [&](int block) {
        if (!mNode->isPlaying() && stoppedBlock < 0)
            stoppedBlock = block;
    };
    run(300);
    // One beat is 24,000 frames = 187.5 blocks; the start block counts as block -1.
    EXPECT_EQ(stoppedBlock, 187);
    const std::vector<int32> ids = messages();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TransportNode::kStartedMessage), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TransportNode::kStoppedMessage), 1);
}

TEST_F(TransportFixture, UnquantizedQueuedPositionJumpsOnTheNextFrame) {
    startAfterFirstBlock(120.0);
    apply(22, [] {
        engine::Arguments* a = engine::Arguments::ofDouble(16.0);
        a->pushBool(false);
        return a;
    }());
    run(1);
    EXPECT_TRUE(mNode->blockState().mJumped);
    EXPECT_EQ(mNode->blockState().mJumpFrame, 0);
    EXPECT_EQ(mNode->blockState().mPositionPerFrame[0], 16 * kOneBeat);
    const std::vector<int32> ids = messages();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TransportNode::kJumpedToQueuedMessage), 1);
}

TEST_F(TransportFixture, QuantizedQueuedPositionJumpsAtTheFirstLaunchPointCountedFromIt) {
    // From 0 at 120 beats per minute in 4/4, queued at beat 16: bar lines counted from 16 fall on 4, 8, 12, ...
    struct Case {
        int32 quantization;
        int64 boundary; // the position the frame of the jump reaches
    };
    const Case cases[] = {{5, 4 * kOneBeat}, {4, 8 * kOneBeat}, {7, kOneBeat}, {6, 2 * kOneBeat}, {1, kOneBeat / 4}};
    const int32 saved = VantelDocument::currentLaunchQuantization();
    for (const Case& c : cases) {
        build({});
        VantelDocument::setCurrentLaunchQuantization(c.quantization);
        startAfterFirstBlock(120.0);
        apply(22, [] {
            engine::Arguments* a = engine::Arguments::ofDouble(16.0);
            a->pushBool(true);
            return a;
        }());
        int64 from = -1;
        int64 increment = 0;
        mAfter = [&](int) {
            const TransportBlockState& state = mNode->blockState();
            if (state.mJumped && from < 0) {
                from = state.mJumpFromPosition;
                increment = state.mIncrementPerFrame[state.mJumpFrame];
                EXPECT_EQ(state.mPositionPerFrame[state.mJumpFrame], 16 * kOneBeat);
            }
        };
        run(1600); // 8.5 beats
        mAfter = nullptr;
        EXPECT_LT(from, c.boundary) << c.quantization;
        EXPECT_GE(from + increment, c.boundary) << c.quantization;
    }
    VantelDocument::setCurrentLaunchQuantization(saved);
}

TEST(LaunchPoint, QuantizationsAcceptTheirGridPoints) {
    struct Case {
        int64 bar, beat, step;
        int32 quantization;
        bool accepted;
    };
    const Case cases[] = {
        {8, 0, 0, 2, true},  {4, 0, 0, 2, false}, {4, 0, 0, 3, true},  {2, 0, 0, 4, true},  {3, 0, 0, 4, false},
        {3, 0, 0, 5, true},  {3, 1, 0, 5, false}, {0, 2, 0, 6, true},  {0, 1, 0, 6, false}, {0, 1, 0, 7, true},
        {0, 1, 1, 7, false}, {0, 0, 2, 8, true},  {0, 0, 3, 8, false}, {0, 0, 3, 9, true},  {0, 0, 3, 1, true},
        {3, 1, 0, 0, false}, // "default" with no default of the document's own counts as "bar"
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLaunchPoint(c.bar, c.beat, c.step, c.quantization, 0), c.accepted)
            << c.bar << "/" << c.beat << "/" << c.step << " q" << c.quantization;
}

TEST_F(TransportFixture, RingsHoldTheLastFramesNewestLast) {
    startAfterFirstBlock(120.0);
    run(3);
    const engine::TransportRing<int64>& ring = *mNode->blockState().mPositionRing;
    EXPECT_EQ(ring.mCapacity, 96000);
    EXPECT_EQ(ring.mEntries[ring.mNewest], mNode->blockState().mPositionPerFrame[127]);
    const engine::TransportRing<uint8>& flags = *mNode->blockState().mFlagRing;
    EXPECT_EQ(flags.mEntries[flags.mNewest], TransportNode::kFlagPlaying);
    // The start block's first frame carries the started flag: 4 blocks back from the newest.
    const int32 startIndex = (flags.mNewest - 4 * 128 + 1 + flags.mCapacity) % flags.mCapacity;
    EXPECT_EQ(flags.mEntries[startIndex],
              static_cast<uint8>(TransportNode::kFlagPlaying | TransportNode::kFlagStarted));
}

/// A step of a scripted run of blocks: what happens ahead of block `block`.
struct ScriptStep {
    int32 block;
    const char* what;
    std::function<void()> apply;
    int32 frames = 0; ///< the block length from this block on (0: unchanged)
};

TEST_F(TransportFixture, WhatABlockSaysOfItsFramesAgreesWithThemFrameByFrameThroughPlayLoopsJumpsAndTempoChanges) {
    // Through steady play, a loop's wrap, a queued jump, tempo tables and changes, longer and shorter blocks and a
    // stop in the middle of the block's steps: the frames said to ascend do, those said to hold one tempo do, the
    // first frame at or past any end (what a render asks each block) is the scan's, the spans add the increments
    // up and the beat times count them on from where the last block left the beat time.
    TransportLoopRegion loop{0, kOneBeat / 64, false}; // 375 frames at 120 beats per minute
    mNode->setLoopRegion(&loop);
    std::vector<float> ramp(TransportNode::kMaxFrames);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 100.0F + static_cast<float>(i % 7);
    const std::vector<ScriptStep> moves = {
        {2, "it starts", [&] { mNode->onDeviceStart(); }},
        {10, "the loop is on", [&] { loop.mEnabled = true; }},
        {60, "the loop is off", [&] { loop.mEnabled = false; }},
        {62, "a tempo per frame", [&] { mNode->setHostTempo(100.0, ramp.data()); }},
        {66, "one tempo again", [&] { mNode->setHostTempo(133.0); }},
        {68, "a longer block", {}, 512},
        {70, "a shorter one", {}, 64},
        {72, "a queued jump back to 0", [&] {
             engine::Arguments* a = engine::Arguments::ofDouble(0.0);
             a->pushBool(false);
             apply(22, a);
         }},
        {74, "a tempo of zero", [&] { mNode->setHostTempo(0.0); }},
        {76, "the usual tempo and length", [&] { mNode->setHostTempo(120.0); }, 128},
        {78, "a stop after the block's steps", [&] { apply(2, engine::Arguments::ofDouble(0.01)); }},
        {90, "it stands", [&] { mNode->resetPlayState(); }},
        {92, "a render starts it", [&] { mNode->startAt(2 * kOneBeat); }},
    };
    int32 frames = 128;
    BeatTime beatTime = mNode->blockState().mBeatTime;
    std::array<int, 2> wholeAscending{}, wholeTempo{};
    for (int32 block = 0; block < 100; ++block) {
        const ScriptStep* move = nullptr;
        for (const ScriptStep& m : moves) {
            if (m.block == block)
                move = &m;
        }
        if (move != nullptr && move->frames > 0)
            frames = move->frames;
        mWorld.mContext.setFrames(frames);
        run(1, [&](int) {
            if (move != nullptr && move->apply)
                move->apply();
        });
        const TransportBlockState& s = mNode->blockState();
        const std::string at = "block " + std::to_string(block);
        ASSERT_LE(s.mAscendingFrames, frames) << at;
        ASSERT_LE(s.mUniformTempoFrames, frames) << at;
        for (int32 f = 1; f < s.mAscendingFrames; ++f)
            ASSERT_GE(s.mPositionPerFrame[f], s.mPositionPerFrame[f - 1]) << at << ", frame " << f;
        for (int32 f = 0; f < s.mUniformTempoFrames; ++f)
            ASSERT_EQ(std::memcmp(&s.mTempoPerFrame[f], &s.mTempoPerFrame[0], sizeof(double)), 0) << at << ", frame " << f;
        ASSERT_TRUE(spansAddUp(frames)) << at;
        for (int32 f = 0; f < frames && s.mPlaying; ++f) {
            ASSERT_EQ(s.mBeatTimePerFrame[f], beatTime) << at << ", frame " << f;
            beatTime += s.mIncrementPerFrame[f];
        }
        if (s.mPlaying) {
            ASSERT_EQ(s.mBeatTime, beatTime) << at;
        }
        beatTime = s.mBeatTime;
        ++wholeAscending[s.mAscendingFrames == frames ? 1 : 0];
        ++wholeTempo[s.mUniformTempoFrames == frames ? 1 : 0];
        std::vector<BeatTime> ends = {std::numeric_limits<BeatTime>::min(), std::numeric_limits<BeatTime>::max()};
        for (int32 f = 0; f < frames; ++f) {
            ends.push_back(s.mPositionPerFrame[f]);
            ends.push_back(s.mPositionPerFrame[f] + 1);
        }
        for (const BeatTime end : ends) {
            int32 scanned = -1;
            for (int32 f = 0; f < frames && scanned < 0; ++f) {
                if (s.mPositionPerFrame[f] >= end)
                    scanned = f;
            }
            ASSERT_EQ(s.firstFrameAtOrPast(end, frames), scanned) << at << ", end " << end;
        }
    }
    // Both kinds of block were met, so the shortcuts were taken and refused.
    EXPECT_GT(wholeAscending[0], 0);
    EXPECT_GT(wholeAscending[1], 0);
    EXPECT_GT(wholeTempo[0], 0);
    EXPECT_GT(wholeTempo[1], 0);
}

/// What "stands" meant before the transport worked it out once a block: every flag and record frame of the block.
bool standsByItsFields(const TransportBlockState& s) {
    return !(s.mPlaying || s.mRecording || s.mStarted || s.mStopped || s.mJumped || s.mLooped || s.mLocated ||
             s.mRecordStartArmed || s.mWritingArrangerAutomation || s.mWritingClipLauncherAutomation ||
             s.mRecordStartFrame >= 0 || s.mRecordStopFrame >= 0);
}

/// What a track sequencer's rest check read of the block before the transport worked it out once a block.
bool sequencersRestByTheirFields(const TransportBlockState& s) {
    return !(s.mStopped || s.mJumped || s.mRecording || s.mRecordStartArmed || s.mRecordStartFrame >= 0 ||
             s.mRecordStopFrame >= 0);
}

/// What a recorder's quiet check read of the block before that.
bool recordersRestByTheirFields(const TransportBlockState& s) {
    return !(s.mRecording || s.mWritingArrangerAutomation || s.mRecordStartFrame >= 0 || s.mRecordStopFrame >= 0);
}

TEST_F(TransportFixture, TheBlocksStandingAndRestingAnswersAreWhatItsFlagsAndRecordFramesSayInEveryBlock) {
    // Each move happens ahead of its block; every block, moved or not, must answer as its published fields do, and
    // the block a move lands in must answer as the row says (so the script reaches both answers for each reason).
    TransportLoopRegion loop{kOneBeat / 2, kOneBeat / 4, true};
    mNode->setLoopRegion(&loop);
    mNode->setHostTempo(120.0);
    struct Move {
        int32 block;
        const char* what;
        std::function<void()> apply;
        bool stands;
    };
    const auto on = [&](int32 key, bool value) { return [this, key, value] { apply(key, engine::Arguments::ofBool(value)); }; };
    const std::vector<Move> moves = {
        {3, "the tempo changes while it stands", [&] { mNode->setHostTempo(90.0); }, true},
        {6, "it is located while it stands", [&] { apply(0, engine::Arguments::ofInt64(kOneBeat / 4)); }, false},
        {9, "a render takes the position", on(17, true), false},
        {12, "and gives it back", on(17, false), false},
        {15, "armed while it stands", on(12, true), true},
        {18, "arranger automation writes while it stands", on(20, true), true},
        {21, "launcher automation writes too", on(21, true), true},
        {24, "one bar of count-in", [&] { apply(19, engine::Arguments::ofInt(1)); }, true},
        {27, "it starts into the count-in", [&] { mNode->onDeviceStart(); }, false},
        {40, "it stops in the count-in", [&] { mNode->resetPlayState(); }, false},
        {41, "the block after the stop", {}, true},
        {44, "it starts, armed, without count-in",
         [&] {
             apply(19, engine::Arguments::ofInt(0));
             apply(12, engine::Arguments::ofBool(true));
             mNode->onDeviceStart();
         },
         false},
        {200, "arranger automation stops writing while it records", on(20, false), false},
        {210, "recording is switched off while it plays", on(12, false), false},
        {220, "and on again", on(12, true), false},
        {300, "it stops while recording", [&] { mNode->resetPlayState(); }, false},
        {301, "the block after that stop", {}, true},
        {305, "a queued jump while it stands", [&] {
             engine::Arguments* a = engine::Arguments::ofDouble(8.0);
             a->pushBool(false);
             apply(22, a);
         }, true},
        {310, "a render starts it", [&] { mNode->startAt(2 * kOneBeat); }, false},
        {320, "and stops and locates it", [&] { mNode->stopAndLocate(0); }, false},
        {321, "the block after", {}, true},
        {330, "it is located again", [&] { apply(0, engine::Arguments::ofInt64(kOneBeat)); }, false},
        {331, "and stands", {}, true},
    };
    bool looped = false;
    for (int32 block = 0; block < 335; ++block) {
        const Move* move = nullptr;
        for (const Move& m : moves) {
            if (m.block == block)
                move = &m;
        }
        run(1, [&](int) {
            if (move != nullptr && move->apply)
                move->apply();
        });
        const TransportBlockState& state = mNode->blockState();
        looped = looped || state.mLooped;
        ASSERT_EQ(state.mStands, standsByItsFields(state)) << "block " << block;
        ASSERT_EQ(state.mSequencersRest, sequencersRestByTheirFields(state)) << "block " << block;
        ASSERT_EQ(state.mRecordersRest, recordersRestByTheirFields(state)) << "block " << block;
        if (move != nullptr) {
            EXPECT_EQ(state.mStands, move->stands) << move->what;
        }
    }
    EXPECT_TRUE(looped) << "the loop never wrapped while it recorded";
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

/// What a ring must hold, oldest first: its filled value, then every frame written since.
template <typename T> struct RingModel {
    std::vector<T> entries;
    void fill(T value, int32 capacity) { entries.assign(static_cast<size_t>(capacity), value); }
    void append(const T* values, int32 count) { entries.insert(entries.end(), values, values + count); }
    /// Whether `ring`, read from its oldest entry to its newest, holds the model's newest entries bit for bit.
    ::testing::AssertionResult heldBy(const engine::TransportRing<T>& ring, const char* name) const {
        const size_t capacity = static_cast<size_t>(ring.mCapacity);
        for (size_t k = 0; k < capacity; ++k) {
            const T& expected = entries[entries.size() - capacity + k];
            const T& got = ring.mEntries[(static_cast<size_t>(ring.mNewest) + 1 + k) % capacity];
            if (std::memcmp(&expected, &got, sizeof(T)) != 0)
                return ::testing::AssertionFailure() << name << " entry " << k << " of " << capacity << " from the oldest";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(TransportFixture, TheRingsHoldEveryFrameWhileTheTransportStandsChangesAndPlays) {
    // A ring of two seconds at 1,000 frames per second fills in under 16 blocks and wraps inside a block: the
    // script stands long enough for each ring to hold one value, then changes what a standing transport writes.
    constexpr int32 kFrames = 128;
    build({}, kFrames, 1000.0);
    const int32 capacity = mNode->ringFrames();
    RingModel<double> tempos;
    RingModel<int64> positions, increments, beats;
    RingModel<uint8> flags;
    tempos.fill(120.0, capacity);
    positions.fill(0, capacity);
    increments.fill(0, capacity);
    beats.fill(0, capacity);
    flags.fill(0, capacity);
    const std::unique_ptr<engine::Arguments> locate(engine::Arguments::ofInt64(3 * kOneBeat));
    const std::vector<ScriptStep> steps = {
        {40, "the tempo changes while it stands", [&] { mNode->setHostTempo(90.0); }},
        {60, "it is located while it stands", [&] { mNode->setArguments(0, locate.get()); }},
        {65, "a longer block while it stands", {}, 2 * kFrames},
        {68, "a shorter one", {}, kFrames / 2},
        {71, "the usual length", {}, kFrames},
        {80, "it starts", [&] { mNode->onDeviceStart(); }},
        {100, "the tempo changes while it plays", [&] { mNode->setHostTempo(-0.0); }},
        {101, "the tempo comes back", [&] { mNode->setHostTempo(90.0); }},
        {120, "it stops", [&] { mNode->resetPlayState(); }},
        {130, "a longer block after the stop", {}, 2 * kFrames},
        {133, "the usual length", {}, kFrames},
        {150, "a tempo of negative zero while it stands", [&] { mNode->setHostTempo(-0.0); }},
        {170, "zero again", [&] { mNode->setHostTempo(0.0); }},
    };
    std::string label = "standing";
    int32 frames = kFrames;
    for (int32 block = 0; block < 190; ++block) {
        for (const ScriptStep& step : steps) {
            if (step.block == block && step.frames > 0)
                frames = step.frames;
        }
        mWorld.mContext.setFrames(frames);
        run(1, [&](int) {
            for (const ScriptStep& step : steps) {
                if (step.block == block && step.apply)
                    step.apply();
            }
        });
        for (const ScriptStep& step : steps) {
            if (step.block == block)
                label = step.what;
        }
        const TransportBlockState& state = mNode->blockState();
        if (state.mStarted) {
            positions.fill(state.mPositionPerFrame[0], capacity);
            beats.fill(state.mBeatTimePerFrame[0], capacity);
        }
        tempos.append(state.mTempoPerFrame, frames);
        positions.append(state.mPositionPerFrame, frames);
        increments.append(state.mIncrementPerFrame, frames);
        beats.append(state.mBeatTimePerFrame, frames);
        std::vector<uint8> blockFlags(static_cast<size_t>(frames), state.mPlaying ? TransportNode::kFlagPlaying : 0);
        blockFlags[0] |= static_cast<uint8>((state.mStarted ? TransportNode::kFlagStarted : 0) |
                                            (state.mStopped ? TransportNode::kFlagStopped : 0));
        flags.append(blockFlags.data(), frames);
        const std::string at = "block " + std::to_string(block) + ", after: " + label;
        // A standing transport holds one position and no increment in every frame of its block, however long.
        for (int32 f = 0; f < frames && !state.mPlaying; ++f) {
            ASSERT_EQ(state.mPositionPerFrame[f], state.mPositionPerFrame[0]) << at << ", frame " << f;
            ASSERT_EQ(state.mIncrementPerFrame[f], 0) << at << ", frame " << f;
        }
        // The context's spans add the block's increments up from 0, standing or not.
        ASSERT_TRUE(spansAddUp(frames)) << at;
        ASSERT_TRUE(tempos.heldBy(*state.mTempoRing, "tempo")) << at;
        ASSERT_TRUE(positions.heldBy(*state.mPositionRing, "position")) << at;
        ASSERT_TRUE(increments.heldBy(*state.mIncrementRing, "increment")) << at;
        ASSERT_TRUE(beats.heldBy(*state.mBeatTimeRing, "beat time")) << at;
        ASSERT_TRUE(flags.heldBy(*state.mFlagRing, "flags")) << at;
    }
    // The script moved what the rings hold: the tempo, the standing position and the playing flag.
    EXPECT_EQ(tempos.entries[static_cast<size_t>(capacity + 40 * kFrames + 1)], 90.0);
    EXPECT_EQ(positions.entries[positions.entries.size() - 1], mNode->blockState().mPositionPerFrame[kFrames - 1]);
    EXPECT_GT(mNode->blockState().mPositionPerFrame[0], 3 * kOneBeat);
}

/// Signature A from 0, B from `from`: 4/4 in sixteenths, B's grid offset by `offset` 32.32 beats.
TimeSignature signatureFrom(BeatTime from, BeatTime offset) {
    TimeSignature signature;
    signature.mStart = from + offset;
    return signature;
}

TEST_F(TransportFixture, AStandingTransportTicksWhereItStandsOnceUnderEachSignature) {
    // Standing still, a tick can only lie where the transport stands: once at the first frame, and again where a
    // signature change inside the block moves the grid onto the position. Signature A's grid starts at 0, B's at
    // the standing position itself.
    enum class Source { kCurrentA, kCarriedB, kAThenBFrom64 };
    struct Case {
        const char* name;
        BeatTime position;
        Source source;
        /// Frames of the first standing block with a tick.
        std::vector<int64> tickFrames;
    };
    const BeatTime between = 2 * kOneBeat + kOneBeat / 8;
    const Case cases[] = {
        {"on a tick", 2 * kOneBeat, Source::kCurrentA, {0}},
        {"between ticks", between, Source::kCurrentA, {}},
        {"between A's ticks, under B carried in from before the block", between, Source::kCarriedB, {0}},
        {"between ticks until the grid moves onto it at frame 64", between, Source::kAThenBFrom64, {64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({});
        const TimeSignature a = signatureFrom(0, 0);
        const TimeSignature b = signatureFrom(c.position, 0);
        const TimeSignatureChange carried[1] = {{std::numeric_limits<EventTime>::min(), b}};
        const TimeSignatureChange changes[2] = {{0, a}, {64 * engine::kOneFrame, b}};
        if (c.source == Source::kCarriedB)
            mNode->setTimeSignatureSource(a, carried, 1);
        else if (c.source == Source::kAThenBFrom64)
            mNode->setTimeSignatureSource(a, changes, 2);
        else
            mNode->setTimeSignatureSource(a, nullptr, 0);
        run(1, [&](int) { mNode->stopAndLocate(c.position); });
        std::vector<int64> frames;
        for (int32 k = 0; k < mNode->blockState().mGridTickCount; ++k) {
            const GridTick& tick = mNode->blockState().mGridTicks[k];
            EXPECT_EQ(tick.mPosition, c.position);
            frames.push_back(tick.mFrameOffset >> 32);
        }
        EXPECT_EQ(frames, c.tickFrames);
        for (int32 f = 0; f < 128; ++f) {
            const bool underB = c.source == Source::kCarriedB || (c.source == Source::kAThenBFrom64 && f >= 64);
            ASSERT_EQ(mNode->blockState().mTimeSignaturePerFrame[f].mStart, underB ? c.position : 0) << f;
        }
        // Standing on, under A alone again, the grid has nothing more to tick and every frame takes A.
        mNode->setTimeSignatureSource(a, nullptr, 0);
        run(3);
        EXPECT_EQ(mNode->blockState().mGridTickCount, 0);
        for (int32 f = 0; f < 128; ++f)
            ASSERT_EQ(mNode->blockState().mTimeSignaturePerFrame[f].mStart, 0) << f;
    }
}

} // namespace
} // namespace vnl::core::test
