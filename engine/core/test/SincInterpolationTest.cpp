/*
 * Checks two ways of reading audio between its samples: a 16-tap interpolator driven by a 32-bit
 * position word, and a band-limited reader whose kernel depends on the playback rate. The
 * interpolator tests go from the table's coefficients to plain arrays and then to rings, where the
 * plain-array result serves as the reference. The reader tests use a fake stream that computes its
 * tones on demand and logs each window read. From that log they tell when the cache was refilled
 * and whether the reader had registered itself during the read.
 */
#include "engine/core/dsp/BandLimitedReader.h"
#include "engine/core/dsp/SharedConstants.h"
#include "engine/core/dsp/SincInterpolator.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace engine {
namespace {

constexpr double kPi = std::numbers::pi;

/// A position word for a fraction in [0, 1).
uint32 positionWord(double fraction) {
    // 0.25 becomes 0x40000000. A fraction of 1.0 would not fit into 32 bits, so the caller has to
    // stay below it.
    return static_cast<uint32>(fraction * 4294967296.0);
}

/// The fraction a position word stands for: its phase and sub-phase bits.
double wordFraction(uint32 position) {
    // The top 8 bits are the phase and the next 16 the sub-phase. The low 8 bits have no effect on
    // interpolation and are masked off: 0x12345678 counts as 0x12345600.
    return (position & 0xFFFFFF00u) / 4294967296.0;
}

/// sin(2π × frequency × t + phase) for frequency in cycles per sample.
double tone(double frequency, double phase, double t) {
    return std::sin(2.0 * kPi * frequency * t + phase);
}

// 0.25 and 0.5 fall exactly on table rows 64 and 128 with sub-phase 0. 0.999 lies in row 255,
// whose slopes lead to the extra row 256. The last word has low bits set that must be ignored.
const uint32 kWords[] = {0u,         positionWord(0.25), positionWord(0.5), positionWord(0.7071), positionWord(0.999),
                         0x12345678u};

TEST(SincInterpolatorTest, PhaseZeroUsesRowZero) {
    const float* row = SharedConstants::interpolationTable();
    float ones[16];
    std::fill(ones, ones + 16, 1.0f);
    float out[4];
    SincInterpolator::interpolateMono(out, ones, 0);
    float rowSum = 0.0f;
    for (int i = 0; i < 16; ++i) {
        rowSum += row[i];
    }
    // With all samples at 1 the output is the sum of the row. That sum is close to 1 but not equal
    // to it, so phase 0 is filtered like other phases instead of copying a sample.
    EXPECT_NEAR(out[0], rowSum, 1e-6f);
    EXPECT_NE(out[0], 1.0f);
    EXPECT_NEAR(out[0], 1.0f, 0.01f);

    float impulse[16] = {};
    // Sample 7 is the one the read position falls on at phase 0; its coefficient is about 0.85.
    impulse[7] = 1.0f;
    SincInterpolator::interpolateMono(out, impulse, 0);
    EXPECT_NEAR(out[0], 0.85f, 1e-6f);
}

TEST(SincInterpolatorTest, CoefficientsFollowThePhaseAndSubPhase) {
    const float* table = SharedConstants::interpolationTable();
    for (const uint32 position : kWords) {
        float samples[16] = {};
        // Adding an impulse to a zeroed array exposes the 16 coefficients, scaled by the
        // amplitude.
        SincInterpolator::addImpulseMono(samples, 2.0f, position);
        const uint32 phase = position >> 24;
        const float subPhase = static_cast<float>((position >> 8) & 0xFFFF);
        for (int i = 0; i < 16; ++i) {
            // Row entries 0 to 15 are coefficients and 16 to 31 the slopes towards the next row.
            // For 0x12345678 this is row 18 (0x12) plus 13398 (0x3456) times its slopes.
            const float c = table[phase * 32 + 16 + i] * subPhase + table[phase * 32 + i];
            EXPECT_FLOAT_EQ(samples[i], 2.0f * c) << position << ", " << i;
        }
    }
}

TEST(SincInterpolatorTest, MonoInterpolatesABandLimitedSine) {
    for (const double frequency : {0.01, 0.05, 0.15}) {
        std::vector<float> signal(64);
        for (std::size_t n = 0; n < signal.size(); ++n) {
            signal[n] = static_cast<float>(tone(frequency, 0.3, static_cast<double>(n)));
        }
        for (const uint32 position : kWords) {
            // A read takes 16 samples, so the last start, 40, ends at sample 55 of the 64.
            for (const std::size_t first : {0u, 13u, 40u}) {
                float out[4];
                SincInterpolator::interpolateMono(out, signal.data() + first, position);
                // The result belongs to the time 7 samples after the first one read, plus the
                // fraction. Callers therefore start 7 samples early.
                const double t = static_cast<double>(first) + 7.0 + wordFraction(position);
                EXPECT_NEAR(out[0], tone(frequency, 0.3, t), 0.01) << frequency << ", " << position << ", " << first;
            }
        }
    }
}

TEST(SincInterpolatorTest, ImpulseIsTheTransposeOfInterpolation) {
    float samples[16];
    for (int i = 0; i < 16; ++i) {
        samples[i] = static_cast<float>(std::cos(0.4 * i));
    }
    for (const uint32 position : kWords) {
        float out[4];
        SincInterpolator::interpolateMono(out, samples, position);
        float impulse[16] = {};
        SincInterpolator::addImpulseMono(impulse, 1.0f, position);
        // Reading at a position equals the dot product of the samples with the impulse written at
        // that same position, so both directions must use the same coefficients in the same order.
        double dot = 0.0;
        for (int i = 0; i < 16; ++i) {
            dot += impulse[i] * samples[i];
        }
        EXPECT_NEAR(out[0], dot, 1e-6) << position;

        float frames[32];
        // The starting value 0.5 shows that the impulse is added to what the buffer holds and does
        // not replace it.
        std::fill(frames, frames + 32, 0.5f);
        SincInterpolator::addImpulseStereo(frames, 2.0f, -3.0f, position);
        for (int i = 0; i < 16; ++i) {
            EXPECT_FLOAT_EQ(frames[2 * i], 0.5f + 2.0f * impulse[i]) << position << ", " << i;
            EXPECT_FLOAT_EQ(frames[2 * i + 1], 0.5f - 3.0f * impulse[i]) << position << ", " << i;
        }
    }
}

/// A ring inside a larger block whose floats outside the ring are NaN: any read past the ring shows in the result.
struct GuardedRing {
    explicit GuardedRing(uint32 size) : storage(size + 16, std::numeric_limits<float>::quiet_NaN()), size(size) {}
    // Eight NaN floats lie on either side of the ring. A NaN that enters the sum makes the result
    // NaN, and EXPECT_NEAR then fails.
    float* ring() { return storage.data() + 8; }
    std::vector<float> storage;
    uint32 size;
};

TEST(SincInterpolatorTest, StereoRingWrapsEveryReadInsideTheRing) {
    // The size has to be a power of two, because indexes wrap with the mask kSize - 1.
    constexpr uint32 kSize = 64; // 32 stereo frames
    GuardedRing ring(kSize);
    for (uint32 i = 0; i < kSize; ++i) {
        ring.ring()[i] = static_cast<float>(i % 2 == 0 ? tone(0.03, 0.0, i / 2) : tone(0.07, 1.0, i / 2));
    }
    // Start indexes near the end make reads wrap, some of them in the middle of a group of four floats.
    for (const uint32 start : {0u, 2u, 40u, 58u, 60u, 62u, 61u, 63u}) {
        for (const uint32 position : kWords) {
            float linear[32];
            for (uint32 i = 0; i < 32; ++i) {
                // Unrolls the ring into a straight array for the reference. A read takes 32
                // floats, so start 40 already wraps after 24 of them.
                linear[i] = ring.ring()[(start + i) & (kSize - 1)];
            }
            float left[16];
            float right[16];
            for (uint32 i = 0; i < 16; ++i) {
                // The split goes by position after the start. With an odd start such as 61 the
                // left array therefore receives what the ring holds as right samples, and out[0]
                // must follow suit.
                left[i] = linear[2 * i];
                right[i] = linear[2 * i + 1];
            }
            float expectedLeft[4];
            float expectedRight[4];
            SincInterpolator::interpolateMono(expectedLeft, left, position);
            SincInterpolator::interpolateMono(expectedRight, right, position);
            float out[4];
            SincInterpolator::interpolate(out, ring.ring(), position, start, kSize);
            EXPECT_NEAR(out[0], expectedLeft[0], 1e-6) << start << ", " << position;
            EXPECT_NEAR(out[1], expectedRight[0], 1e-6) << start << ", " << position;
        }
    }
}

TEST(SincInterpolatorTest, MonoRingWrapsEveryReadInsideTheRing) {
    constexpr uint32 kSize = 32;
    GuardedRing ring(kSize);
    for (uint32 i = 0; i < kSize; ++i) {
        ring.ring()[i] = static_cast<float>(tone(0.04, 0.5, i));
    }
    // Start 16 is the last that fits, reading entries 16 to 31, and 17 is the first that wraps.
    for (const uint32 start : {0u, 5u, 16u, 17u, 29u, 31u}) {
        for (const uint32 position : kWords) {
            float linear[16];
            for (uint32 i = 0; i < 16; ++i) {
                linear[i] = ring.ring()[(start + i) & (kSize - 1)];
            }
            float expected[4];
            SincInterpolator::interpolateMono(expected, linear, position);
            // A single float, so the ring version may write only one value.
            float out = 0.0f;
            SincInterpolator::interpolateMonoRing(&out, ring.ring(), position, start, kSize);
            EXPECT_NEAR(out, expected[0], 1e-6) << start << ", " << position;
        }
    }
}

/// A stream of a stereo test signal: a tone per channel, zero before frame 0 and from `length` on.
class FakeStream {
public:
    FakeStream(double leftFrequency, double rightFrequency, int64 length)
        : mFrequencies{leftFrequency, rightFrequency}, mLength(length) {}

