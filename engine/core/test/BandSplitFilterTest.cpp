/*
 * Checks the band splitting filter and the real FFT beneath it against slow double-precision
 * references. Reference kernels are built from the sinc formulas; filter output is then compared
 * with their direct convolution or their frequency response, so an error in the fast path cannot
 * hide in the expected values. Two fixtures configure a fresh filter per test: one drives the
 * single-frame path that writes into rings, the other the block path that takes history and
 * following samples. Several tests rest on one identity: the band kernels sum to a unit impulse at
 * the middle tap, so the band outputs sum to the delayed input.
 */
#include "engine/core/dsp/BandSplitFilter.h"
#include "engine/core/dsp/RealFft.h"

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace engine {
namespace {

using test::AllocationCounter;

constexpr double kPi = std::numbers::pi;

// The quotient is 0/0 at x = 0, so the limit 1 is returned there; the middle tap of every
// odd-length kernel depends on it.
double referenceSinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

/// Band `band`'s windowed kernel, designed in double precision from the filter's formulas.
std::vector<double> referenceKernel(uint32 band, const std::vector<float>& edges, uint32 taps, double rate) {
    // N edges separate N + 1 bands, so at least one edge is required. The tap count must be above
    // 1, because the window divides by taps - 1.
    const auto bandCount = static_cast<uint32>(edges.size() + 1);
    std::vector<double> kernel(taps);
    for (uint32 k = 0; k < taps; ++k) {
        const double n = k - (taps - 1) / 2.0;
        // An ideal low-pass with cutoff fc has taps 2fc/rate * sinc(2fc/rate * n). Here edge/rate
        // stands in that place, which puts the cutoff at half the edge: 3000 gives 1500 Hz.
        const auto lowPass = [&](double edge) { return edge / rate * referenceSinc(edge / rate * n); };
        double tap;
        if (band == 0) {
            tap = lowPass(edges[0]);
        } else if (band + 1 < bandCount) {
            tap = lowPass(edges[band]) - lowPass(edges[band - 1]);
        } else {
            // The high band is a unit impulse minus the last low-pass. Summed over all bands the
            // low-pass terms cancel: L0 + (L1 - L0) + (impulse - L1) leaves the impulse.
            tap = -lowPass(edges[bandCount - 2]) + (k == taps / 2 ? 1.0 : 0.0);
        }
        // Hamming window, 0.08 at both ends. With an odd count the middle tap is weighted 0.54 +
        // 0.46 = 1, so the bands still sum to exactly one impulse after windowing.
        kernel[k] = tap * (0.54 - 0.46 * std::cos(2.0 * kPi * k / (taps - 1)));
    }
    return kernel;
}

/// |Σ kernel[k] e^(−iωk)| at `frequency` Hz.
double kernelMagnitude(const std::vector<double>& kernel, double frequency, double rate) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t k = 0; k < kernel.size(); ++k) {
        // Phase counts from tap 0 and not from the kernel's centre. That rotates the sum but
        // leaves its magnitude unchanged.
        const double phase = 2.0 * kPi * frequency / rate * static_cast<double>(k);
        re += kernel[k] * std::cos(phase);
        im -= kernel[k] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// A fixed seed makes each run repeat the same samples. Tests give each buffer its own seed, so
// mixing up block, history and next shows as a mismatch.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& sample : samples) {
        sample = distribution(generator);
    }
    return samples;
}

