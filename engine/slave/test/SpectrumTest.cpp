// The spectrum readout and analyser: the analyser's power spectrum of a two-tone test signal matches numpy's rfft
// of the same windowed frame (forward transform divided by N) within 1e-4 of the peak bin; overlap, fall factor and
// order changes; the readout copies each frame an event points to. Blocks run with the allocation trap armed.

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/analysis/SpectrumAnalyserComponent.h"
#include "engine/slave/model/analysis/SpectrumNodes.h"
#include "engine/slave/model/analysis/SpectrumReadoutComponent.h"
#include "engine/slave/model/fft/FftAtomProcessors.h"
#include "engine/slave/test/AnalysisReferenceSupport.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core::test {
namespace {

// Feeds the analyser and the readout known input block by block and reads the results straight
// from the shared memory record each of them writes: a frame counter followed by one float per
// value. In AnalyserFixture a change to the atom goes through the world's change() and is followed
// by blocks, which is when the node takes it over. ReadoutFixture skips the transform and hands
// over finished spectra through events that carry only a pointer. The frame size of 128 makes
// frame counts easy to follow, as an order 10 transform takes 1024 samples or eight blocks.
constexpr int32 kFrames = 128;

// Computed in double and rounded to float once, as the Python reference does, so both sides
// transform the same sample values.
float tone(int32 i) {
    return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0) +
                              0.25 * std::sin(2.0 * M_PI * 5250.0 * i / 48000.0));
}

// Passing recordBytes reserves more room than the starting order needs, for tests that change the
// order later; 0 sizes the record for exactly this order.
struct AnalyserFixture {
    explicit AnalyserFixture(int32 order, uint32 recordBytes = 0) : mSource(1, kFrames) {
        const uint32 bytes = recordBytes != 0 ? recordBytes : SpectrumReadoutComponentNode::recordBytes(order);
        mAtom = makeAnalysisAtom<SpectrumAnalyserComponent>("spectrum_analyser_component", mMemory.slot(0, 0, bytes));
        mAtom->setEffectiveFftOrder(order);
        mAtom->setWindowFunction(&WindowFunction::HANNING);
        mWorld.setRoot(mAtom.get());
        // The input can only be connected once setRoot() has run, because node() is the world's
        // root node.
        node()->connectInput(0, &mSource);
    }
    SpectrumAnalyserComponentNode* node() { return static_cast<SpectrumAnalyserComponentNode*>(mWorld.mRootNode); }
    /// Runs blocks of the tone from sample `start` on.
    void play(int32 blocks) {
        engine::AudioBuffer* buffer = mSource.buffer();
        buffer->setConstant(false);
        for (int32 b = 0; b < blocks; ++b) {
            for (int32 f = 0; f < kFrames; ++f) {
                buffer->samples()[f] = tone(mPosition + f);
            }
            // The position carries over between calls, so play(7) followed by play(1) yields the
            // same unbroken tone as play(8).
            mPosition += kFrames;
            mWorld.runBlocks(1);
        }
    }
    int32 counter() { return mMemory.field<int32>(0, 0, 0); }
    // The counter fills the first four bytes of the record, so bin k starts at byte 4 + 4k: bin 21
    // lies at byte 88.
    float bin(int32 k) { return mMemory.field<float>(0, 0, static_cast<uint32>(4 + 4 * k)); }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::AudioOutport mSource;
    SmartPtr<SpectrumAnalyserComponent> mAtom;
    int32 mPosition = 0;
};

