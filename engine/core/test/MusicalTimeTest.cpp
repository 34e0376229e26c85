/*
 * Pins down the arithmetic of musical time: event times, beats and tempo as fixed-point numbers,
 * and the packed grid code with the bar, beat and step counter that runs on it. Grid lengths and
 * counter positions use the same beat unit as the conversions. Rounding differs by type, and both
 * kinds are fixed here: event times round towards minus infinity, beats towards zero. Event times
 * and beats that leave their range saturate instead of wrapping.
 */
#include "engine/core/core/MusicalTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine {
namespace {

// A positive `shift` doubles the time that often and a negative one halves it: 0x180 by -8 is 384
// / 256, rounded down to 1.
struct ShiftCase {
    EventTime time;
    int32 shift;
    EventTime expected;
};

TEST(MusicalTimeTest, ShiftKeepsMarkerTimesAndSaturatesShortOfThem) {
    // No ordinary time may turn into one of the two markers, so saturation stops one unit inside
    // them: 0x40000000 doubled would be 2^31 and yields kEndOfTime - 1, while 0x3fffffff still
    // fits as 0x7ffffffe. Shifts of 40 go past the width of 32 bits: 5 falls to 0, but -1 stays -1
    // because it rounds downwards.
    const ShiftCase cases[] = {
        {kCarriedOverTime, 1, kCarriedOverTime},
        {kCarriedOverTime, 4, kCarriedOverTime},
        {kCarriedOverTime, -4, kCarriedOverTime},
        {kCarriedOverTime, 40, kCarriedOverTime},
        {kEndOfTime, 1, kEndOfTime},
        {kEndOfTime, -1, kEndOfTime},
        {kEndOfTime, -40, kEndOfTime},
        {0x100, 1, 0x200},
        {0x100, 0, 0x100},
        {0x200, -1, 0x100},
        {0x180, -8, 1},
        {-256, -1, -128},
        {-1, -1, -1}, // towards minus infinity, as frame lookups expect
        {-1, -40, -1},
        {5, -40, 0},
        {0, 40, 0},
        {0x40000000, 1, kEndOfTime - 1},
        {0x3fffffff, 1, 0x7ffffffe},
        {-0x40000001, 1, kCarriedOverTime + 1},
        {-0x40000000, 1, kCarriedOverTime + 1},
        {5, 40, kEndOfTime - 1},
        {-5, 40, kCarriedOverTime + 1},
    };
    for (const ShiftCase& c : cases) {
        EXPECT_EQ(shiftEventTime(c.time, c.shift), c.expected) << "time " << c.time << " shift " << c.shift;
    }
}

TEST(MusicalTimeTest, ShiftingUpAndDownAgainRestoresWholeFrames) {
    // Shifting up first loses no bits: 1024 * 256 by 4 is 2^22, far from saturation, so the way
    // down is exact. The other order could drop low bits, as 0x180 does above.
    for (const EventTime time : {0, 256, -256, 1024 * 256, kCarriedOverTime, kEndOfTime}) {
        for (int32 shift = 1; shift <= 4; ++shift) {
            EXPECT_EQ(shiftEventTime(shiftEventTime(time, shift), -shift), time) << time << " by " << shift;
        }
    }
}

TEST(MusicalTimeTest, FramesAndEventTimesConvert) {
    EXPECT_EQ(frameToEventTime(3), 768);
    EXPECT_EQ(eventTimeToFrame(768), 3);
    // 767 is one unit short of frame 3. Rounding down also puts -1 in frame -1, where rounding
    // towards zero would give frame 0.
    EXPECT_EQ(eventTimeToFrame(767), 2);
    EXPECT_EQ(eventTimeToFrame(-1), -1);
}

TEST(MusicalTimeTest, BeatsConvertBothWays) {
    struct Case {
        double beats;
        BeatTime fixed;
    };
    // A beat is 2^32 units. These values are all whole numbers of units, so the test can demand
    // exact equality in both directions.
    const Case cases[] = {
        {1.0, kOneBeat}, {0.25, kOneBeat / 4},    {-0.5, -kOneBeat / 2}, {3.5, 7 * kOneBeat / 2},
        {0.0, 0},        {1.0 / 4294967296.0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beatsFromDouble(c.beats), c.fixed) << c.beats;
        EXPECT_EQ(beatsToDouble(c.fixed), c.beats) << c.beats;
    }
    // Truncation towards zero: a third of a beat is 1431655765.33 units.
    EXPECT_EQ(beatsFromDouble(1.0 / 3.0), 1431655765);
    // Rounding down, as event times do, would give -1431655766 here.
    EXPECT_EQ(beatsFromDouble(-1.0 / 3.0), -1431655765);
}

TEST(MusicalTimeTest, BeatsFromOutsideTheRangeSaturateAndNaNIsZero) {
    struct Case {
        double beats;
        BeatTime fixed;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The limit is 2^30 beats, or 2^62 units: 1073741824.0 lands on it, and half a beat less still
    // converts exactly.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {inf, kLargestBeatTime},
        {-inf, -kLargestBeatTime},
        {2147483648.0, kLargestBeatTime},
        {-2147483648.0, -kLargestBeatTime},
        {1e300, kLargestBeatTime},
        {-1e300, -kLargestBeatTime},
        {1073741824.0, kLargestBeatTime},
        {1073741823.5, kLargestBeatTime - kOneBeat / 2},
        {-1073741823.5, -kLargestBeatTime + kOneBeat / 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beatsFromDouble(c.beats), c.fixed) << c.beats;
    }
    // A saturated position still takes a day of increments at 999 beats per minute and 192 kHz.
    EXPECT_GT(INT64_MAX - kLargestBeatTime, beatsPerFrameFor(999.0, 1.0 / 192000.0) * 192000 * 86400);
}

TEST(MusicalTimeTest, TempoConvertsBothWays) {
    // At 120 beats per minute and 48 kHz one frame is 2^32 / 24000 beats.
    EXPECT_EQ(beatsPerFrameFor(120.0, 1.0 / 48000.0), 178956);
    for (const double tempo : {20.0, 60.0, 97.5, 120.0, 174.0, 666.0}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            const int64 increment = beatsPerFrameFor(tempo, 1.0 / rate);
            // Truncation loses less than one unit per frame.
            EXPECT_NEAR(tempoForBeatsPerFrame(increment, rate), tempo, 60.0 * rate / 4294967296.0) << tempo;
        }
    }
}

