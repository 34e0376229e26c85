/*
 * Checks two smoothers that turn target changes into per-frame values: ParameterSmoother, with a
 * step count per change, and FixedRampSmoother, which takes 300 steps. A change applies at once or
 * waits in a ring until its frame, and a new ramp starts from the value reached by then. Blocks
 * are either rendered into the fixture's buffer or skipped with advance, and both ways must leave
 * the same state. Event times count from the start of the next block, so events are queued before
 * the block they belong to.
 */
#include "engine/core/dsp/ParameterSmoother.h"

#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace engine {
namespace {

using BufferPtr = OwnedAudioBuffer;

// Holds the context and the mono output buffer that the tests render into. The buffer has room for
// 512 frames, so render must not be asked for more.
class ParameterSmootherTest : public ::testing::Test {
protected:
    /// Renders one block of `frames` frames and returns its samples.
    template <typename Smoother> std::vector<float> render(Smoother& smoother, int32 frames) {
        mContext.setFrames(frames);
        test::runRealtime([&] { smoother.processBlock(mContext, *mOutput); });
        std::vector<float> samples(static_cast<std::size_t>(frames));
        for (int32 f = 0; f < frames; ++f) {
            // Reading through sample() gives the right value for a constant block too, where only
            // the first group of samples is filled.
            samples[static_cast<std::size_t>(f)] = mOutput->sample(f, 0);
        }
        return samples;
    }

