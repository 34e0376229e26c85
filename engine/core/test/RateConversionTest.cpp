/*
 * Checks the stages that double or halve the rate of audio, and the one that rescales event times,
 * by connecting a hand-filled outport, running the processor's callback and reading its first
 * outport. For the audio stages run() does the middle part, with a frame count that refers to the
 * faster side of the conversion. The plain stages are compared with literal samples, the polyphase
 * ones with ReferencePaths, a double-precision model that takes its coefficients from the
 * processor's own filter. fitSine() then judges the collected output as a signal, independently of
 * those coefficients.
 */
#include "engine/core/processor/DownsamplingProcessor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/EventResamplerProcessor.h"
#include "engine/core/processor/PolyphaseDownsamplingProcessor.h"
#include "engine/core/processor/PolyphaseUpsamplingProcessor.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/UpsamplingProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace engine {
namespace {

ProcessorPortLayouts audioLayouts(int32 code, int32 shift) {
    return ProcessorPortLayouts{shift, PortLayout{code}, PortLayout{code}};
}

/// A source outport holding `values` as full frames of `channels` channels.
std::unique_ptr<AudioOutport> sourceOf(int32 channels, const std::vector<float>& values, int32 capacity = 4096) {
    // The values are copied without a bounds check, so they must fit into channels * capacity
    // samples. Processors are connected to the raw pointer, so the caller has to keep the returned
    // port alive while they run.
    auto port = std::make_unique<AudioOutport>(channels, capacity);
    std::copy(values.begin(), values.end(), port->buffer()->samples());
    port->buffer()->setConstant(false);
    return port;
}

/// Runs `processor` once with `frames` as the context's frame count; no allocation allowed.
const AudioBuffer& run(Processor& processor, int32 frames) {
    // The context is new for each run, so whatever continues from block to block is held by the
    // processor. The returned reference is to the processor's own outport buffer: read it before
    // the next run and while the processor still exists.
    ProcessContext context;
    context.setFrames(frames);
    const ProcessCallback callback = processor.getProcessCallback();
    test::invokeRealtime(callback, context);
    return *static_cast<AudioOutport*>(processor.getOutport(0))->buffer();
}

std::vector<float> samplesOf(const AudioBuffer& buffer, int32 count) {
    return std::vector<float>(buffer.samples(), buffer.samples() + count);
}

// The context counts frames at the higher rate in both directions. Upsampling with 8 reads 4 mono
// frames and writes 8, each input frame twice; downsampling with 8 reads 8 and writes 4, keeping
// frames 0, 2, 4 and 6. Stereo frames move as pairs, so the expected lists hold two samples per
// frame.
TEST(RateConversionTest, PlainStagesHoldAndDropFrames) {
    struct Case {
        bool up;
        int32 code;
        std::vector<float> input;
        int32 contextFrames;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {true, kMonoAudioCode, {1, 2, 3, 4}, 8, {1, 1, 2, 2, 3, 3, 4, 4}},
        {true, kStereoAudioCode, {1, -1, 2, -2}, 4, {1, -1, 1, -1, 2, -2, 2, -2}},
        {false, kMonoAudioCode, {1, 2, 3, 4, 5, 6, 7, 8}, 8, {1, 3, 5, 7}},
        {false, kStereoAudioCode, {1, -1, 2, -2, 3, -3, 4, -4}, 4, {1, -1, 3, -3}},
    };
    for (const Case& c : cases) {
        const int32 channels = channelCountOfCode(c.code);
        auto source = sourceOf(channels, c.input);
        std::unique_ptr<Processor> stage;
        if (c.up) {
            stage = std::make_unique<UpsamplingProcessor>(audioLayouts(c.code, 1));
        } else {
            stage = std::make_unique<DownsamplingProcessor>(audioLayouts(c.code, 1));
        }
        stage->connectInput(0, source.get());
        const AudioBuffer& out = run(*stage, c.contextFrames);
        EXPECT_FALSE(out.isConstant());
        EXPECT_EQ(samplesOf(out, static_cast<int32>(c.expected.size())), c.expected) << c.up << " " << c.code;
    }
}

// An odd count keeps its last frame because frames 0, 2, 4 and so on survive: of 7 frames these
// are 0, 2, 4 and 6.
TEST(RateConversionTest, DownsamplerCountsHalfTheFramesRoundedUp) {
    DownsamplingProcessor stage(audioLayouts(kMonoAudioCode, 1));
    EXPECT_EQ(stage.outputFrames(8), 4);
    EXPECT_EQ(stage.outputFrames(7), 4);
    EXPECT_EQ(stage.outputFrames(1), 1);
    EXPECT_EQ(stage.outputFrames(0), 0);
}

// The constructors do the refusing, so a processor with an unsuitable layout never comes into
// being. The event resampler is the opposite case: for it an audio code is the wrong one.
TEST(RateConversionTest, LayoutsWithoutAudioAreRefused) {
    EXPECT_THROW(UpsamplingProcessor(audioLayouts(kNoteEventCode, 1)), std::invalid_argument);
    EXPECT_THROW(PolyphaseDownsamplingProcessor(audioLayouts(5, 1)), std::invalid_argument);
    EXPECT_THROW(EventResamplerProcessor(audioLayouts(kStereoAudioCode, 0)), std::invalid_argument);
}

/// True when every stage state and the previous input of `filter` are zero.
bool statesAreZero(const HalfbandAllpassDesign& filter) {
    float lanes[4];
    auto zero = [&](__m128 v) {
        _mm_storeu_ps(lanes, v);
        return lanes[0] == 0.0f && lanes[1] == 0.0f && lanes[2] == 0.0f && lanes[3] == 0.0f;
    };
    bool all = zero(filter.mPreviousInput);
    for (uint32 i = 0; i < filter.mStageCount; ++i) {
        all = all && zero(filter.mStages[i].mInput) && zero(filter.mStages[i].mOutput);
    }
    return all;
}

// A constant input must come out exact, not merely close, which is why the values are compared
// with EXPECT_EQ. The source is declared before the stages and so outlives them, as they hold a
// pointer to it.
TEST(RateConversionTest, ConstantInputStaysConstantAndLeavesFilterStatesAlone) {
    for (int32 code : {kMonoAudioCode, kStereoAudioCode}) {
        AudioOutport source(channelCountOfCode(code), 64);
        source.buffer()->samples()[0] = 0.75f;
        source.buffer()->samples()[1] = -0.5f;
        source.buffer()->setConstant(true);
        std::unique_ptr<Processor> stages[] = {std::make_unique<UpsamplingProcessor>(audioLayouts(code, 1)),
                                               std::make_unique<DownsamplingProcessor>(audioLayouts(code, 1)),
                                               std::make_unique<PolyphaseUpsamplingProcessor>(audioLayouts(code, 1)),
                                               std::make_unique<PolyphaseDownsamplingProcessor>(audioLayouts(code, 1))};
        for (auto& stage : stages) {
            stage->connectInput(0, &source);
            const AudioBuffer& out = run(*stage, 32);
            EXPECT_TRUE(out.isConstant());
            EXPECT_EQ(out.sample(5, 0), 0.75f);
            if (code == kStereoAudioCode) {
                EXPECT_EQ(out.sample(5, 1), -0.5f);
            }
            // The cast gives null for the two plain stages, which have no filter to check.
            if (auto* polyphase = dynamic_cast<HalfratePolyphaseBaseProcessor*>(stage.get())) {
                EXPECT_TRUE(statesAreZero(polyphase->filter()));
            }
        }
    }
}

TEST(RateConversionTest, PolyphaseDesignsAreTheTwoAndFourStageSetOne) {
    PolyphaseUpsamplingProcessor up(audioLayouts(kStereoAudioCode, 1));
    PolyphaseDownsamplingProcessor down(audioLayouts(kStereoAudioCode, 1));
    ASSERT_EQ(up.filter().mStageCount, 2u);
    ASSERT_EQ(down.filter().mStageCount, 4u);
    float lanes[4];
    _mm_storeu_ps(lanes, up.filter().mStages[1].mCoefficients);
    EXPECT_FLOAT_EQ(lanes[0], 0.66320205f);
    EXPECT_FLOAT_EQ(lanes[3], 0.8907868f);
}

// sourceOf() marks the buffer as not constant, so the ones really pass through the filter instead
// of taking the constant route. An allpass has gain 1 at frequency zero, so half the sum of both
// paths settles at 1. The last output frame of the fourth block is read, when the start-up
// transient has died away.
TEST(RateConversionTest, PolyphaseDownsamplerConvergesToUnityOnAConstantPerFrameSignal) {
    PolyphaseDownsamplingProcessor down(audioLayouts(kMonoAudioCode, 1));
    auto source = sourceOf(1, std::vector<float>(512, 1.0f));
    down.connectInput(0, source.get());
    const AudioBuffer* out = nullptr;
    for (int block = 0; block < 4; ++block) {
        out = &run(down, 512);
    }
    EXPECT_NEAR(out->sample(255, 0), 1.0f, 1e-5f);
}

/// The two allpass paths in double precision, one state pair per stage.
struct ReferencePaths {
    explicit ReferencePaths(const HalfbandAllpassDesign& design) {
        for (uint32 i = 0; i < design.mStageCount; ++i) {
            float lanes[4];
            // Path A is read from lane 0 and path B from lane 2, unlike ReferenceHalfband, which
            // finds path B in lane 1.
            _mm_storeu_ps(lanes, design.mStages[i].mCoefficients);
            a.push_back(lanes[0]);
            b.push_back(lanes[2]);
        }
        stateA.assign(a.size() * 2, 0.0);
        stateB.assign(b.size() * 2, 0.0);
    }
    // Each stage computes y[n] = c * (x[n] - y[n-1]) + x[n-1]. The paths run at the lower rate,
    // where one step back equals two samples at the higher rate, so one past input and one past
    // output per stage are enough. y must be computed before x1 and y1 are overwritten.
    static double path(const std::vector<double>& c, std::vector<double>& state, double x) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            double& x1 = state[2 * i];
            double& y1 = state[2 * i + 1];
            const double y = (x - y1) * c[i] + x1;
            x1 = x;
            y1 = y;
            x = y;
        }
        return x;
    }
    double runA(double x) { return path(a, stateA, x); }
    double runB(double x) { return path(b, stateB, x); }

    std::vector<double> a, b, stateA, stateB;
};

