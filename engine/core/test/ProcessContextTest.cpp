/*
 * Checks how a processing context turns frames into beats and back, with and without per-frame
 * tables. The fixture sets rate, block size, tempo and position. Each test then changes fields
 * directly and compares conversions against values worked out by hand or by a plain scan. The
 * context holds raw pointers to the tempo, the tables and the markers, so whatever a test installs
 * has to stay alive while the context reads it. Later tests cover groove, marker and grid lookups,
 * and the derived contexts used for oversampling.
 */
#include "engine/core/core/ProcessContext.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine {
namespace {

/// One frame at 120 beats per minute and 48 kHz: 2^32 / 24000, truncated.
constexpr BeatTime kFrameAt120 = 178956;

/// A context at 48 kHz and 120 beats per minute with a block of `frames` frames, advancing from beat 8.
class ProcessContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        mContext.setSampleRate(48000.0);
        mContext.setFrames(kFrames);
        // The context keeps the address, not the value, so a test can change mTempo later without
        // calling setTempo again.
        mContext.setTempo(&mTempo);
        mContext.mAdvancing = true;
        mContext.mPosition = 8 * kOneBeat;
    }

    /// Installs a span table with `increments[i]` beats from frame i to i + 1 (and the matching block span).
    void setSpanTable(const std::vector<BeatTime>& increments) {
        // The table holds running sums with a leading 0, so it has one entry more than there are
        // increments: 64 increments give mSpan[0] to mSpan[64], and the beats from frame a to
        // frame b are mSpan[b] - mSpan[a].
        mSpan.assign(1, 0);
        for (const BeatTime increment : increments) {
            mSpan.push_back(mSpan.back() + increment);
        }
        // The context points into mSpan, so the pointer is taken only after the last push_back;
        // growing the vector afterwards could move its storage.
        mContext.mSpanTable = mSpan.data();
        mContext.mBlockSpan = mSpan.back();
    }

    static constexpr int32 kFrames = 64;
    double mTempo = 120.0;
    std::vector<BeatTime> mSpan;
    ProcessContext mContext;
};

TEST(ProcessContextDefaultsTest, StartsZeroedAndRealTime) {
    const ProcessContext context;
    EXPECT_TRUE(context.mRealTime);
    EXPECT_FALSE(context.mAdvancing);
    EXPECT_EQ(context.mFrames, 0);
    EXPECT_EQ(context.mSampleRate, 0.0);
    EXPECT_EQ(context.mBlockCounter, 0);
    EXPECT_EQ(context.mOversamplingShift, 0);
    EXPECT_EQ(context.mTempo, nullptr);
    EXPECT_EQ(context.mSpanTable, nullptr);
    EXPECT_EQ(context.mCrossfade, nullptr);
    for (const ProcessContext* derived : context.mOversampled) {
        EXPECT_EQ(derived, nullptr);
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&context) % 64, 0u);
}

TEST_F(ProcessContextTest, SettersDeriveTheDependentFields) {
    EXPECT_EQ(mContext.mInverseFrames, 1.0f / 64.0f);
    EXPECT_EQ(mContext.mInverseSampleRate, 1.0 / 48000.0);
    EXPECT_EQ(mContext.mSecondsPerBeat, 0.5);
    EXPECT_EQ(mContext.mBeatsPerFrame, kFrameAt120);
    mContext.incrementBlockCounter();
    mContext.incrementBlockCounter();
    EXPECT_EQ(mContext.mBlockCounter, 2);
    // An empty block gets an inverse of 0 rather than a division by zero.
    mContext.setFrames(0);
    EXPECT_EQ(mContext.mInverseFrames, 0.0f);
}

TEST_F(ProcessContextTest, FramesToBeatsFollowsTheTempo) {
    EXPECT_EQ(mContext.framesToBeats(kOneFrame), kFrameAt120);
    // The whole span is converted before truncating. Multiplying the truncated per-frame value
    // instead would give 24000 * 178956 = 4294944000, which is 23296 short of a beat.
    EXPECT_EQ(mContext.framesToBeats(24000 * kOneFrame), kOneBeat);
    EXPECT_EQ(mContext.framesToBeats(0), 0);
    mTempo = 60.0; // read through the pointer on every conversion
    EXPECT_EQ(mContext.framesToBeats(48000 * kOneFrame), kOneBeat);
}

