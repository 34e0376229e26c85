/*
 * Checks the quadrature oscillator against sines and cosines computed in double precision, and the
 * half-band filter against a scalar model of its two allpass paths. ReferenceHalfband copies its
 * coefficients from a filter that already has its design, then runs sample by sample beside it, so
 * both must start from zero state and see the same samples in the same order. The long comparisons
 * process inside test::runRealtime() and assert outside it.
 */
#include "engine/core/dsp/HalfbandFilter.h"
#include "engine/core/dsp/QuadratureOscillator.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace engine {
namespace {

using BufferPtr = OwnedAudioBuffer;

// One stored value per channel stands for all frames once the buffer is marked constant.
// AudioBuffer::create() takes frames before channels, the reverse of this function.
BufferPtr constantBuffer(int32 channels, int32 frames, float value) {
    BufferPtr buffer(AudioBuffer::create(frames, channels));
    for (int32 c = 0; c < channels; ++c) {
        buffer->samples()[c] = value;
    }
    buffer->setConstant(true);
    return buffer;
}

TEST(QuadratureOscillatorTest, AtAngleZeroThePhasorStaysAtMinusI) {
    QuadratureOscillator oscillator;
    oscillator.setFrequency(0.0);
    BufferPtr input = constantBuffer(2, 8, 0.5f);
    BufferPtr cosOut(AudioBuffer::create(8, 2));
    BufferPtr sinOut(AudioBuffer::create(8, 2));
    oscillator.multiply(*input, *cosOut, *sinOut, 8);
    EXPECT_EQ(cosOut->frameStride(), 2);
    for (int32 f = 0; f < 8; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            EXPECT_NEAR(cosOut->sample(f, c), 0.0f, 1e-7f);
            EXPECT_NEAR(sinOut->sample(f, c), -0.5f, 1e-7f);
        }
    }
}

// A quarter turn takes the phasor from -i to 1. As the step comes before the multiplication, frame
// 0 already gives 2 * 1 and 2 * 0; stepping afterwards would give 0 and -2.
TEST(QuadratureOscillatorTest, ThePhasorAdvancesBeforeItsFirstUse) {
    QuadratureOscillator oscillator;
    oscillator.setFrequency(std::numbers::pi / 2);
    BufferPtr input = constantBuffer(1, 4, 2.0f);
    BufferPtr cosOut(AudioBuffer::create(4, 1));
    BufferPtr sinOut(AudioBuffer::create(4, 1));
    oscillator.multiply(*input, *cosOut, *sinOut, 1);
    EXPECT_NEAR(cosOut->sample(0, 0), 2.0f, 1e-6f);
    EXPECT_NEAR(sinOut->sample(0, 0), 0.0f, 1e-6f);
    // Only the computed channel advanced.
    EXPECT_NEAR(oscillator.real(1), 0.0, 1e-12);
}

TEST(QuadratureOscillatorTest, PhaseAndAmplitudeFollowTheDoublePrecisionRotation) {
    constexpr int32 kFrames = 512;
    constexpr int32 kBlocks = 200;
    const double left = 2 * std::numbers::pi * 1000.0 / 48000.0;
    const double right = 2 * std::numbers::pi * 3.5 / 48000.0;
    QuadratureOscillator oscillator;
    oscillator.setFrequencies(left, right);
    BufferPtr a(AudioBuffer::create(kFrames, 2));
    BufferPtr b(AudioBuffer::create(kFrames, 2));
    double maxError = 0;
    for (int32 block = 0; block < kBlocks; ++block) {
        for (int32 i = 0; i < 2 * kFrames; ++i) {
            a->samples()[i] = 1.0f;
            b->samples()[i] = 1.0f;
        }
        a->setConstant(false);
        b->setConstant(false);
        test::runRealtime([&] { oscillator.multiplyInPlace(*a, *b, kFrames); });
        for (int32 f = 0; f < kFrames; ++f) {
            // The + 1 is there because the phasor turns before its first use. Starting from -i, a
            // turn by t gives sin(t) - i cos(t), hence the plus sign in the check of b.
            const double k = block * kFrames + f + 1;
            for (int32 c = 0; c < 2; ++c) {
                const double angle = k * (c == 0 ? left : right);
                maxError = std::max(maxError, std::abs(a->sample(f, c) - std::sin(angle)));
                maxError = std::max(maxError, std::abs(b->sample(f, c) + std::cos(angle)));
            }
        }
    }
    EXPECT_LT(maxError, 1e-6);
    for (int32 c = 0; c < 2; ++c) {
        EXPECT_NEAR(std::hypot(oscillator.real(c), oscillator.imaginary(c)), 1.0, 1e-9);
    }
}

// In constant form the input occupies the same samples the first products are written to. A
// product read back as input would turn b into -4 * -1 = 4 instead of -4.
TEST(QuadratureOscillatorTest, MultiplyInPlaceReadsAConstantBufferBeforeOverwritingIt) {
    QuadratureOscillator oscillator;
    oscillator.setFrequency(0.0);
    BufferPtr a = constantBuffer(2, 8, 3.0f);
    BufferPtr b = constantBuffer(2, 8, 4.0f);
    oscillator.multiplyInPlace(*a, *b, 8);
    EXPECT_FALSE(b->isConstant());
    for (int32 f = 0; f < 8; ++f) {
        EXPECT_NEAR(a->sample(f, 1), 0.0f, 1e-7f);
        EXPECT_NEAR(b->sample(f, 1), -4.0f, 1e-7f);
    }
}

// ---- Half-band filter