    // The reader holds this count above zero while it copies a window; readRing checks that.
    std::atomic<int32>& readerCount() { return mReaders; }

    void readRing(float* window, int32 channel, int64 firstFrame) {
        // Once false, the flag stays false, so a single uncounted read is enough to fail the test.
        mSawReaderCounted = mSawReaderCounted && mReaders.load() > 0;
        // May allocate when the vector is full, which is why tests reserve room beforehand.
        mReads.push_back(firstFrame);
        for (int32 i = 0; i < BandLimitedReadCache::kWindowLength; ++i) {
            window[i] = static_cast<float>(value(channel, firstFrame + i));
        }
        // Set last, and atomic, because the waiting test polls it from another thread.
        mReadDone = true;
    }

    double value(int32 channel, int64 frame) const {
        return frame < 0 || frame >= mLength ? 0.0
                                             : tone(mFrequencies[channel], 0.2 * channel, static_cast<double>(frame));
    }

    std::atomic<int32> mReaders{0};
    std::atomic<bool> mReadDone{false};
    bool mSawReaderCounted = true;
    std::vector<int64> mReads; ///< the first frame of every window read, per channel
    double mFrequencies[2];
    int64 mLength;
};

/// A 32.32 fixed-point value.
int64 fixed(double value) {
    return static_cast<int64>(std::llround(value * 4294967296.0));
}

TEST(BandLimitedReaderTest, ReadsABandLimitedSineAtFractionalPositions) {
    FakeStream stream(0.02, 0.06, 1 << 20);
    stream.mReads.reserve(1000);
    BandLimitedReadCache cache;
    // These rates select kernels 0, 1, 8 and 24, so one cache has to serve kernels of different
    // kinds in turn.
    for (const double rate : {1.0, 1.0625, 1.5, 3.0}) {
        for (const double position : {100.0, 100.3, 250.999, 1234.5}) {
            float out[2];
            readBandLimited(stream, out, fixed(position), fixed(rate), cache);
            // The phase has 10 bits: the kernel interpolates at the position rounded down to 1/1024.
            const double t = std::floor(position * 1024.0) / 1024.0;
            EXPECT_NEAR(out[0], tone(0.02, 0.0, t), 0.01) << rate << ", " << position;
            EXPECT_NEAR(out[1], tone(0.06, 0.2, t), 0.01) << rate << ", " << position;
            EXPECT_NEAR(readBandLimitedMono(stream, fixed(position), fixed(rate), cache), out[0], 1e-6);
        }
    }
    EXPECT_TRUE(stream.mSawReaderCounted);
    // The count must return to zero after the reads, or a thread waiting to change the stream
    // would never find it free.
    EXPECT_EQ(stream.mReaders.load(), 0);
}

TEST(BandLimitedReaderTest, FasterRatesFilterOutWhatWouldAlias) {
    FakeStream stream(0.4, 0.4, 1 << 20);
    BandLimitedReadCache cache;
    double loudest[2] = {0.0, 0.0};
    for (int i = 0; i < 200; ++i) {
        // Steps of 0.37 frames vary the phase of the tone, so that some reads land near its peaks.
        const int64 position = fixed(500.0 + i * 0.37);
        loudest[0] = std::max(loudest[0],
                              std::abs(static_cast<double>(readBandLimitedMono(stream, position, fixed(1.0), cache))));
        loudest[1] = std::max(loudest[1],
                              std::abs(static_cast<double>(readBandLimitedMono(stream, position, fixed(4.0), cache))));
    }
    EXPECT_GT(loudest[0], 0.9);  // rate 1: 0.4 of the sample rate is inside the pass band
    EXPECT_LT(loudest[1], 0.01); // rate 4: cut-off at 1/8 of the sample rate
}

TEST(BandLimitedReaderTest, FramesBeforeTheStartReadAsSilence) {
    FakeStream stream(0.02, 0.02, 1000);
    BandLimitedReadCache cache;
    EXPECT_EQ(readBandLimitedMono(stream, fixed(-50.0), fixed(1.0), cache), 0.0f);
    ASSERT_EQ(stream.mReads.size(), 1u);
    // The first tap lies 7 frames before the position, at -50 - 7 = -57, and the window starts
    // there even though the frame number is negative.
    EXPECT_EQ(stream.mReads[0], -57);
    // At frame 2 the kernel reaches back to frame -5 and forward to frame 10.
    const float value = readBandLimitedMono(stream, fixed(2.0), fixed(1.0), cache);
    const float* row = SharedConstants::sincTables() + SharedConstants::sincTableOffset(0, 0);
    double expected = 0.0;
    for (int j = 0; j < 16; ++j) {
        // Tap j reads frame 2 - 7 + j; value() gives 0 for the five negative frames.
        expected += row[j] * stream.value(0, j - 5);
    }
    EXPECT_NEAR(value, expected, 1e-6);
}

TEST(BandLimitedReaderTest, CacheIsRefilledOnlyWhenTheKernelLeavesIt) {
    for (const double rate : {1.0, 1.5, 5.0}) {
        FakeStream stream(0.02, 0.02, 1 << 20);
        // Keeps push_back in readRing from allocating during the calls made under runRealtime.
        stream.mReads.reserve(100);
        BandLimitedReadCache cache;
        const int32 taps =
            SharedConstants::tapsForIndex(SharedConstants::indexForRate(static_cast<uint64>(fixed(rate))));
        const std::size_t calls = 1000;
        test::runRealtime([&] {
            for (std::size_t i = 0; i < calls; ++i) {
                readBandLimitedMono(stream, fixed(300.0 + static_cast<double>(i) + 0.5), fixed(rate), cache);
            }
        });
        // A window of 128 frames serves this many successive whole-frame steps. With 16 taps it is
        // 113, so 1000 calls need 1000 / 113 rounded up, or 9 reads, starting at frames 293, 406
        // and so on.
        const int64 span = 128 - taps + 1;
        ASSERT_EQ(stream.mReads.size(), (calls + span - 1) / static_cast<std::size_t>(span)) << rate;
        for (std::size_t k = 0; k < stream.mReads.size(); ++k) {
            EXPECT_EQ(stream.mReads[k], 300 + SharedConstants::firstTapOffset(taps) + static_cast<int64>(k) * span)
                << rate << ", " << k;
        }
    }
}

TEST(BandLimitedReaderTest, RefillWaitsWhileTheMediaThreadChangesTheStream) {
    FakeStream stream(0.02, 0.02, 1 << 20);
    // Set before the thread starts, so the reader finds the stream marked from its first look at
    // the count.
    stream.mReaders = bandlimited::kStreamBeingChanged;
    BandLimitedReadCache cache;
    float out[2];
    std::thread reader([&] { readBandLimited(stream, out, fixed(100.0), fixed(1.0), cache); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pause gives the reader time to run into the mark. A reader that starts late also leaves
    // this flag false.
    EXPECT_FALSE(stream.mReadDone.load());
    stream.mReaders = 0;
    // out and cache are plain memory written by the other thread, so they may be read only after
    // the join.
    reader.join();
    EXPECT_TRUE(stream.mReadDone.load());
    EXPECT_EQ(stream.mReaders.load(), 0);
    // The first tap of the 16-tap kernel at frame 100 is 100 - 7.
    EXPECT_EQ(cache.mFirstFrame, 93);
}

} // namespace
} // namespace engine