struct GridCase {
    const char* name;
    GridCode code;
    bool valid;
    int32 numerator;
    int32 denominator;
    int32 stepsPerBeat;
    int32 remainder;
    BeatTime stepLength;
    BeatTime barLength;
};

TEST(MusicalTimeTest, GridCodeQueries) {
    // The arguments of make are the step exponent, the triplet flag, the denominator exponent and
    // up to four groups whose sum is the numerator, as in 3 + 2 + 2 = 7. Eighth triplets have step
    // value 12: over 4 that is 3 steps per beat, over 8 it is 1 with 4 left, which makes the code
    // invalid. Lengths count quarter notes whatever the denominator.
    const GridCase cases[] = {
        {"default 4/4 sixteenths", GridCode(), true, 4, 4, 4, 0, BeatTime{1} << 30, BeatTime{1} << 34},
        {"7/8 as 3+2+2", GridCode::make(4, false, 3, 3, 2, 2), true, 7, 8, 2, 0, BeatTime{1} << 30, 7 * kOneBeat / 2},
        {"3/4 eighths", GridCode::make(3, false, 2, 3), true, 3, 4, 2, 0, BeatTime{1} << 31, 3 * kOneBeat},
        {"eighth triplets in 4/4", GridCode::make(3, true, 2, 4), true, 4, 4, 3, 0, kOneBeat / 3, 4 * kOneBeat},
        {"eighth triplets in 6/8", GridCode::make(3, true, 3, 3, 3), false, 6, 8, 1, 4, kOneBeat / 3, 3 * kOneBeat},
        {"5/16 thirty-seconds", GridCode::make(5, false, 4, 5), true, 5, 16, 2, 0, BeatTime{1} << 29, 5 * kOneBeat / 4},
        {"no beats", GridCode::make(4, false, 2, 0), false, 0, 4, 4, 0, BeatTime{1} << 30, 0},
        {"numerator 100", GridCode::make(4, false, 2, 63, 37), false, 100, 4, 4, 0, BeatTime{1} << 30, 100 * kOneBeat},
        {"numerator 99", GridCode::make(4, false, 2, 63, 36), true, 99, 4, 4, 0, BeatTime{1} << 30, 99 * kOneBeat},
        {"denominator 32", GridCode::make(5, false, 5, 4), false, 4, 32, 1, 0, BeatTime{1} << 29, kOneBeat / 2},
        {"whole-note steps", GridCode::make(0, false, 2, 4), false, 4, 4, 0, 1, 0, 4 * kOneBeat},
        {"invalid", GridCode(GridCode::kInvalid), false, 252, 32768, 0, 192, kOneBeat / 48, BeatTime{252} << 19},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code.isValid(), c.valid);
        EXPECT_EQ(c.code.numerator(), c.numerator);
        EXPECT_EQ(c.code.denominator(), c.denominator);
        EXPECT_EQ(c.code.stepsPerBeat(), c.stepsPerBeat);
        EXPECT_EQ(c.code.stepsPerBeatRemainder(), c.remainder);
        EXPECT_EQ(c.code.stepLength(), c.stepLength);
        EXPECT_EQ(c.code.barLength(), c.barLength);
    }
}