/// The six-stage set-1 filter in double precision for one channel.
struct ReferenceHalfband {
    explicit ReferenceHalfband(const HalfbandFilter& filter) {
        for (uint32 i = 0; i < filter.stageCount(); ++i) {
            float lanes[4];
            _mm_storeu_ps(lanes, filter.stage(i).mCoefficients);
            a.push_back(lanes[0]);
            b.push_back(lanes[1]);
        }
        stateA.assign(4 * a.size(), 0.0);
        stateB.assign(4 * b.size(), 0.0);
    }
    // Runs x through the stages in series, each an allpass in z^-2: y[n] = c * (x[n] - y[n-2]) +
    // x[n-2]. y has to be computed before the shifts, which overwrite x2 and y2.
    static double path(const std::vector<double>& c, std::vector<double>& s, double x) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            double* st = &s[4 * i]; // x1, x2, y1, y2
            const double y = (x - st[3]) * c[i] + st[1];
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            x = y;
        }
        return x;
    }
    // Path B counts one sample late: its previous result is added before the new one is stored.
    // That delay is what makes the two paths cancel in the stop band.
    double run(double x) {
        const double out = 0.5 * (path(a, stateA, x) + previousB);
        previousB = path(b, stateB, x);
        return out;
    }
    std::vector<double> a, b, stateA, stateB;
    double previousB = 0;
};

TEST(HalfbandFilterTest, ConstantBuffersAreLeftAlone) {
    HalfbandFilter filter;
    filter.init(64);
    BufferPtr buffer = constantBuffer(2, 64, 0.7f);
    filter.process(*buffer, 64);
    EXPECT_TRUE(buffer->isConstantValue(0.7f));
    float lanes[4];
    _mm_storeu_ps(lanes, filter.stage(0).mX1);
    EXPECT_EQ(lanes[0], 0.0f);
}

// From zero state a stage answers its first sample with c * x, so path A yields the product of its
// six coefficients, about 0.003735. Path B is one sample late and adds nothing at frame 0, which
// leaves half of that, about 0.001868.
TEST(HalfbandFilterTest, AnImpulseGivesHalfTheProductOfPathA) {
    HalfbandFilter filter;
    filter.init(16);
    ASSERT_EQ(filter.stageCount(), 6u);
    BufferPtr buffer(AudioBuffer::create(16, 2));
    std::fill_n(buffer->samples(), 32, 0.0f);
    buffer->samples()[0] = 1.0f;
    buffer->samples()[1] = 1.0f;
    buffer->setConstant(false);
    filter.process(*buffer, 16);
    const double product =
        0.036681503 * 0.27463177 * 0.56109899 * 0.76974183 * 0.89226079 * 0.96209455;
    EXPECT_NEAR(buffer->sample(0, 0), 0.5 * product, 1e-9);
    EXPECT_NEAR(buffer->sample(0, 1), 0.5 * product, 1e-9);
}

TEST(HalfbandFilterTest, MatchesTheReferencePassesLowAndStopsHighFrequencies) {
    constexpr int32 kFrames = 100; // blocks longer than the work buffer run in parts
    for (double cycles : {0.02, 0.4}) {
        HalfbandFilter filter;
        filter.init(64);
        ReferenceHalfband reference(filter);
        BufferPtr buffer(AudioBuffer::create(kFrames, 2));
        double maxError = 0;
        double peak = 0;
        for (int32 block = 0; block < 20; ++block) {
            std::vector<double> x(kFrames);
            for (int32 f = 0; f < kFrames; ++f) {
                x[f] = std::sin(2 * std::numbers::pi * cycles * (block * kFrames + f));
                buffer->samples()[2 * f] = static_cast<float>(x[f]);
                buffer->samples()[2 * f + 1] = static_cast<float>(-x[f]);
            }
            buffer->setConstant(false);
            test::runRealtime([&] { filter.process(*buffer, kFrames); });
            for (int32 f = 0; f < kFrames; ++f) {
                // The cast gives the reference the same rounded input as the filter. Its state
                // runs on across blocks, so filter state lost at a seam would show as an error.
                const double y = reference.run(static_cast<float>(x[f]));
                maxError = std::max(maxError, std::abs(buffer->sample(f, 0) - y));
                maxError = std::max(maxError, std::abs(buffer->sample(f, 1) + y));
                if (block >= 10) {
                    peak = std::max(peak, std::abs(static_cast<double>(buffer->sample(f, 0))));
                }
            }
        }
        EXPECT_LT(maxError, 1e-5) << cycles;
        if (cycles < 0.25) {
            // At 50 samples per period the crest can lie half a sample from the nearest one, which
            // lowers the measured peak to cos(pi / 50), about 0.998. The tolerance has to cover
            // that.
            EXPECT_NEAR(peak, 1.0, 2e-3);
        } else {
            EXPECT_LT(peak, 1e-3); // more than 60 dB down
        }
    }
}

TEST(HalfbandFilterTest, DesignsOfFiveStagesAndTheSharedShortOnes) {
    HalfbandFilter filter;
    filter.setDesign(5, false);
    float lanes[4];
    _mm_storeu_ps(lanes, filter.stage(4).mCoefficients);
    EXPECT_FLOAT_EQ(lanes[0], 0.86001557f);
    EXPECT_FLOAT_EQ(lanes[1], 0.95247728f);
    filter.setDesign(2, true);
    _mm_storeu_ps(lanes, filter.stage(1).mCoefficients);
    EXPECT_FLOAT_EQ(lanes[0], 0.66320205f);
    EXPECT_FLOAT_EQ(lanes[3], 0.8907868f);
}

} // namespace
} // namespace engine