TEST(SpectrumTest, AnalyserPowerMatchesNumpyRfftOfTheWindowedFrame) {
    AnalyserFixture analyser(10);
    // Four bytes of 0xFF read as -1, a value the counter does not take by itself, since the first
    // frame sets it to 0. The record starts 8 bytes into the chunk.
    std::memset(analyser.mMemory.chunk(0) + 8, 0xFF, 4); // the counter shows when the first frame lands
    analyser.play(7);
    // Seven blocks are 896 of the 1024 samples, so nothing may be written yet; the eighth
    // completes the frame.
    EXPECT_EQ(analyser.mMemory.field<int32>(0, 0, 0), -1);
    analyser.play(1);
    EXPECT_EQ(analyser.counter(), 0);
    const std::vector<double> reference = pythonReference(
        "import numpy as np\n"
        "from scipy.signal import get_window\n"
        "n = 1024\n"
        "i = np.arange(n)\n"
        "x = (0.5 * np.sin(2 * np.pi * 1000.0 * i / 48000.0) + 0.25 * np.sin(2 * np.pi * 5250.0 * i / 48000.0))"
        ".astype(np.float32)\n"
        "w = get_window('hann', n, fftbins=True).astype(np.float32)\n"
        "X = np.fft.rfft((x * w).astype(np.float64)) / n\n"
        "for p in (np.abs(X[:n // 2]) ** 2): print(repr(float(p)))\n");
    // Stops here when the reference is empty, because max_element would then return the end
    // iterator and reading it is undefined.
    ASSERT_EQ(reference.size(), 512u) << "numpy did not run";
    const double peak = *std::max_element(reference.begin(), reference.end());
    int32 peakBin = 0;
    for (int32 k = 0; k < 512; ++k) {
        // The tolerance is relative to the peak and not to each bin, since bins far below the peak
        // hold little more than float rounding error.
        EXPECT_NEAR(analyser.bin(k), reference[static_cast<std::size_t>(k)], 1e-4 * peak) << "bin " << k;
        peakBin = analyser.bin(k) > analyser.bin(peakBin) ? k : peakBin;
    }
    // 1000 / 46.875 is 21.33, so the nearest bin is 21. The 5250 Hz tone has half the amplitude
    // and thus a quarter of the power, and cannot win.
    EXPECT_EQ(peakBin, 21); // 1000 Hz at 46.875 Hz per bin
}

TEST(SpectrumTest, OverlapKeepsSamplesAndFallFactorHoldsPeaks) {
    AnalyserFixture analyser(10);
    analyser.mWorld.change([&] { analyser.mAtom->setOverlap(0.75); });
    analyser.mWorld.runBlocks(1);
    // 0.75 of 1024 samples are kept, so each further frame needs only 256 new ones, which is two
    // blocks.
    EXPECT_EQ(analyser.node()->overlapSamples(), 768);
    analyser.play(8);  // the first frame
    analyser.play(2);  // 256 new samples complete the second
    EXPECT_EQ(analyser.counter(), 1);
    analyser.mWorld.change([&] { analyser.mAtom->setOverlap(1.0); });
    analyser.mWorld.runBlocks(1);
    // A full overlap is held at one sample less than the frame; with 1024 samples kept, no new one
    // would be needed and the analyser would never advance.
    EXPECT_EQ(analyser.node()->overlapSamples(), 1023);

    // Fall factor 0.5: silence halves every bin per frame instead of dropping it.
    analyser.mWorld.change([&] {
        analyser.mAtom->setOverlap(0.0);
        analyser.mAtom->setEffectiveFftFallSpeed(0.5f);
    });
    analyser.mWorld.runBlocks(1);
    analyser.play(8);
    // Copied before the silent blocks, because the next frame overwrites the record in place.
    const float before = analyser.bin(21);
    analyser.mSource.buffer()->clear();
    // Runs the world directly, since play() would write the tone into the buffer again. Eight
    // blocks without overlap complete exactly one frame, so the fall factor is applied once.
    for (int32 b = 0; b < 8; ++b) {
        analyser.mWorld.runBlocks(1);
    }
    EXPECT_FLOAT_EQ(analyser.bin(21), before * 0.5f);
}

TEST(SpectrumTest, OrderChangeSelectsAPreparedTransformAndBadOrdersAreRefused) {
    AnalyserFixture analyser(10, SpectrumReadoutComponentNode::recordBytes(11));
    analyser.mWorld.change([&] { analyser.mAtom->setEffectiveFftOrder(8); });
    // Order 8 takes 256 samples, so two blocks give the first frame and a counter of 0.
    analyser.play(2);
    EXPECT_EQ(analyser.node()->order(), 8);
    EXPECT_EQ(analyser.counter(), 0);
    analyser.mWorld.change([&] { analyser.mAtom->setEffectiveFftOrder(17); });
    analyser.mWorld.runBlocks(1);
    EXPECT_EQ(analyser.node()->order(), 8);
    // An order whose frame does not fit the record writes nothing.
    analyser.mWorld.change([&] { analyser.mAtom->setEffectiveFftOrder(12); });
    // 32 blocks of 128 are 4096 samples, a whole frame of order 12. The unchanged counter
    // therefore means that the frame was refused, not that it is still filling.
    analyser.play(32);
    EXPECT_EQ(analyser.counter(), 0);
}