TEST_F(ProcessContextTest, StandingTransportGivesNoBeats) {
    mContext.mAdvancing = false;
    // Covers a span of one time unit, one frame, many frames and a negative span; a standing
    // transport turns all of them into 0.
    for (const int64 span : {int64{1}, int64{kOneFrame}, int64{1000} * kOneFrame, int64{-512}}) {
        EXPECT_EQ(mContext.framesToBeats(span), 0) << span;
    }
    // The offset of ten frames adds nothing here, because the position moves by the same
    // conversion that now returns 0.
    EXPECT_EQ(mContext.positionAtFrame(10), 8 * kOneBeat);
    // Per-frame increments keep the tempo's rate, so tempo-synced processors keep running.
    EXPECT_EQ(mContext.beatsPerFrameAt(3), kFrameAt120);
}

TEST_F(ProcessContextTest, BeatsPerFrameComesFromTheTableWhenThereIsOne) {
    EXPECT_EQ(mContext.beatsPerFrameAt(5), kFrameAt120);
    std::vector<BeatTime> table(kFrames);
    for (int32 i = 0; i < kFrames; ++i) {
        table[i] = 1000 + i;
    }
    mContext.mBeatsPerFrameTable = table.data();
    // With a table the entry is returned as stored, 1000 + 5, and the tempo's 178956 no longer
    // counts. Stopping the transport does not change that.
    EXPECT_EQ(mContext.beatsPerFrameAt(5), 1005);
    mContext.mAdvancing = false;
    EXPECT_EQ(mContext.beatsPerFrameAt(5), 1005);
}

// One row of a range test. The expected value is a beat count for beatSpan, but a time in frames
// in the findPositionIndex test, which reuses the type.
struct SpanCase {
    const char* name;
    EventTime from;
    EventTime to;
    BeatTime expected;
};

TEST_F(ProcessContextTest, BeatSpanWithAndWithoutTables) {
    // Without a span table the tempo gives the span, whole frames only; the whole block is the transport's span.
    mContext.mBlockSpan = 12345;
    // An end past the block is cut to the block's end, so frame 1 to kEndOfTime counts 63 frames.
    // A start inside frame 1 counts as frame 1, so up to frame 3 it gives two frames.
    const SpanCase computed[] = {
        {"whole block", 0, kFrames * kOneFrame, 12345},
        {"carried over to end of time", kCarriedOverTime, kEndOfTime, 12345},
        {"one frame", kOneFrame, 2 * kOneFrame, kFrameAt120},
        {"24000 frames would be a beat; the block ends first", kOneFrame, kEndOfTime,
         mContext.framesToBeats((kFrames - 1) * kOneFrame)},
        {"fraction of the start frame is dropped", kOneFrame + 100, 3 * kOneFrame,
         mContext.framesToBeats(2 * kOneFrame)},
    };
    for (const SpanCase& c : computed) {
        EXPECT_EQ(mContext.beatSpan(c.from, c.to), c.expected) << c.name;
    }

    std::vector<BeatTime> increments(kFrames);
    for (int32 i = 0; i < kFrames; ++i) {
        increments[i] = 100 + 10 * i; // a tempo ramp inside the block
    }
    // Also replaces the 12345 in mBlockSpan with the table's total, here 64 * 100 + 10 * 2016 =
    // 26560.
    setSpanTable(increments);
    // Both ends are cut down to whole frames and looked up. For example mSpan[4] = 460 and
    // mSpan[1] = 100, so frames 1 to 4 span 360. Two times inside frame 5 read the same entry and
    // give 0.
    const SpanCase tabled[] = {
        {"whole block", 0, kFrames * kOneFrame, mSpan[kFrames]},
        {"from inside frame 0", 255, kFrames * kOneFrame, mSpan[kFrames]},
        {"carried over to end of time", kCarriedOverTime, kEndOfTime, mSpan[kFrames]},
        {"carried over to frame 4", kCarriedOverTime, 4 * kOneFrame, mSpan[4]},
        {"frames 1 to 4", kOneFrame, 4 * kOneFrame, mSpan[4] - mSpan[1]},
        {"frame 2 to past the end", 2 * kOneFrame, kEndOfTime, mSpan[kFrames] - mSpan[2]},
        {"empty", 5 * kOneFrame, 5 * kOneFrame + 200, 0},
    };
    for (const SpanCase& c : tabled) {
        EXPECT_EQ(mContext.beatSpan(c.from, c.to), c.expected) << c.name;
    }

    // The span table stays installed but is no longer used: four frames now give 4 * 178956 =
    // 715824 instead of 460. The result is the truncated per-frame rate times whole frames, unlike
    // framesToBeats, which would return 0 here.
    mContext.mAdvancing = false;
    const SpanCase standing[] = {
        {"four frames", 0, 4 * kOneFrame, 4 * kFrameAt120},
        {"carried over to end of time is the block", kCarriedOverTime, kEndOfTime, kFrames * kFrameAt120},
        {"partial frames are truncated", 0, 3 * kOneFrame + 255, 3 * kFrameAt120},
    };
    for (const SpanCase& c : standing) {
        EXPECT_EQ(mContext.beatSpan(c.from, c.to), c.expected) << c.name;
    }
}