/// Per band a buffer and the pointer array the filter writes through.
struct BandBuffers {
    // The pointers refer to the heap buffers inside storage. Resizing a buffer, or copying the
    // struct, would leave them pointing at the old memory.
    BandBuffers(uint32 bands, std::size_t length, float fill = 0.0f)
        : storage(bands, std::vector<float>(length, fill)) {
        for (auto& buffer : storage) {
            pointers.push_back(buffer.data());
        }
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
};

TEST(BandSplitFilterTapsTest, DesignersFollowTheSincFormulas) {
    constexpr uint32 kTaps = 9;
    constexpr float kRate = 48000.0f;
    float low[kTaps];
    float band[kTaps];
    float high[kTaps];
    designLowPassTaps(low, kTaps, 6000.0f, kRate);
    designBandPassTaps(band, kTaps, 6000.0f, 12000.0f, kRate);
    const float centre = designHighPassTaps(high, kTaps, 12000.0f, kRate);
    for (uint32 i = 0; i < kTaps; ++i) {
        const double n = static_cast<double>(i) - 4.0;
        // 6000/48000 = 0.125 and 12000/48000 = 0.25. No window factor appears, since the designers
        // return the bare sinc taps.
        const double l = 0.125 * referenceSinc(0.125 * n);
        const double h = 0.25 * referenceSinc(0.25 * n);
        EXPECT_NEAR(low[i], l, 1e-7) << i;
        EXPECT_NEAR(band[i], h - l, 1e-7) << i;
        EXPECT_NEAR(high[i], -h + (i == 4 ? 1.0 : 0.0), 1e-7) << i;
    }
    EXPECT_EQ(centre, high[4]);
    // At the middle tap n = 0 and the sinc is 1, which leaves 1 - 0.25.
    EXPECT_NEAR(centre, 0.75, 1e-7);
}

TEST(BandSplitFilterTapsTest, HighPassRaisesTheMiddleTapByOne) {
    float taps[5];
    const float centre = designHighPassTaps(taps, 5, 1000.0f, 8000.0f);
    EXPECT_FLOAT_EQ(centre, 1.0f - 0.125f);
    EXPECT_EQ(taps[2], centre);
    // An even count centres the kernel between two taps; the raised tap is taps / 2.
    float even[4];
    designHighPassTaps(even, 4, 1000.0f, 8000.0f);
    // With four taps n runs -1.5, -0.5, 0.5, 1.5. Taps 1 and 2 have the same sinc value, about
    // 0.124, so they differ only by the added one: about -0.124 against 0.876.
    EXPECT_GT(even[2], 0.5f);
    EXPECT_LT(even[1], 0.5f);
}

TEST(BandSplitFilterTest, RejectsConfigurationsItCannotFilter) {
    BandSplitFilter filter;
    const float edges[] = {1000.0f, 4000.0f};
    // In turn: a single band, a single tap, and one tap more than the transform length. The edges
    // travel as a bare pointer, so the caller must supply one fewer than the band count.
    EXPECT_THROW(filter.configure(1, 0, 257, 8192, edges, 48000.0f), base::core::Exception);
    EXPECT_THROW(filter.configure(3, 0, 1, 8192, edges, 48000.0f), base::core::Exception);
    EXPECT_THROW(filter.configure(3, 0, BandSplitFilter::kFftSize + 1, 8192, edges, 48000.0f), base::core::Exception);
    // A rejected configuration leaves the filter unconfigured.
    EXPECT_EQ(filter.bandCount(), 0u);
}

TEST(BandSplitFilterTest, UnconfiguredFilterWritesNothing) {
    BandSplitFilter filter;
    const std::vector<float> frame = noise(BandSplitFilter::kFftSize, 1);
    // The fill of 7 tells an untouched buffer from one overwritten with silence.
    BandBuffers bands(1, 100, 7.0f);
    filter.processBlock({frame.data(), 100}, bands.pointers.data(), {}, {});
    EXPECT_EQ(bands.storage[0][0], 7.0f);
}

class FrameFilterTest : public ::testing::Test {
protected:
    static constexpr uint32 kTaps = 1025;
    static constexpr double kRate = 48000.0;

    void SetUp() override { mFilter.configure(3, 2, kTaps, 4096, mEdges.data(), static_cast<float>(kRate)); }

