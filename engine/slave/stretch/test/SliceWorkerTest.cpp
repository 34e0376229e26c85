/*
 * Checks that the slice worker starts each slice at its stretched time and what it plays when a
 * slice's source runs out early. Boundaries come from a list of onsets given to runWorker(), or
 * from a beat grid that runOnGrid() keeps up to date block by block. Clicks make slice starts
 * measurable, and constant sources show gaps and loops.
 */
#include "engine/slave/stretch/Slice2TimeStrechWorker.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

namespace engine::test {
namespace {

/// Runs `worker` over `source` on a beat grid of `mode` at 120 bpm and 48 kHz, `frames` output frames at `ratio`.
StretchRun runOnGrid(TimeStretchWorker& worker, StretchSampleSource* source, int32 mode, int64 frames, double ratio) {
    StretchEngineReader reader;
    // With no onsets in the list, the boundaries come from the beat grid of `mode`.
    std::vector<int64> none;
    worker.reset();
    reader.install(none, source, false, 0, mode);
    // 120 bpm are 2 beats per second, so a frame is 2 / 48000 of a beat: 178956 in 32.32 fixed
    // point, after truncation.
    const int64 beatsPerFrame = static_cast<int64>(2.0 / 48000.0 * 0x1p32);
    StretchRun run;
    std::vector<float> ring(2 * kMaxStretchFrames);
    // Only whole blocks are rendered, so 200000 frames become 391 blocks or 200192 frames.
    for (int64 done = 0; done < frames; done += 512) {
        StretchOutput output{static_cast<uint32>(ring.size()), 0, ring.data()};
        // The grid must be given before each block with the beat at which that block starts; a
        // stale one would place later slices on the wrong beats.
        reader.setGrid(done * beatsPerFrame, beatsPerFrame, fixed(ratio));
        worker.stretch(reader, output, 512, fixed(ratio), 1.0f, 0.0f, beatsPerFrame);
        for (uint32 i = 0; i < 512; ++i) {
            run.left.push_back(ring[2 * i]);
            run.right.push_back(ring[2 * i + 1]);
        }
    }
    return run;
}

TEST(SliceWorkerTest, SlicesStartAtTheirOnsetsStretchedTimes) {
    auto clicks = makeClicks(48000, 2, 48000.0f, 2400, 12000);
    for (double ratio : {0.5, 1.0, 2.0}) {
        Slice2TimeStrechWorker slice(2, 48000, 48000, 1);
        StretchEngineReader reader;
        const int64 frames = static_cast<int64>(48000 / ratio);
        const StretchRun out =
            runWorker(slice, reader, clicks.get(), frames, fixed(ratio), 1.0f, 0.0f, 512, {2400, 14400, 26400, 38400});
        const std::vector<int64> onsets = findOnsets(out.left, 48000.0, 2400);
        ASSERT_EQ(onsets.size(), 4u) << ratio;
        for (size_t i = 0; i < onsets.size(); ++i) {
            // At ratio 0.5 the onsets 2400 and 14400 are due at 4800 and 28800. The tolerance of
            // 240 frames is 5 ms.
            EXPECT_NEAR(static_cast<double>(onsets[i]), (2400.0 + 12000.0 * i) / ratio, 240.0) << ratio << " " << i;
        }
    }
}

TEST(SliceWorkerTest, AOneBeatGridPlaysItsSlicesOnTheBeats) {
    // A click on every beat of the source (24000 frames at 120 bpm); at ratio 0.5 the beats are 48000 frames apart.
    auto clicks = makeClicks(120000, 1, 48000.0f, 0, 24000);
    Slice2TimeStrechWorker slice(1, 48000, 48000, 0);
    const StretchRun out = runOnGrid(slice, clicks.get(), 4, 200000, 0.5);
    const std::vector<int64> onsets = findOnsets(out.left, 48000.0, 2400);
    // The run covers beats at 0, 48000, 96000, 144000 and 192000; four must be found before the
    // loop may index them.
    ASSERT_GE(onsets.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(static_cast<double>(onsets[i]), 48000.0 * i, 240.0) << i;
    }
    EXPECT_EQ(out.left, out.right);
}

TEST(SliceWorkerTest, WithoutBoundariesTheFirstSlicePlaysOn) {
    auto sine = makeSine(48000, 2, 48000.0f, 440.0);
    Slice2TimeStrechWorker slice(2, 48000, 48000, 1);
    StretchEngineReader reader;
    // The ratio moves slice starts only. Within a slice the source runs at the pitch factor, so
    // 30000 output frames use 30000 of the 48000 source frames and the tone stays at 440 Hz.
    const StretchRun out = runWorker(slice, reader, sine.get(), 30000, fixed(0.5), 1.0f);
    EXPECT_NEAR(cents(measureFrequency(out.left, 1000, 29000, 48000.0), 440.0), 0.0, 1.0);
    EXPECT_GT(soundingLength(out.left, 0.25f), 29000);
    EXPECT_FALSE(slice.oversampled());
    Slice2TimeStrechWorker fast(2, 48000, 48000, 1);
    runWorker(fast, reader, sine.get(), 100, kFixedOne, 1.2f);
    EXPECT_TRUE(fast.oversampled());
}

TEST(SliceWorkerTest, ASmallGrainFadesOutBeforeTheNextSliceAndATailLoops) {
    auto ones = makeSource(96000, 1, 48000.0f, [](int64) { return 0.5; });
    // Slices of 4800 source frames at ratio 0.5 last 9600 output frames; the source runs out after 4800 − 480.
    Slice2TimeStrechWorker fading(1, 48000, 48000, 0);
    StretchEngineReader reader;
    const StretchRun faded = runWorker(fading, reader, ones.get(), 9000, fixed(0.5), 1.0f, 0.0f, 512, {4800, 9600});
    EXPECT_NEAR(faded.left[2000], 0.5f, 1e-3f);
    // The slice's source is used up after 4320 frames and the next slice starts at 9600, so frame
    // 6000 lies in the gap. It is silent here, while the second worker fills it with its loop.
    EXPECT_EQ(faded.left[6000], 0.0f);

    Slice2TimeStrechWorker looping(1, 44100, 48000, 1);
    const StretchRun looped = runWorker(looping, reader, ones.get(), 9000, fixed(0.5), 1.0f, 0.0f, 512, {4800, 9600});
    EXPECT_NEAR(looped.left[6000], 0.5f, 0.02f);
    EXPECT_EQ(looping.tailEnd(), (4800 - 480) * kFixedOne);
    // The loop spans 1323 + 240 = 1563 source frames, from 2757 to 4320.
    EXPECT_EQ(looping.tailEnd() - looping.tailStart(), (1323 + 240) * kFixedOne);
}

} // namespace
} // namespace engine::test