TEST_F(ProcessContextTest, PositionsAtFrames) {
    EXPECT_EQ(mContext.positionAtFrame(0), 8 * kOneBeat);
    EXPECT_EQ(mContext.positionAtFrame(10), 8 * kOneBeat + mContext.framesToBeats(10 * kOneFrame));
    mContext.mSecondaryPosition = 100 * kOneBeat;
    EXPECT_EQ(mContext.secondaryPositionAtFrame(10), 100 * kOneBeat + mContext.framesToBeats(10 * kOneFrame));
    // A main-clock position moves to the second clock by the clocks' distance at that frame.
    EXPECT_EQ(mContext.beatToPosition(9 * kOneBeat, 10), 101 * kOneBeat);

    std::vector<BeatTime> positions(kFrames);
    std::vector<BeatTime> secondary(kFrames);
    for (int32 i = 0; i < kFrames; ++i) {
        positions[i] = 4 * kOneBeat + i * 1000;
        secondary[i] = 40 * kOneBeat + i * 3000;
    }
    mContext.mPositionTable = positions.data();
    mContext.mSecondaryPositionTable = secondary.data();
    EXPECT_EQ(mContext.positionAtFrame(7), 4 * kOneBeat + 7000);
    EXPECT_EQ(mContext.secondaryPositionAtFrame(7), 40 * kOneBeat + 21000);
    // With tables the distance depends on the frame. At frame 7 it is 36 beats + (21000 - 7000),
    // so beat 5 lands on 41 beats + 14000.
    EXPECT_EQ(mContext.beatToPosition(5 * kOneBeat, 7), 41 * kOneBeat + 14000);
}

TEST_F(ProcessContextTest, FindPositionIndexConvertsBeatsBackToFrames) {
    // An even 1000 beat units per frame makes the answers easy to follow: offset 5000 is reached
    // at frame 5, while 5001 needs frame 6.
    setSpanTable(std::vector<BeatTime>(kFrames, 1000));
    // A start inside a frame counts from that frame's beginning, so 10 frames + 77 with offset
    // 5000 gives frame 15. If the range ends before the offset is reached, the start comes back:
    // frames 20 to 30 hold only 10000 of the 20000 asked for.
    const SpanCase cases[] = {
        {"exact frame", 0, kFrames * kOneFrame, 5 * kOneFrame},
        {"just past a frame", 0, kFrames * kOneFrame, 6 * kOneFrame},
        {"counted from the start", 10 * kOneFrame + 77, kFrames * kOneFrame, 15 * kOneFrame},
        {"carried-over start counts from frame 0", kCarriedOverTime, kEndOfTime, 5 * kOneFrame},
        {"beyond the range", 0, 3 * kOneFrame, 0},
        {"beyond the range, later start", 20 * kOneFrame, 30 * kOneFrame, 20 * kOneFrame},
        {"to end of time reaches the last frame", 0, kEndOfTime, kFrames * kOneFrame},
    };
    // Paired with the cases by index, so a new case needs its offset at the same place.
    const BeatTime offsets[] = {5000, 5001, 5000, 5000, 5000, 20000, BeatTime{kFrames} * 1000};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(mContext.findPositionIndex(offsets[i], cases[i].from, cases[i].to), cases[i].expected)
            << cases[i].name;
    }
    // An offset of zero or less returns the start exactly as given. So does a missing span table,
    // even for a positive offset.
    EXPECT_EQ(mContext.findPositionIndex(0, 300, 2000), 300);
    EXPECT_EQ(mContext.findPositionIndex(-5, 300, 2000), 300);
    mContext.mSpanTable = nullptr;
    EXPECT_EQ(mContext.findPositionIndex(5000, 300, 2000), 300);
}