    std::vector<float> mEdges{3000.0f, 12000.0f};
    BandSplitFilter mFilter;
};

TEST_F(FrameFilterTest, StoresTheOwnersSettings) {
    EXPECT_EQ(mFilter.bandCount(), 3u);
    EXPECT_EQ(mFilter.taps(), kTaps);
    EXPECT_EQ(mFilter.mode(), 2u);
    EXPECT_EQ(mFilter.frameSetting(), 4096u);
    // A transform of 8192 points yields 8192 - 1025 + 1 = 7168 outputs whose whole kernel span
    // lies inside the frame. The frame hop below applies the same formula to the 4096 setting,
    // giving 3072.
    EXPECT_EQ(mFilter.hopSize(), 7168u);
    EXPECT_EQ(mFilter.frameHop(), 4096 - 1025 + 1);
    EXPECT_EQ(BandSplitFilter::fftSize(), 8192u);
}

TEST_F(FrameFilterTest, BandsOfOneFrameSumToTheDelayedInput) {
    const std::vector<float> frame = noise(BandSplitFilter::kFftSize, 2);
    BandBuffers rings(3, BandSplitFilter::kRingSize);
    // The rings are built before counting starts, so the count covers the filter call alone.
    EXPECT_EQ(AllocationCounter::count([&] { mFilter.process(frame.data(), rings.pointers.data(), 0); }), 0u);
    for (uint32 j = 0; j < mFilter.hopSize(); ++j) {
        const float sum = rings.storage[0][j] + rings.storage[1][j] + rings.storage[2][j];
        // Output j belongs to frame position 1024 + j, the first with a full kernel of input
        // behind it. The kernel delays by 512, so the sum matches frame[512 + j].
        ASSERT_NEAR(sum, frame[(kTaps - 1) / 2 + j], 2e-5f) << j;
    }
    // Exactly one hop is written; the next ring slot keeps its initial zero.
    EXPECT_EQ(rings.storage[0][mFilter.hopSize()], 0.0f);
}

TEST_F(FrameFilterTest, RingWritesWrapAtTheRingEnd) {
    const std::vector<float> frame = noise(BandSplitFilter::kFftSize, 3);
    BandBuffers straight(3, BandSplitFilter::kRingSize);
    BandBuffers wrapped(3, BandSplitFilter::kRingSize, 5.0f);
    constexpr uint16 kPosition = 65000;
    mFilter.process(frame.data(), straight.pointers.data(), 0);
    mFilter.process(frame.data(), wrapped.pointers.data(), kPosition);
    for (uint32 band = 0; band < 3; ++band) {
        for (uint32 j = 0; j < mFilter.hopSize(); ++j) {
            // The start position shifts where samples land, not how they are computed, hence exact
            // equality. The index is summed in 32 bits, so the wrap comes from the modulo and not
            // from the 16-bit position.
            ASSERT_EQ(wrapped.storage[band][(kPosition + j) % BandSplitFilter::kRingSize], straight.storage[band][j]);
        }
        // Between the end of the new samples and the start position the ring is untouched.
        EXPECT_EQ(wrapped.storage[band][(kPosition + mFilter.hopSize()) % BandSplitFilter::kRingSize], 5.0f);
        EXPECT_EQ(wrapped.storage[band][kPosition - 1], 5.0f);
    }
}

TEST_F(FrameFilterTest, EachBandPassesItsOwnFrequencies) {
    struct Case {
        double cycles; // whole cycles over one hop, so the measurement window holds whole periods
        double passingBand;
    };
    // The kernels cut off at half their edge values: 1500 Hz and 6000 Hz.
    const Case cases[] = {{40.0, 0}, {500.0, 1}, {1400.0, 2}, {3000.0, 2}};
    const uint32 hop = mFilter.hopSize();
    for (const Case& c : cases) {
        const double frequency = c.cycles * kRate / hop;
        std::vector<float> frame(BandSplitFilter::kFftSize);
        for (uint32 t = 0; t < frame.size(); ++t) {
            frame[t] = static_cast<float>(std::sin(2.0 * kPi * frequency / kRate * t));
        }
        BandBuffers rings(3, BandSplitFilter::kRingSize);
        mFilter.process(frame.data(), rings.pointers.data(), 0);
        for (uint32 band = 0; band < 3; ++band) {
            double sinPart = 0.0;
            double cosPart = 0.0;
            for (uint32 j = 0; j < hop; ++j) {
                const double phase = 2.0 * kPi * frequency / kRate * j;
                sinPart += rings.storage[band][j] * std::sin(phase);
                cosPart += rings.storage[band][j] * std::cos(phase);
            }
            // An output A sin(phase + d) gives sums of A * hop/2 * cos d and A * hop/2 * sin d.
            // Their hypot times 2/hop is A, so the filter's delay drops out. This needs whole
            // periods in the window.
            const double measured = 2.0 * std::hypot(sinPart, cosPart) / hop;
            // The reference gain is checked tightly first; the looser limits below confirm that
            // the band really passes or blocks.
            const double expected = kernelMagnitude(referenceKernel(band, mEdges, kTaps, kRate), frequency, kRate);
            EXPECT_NEAR(measured, expected, 1e-4) << frequency << " Hz, band " << band;
            if (band == c.passingBand) {
                EXPECT_NEAR(measured, 1.0, 0.01) << frequency << " Hz, band " << band;
            } else {
                EXPECT_LT(measured, 0.01) << frequency << " Hz, band " << band;
            }
        }
    }
}

class BlockFilterTest : public ::testing::Test {
protected:
    static constexpr uint32 kTaps = 257;
    static constexpr double kRate = 44100.0;