/// The amplitude of the sine of `cycles` per sample fitted by least squares to `x` from `start` on, and the RMS of
/// what is left.
std::pair<double, double> fitSine(const std::vector<double>& x, double cycles, std::size_t start) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = start; i < x.size(); ++i) {
        const double s = std::sin(2 * std::numbers::pi * cycles * static_cast<double>(i));
        const double c = std::cos(2 * std::numbers::pi * cycles * static_cast<double>(i));
        ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
    }
    // Solves the two normal equations for x = ks * s + kc * c. Fitting sine and cosine together
    // makes the result independent of the filter's phase shift: 0.6 s + 0.8 c has amplitude 1. The
    // determinant vanishes where the sine is zero at every sample, as at 0 or 0.5 cycles, and x
    // must be longer than start.
    const double det = ss * cc - sc * sc;
    const double ks = (xs * cc - xc * sc) / det;
    const double kc = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = start; i < x.size(); ++i) {
        const double s = std::sin(2 * std::numbers::pi * cycles * static_cast<double>(i));
        const double c = std::cos(2 * std::numbers::pi * cycles * static_cast<double>(i));
        const double e = x[i] - ks * s - kc * c;
        residual += e * e;
    }
    return {std::hypot(ks, kc), std::sqrt(residual / static_cast<double>(x.size() - start))};
}

