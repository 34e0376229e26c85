/*
 * Checks the single and the nested allpass delay against plain double-precision recurrences over a
 * circular line. Each test builds an input and gains as one-channel buffers, feeds them block by
 * block through one processor that keeps its line between blocks, and compares the output frame by
 * frame. A gain can come as a constant buffer or as one value per frame, and the tests cover both
 * forms. The block loops run inside runRealtime(), where heap use ends the program, so buffers are
 * built before it and results are checked after it.
 */
#include "engine/core/dsp/AllpassDelay.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

using BufferPtr = OwnedAudioBuffer;

// The sample has to be in place before setConstant(true), because the constant form takes the
// first frame as its value.
BufferPtr constantBuffer(int32 frames, float value) {
    BufferPtr buffer(AudioBuffer::create(frames, 1));
    buffer->samples()[0] = value;
    buffer->setConstant(true);
    return buffer;
}

// The frame count is the length of the list. The form is set explicitly because a new buffer
// starts out constant, and then only its first frame would count.
BufferPtr fullBuffer(const std::vector<float>& values) {
    BufferPtr buffer(AudioBuffer::create(static_cast<int32>(values.size()), 1));
    std::copy(values.begin(), values.end(), buffer->samples());
    buffer->setConstant(false);
    return buffer;
}

