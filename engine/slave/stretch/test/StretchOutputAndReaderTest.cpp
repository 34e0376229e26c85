/*
 * Checks the two ends of a stretch worker: the output, which applies volume, gain and pan while
 * writing to an interleaved ring, and the reader, which delivers source frames and slice
 * boundaries. The end fade is tested on its own between them. A reader gets its source, direction,
 * position and mode through install(); for grid boundaries setGrid() has to follow before
 * nextSliceBoundary() is asked. Positions with fractions and beats are 32.32 fixed point.
 */
#include "engine/slave/stretch/StretchEngineReader.h"
#include "engine/slave/stretch/TimeStretchWorker.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace engine::test {
namespace {

// Ramp settings and the factors they must lead to. A factor is relative to the input sample and so
// holds volume, gain and pan together.
struct RampCase {
    float volume, volumeSlope, gain, gainSlope, pan, panSlope;
    float left, right; ///< factors applied to the first frame
};

TEST(StretchOutputTest, WriteFramesAppliesVolumeGainAndPan) {
    // Gain is limited to the range 0 to 1, with NaN taken as 0. Volume acts by its cube, so 0.5
    // gives 0.125. Full pan silences one side and raises the other to 1.6396.
    const RampCase cases[] = {
        {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, -0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, 0.0f, NAN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.125f, 0.125f},
        {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.6396f},
        {1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.6396f, 0.0f},
    };
    for (const RampCase& c : cases) {
        float ring[8] = {};
        // Size and index count floats, not frames: in this ring of 8 the first frame goes to 6 and
        // 7 and the second to 0 and 1, which leaves the index at 2.
        StretchOutput output{8, 6, ring, c.volume, c.volumeSlope, c.gain, c.gainSlope, c.pan, c.panSlope, 0};
        const float left[2] = {0.7f, 0.7f};
        const float right[2] = {-0.3f, -0.3f};
        output.writeFrames(2, left, right);
        EXPECT_NEAR(ring[6], 0.7f * c.left, 1e-4f) << c.volume << " " << c.gain << " " << c.pan;
        EXPECT_NEAR(ring[7], -0.3f * c.right, 1e-4f);
        EXPECT_NEAR(ring[0], 0.7f * c.left, 1e-4f) << "the second frame wraps to the ring's start";
        EXPECT_EQ(output.writeIndex, 2u);
    }
}

TEST(StretchOutputTest, NeutralRampsCopyBitForBitAndSlopesMovePerBeat) {
    float ring[4] = {};
    StretchOutput copy{4, 0, ring};
    const float left[1] = {0.123456789f};
    const float right[1] = {-1e-30f};
    copy.writeFrames(1, left, right);
    // Bytes are compared, so even the last bit of a sample may not change, nor may a value as
    // small as 1e-30 be flushed to zero.
    EXPECT_EQ(std::memcmp(&ring[0], &left[0], sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&ring[1], &right[0], sizeof(float)), 0);

    // Half a beat per frame and a gain slope of −1 per beat: the second frame is written at gain 0.5.
    StretchOutput ramp{4, 0, ring, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, kFixedOne / 2};
    const float ones[2] = {1.0f, 1.0f};
    ramp.writeFrames(2, ones, ones);
    EXPECT_FLOAT_EQ(ring[0], 1.0f);
    EXPECT_FLOAT_EQ(ring[2], 0.5f);
    // Two frames of half a beat each take 1 off the gain, and the output keeps the advanced value
    // for its next write.
    EXPECT_FLOAT_EQ(ramp.gain, 0.0f);

    // The ring still holds the ramp's samples, so zeros prove the write and its wrap from index 2.
    // The slopes are not zero, which shows that silence leaves volume, gain and pan where they
    // were.
    StretchOutput silence{4, 2, ring, 0.3f, 1.0f, 0.2f, 1.0f, 0.1f, 1.0f, kFixedOne};
    silence.writeSilence(2);
    EXPECT_EQ(ring[0], 0.0f);
    EXPECT_EQ(ring[3], 0.0f);
    EXPECT_EQ(silence.volume, 0.3f);
    EXPECT_EQ(silence.gain, 0.2f);
    EXPECT_EQ(silence.pan, 0.1f);
}

TEST(StretchOutputTest, NeutralWritesWrapAroundTheRing) {
    // Frames written across the ring's end go on at its start, for every start index.
    const float left[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    const float right[5] = {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f};
    for (uint32 start = 0; start < 8; start += 2) {
        float ring[8] = {};
        StretchOutput output{8, start, ring};
        // Three frames and then one fill the ring of four exactly, so the index returns to its
        // start. Start 4 splits the first write after two frames; start 2 ends it just at the
        // ring's end.
        output.writeFrames(3, left, right);
        output.writeFrames(1, left + 3, right + 3);
        EXPECT_EQ(output.writeIndex, (start + 8) & 7) << start;
        for (uint32 f = 0; f < 4; ++f) {
            EXPECT_EQ(ring[(start + 2 * f) & 7], left[f]) << start << " " << f;
            EXPECT_EQ(ring[(start + 2 * f + 1) & 7], right[f]) << start << " " << f;
        }
    }
}

TEST(EndFadeTest, FadesOverTheLengthBeforeTheEndAndMovesOnlyBeforeTheFade) {
    EndFade fade;
    fade.configure(1000, 100);
    EXPECT_EQ(fade.levelAt(900), 1.0f);
    EXPECT_NEAR(fade.levelAt(950), 0.5f, 1e-6f);
    EXPECT_NEAR(fade.levelAt(1000), 0.0f, 1e-6f);
    EXPECT_EQ(fade.levelAt(1001), 0.0f);
    // The arguments are the current position and the new end. The length of 100 is kept, so the
    // fade now starts at 2000 - 100 = 1900.
    fade.moveEnd(500, 2000);
    EXPECT_EQ(fade.endFrame, 2000);
    EXPECT_EQ(fade.fadeStart, 1900);
    fade.moveEnd(1950, 3000); // past the fade start: no change
    EXPECT_EQ(fade.endFrame, 2000);
    fade.moveEnd(700, 100); // never before the current position
    // An end of 100 would put the fade's start at 0; it is lifted to the position, 700, and the
    // end follows at 700 + 100.
    EXPECT_EQ(fade.fadeStart, 700);
    EXPECT_EQ(fade.endFrame, 800);

    EndFade sudden;
    // A length of 0 has no reciprocal, so 1 stands in for it. The end frame itself still sounds
    // and the one after it is silent.
    sudden.configure(10, 0);
    EXPECT_EQ(sudden.inverseFadeLength, 1.0f);
    EXPECT_EQ(sudden.levelAt(10), 1.0f);
    EXPECT_EQ(sudden.levelAt(11), 0.0f);
}

TEST(StretchEngineReaderTest, ReadsBothChannelsForwardsAndBackwardsAndHoldsOnUnderrun) {
    // Each sample equals its frame number, so a value read tells which frame it came from.
    auto mono = makeSource(100, 1, 48000.0f, [](int64 f) { return static_cast<double>(f); });
    StretchEngineReader reader;
    std::vector<int64> onsets;
    reader.install(onsets, mono.get(), false, 10, 0);
    const float* left = nullptr;
    const float* right = nullptr;
    ASSERT_TRUE(reader.read(4, left, right));
    // A mono source gives one buffer for both channels, so the pointers themselves are equal.
    EXPECT_EQ(left, right);
    EXPECT_EQ(left[0], 10.0f);
    EXPECT_EQ(reader.position(), 14);

    reader.install(onsets, mono.get(), true, 0, 0);
    ASSERT_TRUE(reader.read(2, left, right));
    // Backwards, position 0 is the last of the 100 frames, and the next positions count down from
    // there.
    EXPECT_EQ(left[0], 99.0f);
    EXPECT_EQ(left[1], 98.0f);

    // The counter is not tied to this reader, so only its change is compared.
    const int64 reports = readUnderrunReportCount();
    // Frames 45 to 54 reach into the missing range. A failed read must not move the position, so
    // the first read after the range is cleared begins at 45 again and the one after it at 55.
    mono->setMissing(50, 60);
    reader.install(onsets, mono.get(), false, 45, 0);
    for (int32 i = 0; i < 6; ++i) {
        EXPECT_FALSE(reader.read(10, left, right));
        EXPECT_EQ(reader.position(), 45);
    }
    // The report is rate-limited: one in every six underruns at most, but at least one here.
    EXPECT_EQ(readUnderrunReportCount(), reports + 1);
    mono->setMissing(0, 0);
    ASSERT_TRUE(reader.read(10, left, right));
    EXPECT_EQ(left[0], 45.0f);
    // Counts beyond the copy buffers are limited to them instead of overrunning them.
    ASSERT_TRUE(reader.read(StretchEngineReader::kBufferFrames + 100, left, right));
    EXPECT_EQ(reader.position(), 55 + StretchEngineReader::kBufferFrames);
}

TEST(StretchEngineReaderTest, SliceBoundariesAtOnsetsAndOnTheBeatGrid) {
    StretchEngineReader reader;
    std::vector<int64> onsets{100, 2000, 5000};
    // Boundaries come from the onset list or the grid alone, so no source is needed.
    reader.install(onsets, nullptr, false, 0, 0);
    EXPECT_EQ(reader.nextSliceBoundary(0, 0, 0), 100 * kFixedOne);
    // A boundary lies strictly after the given position: just past 100 the answer is 2000, and
    // exactly at 5000 there is none left.
    EXPECT_EQ(reader.nextSliceBoundary(0, 100 * kFixedOne + 5, 0), 2000 * kFixedOne);
    EXPECT_EQ(reader.nextSliceBoundary(0, 5000 * kFixedOne, 0), kNoBoundary);
    std::vector<int64> none;
    reader.install(none, nullptr, false, 0, 0);
    EXPECT_EQ(reader.nextSliceBoundary(0, 0, 0), kNoBoundary);

    // Mode 4 (one division per beat) at 120 bpm, 48 kHz and ratio 1: a beat is 24000 source frames.
    std::vector<int64> empty;
    reader.install(empty, nullptr, false, 0, 4);
    const int64 beatsPerFrame = static_cast<int64>(2.0 / 48000.0 * 0x1p32);
    reader.setGrid(0, beatsPerFrame, kFixedOne);
    const int64 first = reader.nextSliceBoundary(0, 0, 0);
    const int64 second = reader.nextSliceBoundary(0, first, 0);
    // The truncated beatsPerFrame makes a beat about 24000.13 frames, hence the tolerance, while
    // the mask below demands a boundary on a whole frame.
    EXPECT_NEAR(static_cast<double>(first >> 32), 24000.0, 1.0);
    EXPECT_NEAR(static_cast<double>((second - first) >> 32), 24000.0, 1.0);
    EXPECT_EQ(first & 0xFFFFFFFF, 0);
    // Mode 1 (eighths of a beat) from far into the clip answers at once with the next division.
    reader.install(empty, nullptr, false, 0, 1);
    reader.setGrid(0, beatsPerFrame, kFixedOne);
    // A billion frames in 32.32 are about 4.3e18, still below the int64 limit of about 9.2e18. An
    // eighth of a beat is 3000 frames, and one more is allowed for rounding.
    const int64 late = reader.nextSliceBoundary(0, 1'000'000'000 * kFixedOne, 0);
    EXPECT_GT(late, 1'000'000'000 * kFixedOne);
    EXPECT_LE(late - 1'000'000'000 * kFixedOne, 3001 * kFixedOne);
}

TEST(StretchEngineReaderTest, AGridWithoutRatioTempoOrDivisionHasNoBoundary) {
    StretchEngineReader reader;
    const int64 beatsPerFrame = static_cast<int64>(2.0 / 48000.0 * 0x1p32);
    struct Case {
        int32 mode;
        int64 beatsPerFrame;
        int64 ratio;
    };
    // Each case spoils one input of the grid: a ratio of 0, a tempo of 0, mode 5 and a negative
    // ratio. The answer has to be kNoBoundary, since no next division can be worked out from them.
    for (const Case& c : {Case{2, beatsPerFrame, 0}, Case{2, 0, kFixedOne}, Case{5, beatsPerFrame, kFixedOne},
                          Case{3, beatsPerFrame, -kFixedOne}}) {
        std::vector<int64> empty;
        reader.install(empty, nullptr, false, 0, c.mode);
        reader.setGrid(0, c.beatsPerFrame, c.ratio);
        EXPECT_EQ(reader.nextSliceBoundary(0, 10 * kFixedOne, 0), kNoBoundary) << c.mode;
    }
}

} // namespace
} // namespace engine::test