    ProcessContext mContext;
    BufferPtr mOutput{AudioBuffer::create(512, 1)};
};

TEST_F(ParameterSmootherTest, RampStopsOneStepShortOfTheTarget) {
    ParameterSmoother smoother;
    // The distance is divided by steps + 1, so 3 steps from 0 to 1 move by 0.25 and stop at 0.75.
    smoother.setTargetNow(1.0f, 3);
    const std::vector<float> samples = render(smoother, 6);
    EXPECT_EQ(mOutput->frameStride(), 1);
    EXPECT_EQ(samples, (std::vector<float>{0.25f, 0.5f, 0.75f, 0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(smoother.remaining(), 0);
}

// A landing ramp takes the same steps one frame longer and ends on its target exactly, rendered or advanced, in one
// block or split across blocks; without landing it stays a step short.
TEST_F(ParameterSmootherTest, ALandingRampEndsOnItsTarget) {
    struct Case {
        const char* name;
        float start;
        float target;
        int32 steps;
        int32 firstBlock;
    };
    for (const Case& c : {Case{"short ramp", 0.0f, 1.0f, 3, 8}, Case{"down to -48", 0.0f, -48.0f, 256, 128},
                          Case{"split at its last frame", 0.1f, 0.7f, 99, 99}, Case{"odd target", 3.0f, 0.3f, 37, 1}}) {
        for (const bool rendered : {true, false}) {
            ParameterSmoother smoother;
            smoother.setLandsOnTarget(true);
            smoother.init(c.start);
            smoother.setTargetNow(c.target, c.steps);
            const float step = (c.target - c.start) / static_cast<float>(c.steps + 1);
            int32 done = 0;
            // The second block runs up to frame steps + 1, where the landing happens, and the last
            // goes 5 frames beyond it. With 99 steps and a first block of 99 the landing frame
            // gets a block of its own; with 3 steps and a first block of 8 the second length is -4
            // and is skipped.
            for (const int32 frames : {c.firstBlock, c.steps + 1 - c.firstBlock, 5}) {
                if (frames <= 0) {
                    continue;
                }
                if (rendered) {
                    render(smoother, frames);
                } else {
                    smoother.advance(frames);
                }
                done += frames;
                if (done <= c.steps) {
                    EXPECT_NEAR(smoother.value(), c.start + step * static_cast<float>(done), 1e-4f) << c.name;
                    // The target must not show up before frame steps + 1, even when rounding
                    // brings the ramp close to it.
                    EXPECT_NE(smoother.value(), c.target) << c.name;
                }
            }
            EXPECT_EQ(smoother.value(), c.target) << c.name << (rendered ? " rendered" : " advanced");
            EXPECT_EQ(smoother.remaining(), 0) << c.name;
        }
    }
    ParameterSmoother plain;
    plain.setTargetNow(1.0f, 3);
    plain.advance(10);
    EXPECT_EQ(plain.value(), 0.75f);
}

TEST_F(ParameterSmootherTest, JumpRendersAConstantBuffer) {
    ParameterSmoother smoother;
    smoother.setTargetNow(2.0f, 0);
    EXPECT_TRUE(smoother.isSettled());
    render(smoother, 16);
    EXPECT_EQ(mOutput->frameStride(), 0);
    // A constant block still fills the first eight samples, so code that reads a whole group at
    // once finds the value in each of them.
    for (int32 i = 0; i < 8; ++i) {
        EXPECT_EQ(mOutput->samples()[i], 2.0f) << i;
    }
}

TEST_F(ParameterSmootherTest, QueuedEventTakesEffectAtItsFrame) {
    ParameterSmoother smoother;
    EXPECT_TRUE(smoother.setTarget(10, 1.0f, 0));
    // A waiting event counts as unsettled although the value has not moved yet; a settled smoother
    // would be rendered as a constant and miss the change at frame 10.
    EXPECT_FALSE(smoother.isSettled());
    const std::vector<float> samples = render(smoother, 16);
    for (int32 f = 0; f < 16; ++f) {
        EXPECT_EQ(samples[static_cast<std::size_t>(f)], f < 10 ? 0.0f : 1.0f) << f;
    }
    EXPECT_TRUE(smoother.isSettled());
}

TEST_F(ParameterSmootherTest, RampsChainAcrossEventsAndBlocks) {
    ParameterSmoother smoother;
    smoother.init(1.0f);
    smoother.setTarget(2, 3.0f, 3); // from 1: +0.5 per frame for 3 frames
    smoother.setTarget(6, 0.0f, 1); // from 2.5: −1.25 for one frame
    const std::vector<float> first = render(smoother, 8);
    EXPECT_EQ(first, (std::vector<float>{1.0f, 1.0f, 1.5f, 2.0f, 2.5f, 2.5f, 1.25f, 1.25f}));
    // The ramp starts from the 1.25 that the previous block ended on: (2.25 - 1.25) / 4 is 0.25.
    smoother.setTargetNow(2.25f, 3); // from 1.25: +0.25 per frame
    const std::vector<float> second = render(smoother, 4);
    EXPECT_EQ(second, (std::vector<float>{1.5f, 1.75f, 2.0f, 2.0f}));
}

// advance leaves the state a rendered block would leave: value, increment, remaining and queue.
TEST_F(ParameterSmootherTest, AdvanceMatchesProcessBlock) {
    struct Event {
        int32 time;
        float target;
        int32 steps;
    };
    struct Case {
        const char* name;
        float start;
        float nowTarget;
        int32 nowSteps;
        std::vector<Event> events;
    };
    // Where the target differs from the value, steps + 1 is a power of two (32, 4, 8, 16, 2), so
    // the increments are exact in binary and the float comparisons below can be exact. Two events
    // share frame 9 to check that the later one wins in both paths.
    const Case cases[] = {
        {"settled", 0.5f, 0.5f, 0, {}},
        {"ramp longer than the block", 0.0f, 16.0f, 31, {}},
        {"ramp ending inside the block", 0.0f, 1.0f, 3, {}},
        {"event inside the block", 0.0f, 0.0f, 0, {{10, 1.0f, 0}}},
        {"ramps cut by events", 2.0f, 4.0f, 7, {{3, 0.0f, 3}, {9, 8.0f, 15}, {9, 1.0f, 1}}},
        {"event past the end of the block", 0.0f, 0.0f, 0, {{20, 3.0f, 0}}},
        {"flat ramp", 1.0f, 1.0f, 5, {{12, 1.0f, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSmoother rendered;
        ParameterSmoother advanced;
        for (ParameterSmoother* smoother : {&rendered, &advanced}) {
            smoother->init(c.start);
            smoother->setTargetNow(c.nowTarget, c.nowSteps);
            for (const Event& e : c.events) {
                smoother->setTarget(e.time, e.target, e.steps);
            }
        }
        // Events are queued only before the first block; the other two show what is carried over.
        // The 31-step ramp, for example, ends on the last but one frame of the second block.
        for (int32 block = 0; block < 3; ++block) {
            render(rendered, 16);
            test::runRealtime([&] { advanced.advance(16); });
            EXPECT_EQ(advanced.value(), rendered.value()) << block;
            EXPECT_EQ(advanced.increment(), rendered.increment()) << block;
            EXPECT_EQ(advanced.remaining(), rendered.remaining()) << block;
            EXPECT_EQ(advanced.pendingEvents(), rendered.pendingEvents()) << block;
        }
    }
}

TEST_F(ParameterSmootherTest, EventsPastTheBlockEndApplyAtItsEnd) {
    ParameterSmoother smoother;
    smoother.setTarget(20, 3.0f, 0);
    const std::vector<float> samples = render(smoother, 16);
    EXPECT_EQ(samples, std::vector<float>(16, 0.0f));
    // The event is not kept for frame 4 of the next block: the queue is emptied at the block's end
    // and the value jumps there, after the last sample was written.
    EXPECT_EQ(smoother.pendingEvents(), 0);
    EXPECT_EQ(smoother.value(), 3.0f);
}

// A full ring used to read as empty and lose every queued event; now the newest one is refused.
TEST_F(ParameterSmootherTest, FullRingRefusesTheNewestEvent) {
    ParameterSmoother smoother;
    // One slot of the ring stays unused so that full and empty can be told apart, which leaves
    // room for kCapacity - 1 events.
    for (int32 t = 1; t < ParameterSmoother::kCapacity; ++t) {
        EXPECT_TRUE(smoother.setTarget(t, static_cast<float>(t), 0)) << t;
    }
    EXPECT_FALSE(smoother.setTarget(64, 99.0f, 0));
    EXPECT_EQ(smoother.pendingEvents(), ParameterSmoother::kCapacity - 1);
    // The block runs past frame 64, where the refused event would have set 99.
    const std::vector<float> samples = render(smoother, 66);
    for (int32 f = 0; f < 64; ++f) {
        EXPECT_EQ(samples[static_cast<std::size_t>(f)], static_cast<float>(f)) << f;
    }
    EXPECT_EQ(smoother.value(), 63.0f);
    EXPECT_EQ(smoother.pendingEvents(), 0);
    EXPECT_TRUE(smoother.setTarget(5, 1.0f, 0)); // room again after the block
}

TEST_F(ParameterSmootherTest, ResetKeepsTheValueAndDropsTheQueue) {
    ParameterSmoother smoother;
    smoother.init(0.5f);
    smoother.setTargetNow(1.0f, 10);
    smoother.setTarget(4, 2.0f, 0);
    smoother.step();
    smoother.reset();
    // One of the 10 steps was taken, 0.5 / 11, and reset freezes the value there instead of
    // jumping to the target of 1 or the queued 2.
    EXPECT_FLOAT_EQ(smoother.value(), 0.5f + 0.5f / 11.0f);
    EXPECT_TRUE(smoother.isSettled());
    EXPECT_EQ(smoother.remaining(), 0);
    EXPECT_EQ(smoother.pendingEvents(), 0);
}

TEST_F(ParameterSmootherTest, FixedRampTakesThreeHundredFramesThenHolds) {
    FixedRampSmoother smoother;
    // Time 0 applies at once, so the increment is known before a block is rendered. Here the
    // distance is divided by the step count itself, 3 / 300, and the 300th sample reaches the
    // target.
    smoother.setTarget(0, 3.0f);
    EXPECT_FLOAT_EQ(smoother.increment(), 0.01f);
    const std::vector<float> samples = render(smoother, 310);
    EXPECT_NEAR(samples[0], 0.01f, 1e-6f);
    EXPECT_NEAR(samples[149], 1.5f, 1e-4f);
    EXPECT_NEAR(samples[299], 3.0f, 1e-4f);
    for (int32 f = 300; f < 310; ++f) {
        EXPECT_EQ(samples[static_cast<std::size_t>(f)], samples[299]) << f;
    }
    render(smoother, 16);
    EXPECT_EQ(mOutput->frameStride(), 0); // settled: constant again
}

TEST_F(ParameterSmootherTest, FixedRampQueuedEventReachesItsTarget) {
    FixedRampSmoother smoother;
    EXPECT_TRUE(smoother.setTarget(4, 1.5f));
    const std::vector<float> samples = render(smoother, 304);
    EXPECT_EQ(samples[3], 0.0f);
    // The first step is already taken on the event's own frame, so frame 4 holds one step of 0.005
    // and frame 303 the 300th.
    EXPECT_FLOAT_EQ(samples[4], 1.5f / 300.0f);
    EXPECT_NEAR(samples[303], 1.5f, 1e-5f);
}

TEST_F(ParameterSmootherTest, FixedRampFullRingRefusesTheNewestEvent) {
    FixedRampSmoother smoother;
    for (int32 t = 1; t < FixedRampSmoother::kCapacity; ++t) {
        EXPECT_TRUE(smoother.setTarget(t, static_cast<float>(t))) << t;
    }
    EXPECT_FALSE(smoother.setTarget(8, 8.0f));
    EXPECT_EQ(smoother.pendingEvents(), FixedRampSmoother::kCapacity - 1);
    render(smoother, 16);
    EXPECT_EQ(smoother.pendingEvents(), 0);
    // The last applied event (target 7 at frame 7) ramps from the value reached at that frame.
    EXPECT_GT(smoother.increment(), 0.0f);
    // Frames 7 to 15 of the 16-frame block are the 9 steps already taken, leaving 291.
    EXPECT_EQ(smoother.remaining(), 300 - 9);
}

} // namespace
} // namespace engine