/// A pseudo-random test signal.
std::vector<float> noise(std::size_t count) {
    std::vector<float> values(count);
    // The fixed seed gives the same signal on every run, so a failure can be repeated. The
    // unsigned state wraps at 32 bits by definition.
    uint32 state = 12345;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to
        // just under 2, so the result lies in [-1, 1).
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

/// The single allpass in double precision over a plain circular line.
std::vector<double> referenceAllpass(const std::vector<float>& x, const std::vector<float>& g, int32 delay,
                                     std::size_t size) {
    std::vector<double> line(size, 0.0);
    std::vector<double> y;
    for (std::size_t n = 0; n < x.size(); ++n) {
        // Adding size before subtracting keeps the unsigned index from wrapping below zero: n = 2,
        // delay 5 and size 16 read slot 13.
        const double d = line[(n + size - static_cast<std::size_t>(delay) % size) % size];
        // The line stores w rather than the input. With g = 0.6 and delay 4 an impulse of 1 gives
        // 0.6 at once, then w = -0.6 and an output of -0.36 + 1 = 0.64 four samples later.
        const double w = x[n] - g[n] * d;
        y.push_back(g[n] * w + d);
        // Written after the read, so a delay equal to the size would still fetch the value from a
        // full turn earlier.
        line[n % size] = w;
    }
    return y;
}

TEST(AllpassDelayTest, SizesMustBePowersOfTwo) {
    AllpassDelay delay;
    EXPECT_THROW(delay.init(12), std::invalid_argument);
    // 2 is a power of two and is refused as well, so there is also a smallest size.
    EXPECT_THROW(delay.init(2), std::invalid_argument);
    NestedAllpassDelay nested;
    EXPECT_THROW(nested.init(0), std::invalid_argument);
    // Before init a block gives silence.
    BufferPtr in = fullBuffer({1, 2, 3, 4});
    BufferPtr out(AudioBuffer::create(4, 1));
    // Both init calls above threw, so this also shows that a refused size leaves the delay as it
    // was before any init.
    delay.process(*constantBuffer(4, 0.5f), *in, *out, 4);
    EXPECT_TRUE(out->isConstantZero());
}

TEST(AllpassDelayTest, GainZeroDelaysTheInput) {
    constexpr int32 kFrames = 32;
    AllpassDelay delay;
    delay.init(16);
    delay.setDelay(5);
    const std::vector<float> x = noise(kFrames);
    BufferPtr in = fullBuffer(x);
    BufferPtr out(AudioBuffer::create(kFrames, 1));
    delay.process(*constantBuffer(kFrames, 0.0f), *in, *out, kFrames);
    for (int32 n = 0; n < kFrames; ++n) {
        // With gain 0 the recurrence reduces to w = x and y = d, so the comparison can be exact.
        // The first five frames come from the cleared line.
        EXPECT_EQ(out->sample(n, 0), n < 5 ? 0.0f : x[n - 5]) << n;
    }
}

TEST(AllpassDelayTest, MatchesTheReferenceOverManyBlocksWithConstantAndPerFrameGains) {
    struct Case {
        int32 delay;
        int32 blockFrames;
    };
    // Block lengths that are no multiple of four move the position off the group grid.
    for (const Case& c : {Case{4, 64}, Case{13, 48}, Case{29, 13}, Case{63, 7}}) {
        // Delay 63 is one less than this size, so the longest case reads the slot that is
        // overwritten on the next sample.
        constexpr std::size_t kSize = 64;
        constexpr int32 kBlocks = 40;
        const std::vector<float> x = noise(static_cast<std::size_t>(c.blockFrames * kBlocks));
        const std::vector<float> g(x.size(), 0.6f);
        // The expected output is computed over the whole signal at once, so any state lost at a
        // block boundary shows up as an error.
        const std::vector<double> expected = referenceAllpass(x, g, c.delay, kSize);
        AllpassDelay constantGain;
        AllpassDelay frameGain;
        constantGain.init(kSize);
        frameGain.init(kSize);
        constantGain.setDelay(c.delay);
        frameGain.setDelay(c.delay);
        BufferPtr gain = constantBuffer(c.blockFrames, 0.6f);
        BufferPtr gains = fullBuffer(std::vector<float>(static_cast<std::size_t>(c.blockFrames), 0.6f));
        BufferPtr outA(AudioBuffer::create(c.blockFrames, 1));
        BufferPtr outB(AudioBuffer::create(c.blockFrames, 1));
        double maxError = 0;
        for (int32 block = 0; block < kBlocks; ++block) {
            BufferPtr in = fullBuffer(std::vector<float>(x.begin() + block * c.blockFrames,
                                                         x.begin() + (block + 1) * c.blockFrames));
            test::runRealtime([&] {
                constantGain.process(*gain, *in, *outA, c.blockFrames);
                frameGain.process(*gains, *in, *outB, c.blockFrames);
            });
            for (int32 f = 0; f < c.blockFrames; ++f) {
                // The constant-gain and per-frame-gain results must agree exactly, not just within
                // the tolerance used against the reference.
                EXPECT_EQ(outA->sample(f, 0), outB->sample(f, 0));
                maxError = std::max(maxError, std::abs(outA->sample(f, 0) - expected[block * c.blockFrames + f]));
            }
        }
        EXPECT_LT(maxError, 1e-5) << c.delay << " " << c.blockFrames;
        // The position wraps at the size: 13 * 40 = 520 frames leave it at 8, and 7 * 40 = 280
        // leave it at 24.
        EXPECT_EQ(constantGain.writePosition(), (c.blockFrames * kBlocks) % static_cast<int32>(kSize));
    }
}

TEST(AllpassDelayTest, NestedAllpassMatchesTheReference) {
    constexpr int32 kFrames = 24;
    constexpr int32 kBlocks = 30;
    constexpr std::size_t kSize = 32;
    constexpr int32 kOuter = 19;
    constexpr int32 kInner = 7;
    const std::vector<float> x = noise(kFrames * kBlocks);
    std::vector<double> outer(kSize, 0.0);
    std::vector<double> inner(kSize, 0.0);
    NestedAllpassDelay nested;
    nested.init(kSize);
    nested.setDelays(kOuter, kInner);
    BufferPtr g1 = constantBuffer(kFrames, 0.5f);
    // The outer gain is constant and the inner one per frame, so one call has to handle both forms
    // together.
    BufferPtr g2 = fullBuffer(std::vector<float>(kFrames, -0.3f));
    BufferPtr out(AudioBuffer::create(kFrames, 1));
    double maxError = 0;
    for (int32 block = 0; block < kBlocks; ++block) {
        BufferPtr in = fullBuffer(std::vector<float>(x.begin() + block * kFrames, x.begin() + (block + 1) * kFrames));
        test::runRealtime([&] { nested.process(*in, *out, *g1, *g2, kFrames); });
        for (int32 f = 0; f < kFrames; ++f) {
            const std::size_t n = static_cast<std::size_t>(block * kFrames + f);
            const double b = outer[(n + kSize - kOuter) % kSize];
            const double c = inner[(n + kSize - kInner) % kSize];
            // The outer stage subtracts its delayed value first. Its v is the input of the inner
            // allpass, and the inner output is what enters the outer line, so both reads must come
            // before either write.
            const double v = x[n] - 0.5 * b;
            const double y = 0.5 * v + b;
            const double w = v - -0.3 * c;
            outer[n % kSize] = -0.3 * w + c;
            inner[n % kSize] = w;
            maxError = std::max(maxError, std::abs(out->sample(f, 0) - y));
        }
    }
    EXPECT_LT(maxError, 1e-5);
}

} // namespace
} // namespace engine