    void SetUp() override {
        mFilter.configure(5, 1, kTaps, 0, mEdges.data(), static_cast<float>(kRate));
        for (uint32 band = 0; band < 5; ++band) {
            mKernels.push_back(referenceKernel(band, mEdges, kTaps, kRate));
        }
    }

    /// Σ kernel[m] × x[t − m] in double, x before the block being the end of `history`, zero before that.
    double convolve(uint32 band, const std::vector<float>& block, const std::vector<float>& history, int64 t) const {
        double sum = 0.0;
        // The counter is signed so that t - m can go below zero, meaning a sample from before the
        // block.
        for (int64 m = 0; m < kTaps; ++m) {
            const int64 index = t - m;
            double x = 0.0;
            if (index >= 0) {
                x = block[static_cast<std::size_t>(index)];
            } else if (static_cast<int64>(history.size()) + index >= 0) {
                // Index -1 is the newest history sample. With 100 samples of history, -100 reads
                // element 0 and -101 counts as zero.
                x = history[static_cast<std::size_t>(static_cast<int64>(history.size()) + index)];
            }
            sum += mKernels[band][static_cast<std::size_t>(m)] * x;
        }
        return sum;
    }

    // Takes no following samples, so tests that pass some also prove that the outputs do not
    // depend on them.
    void expectConvolution(const BandBuffers& bands, const std::vector<float>& block,
                           const std::vector<float>& history) const {
        for (uint32 band = 0; band < 5; ++band) {
            for (std::size_t t = 0; t < block.size(); ++t) {
                ASSERT_NEAR(bands.storage[band][t], convolve(band, block, history, static_cast<int64>(t)), 1e-4)
                    << "band " << band << ", frame " << t;
            }
        }
    }