TEST(RateConversionTest, PolyphaseUpsamplingPreservesABandLimitedSine) {
    constexpr int32 kBlock = 256; // output frames per block
    constexpr int32 kBlocks = 8;
    constexpr double kCycles = 0.05; // per input frame
    PolyphaseUpsamplingProcessor up(audioLayouts(kStereoAudioCode, 1));
    ReferencePaths reference(up.filter());
    AudioOutport source(2, kBlock / 2);
    up.connectInput(0, &source);
    std::vector<double> left;
    std::vector<double> expected;
    double maxError = 0;
    for (int32 block = 0; block < kBlocks; ++block) {
        for (int32 i = 0; i < kBlock / 2; ++i) {
            const double x = std::sin(2 * std::numbers::pi * kCycles * (block * kBlock / 2 + i));
            source.buffer()->samples()[2 * i] = static_cast<float>(x);
            source.buffer()->samples()[2 * i + 1] = static_cast<float>(-x);
        }
        source.buffer()->setConstant(false);
        const AudioBuffer& out = run(up, kBlock);
        for (int32 i = 0; i < kBlock / 2; ++i) {
            const double x = source.buffer()->sample(i, 0);
            const double ya = reference.runA(x);
            const double yb = reference.runB(x);
            // One input frame yields two output frames, path A first and path B second, without
            // the factor 0.5 of the downsampler. The right channel carries the negated input, so
            // its error is taken against -y.
            for (int32 k = 0; k < 2; ++k) {
                const double y = k == 0 ? ya : yb;
                maxError = std::max(maxError, std::abs(out.sample(2 * i + k, 0) - y));
                maxError = std::max(maxError, std::abs(out.sample(2 * i + k, 1) + y));
                left.push_back(out.sample(2 * i + k, 0));
            }
        }
    }
    EXPECT_LT(maxError, 1e-5);
    // The rate per output frame is half the rate per input frame, 0.025 instead of 0.05. The fit
    // skips the first 256 values, one whole block, to leave out the filter's start-up.
    const auto [amplitude, residual] = fitSine(left, kCycles / 2, 256);
    EXPECT_NEAR(amplitude, 1.0, 1e-3);
    EXPECT_LT(residual, 0.02);
}

