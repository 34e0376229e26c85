// The FFT and IFFT atoms: spectrum packing and scale against the transform's definition (numpy's rfft divided by
// N), frame timing with overlap, and the round trip through both processors.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/fft/FftAtomNodes.h"
#include "engine/slave/model/fft/FftAtomProcessors.h"
#include "engine/slave/model/fft/FftAtoms.h"
#include "engine/slave/model/analysis/WindowTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;

// Each list holds one layout code per port, in port order. The FFT tests pass 0 for an audio port
// and kSpectrumFrameEventCode for a spectrum port, so the IFFT's record is the FFT's with the two
// lists swapped.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

engine::ProcessContext context(int32 frames) {
    engine::ProcessContext result;
    result.setFrames(frames);
    result.setSampleRate(48000.0);
    return result;
}

// The callback is chosen again before every block, so connections and arguments changed since the
// last block take effect. The result of the realtime call is passed on for tests that want to
// assert it.
bool run(engine::Processable& processor, engine::ProcessContext& block) {
    processor.updateProcessCallback();
    return engine::test::invokeRealtime(processor.processCallback(), block);
}

// The defaults give window 0, which is rectangular, and no overlap, so the hop equals the full
// size of 1 << order frames.
FftSettings settings(int32 order, int32 window = 0, double overlap = 0.0) {
    FftSettings s;
    s.mOrder = order;
    s.mWindow = window;
    s.mOverlap = overlap;
    return s;
}

std::unique_ptr<FftAtomProcessor> makeFft(const FftSettings& s) {
    return std::make_unique<FftAtomProcessor>(record({0}, {kSpectrumFrameEventCode}), s);
}

// Copies the events of the last block out of the port, so a test can keep them across later runs.
// Only the event records are copied: mSpectrum still points into the processor's live buffer,
// whose bins the next transform overwrites.
std::vector<SpectrumFrameEvent> events(FftAtomProcessor& fft) {
    const auto* buffer = static_cast<engine::EventOutport*>(fft.getOutport(0))->buffer();
    std::vector<SpectrumFrameEvent> result(buffer->count());
    for (uint32 i = 0; i < buffer->count(); ++i) {
        std::memcpy(&result[i], buffer->slot(i), sizeof(SpectrumFrameEvent));
    }
    return result;
}

// The value depends only on the absolute frame number, so a test can recompute the expected input
// at any position without storing it. For n >= 0 the remainder term runs from -6 to 6, which adds
// at most 0.125 either way and keeps the sum within 0.875.
float testSignal(int64 n) {
    return static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(n)) + 0.25 * std::cos(0.47 * n + 0.3) +
                              0.125 * ((n * 7919) % 13 - 6) / 6.0);
}

TEST(FftAtomTest, SpectrumIsTheForwardTransformOverNInFullConjugateSymmetricPacking) {
    constexpr int32 kOrder = 6;
    constexpr int32 kN = 1 << kOrder;
    auto fft = makeFft(settings(kOrder));
    Signal input(1);
    fft->connectInput(0, input.port());
    input.setFrames(kN, [](int32 f, int32) { return testSignal(f); });
    auto block = context(kN);
    run(*fft, block);
    ASSERT_TRUE(events(*fft).empty()); // the frame completes at the block's end: transformed at the next block
    // The second block is silent, so the spectrum it emits can only come from the 64 samples of
    // the first block.
    input.setFrames(kN, [](int32, int32) { return 0.0f; });
    run(*fft, block);
    const auto emitted = events(*fft);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].mTime, 0);
    ASSERT_EQ(+emitted[0].mSpectrum, fft->spectrum()); // + copies the packed member: the check binds a reference
    // All 64 bins are compared, not just the 33 up to N/2, as interleaved real and imaginary
    // floats. Bin 63, at floats 126 and 127, must therefore hold the conjugate of bin 1.
    for (int32 k = 0; k < kN; ++k) {
        std::complex<double> sum;
        for (int32 j = 0; j < kN; ++j) {
            sum += static_cast<double>(testSignal(j)) * std::polar(1.0, -2.0 * std::numbers::pi * j * k / kN);
        }
        sum /= kN; // numpy.fft.rfft(x)[k] / N for k <= N/2, its conjugate mirror above
        EXPECT_NEAR(fft->spectrum()[2 * k], sum.real(), 1e-6) << "bin " << k;
        EXPECT_NEAR(fft->spectrum()[2 * k + 1], sum.imag(), 1e-6) << "bin " << k;
    }
}