TEST(MusicalTimeTest, GridCodePacksAndUnpacks) {
    EXPECT_EQ(GridCode().mCode, 0x10000024u);
    EXPECT_EQ(GridCode::make(4, false, 2, 4), GridCode());
    const GridCode code = GridCode::make(5, true, 3, 3, 2, 2, 1);
    EXPECT_EQ(code.stepExponent(), 5u);
    EXPECT_TRUE(code.isTriplet());
    EXPECT_EQ(code.denominatorExponent(), 3u);
    EXPECT_EQ(code.group(0), 3);
    EXPECT_EQ(code.group(1), 2);
    EXPECT_EQ(code.group(2), 2);
    EXPECT_EQ(code.group(3), 1);
    EXPECT_EQ(code.mCode >> 26, 3u); // the first group sits in the top bits
    // Exponent 5 gives 32, and a triplet puts three steps in the place of two: 32 * 3 / 2 = 48.
    EXPECT_EQ(code.stepValue(), 48);
    EXPECT_EQ(GridCode::make(code.stepExponent(), code.isTriplet(), code.denominatorExponent(), code.group(0),
                             code.group(1), code.group(2), code.group(3)),
              code);
}

TEST(MusicalTimeTest, GridRecordsAlignOnWholeBars) {
    const GridCode seven = GridCode::make(4, false, 3, 3, 2, 2);
    // Records align when they share a valid code and lie whole bars apart, in either direction.
    // One beat fails against a 7/8 bar of 3.5 beats.
    const GridRecord a{0, seven};
    EXPECT_TRUE(a.isAlignedWith(GridRecord{2 * seven.barLength(), seven}));
    EXPECT_TRUE(a.isAlignedWith(GridRecord{-seven.barLength(), seven}));
    EXPECT_FALSE(a.isAlignedWith(GridRecord{kOneBeat, seven}));
    EXPECT_FALSE(a.isAlignedWith(GridRecord{0, GridCode()}));
    const GridRecord invalid{0, GridCode(GridCode::kInvalid)};
    EXPECT_FALSE(invalid.isAlignedWith(invalid));
}

struct CounterCase {
    const char* name;
    GridCounter start;
    GridCode code;
    int32 bar;
    int16 beat;
    int16 step;
};

