// The moving-average and moving-maximum processors against brute-force windows over known signals, their window
// lengths per rate class, the prefilled start and restart of the average, and short maximum windows. Every block
// runs real-time with the allocation trap armed.

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/filter/MovingWindowProcessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;

// Signals are run block by block through the average and maximum processors, and each output frame
// is compared with a window recomputed from the input by a plain loop. runSignal() is the shared
// path: it fills the input port, invokes the processor's callback and collects one output channel.
// The processor's history survives between blocks and between calls of runSignal(), which the
// restart and step checks depend on. The two filters start differently, the average from copies of
// the first frame and the maximum from zeros, and the expected values model that.
constexpr int32 kBlock = 128;

// Input and output share one port code. The tests pair code 0 with one-channel signals and code 1
// with two-channel ones.
engine::ProcessorConstructionRecord record(int32 code = 0) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout({code}), engine::PortLayout({code}));
}

/// Runs `processor` over `input` (whole blocks) fed from `signal`; channel `channel` of the output.
template <typename P>
std::vector<float> runSignal(P& processor, Signal& signal, const std::vector<float>& input, int32 channel = 0) {
    engine::ProcessContext block;
    block.setFrames(kBlock);
    block.setSampleRate(48000.0);
    // The callback is refreshed before the loop fetches it, so the input must already be connected
    // when runSignal() is called.
    processor.updateProcessCallback();
    std::vector<float> result;
    // The input length must be a multiple of kBlock; a partial last block would make the fill
    // below read past the end of the vector.
    for (size_t first = 0; first < input.size(); first += kBlock) {
        // Channel c carries the input times c + 1, so channel 0 is the input itself and channel 1
        // is twice as large, which lets a test tell them apart.
        signal.setFrames(kBlock, [&](int32 f, int32 c) { return input[first + static_cast<size_t>(f)] * (c + 1.0f); });
        EXPECT_TRUE(engine::test::invokeRealtime(processor.processCallback(), block));
        const auto& out = *static_cast<engine::AudioOutport*>(processor.getOutport(0))->chainEndAudioBuffer();
        for (int32 f = 0; f < kBlock; ++f) {
            result.push_back(out.sample(f, channel));
        }
    }
    return result;
}

// Two sines of unrelated periods minus an offset stay within -1.6 and 1.2. The signal starts at
// -0.2 and has stretches below zero, so zeros left in a maximum window show up in the result.
std::vector<float> wobble(size_t length) {
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) {
        x[i] = std::sin(0.037f * static_cast<float>(i)) + 0.4f * std::sin(0.31f * static_cast<float>(i)) - 0.2f;
    }
    return x;
}

TEST(MovingWindowFilterTest, WindowLengthFollowsTheRateClass) {
    struct Case {
        int32 length;
        int32 shift;
        double rate;
        int32 frames;
    };
    // At 48000 a length of 32 stays 32; 96000 doubles it to 64 and 192000 makes it 128. A shift of
    // 1 doubles it as well. The last two cases cover the ends: 0 comes back as 1 frame, and 20000
    // as 10000.
    for (const Case& c :
         {Case{32, 0, 44100.0, 32}, Case{32, 0, 48000.0, 32}, Case{32, 0, 96000.0, 64}, Case{32, 1, 48000.0, 64},
          Case{32, 0, 192000.0, 128}, Case{0, 0, 48000.0, 1}, Case{20000, 0, 48000.0, 10000}}) {
        EXPECT_EQ(movingWindowLength(c.length, c.shift, c.rate), c.frames) << c.length << " at " << c.rate;
    }
    EXPECT_EQ(MovingAverageFilterAtomProcessor(record()).windowLength(), 32);
}

TEST(MovingWindowFilterTest, AverageIsTheMeanOfTheLastNFramesFromTheFirstFrameOn) {
    MovingAverageFilterAtomProcessor average(record());
    ASSERT_EQ(average.windowLength(), 32);
    Signal signal(1);
    average.connectInput(0, signal.port());
    const std::vector<float> x = wobble(8 * kBlock);
    const std::vector<float> y = runSignal(average, signal, x);
    // At frame 5 the window holds x[5] down to x[0] and 26 more copies of x[0]; at frame 0 the
    // mean is x[0] itself. The sum is kept in double, hence a tolerance and not an exact
    // comparison.
    for (size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        for (size_t k = 0; k < 32; ++k) {
            sum += n >= k ? x[n - k] : x[0]; // the window starts filled with the first frame
        }
        ASSERT_NEAR(y[n], sum / 32.0, 1e-5) << n;
    }
}