TEST(FftAtomTest, FramesLandEveryHopAndAllRefertoTheOneSpectrumBuffer) {
    auto fft = makeFft(settings(6));
    Signal input(1);
    input.setConstant(0.5f);
    fft->connectInput(0, input.port());
    auto block = context(512);
    run(*fft, block);
    auto first = events(*fft);
    // Frames of 64 complete at 64, 128 and so on up to 512. The eighth one ends exactly with the
    // block, so it is not emitted here but at time 0 of the next block, which then has eight
    // events.
    ASSERT_EQ(first.size(), 7u);
    for (size_t i = 0; i < first.size(); ++i) {
        // Event times count 1/256 of a frame, hence the shift by 8: the first frame lands at 64 <<
        // 8 = 16384.
        EXPECT_EQ(first[i].mTime, static_cast<int32>((i + 1) * 64) << 8);
        EXPECT_EQ(+first[i].mSpectrum, fft->spectrum());
    }
    run(*fft, block);
    auto second = events(*fft);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(second[0].mTime, 0);
    // The last hop inside the second block is at frame 448, and 448 × 256 = 114688.
    EXPECT_EQ(second[7].mTime, 114688);
    // A constant input of 0.5 and a rectangular window: DC bin 0.5, nothing else.
    EXPECT_NEAR(fft->spectrum()[0], 0.5f, 1e-7f);
    // Floats come in pairs, so index 2 is the real part of bin 1.
    EXPECT_NEAR(fft->spectrum()[2], 0.0f, 1e-7f);
}

TEST(FftAtomTest, KeepCountFollowsTheOverlapAndKeyOne) {
    struct Case {
        double overlap;
        int32 keep;
    };
    auto fft = makeFft(settings(12));
    // The kept count is the overlap times 4096, rounded down: 0.9 gives 3686.4 and so 3686. An
    // overlap of 1.0 is held at 4095 so that the hop is still one frame. The last case runs on the
    // same processor after 4095, so a result of 0 shows that a negative overlap is clamped and not
    // ignored.
    for (const Case c : {Case{0.0, 0}, Case{0.5, 2048}, Case{0.9, 3686}, Case{1.0, 4095}, Case{-2.0, 0}}) {
        std::unique_ptr<engine::Arguments> overlap(engine::Arguments::ofDouble(c.overlap));
        fft->setArguments(FftAtomProcessor::kOverlapKey, overlap.get());
        EXPECT_EQ(fft->keepCount(), c.keep) << "overlap " << c.overlap;
    }
}

TEST(FftAtomTest, ZeroWindowGivesZeroSpectraAndAnUnpreparedWindowIsIgnored) {
    auto fft = makeFft(settings(6, 1));
    Signal input(1);
    input.setConstant(1.0f);
    fft->connectInput(0, input.port());
    auto block = context(128);
    run(*fft, block);
    // The 128 floats are the 64 complex bins. The frame completed at 64 held only ones, which
    // would give a DC bin of 1 under a rectangular window, so zeros here come from the window.
    for (int32 i = 0; i < 128; ++i) {
        ASSERT_EQ(fft->spectrum()[i], 0.0f);
    }
    std::unique_ptr<engine::Arguments> unknown(engine::Arguments::ofIntAndBool(99, false));
    fft->setArguments(FftAtomProcessor::kWindowKey, unknown.get());
    run(*fft, block);
    // The zero window stays in force after the unknown index. Had the request fallen back to a
    // rectangular window, bin 0 would now be 1.
    EXPECT_EQ(fft->spectrum()[0], 0.0f);
    // Orders outside the supported range are refused in the constructor, so no processor with a
    // bad size comes into being.
    EXPECT_THROW(makeFft(settings(-1)), std::invalid_argument);
    EXPECT_THROW(makeFft(settings(17)), std::invalid_argument);
}