    std::vector<float> mEdges{200.0f, 800.0f, 2000.0f, 5000.0f};
    std::vector<std::vector<double>> mKernels;
    BandSplitFilter mFilter;
};

TEST_F(BlockFilterTest, ShortBlockWithShortHistoryZeroFillsTheMissingPast) {
    const std::vector<float> block = noise(1000, 4);
    const std::vector<float> history = noise(100, 5); // less than the 256 samples the first window reaches back
    BandBuffers bands(5, block.size());
    mFilter.processBlock(block, bands.pointers.data(), history, {});
    expectConvolution(bands, block, history);
}

TEST_F(BlockFilterTest, FirstBlockStartsFromSilence) {
    const std::vector<float> block = noise(300, 6);
    BandBuffers bands(5, block.size());
    mFilter.processBlock(block, bands.pointers.data(), {}, {});
    expectConvolution(bands, block, {});
}

TEST_F(BlockFilterTest, LongBlockIsFilteredSegmentBySegment) {
    const std::vector<float> block = noise(20000, 7); // three segments of 7936, the last one short
    const std::vector<float> history = noise(4000, 8);
    const std::vector<float> next = noise(50, 9);
    BandBuffers bands(5, block.size());
    mFilter.processBlock(block, bands.pointers.data(), history, next);
    // The split is 7936 + 7936 + 4128. Later segments need the 256 samples before them from the
    // block itself, so a mistake at a seam shows here.
    expectConvolution(bands, block, history);
}

TEST_F(BlockFilterTest, NextBlockNeverChangesAKeptOutput) {
    const std::vector<float> block = noise(9000, 10);
    const std::vector<float> next = noise(10000, 11);
    BandBuffers withNext(5, block.size());
    BandBuffers withoutNext(5, block.size());
    mFilter.processBlock(block, withNext.pointers.data(), {}, next);
    mFilter.processBlock(block, withoutNext.pointers.data(), {}, {});
    for (uint32 band = 0; band < 5; ++band) {
        for (std::size_t t = 0; t < block.size(); ++t) {
            // The two runs may differ by rounding alone.
            ASSERT_NEAR(withNext.storage[band][t], withoutNext.storage[band][t], 1e-5) << band << ", " << t;
        }
    }
}

TEST_F(BlockFilterTest, BandsSumToTheInputDelayedByHalfTheKernel) {
    const std::vector<float> history = noise(500, 12);
    const std::vector<float> block = noise(10000, 13);
    BandBuffers bands(5, block.size());
    mFilter.processBlock(block, bands.pointers.data(), history, {});
    for (std::size_t t = 0; t < block.size(); ++t) {
        const double sum =
            bands.storage[0][t] + bands.storage[1][t] + bands.storage[2][t] + bands.storage[3][t] + bands.storage[4][t];
        // The delay is (257 - 1) / 2 = 128. Output 0 therefore equals history[372], and the
        // history must hold at least 128 samples. Adding t before subtracting keeps the unsigned
        // index from wrapping.
        const double delayed = t >= 128 ? block[t - 128] : history[history.size() + t - 128];
        ASSERT_NEAR(sum, delayed, 5e-5) << t;
    }
}

TEST_F(BlockFilterTest, FilteringAllocatesNothing) {
    const std::vector<float> block = noise(16000, 14);
    const std::vector<float> history = noise(100, 15);
    const std::vector<float> next = noise(100, 16);
    BandBuffers bands(5, block.size());
    EXPECT_EQ(AllocationCounter::count([&] {
                  mFilter.processBlock(block, bands.pointers.data(), history, next);
                  // A second call with empty history and next covers the zero-filled paths as
                  // well.
                  mFilter.processBlock({block.data(), 8000}, bands.pointers.data(), {}, {});
              }),
              0u);
    // Under the trap itself any heap use would end the process.
    base::core::RealtimeScope realtime;
    mFilter.processBlock(block, bands.pointers.data(), history, next);
}

TEST(RealFftTest, RoundTripsAndMultipliesPermSpectra) {
    RealFft fft;
    EXPECT_EQ(RealFft::size(), 8192);
    EXPECT_EQ(RealFft::spectrumLength(), 16384);
    const std::vector<float> signal = noise(8192, 17);
    std::vector<float> spectrum(RealFft::spectrumLength());
    std::vector<float> back(8192);
    fft.forward(signal.data(), spectrum.data());
    fft.inverse(spectrum.data(), back.data());
    for (std::size_t t = 0; t < signal.size(); ++t) {
        // No scaling is applied here, so forward followed by inverse must have unit gain.
        ASSERT_NEAR(back[t], signal[t], 1e-5) << t;
    }

    // Multiplying by the spectrum of a unit impulse at 3 delays the signal circularly by 3 samples.
    std::vector<float> impulse(8192, 0.0f);
    impulse[3] = 1.0f;
    std::vector<float> impulseSpectrum(RealFft::spectrumLength());
    fft.forward(impulse.data(), impulseSpectrum.data());
    // The product overwrites its first operand, so in-place use must work. It also relies on the
    // earlier inverse having left the spectrum intact.
    RealFft::multiplySpectra(spectrum.data(), impulseSpectrum.data(), spectrum.data());
    fft.inverse(spectrum.data(), back.data());
    for (std::size_t t = 0; t < signal.size(); ++t) {
        // The delay is circular: sample 8191 lands at (8191 + 3) % 8192 = 2.
        ASSERT_NEAR(back[(t + 3) % 8192], signal[t], 1e-5) << t;
    }
}

} // namespace
} // namespace engine