TEST_F(ProcessContextTest, FindPositionIndexFindsTheFirstFrameOnUnevenTables) {
    // Plateaus (a stopped tempo ramp) and jumps: the binary halving must still land on the first frame that
    // reaches the target, as a plain scan does.
    std::vector<BeatTime> increments(kFrames);
    for (int32 i = 0; i < kFrames; ++i) {
        // Frames 0, 7, 14 and so on jump by 5000, the other multiples of 3 stand still, and the
        // rest add 250. This makes mSpan[6] and mSpan[7] both 6000, so offset 5983 from frame 0
        // must give frame 6, not 7.
        increments[i] = (i % 7 == 0) ? 5000 : (i % 3 == 0 ? 0 : 250);
    }
    setSpanTable(increments);
    for (int32 from = 0; from < kFrames; from += 5) {
        for (BeatTime offset = 1; offset <= mSpan[kFrames]; offset += 997) {
            // Stays at the start when the scan finds nothing, which happens for later starts
            // because the offsets run up to the span of the whole block.
            int32 expected = from;
            for (int32 i = from; i <= kFrames; ++i) {
                if (mSpan[i] >= mSpan[from] + offset) {
                    expected = i;
                    break;
                }
            }
            ASSERT_EQ(mContext.findPositionIndex(offset, from * kOneFrame, kFrames * kOneFrame), expected * kOneFrame)
                << "from " << from << " offset " << offset;
        }
    }
}

TEST_F(ProcessContextTest, GrooveMovesByTheFractionalBeat) {
    EXPECT_EQ(mContext.grooveOffset(3 * kOneBeat + kOneBeat / 2), 3 * kOneBeat + kOneBeat / 2); // no groove
    mContext.mGrooveRate = 1.0;
    mContext.mGrooveAmount = 1.0;
    // Half way through the beat the cosine is -1: an eighth of a beat (2 * 2^28) later.
    EXPECT_EQ(mContext.grooveOffset(3 * kOneBeat + kOneBeat / 2), 3 * kOneBeat + kOneBeat / 2 + (BeatTime{1} << 29));
    // The shift is the one belonging to the position passed in, so the same half beat gives the
    // same 2^29, now subtracted.
    EXPECT_EQ(mContext.removeGroove(3 * kOneBeat + kOneBeat / 2), 3 * kOneBeat + kOneBeat / 2 - (BeatTime{1} << 29));
    EXPECT_EQ(mContext.grooveOffset(5 * kOneBeat), 5 * kOneBeat); // on the beat
    mContext.mGrooveAmount = 0.5;
    // At a quarter beat the cosine is again -1, and the amount of 0.5 halves the shift from 2^29
    // to 2^28.
    mContext.mGrooveRate = 2.0; // the fraction 1/4 is half a groove cycle
    EXPECT_EQ(mContext.grooveOffset(kOneBeat / 4), kOneBeat / 4 + (BeatTime{1} << 28));
    // Negative positions use their fractional beat too.
    EXPECT_EQ(mContext.grooveOffset(-kOneBeat + kOneBeat / 4), -kOneBeat + kOneBeat / 4 + (BeatTime{1} << 28));
}

TEST_F(ProcessContextTest, MarkersByIdFallBackToAFramePosition) {
    // Id 7 appears twice, and the first record wins. Id 4 has no marker and is then taken as a
    // frame number in the block.
    const PositionRecord markers[] = {{kOneBeat, 3}, {2 * kOneBeat, 7}, {3 * kOneBeat, 7}};
    mContext.mMarkers = markers;
    mContext.mMarkerCount = 3;
    EXPECT_EQ(mContext.positionForId(7), 2 * kOneBeat);
    EXPECT_EQ(mContext.positionForId(3), kOneBeat);
    EXPECT_EQ(mContext.positionForId(4), mContext.positionAtFrame(4));
}