TEST(MusicalTimeTest, GridCounterNormalizes) {
    const GridCode sevenEight = GridCode::make(4, false, 3, 3, 2, 2);
    // Rows start with position, bar, beat, step. 37 steps at 4 per beat are 9 beats and 1 step,
    // and 9 beats are 2 bars and 1 beat. Division rounds down, so step -1 in 7/8 becomes step 1 of
    // beat 6 in bar -1. With nothing to divide by, the whole counter stays as it was.
    const CounterCase cases[] = {
        {"in range", {0, 2, 1, 3}, GridCode(), 2, 1, 3},
        {"step carries", {0, 0, 0, 4}, GridCode(), 0, 1, 0},
        {"step and beat carry", {0, 0, 3, 4}, GridCode(), 1, 0, 0},
        {"many steps", {0, 0, 0, 37}, GridCode(), 2, 1, 1},
        {"step borrows", {0, 1, 0, -1}, GridCode(), 0, 3, 3},
        {"beat borrows", {0, 0, -1, 0}, GridCode(), -1, 3, 0},
        {"7/8 has two steps per beat", {0, 0, 6, 2}, sevenEight, 1, 0, 0},
        {"7/8 borrows seven beats", {0, 0, 0, -1}, sevenEight, -1, 6, 1},
        {"no whole steps per beat: untouched", {0, 1, 2, 9}, GridCode::make(0, false, 2, 4), 1, 2, 9},
        {"no beats: untouched", {0, 1, 7, 9}, GridCode::make(4, false, 2, 0), 1, 7, 9},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridCounter counter = c.start;
        counter.normalize(c.code);
        EXPECT_EQ(counter.mBar, c.bar);
        EXPECT_EQ(counter.mBeat, c.beat);
        EXPECT_EQ(counter.mStep, c.step);
        EXPECT_EQ(counter.mPosition, c.start.mPosition);
    }
}

TEST(MusicalTimeTest, GridCounterAdvances) {
    GridCounter counter;
    EXPECT_EQ(counter.mPosition, 0);
    EXPECT_EQ(counter.mBar, 0);

    counter = {3 * kOneBeat + 3 * (kOneBeat / 4), 0, 3, 3};
    counter.advance();
    EXPECT_EQ(counter.mBar, 1);
    EXPECT_EQ(counter.mBeat, 0);
    EXPECT_EQ(counter.mStep, 0);
    EXPECT_EQ(counter.mPosition, 4 * kOneBeat);

    // Eighth triplets in 4/4: three steps of a third of a beat each.
    const GridCode triplets = GridCode::make(3, true, 2, 4);
    counter = {};
    for (int i = 0; i < 3; ++i) {
        counter.advance(triplets);
    }
    EXPECT_EQ(counter.mBeat, 1);
    EXPECT_EQ(counter.mStep, 0);
    // The position adds truncated steps: 3 * 1431655765 is one unit short of a beat, although the
    // beat field has already moved on.
    EXPECT_EQ(counter.mPosition, 3 * (kOneBeat / 3));
}

TEST(MusicalTimeTest, GridCounterAdvancesByBeats) {
    GridCounter counter;
    counter.advanceBy(kOneBeat / 2);
    EXPECT_EQ(counter.mBeat, 0);
    EXPECT_EQ(counter.mStep, 2);
    EXPECT_EQ(counter.mPosition, kOneBeat / 2);

    counter.advanceBy(9 * kOneBeat);
    EXPECT_EQ(counter.mBar, 2);
    EXPECT_EQ(counter.mBeat, 1);
    EXPECT_EQ(counter.mStep, 2);

    counter.advanceBy(-kOneBeat / 4);
    EXPECT_EQ(counter.mBar, 2);
    EXPECT_EQ(counter.mBeat, 1);
    EXPECT_EQ(counter.mStep, 1);

    // Far more steps than the 16-bit step field holds still land on the right bar.
    counter = {};
    // This makes 160000 steps, where an int16 ends at 32767, so the carry must come before the
    // value is stored.
    counter.advanceBy(40000 * kOneBeat);
    EXPECT_EQ(counter.mBar, 10000);
    EXPECT_EQ(counter.mBeat, 0);
    EXPECT_EQ(counter.mStep, 0);
}

} // namespace
} // namespace engine