TEST(FftAtomTest, FftThenIfftRoundTripsABlockDelayedByN) {
    constexpr int32 kOrder = 8;
    constexpr int32 kN = 1 << kOrder;
    constexpr int32 kBlock = 128;
    auto fft = makeFft(settings(kOrder));
    IfftAtomProcessor ifft(record({kSpectrumFrameEventCode}, {0}), settings(kOrder));
    Signal input(1);
    fft->connectInput(0, input.port());
    ifft.connectInput(0, fft->getOutport(0));
    auto block = context(kBlock);
    std::vector<float> produced;
    constexpr int kBlocks = 24;
    for (int b = 0; b < kBlocks; ++b) {
        input.setFrames(kBlock, [b](int32 f, int32) { return testSignal(b * kBlock + f); });
        // The FFT has to run before the IFFT in each block, because the IFFT reads the events and
        // the spectrum that the FFT left for this same block.
        run(*fft, block);
        run(ifft, block);
        const engine::AudioBuffer& o = *static_cast<engine::AudioOutport*>(ifft.getOutport(0))->buffer();
        for (int32 f = 0; f < kBlock; ++f) {
            produced.push_back(o.sample(f, 0));
        }
    }
    double worst = 0.0;
    // With N = 256 and blocks of 128, input frames 0 to 255 fill up at the end of the second block
    // and are transformed at time 0 of the third, which is output frame 256. Output n therefore
    // equals input n - 256, and the frames before that are exactly zero.
    for (int64 n = kN; n < static_cast<int64>(produced.size()); ++n) {
        worst = std::max(worst, std::fabs(static_cast<double>(produced[static_cast<size_t>(n)]) - testSignal(n - kN)));
    }
    EXPECT_LT(worst, 1e-6);
    for (int64 n = 0; n < kN; ++n) {
        ASSERT_EQ(produced[static_cast<size_t>(n)], 0.0f);
    }
}

TEST(FftAtomTest, AnIfftOfAnotherOrderThanItsFftReadsOnlyTheBinsThatFftWrote) {
    struct Case {
        int32 fftOrder;
        int32 ifftOrder;
        float input;
        float steadyOutput;
    };
    // A constant input through rectangular windows: the DC bin alone, so each IFFT frame is that constant, and the
    // steady output is the number of frames that overlap (IFFT size over the FFT's hop).
    const Case cases[] = {{2, 12, 0.0f, 0.0f}, {4, 8, 1.0f, 16.0f}, {3, 12, 0.5f, 256.0f}};
    constexpr int32 kBlock = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fftOrder << " -> " << c.ifftOrder);
        auto fft = makeFft(settings(c.fftOrder));
        IfftAtomProcessor ifft(record({kSpectrumFrameEventCode}, {0}), settings(c.ifftOrder));
        Signal input(1);
        input.setConstant(c.input);
        fft->connectInput(0, input.port());
        ifft.connectInput(0, fft->getOutport(0));
        auto block = context(kBlock);
        // The first frame appears after one FFT length, and full overlap takes at most one IFFT
        // length more. For 4 into 8 this is 272: the sixteenth frame lands at 256, so the sum is
        // already steady by then. The loop runs on for about four further blocks.
        const int32 settled = (1 << c.ifftOrder) + (1 << c.fftOrder);
        for (int32 b = 0; b * kBlock < settled + 4 * kBlock; ++b) {
            ASSERT_TRUE(run(*fft, block));
            ASSERT_TRUE(run(ifft, block));
            const engine::AudioBuffer& o = *static_cast<engine::AudioOutport*>(ifft.getOutport(0))->buffer();
            for (int32 f = 0; f < kBlock; ++f) {
                const float sample = o.sample(f, 0);
                // Finiteness is checked from the first frame, so the build-up before the settled
                // point is covered too.
                ASSERT_TRUE(std::isfinite(sample)) << b * kBlock + f;
                if (b * kBlock + f >= settled) {
                    ASSERT_NEAR(sample, c.steadyOutput, 1e-3f) << b * kBlock + f;
                }
            }
        }
    }
}