TEST(MovingWindowFilterTest, AverageRestartsFromTheNewSignalAfterActivation) {
    MovingAverageFilterAtomProcessor average(record());
    Signal signal(1);
    average.connectInput(0, signal.port());
    runSignal(average, signal, std::vector<float>(2 * kBlock, 0.5f));
    average.activate();
    // Had activate() kept the old window, the first frame would be (31 * 0.5 - 1) / 32, about
    // 0.45, instead of -1.
    const std::vector<float> y = runSignal(average, signal, std::vector<float>(kBlock, -1.0f));
    for (float v : y) {
        EXPECT_FLOAT_EQ(v, -1.0f);
    }
    // A step ramps linearly over N frames.
    const std::vector<float> step = runSignal(average, signal, std::vector<float>(kBlock, 1.0f));
    // The processor is not activated again, so its window is still full of -1. Each new frame
    // replaces one of them: frame 0 gives -1 + 2/32 = -0.9375 and frame 31 reaches 1.
    for (int32 n = 0; n < 32; ++n) {
        EXPECT_NEAR(step[static_cast<size_t>(n)], -1.0f + 2.0f * static_cast<float>(n + 1) / 32.0f, 1e-5f) << n;
    }
    EXPECT_FLOAT_EQ(step[40], 1.0f);
}

TEST(MovingWindowFilterTest, MaximumIsTheLargestOfTheLastNFramesForEveryLength) {
    const std::vector<float> x = wobble(6 * kBlock);
    // The lengths include powers of two and their neighbours, as well as 1, where the output
    // equals the input.
    for (int32 length : {1, 2, 3, 5, 7, 8, 9, 10, 16, 17, 31, 32, 100}) {
        MovingMaximumFilterAtomProcessor maximum(record(), length);
        Signal signal(1);
        maximum.connectInput(0, signal.port());
        const std::vector<float> y = runSignal(maximum, signal, x);
        const auto n = static_cast<size_t>(length);
        for (size_t i = 0; i < x.size(); ++i) {
            // With length 5, frame 3 has seen four samples and one zero is still in the window, so
            // the result cannot fall below 0. From frame 4 on only real samples count.
            float expected = i + 1 >= n ? x[i] : 0.0f; // the window starts with zeros
            for (size_t k = 0; k < n && k <= i; ++k) {
                expected = std::max(expected, x[i - k]);
            }
            // A maximum picks one of its inputs unchanged, so the comparison is exact.
            ASSERT_EQ(y[i], expected) << "length " << n << " frame " << i;
        }
    }
}

TEST(MovingWindowFilterTest, AverageOfShortAndLongWindows) {
    const std::vector<float> x = wobble(4 * kBlock);
    // Length 1 must return the input, and 200 is longer than a block of 128, so its window has to
    // reach back across block boundaries.
    for (int32 length : {1, 3, 200}) {
        MovingAverageFilterAtomProcessor average(record(), length);
        Signal signal(1);
        average.connectInput(0, signal.port());
        const std::vector<float> y = runSignal(average, signal, x);
        for (size_t n = 0; n < x.size(); ++n) {
            double sum = 0.0;
            for (size_t k = 0; k < static_cast<size_t>(length); ++k) {
                sum += n >= k ? x[n - k] : x[0];
            }
            ASSERT_NEAR(y[n], sum / length, 1e-5) << "length " << length << " frame " << n;
        }
    }
}

TEST(MovingWindowFilterTest, StereoChannelsAreWindowedApart) {
    MovingMaximumFilterAtomProcessor maximum(record(1));
    Signal signal(2);
    maximum.connectInput(0, signal.port());
    const std::vector<float> x = wobble(2 * kBlock);
    // Channel 1 is compared with a separate one-channel run of the same input. Doubling every
    // sample doubles the maximum, and the starting zeros are unaffected, so the factor holds from
    // the first frame.
    const std::vector<float> right = runSignal(maximum, signal, x, 1);
    MovingMaximumFilterAtomProcessor mono(record());
    Signal monoSignal(1);
    mono.connectInput(0, monoSignal.port());
    const std::vector<float> left = runSignal(mono, monoSignal, x);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_FLOAT_EQ(right[i], 2.0f * left[i]) << i; // channel 1 carries twice the signal
    }
}

} // namespace
} // namespace vnl::common_atoms