TEST(RateConversionTest, PolyphaseDownsamplingPreservesABandLimitedSineAndRemovesAnAlias) {
    constexpr int32 kBlock = 256; // input frames per block
    constexpr int32 kBlocks = 8;
    constexpr double kCycles = 0.04;     // per input frame: passes
    constexpr double kAliasCycles = 0.4; // per input frame: stopped
    PolyphaseDownsamplingProcessor down(audioLayouts(kMonoAudioCode, 1));
    ReferencePaths reference(down.filter());
    AudioOutport source(1, kBlock);
    down.connectInput(0, &source);
    std::vector<double> output;
    double previousOdd = 0;
    double maxError = 0;
    for (int32 block = 0; block < kBlocks; ++block) {
        for (int32 i = 0; i < kBlock; ++i) {
            const double n = block * kBlock + i;
            source.buffer()->samples()[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kCycles * n) +
                                                               0.5 * std::sin(2 * std::numbers::pi * kAliasCycles * n));
        }
        source.buffer()->setConstant(false);
        const AudioBuffer& out = run(down, kBlock);
        for (int32 i = 0; i < kBlock / 2; ++i) {
            // Output frame i combines path A of input frame 2i with path B of frame 2i - 1. The
            // odd frame is therefore kept for the next turn, also across blocks, and is 0 before
            // the first one.
            const double y = 0.5 * (reference.runA(source.buffer()->sample(2 * i, 0)) + reference.runB(previousOdd));
            previousOdd = source.buffer()->sample(2 * i + 1, 0);
            maxError = std::max(maxError, std::abs(out.sample(i, 0) - y));
            output.push_back(out.sample(i, 0));
        }
    }
    EXPECT_LT(maxError, 1e-5);
    // Per output frame the passed sine has 0.08 cycles. The one at 0.4 per input frame would
    // become 0.8, which folds to 0.2, and as it is not part of the fit, whatever survives of it
    // lands in the residual.
    const auto [amplitude, residual] = fitSine(output, 2 * kCycles, 128);
    EXPECT_NEAR(amplitude, 0.5, 2e-3);
    EXPECT_LT(residual, 0.5 * 1e-3); // the alias is attenuated by more than 60 dB
}

// A difference d multiplies a time by 2^d: 0x100 becomes 0x200 for 1 and 0x400 for 2, while 0x300
// becomes 0x180 for -1. kCarriedOverTime and kEndOfTime are markers rather than positions, and
// scaling them would destroy their meaning.
TEST(RateConversionTest, EventResamplerShiftsTimesButNotMarkers) {
    struct Case {
        int32 difference;
        std::vector<EventTime> input;
        std::vector<EventTime> expected;
    };
    const Case cases[] = {
        {1, {kCarriedOverTime, 0x100, 0x180, kEndOfTime}, {kCarriedOverTime, 0x200, 0x300, kEndOfTime}},
        {2, {0x100}, {0x400}},
        {0, {0x123}, {0x123}},
        {-1, {0x200, 0x300}, {0x100, 0x180}},
    };
    for (const Case& c : cases) {
        EventOutport source(kFloatEventCode, 16);
        for (EventTime time : c.input) {
            source.pushEvent(FloatEvent{time, 0.5f});
        }
        EventResamplerProcessor resampler(ProcessorPortLayouts{0, PortLayout{kFloatEventCode},
                                                               PortLayout{kFloatEventCode}});
        resampler.setOrderDifference(c.difference);
        resampler.connectInput(0, &source);
        ProcessContext context;
        context.setFrames(16);
        const ProcessCallback callback = resampler.getProcessCallback();
        test::invokeRealtime(callback, context);
        const EventBufferBase& out = *static_cast<EventOutport*>(resampler.getOutport(0))->buffer();
        // The count has to match before the loop indexes the expected times; it also shows that no
        // event was dropped or added.
        ASSERT_EQ(out.count(), c.expected.size());
        for (uint32 i = 0; i < out.count(); ++i) {
            EXPECT_EQ(out.timeAt(i), c.expected[i]) << c.difference << " " << i;
            EXPECT_EQ(static_cast<const FloatEvent*>(out.slot(i))->mValue, 0.5f);
        }
    }
}

} // namespace
} // namespace engine