TEST_F(ProcessContextTest, GridCodeForLaneOrTheDefault) {
    EXPECT_EQ(mContext.gridCodeFor(0).mCode, GridCode());
    EXPECT_EQ(mContext.gridCodeFor(3).mCode.mCode, 0x10000024u);
    const GridRecord records[] = {{0, GridCode::make(3, false, 2, 3)}, {kOneBeat, GridCode::make(4, false, 3, 7)}};
    mContext.mGridRecords = records;
    // The lane indexes the records directly. No count is set alongside them, so the lane asked for
    // has to lie within the array.
    EXPECT_EQ(mContext.gridCodeFor(1).mCode, records[1].mCode);
    EXPECT_EQ(mContext.gridCodeFor(1).mPosition, kOneBeat);
}

TEST_F(ProcessContextTest, OversampledCopiesScaleFramesAndRate) {
    mContext.setDeviceFrames(256);
    mContext.setBlockOffset(128);
    mContext.mLatencyFrames = 10;
    mContext.mProcessingDelay = 3;
    ProcessContext fourTimes;
    // Returns the factor, 1 << 2 = 4. Frame counts, latency and delay grow by it, while the device
    // frames and block offset keep their values.
    EXPECT_EQ(ProcessContext::oversampled(mContext, fourTimes, 2), 4);
    EXPECT_EQ(fourTimes.mFrames, 4 * kFrames);
    EXPECT_EQ(fourTimes.mSampleRate, 192000.0);
    EXPECT_EQ(fourTimes.mInverseSampleRate, 1.0 / 192000.0);
    EXPECT_EQ(fourTimes.mInverseFrames, mContext.mInverseFrames); // left as copied
    EXPECT_EQ(fourTimes.mOversamplingShift, 2);
    EXPECT_EQ(fourTimes.mLatencyFrames, 40);
    EXPECT_EQ(fourTimes.mProcessingDelay, 12);
    EXPECT_EQ(fourTimes.mDeviceFrames, 256);
    EXPECT_EQ(fourTimes.mBlockOffset, 128);
    EXPECT_EQ(fourTimes.mTempo, &mTempo);
    // The source records the target in slot shift - 1, so the target has to outlive any use of
    // that slot.
    EXPECT_EQ(mContext.mOversampled[1], &fourTimes);
    EXPECT_EQ(mContext.mOversampled[0], nullptr);
    EXPECT_EQ(fourTimes.mOversampled[1], nullptr);

    // The same stretch of time covers the same beats at either rate, and tables are read at source frames.
    EXPECT_EQ(fourTimes.framesToBeats(4 * 24000 * kOneFrame), mContext.framesToBeats(24000 * kOneFrame));
    std::vector<BeatTime> positions(kFrames);
    for (int32 i = 0; i < kFrames; ++i) {
        positions[i] = i * 1000;
    }
    mContext.mPositionTable = positions.data();
    ProcessContext eightTimes;
    // Shifts add up when the source is itself oversampled: the call returns its own factor 2, but
    // the result carries shift 2 + 1 = 3.
    EXPECT_EQ(ProcessContext::oversampled(fourTimes, eightTimes, 1), 2);
    // The position table was set on mContext after the first copy, so fourTimes has to be derived
    // again to see it. Its frame 39 then reads entry 39 >> 2 = 9.
    ProcessContext::oversampled(mContext, fourTimes, 2);
    EXPECT_EQ(fourTimes.positionAtFrame(4 * 9 + 3), 9000);
    EXPECT_EQ(eightTimes.mOversamplingShift, 3);
    EXPECT_EQ(eightTimes.mFrames, 8 * kFrames);
    EXPECT_EQ(eightTimes.mSampleRate, 384000.0);
}

TEST_F(ProcessContextTest, OversampledRefusesShiftsWithoutASlot) {
    // Switched off so that the refused shifts reach their return value. The flag is global, so it
    // is set back right after the two calls.
    base::core::gAssertionsEnabled = false;
    ProcessContext target;
    EXPECT_EQ(ProcessContext::oversampled(mContext, target, 0), 1);
    EXPECT_EQ(ProcessContext::oversampled(mContext, target, 5), 1);
    base::core::gAssertionsEnabled = true;
    // A refused shift returns factor 1, leaves the target as constructed and fills no slot in the
    // source.
    EXPECT_EQ(target.mFrames, 0);
    for (const ProcessContext* derived : mContext.mOversampled) {
        EXPECT_EQ(derived, nullptr);
    }
}

} // namespace
} // namespace engine