TEST(FftAtomTest, WindowTableLayoutAndValues) {
    // The table stores the largest order first, so order o begins at 2^17 - 2^(o + 1). Order 14
    // starts after 65536 + 32768 values, at 98304, and order 3 at 131072 - 16 = 131056.
    EXPECT_EQ(core::windowTableOffset(16), 0);
    EXPECT_EQ(core::windowTableOffset(15), 65536);
    EXPECT_EQ(core::windowTableOffset(14), 98304);
    EXPECT_EQ(core::windowTableOffset(3), 131056);
    EXPECT_EQ(core::windowTableOffset(2), 131064);
    EXPECT_NEAR(core::computeWindowValue(4, 0, 8), 0.0, 1e-12); // Hann starts at 0
    // A peak of exactly 1 at index 4 of 8 means the windows are periodic; a symmetric one would
    // peak between indices 3 and 4.
    EXPECT_DOUBLE_EQ(core::computeWindowValue(4, 4, 8), 1.0);   // and peaks in the middle
    EXPECT_NEAR(core::computeWindowValue(5, 0, 8), 0.08, 1e-12); // Hamming
    EXPECT_DOUBLE_EQ(core::computeWindowValue(2, 4, 8), 1.0);   // Bartlett
    EXPECT_NEAR(core::computeWindowValue(9, 4, 8), 1.0, 1e-12); // Kaiser peaks at 1
    EXPECT_NEAR(core::computeWindowValue(12, 0, 8), 0.00006, 1e-9);
    core::ensureWindowTable();
    const float* root = core::lookupWindow(4, 3, true);
    ASSERT_NE(root, nullptr);
    // The flag selects the square root of the window. Hann at index 2 of 8 is 0.5, so the entry is
    // the root of 0.5.
    EXPECT_FLOAT_EQ(root[2], std::sqrt(0.5f));
    EXPECT_EQ(core::lookupWindow(35, 3, false), nullptr);
    EXPECT_EQ(core::lookupWindow(4, 17, true), nullptr);
}

TEST(FftAtomTest, AtomsNameTheirProcessors) {
    base::core::SmartPtr<FftAtom> fft(new FftAtom());
    base::core::SmartPtr<IfftAtom> ifft(new IfftAtom());
    // The search is for a part of the name, so qualifiers around it do not matter. It is
    // case-sensitive, which keeps the two apart: IfftAtomProcessor does not contain
    // FftAtomProcessor with a capital F.
    EXPECT_NE(std::string(fft->getProcessorCreator()->typeName()).find("FftAtomProcessor"), std::string::npos);
    EXPECT_NE(std::string(ifft->getProcessorCreator()->typeName()).find("IfftAtomProcessor"), std::string::npos);
}

TEST(FftAtomTest, NodesReportTheSpectrumFrameCodeOnTheirSpectrumSide) {
    base::core::SmartPtr<FftAtom> fft(new FftAtom());
    base::core::SmartPtr<IfftAtom> ifft(new IfftAtom());
    std::unique_ptr<core::EngineObjectNode> fftNode(fft->createNode());
    std::unique_ptr<core::EngineObjectNode> ifftNode(ifft->createNode());
    auto* forward = dynamic_cast<FftAtomNode*>(fftNode.get());
    auto* inverse = dynamic_cast<IfftAtomNode*>(ifftNode.get());
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(forward->outportLayoutCode(0), 0x8008);
    EXPECT_EQ(inverse->inportLayoutCode(0), 0x8008);
    // Each node has one spectrum port, at index 0. Indices on either side of it, 1 and -1, both
    // get the code 29 and not the spectrum code.
    EXPECT_EQ(forward->outportLayoutCode(1), 29);
    EXPECT_EQ(inverse->inportLayoutCode(-1), 29);
}

} // namespace
} // namespace vnl::common_atoms