/// A spectrum of `bins` bins laid out as an FFT processor's buffer: its header, then `values`.
std::vector<float> spectrumBuffer(int32 bins, const std::vector<float>& values) {
    std::vector<float> buffer(common_atoms::kSpectrumHeaderFloats, 0.0f);
    // The bin count is stored as the raw bits of an int32 in the last header float. Assigning it
    // as a float would give the reader a different bit pattern.
    std::memcpy(&buffer[common_atoms::kSpectrumHeaderFloats - 1], &bins, sizeof(bins));
    buffer.insert(buffer.end(), values.begin(), values.end());
    return buffer;
}

// The events are generic ones with 8 bytes of payload, room for one pointer. The callback is
// updated after connecting, so that it is chosen with the input in place.
struct ReadoutFixture {
    explicit ReadoutFixture(int32 order) : mFrames(engine::makeGenericCode(0, 8), 4) {
        mReadout = makeAnalysisAtom<SpectrumReadoutComponent>(
            "spectrum_readout_component", mMemory.slot(0, 0, SpectrumReadoutComponentNode::recordBytes(order)));
        mReadout->setEffectiveFftOrder(order);
        mWorld.setRoot(mReadout.get());
        mWorld.mRootNode->asComponentNode()->connectInput(0, &mFrames);
        mWorld.mRootNode->updateProcessCallback();
    }
    /// One event per buffer (its spectrum, past the header), then one block.
    void play(const std::vector<const std::vector<float>*>& buffers) {
        for (const std::vector<float>* buffer : buffers) {
            const float* frame = buffer->data() + common_atoms::kSpectrumHeaderFloats;
            auto* slot = static_cast<char*>(mFrames.append());
            const engine::EventTime time = 0;
            std::memcpy(slot, &time, sizeof(time));
            // Only the address is stored, so the caller's buffers must live until the block has
            // run. memcpy is used because the pointer follows the time directly and may not be
            // aligned.
            std::memcpy(slot + sizeof(time), &frame, sizeof(frame));
        }
        mWorld.runBlocks(1);
    }
    float value(int32 k) { return mMemory.field<float>(0, 0, static_cast<uint32>(4 + 4 * k)); }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::EventOutport mFrames;
    SmartPtr<SpectrumReadoutComponent> mReadout;
};

TEST(SpectrumTest, ReadoutCopiesEveryFrameItsEventsPointTo) {
    ReadoutFixture readout(10);
    const std::vector<float> first = spectrumBuffer(256, std::vector<float>(512, 1.0f));
    std::vector<float> values(512);
    for (int32 k = 0; k < 512; ++k) {
        values[static_cast<std::size_t>(k)] = static_cast<float>(k);
    }
    const std::vector<float> second = spectrumBuffer(256, values);
    readout.play({&first, &second});
    // Both events are handled in one block: the record's counter is zero-based and shows 1, while
    // the node has counted 2 frames. The values are those of the later event.
    EXPECT_EQ(readout.mMemory.field<int32>(0, 0, 0), 1);
    EXPECT_EQ(readout.value(511), 511.0f);
    EXPECT_EQ(static_cast<SpectrumReadoutComponentNode*>(readout.mWorld.mRootNode)->frameCounter(), 2);
}

TEST(SpectrumTest, ReadoutOfAHigherOrderCopiesOnlyWhatASmallerFftWroteAndZeroesTheRest) {
    ReadoutFixture readout(10);
    const std::vector<float> full = spectrumBuffer(256, std::vector<float>(512, 1.0f));
    // Eight bins: 16 floats written, where the readout's order takes 512.
    std::vector<float> values(16);
    for (int32 k = 0; k < 16; ++k) {
        // Values start at 2, so none can be mistaken for the 1.0 of the earlier full frame or for
        // the zeroes expected from index 16 on.
        values[static_cast<std::size_t>(k)] = static_cast<float>(k + 2);
    }
    const std::vector<float> small = spectrumBuffer(8, values);
    // The full frame comes first on purpose: floats past the sixteenth that were not zeroed would
    // still show its 1.0.
    readout.play({&full, &small});
    for (int32 k = 0; k < 512; ++k) {
        ASSERT_EQ(readout.value(k), k < 16 ? static_cast<float>(k + 2) : 0.0f) << k;
    }
}

} // namespace
} // namespace vnl::core::test
