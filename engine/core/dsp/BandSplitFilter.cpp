/*
 * Splits a mono signal into adjacent bands by overlap-save convolution. configure turns the edge
 * frequencies into windowed sinc kernels and keeps their spectra; process and processBlock
 * transform each stretch of input once, then filterBand multiplies that spectrum by each band's
 * and transforms back. The first taps − 1 results of every transform are dropped, because circular
 * convolution mixes the window's end into them. All of this shares the scratch members, configure
 * included, so configuring and filtering must not overlap in time.
 */
#include "engine/core/dsp/BandSplitFilter.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "engine/core/dsp/WindowFunctions.h"
#include "platform/signal-kit/AlignedMemory.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

/// The distance of tap 0 from the kernel's centre, −(taps − 1) / 2 (a half-integer for even counts).
float centreOffset(uint32 taps) noexcept {
    // Casting before subtracting keeps the result signed: 5 taps give −2, 4 taps give −1.5.
    return -(static_cast<float>(taps) - 1.0f) / 2.0f;
}

/// r × sinc(r × n), the product r × n taken in single precision.
double scaledSinc(float r, float n) noexcept {
    return static_cast<double>(r) * sinc(static_cast<double>(r * n));
}

[[noreturn]] void throwInvalid(const char* what, uint32 value) {
    base::core::StringBuilder message("Invalid band-split filter ");
    message.append(what);
    message.append(": ");
    message.append(static_cast<base::core::int64>(value));
    throw base::core::Exception(base::core::String(message));
}

} // namespace

void designLowPassTaps(float* out, uint32 taps, float cutoff, float rate) noexcept {
    const float r = cutoff / rate;
    const float m = centreOffset(taps);
    for (uint32 i = 0; i < taps; ++i) {
        out[i] = static_cast<float>(scaledSinc(r, static_cast<float>(i) + m));
    }
}

void designBandPassTaps(float* out, uint32 taps, float low, float high, float rate) noexcept {
    const float l = low / rate;
    const float h = high / rate;
    const float m = centreOffset(taps);
    for (uint32 i = 0; i < taps; ++i) {
        const float n = static_cast<float>(i) + m;
        // Neighbouring bands share an edge, so their sinc terms cancel when the unwindowed kernels
        // are summed, leaving the 1 that the high-pass adds.
        out[i] = static_cast<float>(scaledSinc(h, n) - scaledSinc(l, n));
    }
}

float designHighPassTaps(float* out, uint32 taps, float cutoff, float rate) noexcept {
    const float r = cutoff / rate;
    const float m = centreOffset(taps);
    for (uint32 i = 0; i < taps; ++i) {
        out[i] = static_cast<float>(-scaledSinc(r, static_cast<float>(i) + m));
    }
    // For an odd count this is the centre, where n is 0: with 5 taps n runs from −2 to 2 and tap 2
    // gets the 1.
    out[taps / 2] += 1.0f;
    return out[taps / 2];
}

void BandSplitFilter::FreeAligned::operator()(float* block) const noexcept {
    signalkit::freeAligned(block);
}

BandSplitFilter::BandSplitFilter()
    : mPlan(kFftOrder, signalkit::FftScaling::InverseByN), mFrameSpectrum(signalkit::allocateFloats(kFftSize)),
      mWork(signalkit::allocateFloats(kFftSize)), mWindow(signalkit::allocateFloats(kFftSize)) {}

BandSplitFilter::~BandSplitFilter() = default;

void BandSplitFilter::configure(uint32 bandCount, uint32 mode, uint32 taps, uint32 frameSetting, const float* bandEdges,
                                float sampleRate) {
    if (bandCount < 2) {
        throwInvalid("band count", bandCount);
    }
    // A kernel must fit one transform: at kFftSize taps the hop is 1, and beyond that hopSize()
    // would reach 0 and then wrap. The lower bound keeps the window's span, taps − 1, above zero.
    if (taps < 2 || taps > kFftSize) {
        throwInvalid("tap count", taps);
    }

    // Design everything before touching the current configuration, so a failure leaves it intact.
    std::vector<float> kernels(static_cast<std::size_t>(bandCount) * taps);
    for (uint32 band = 0; band < bandCount; ++band) {
        float* kernel = kernels.data() + static_cast<std::size_t>(band) * taps;
        // With 4 bands, band 0 uses edge 0, band 1 edges 0 and 1, band 2 edges 1 and 2, and band 3
        // edge 2.
        if (band == 0) {
            designLowPassTaps(kernel, taps, bandEdges[0], sampleRate);
        } else if (band + 1 < bandCount) {
            designBandPassTaps(kernel, taps, bandEdges[band - 1], bandEdges[band], sampleRate);
        } else {
            designHighPassTaps(kernel, taps, bandEdges[bandCount - 2], sampleRate);
        }
    }

    std::vector<float> window(taps);
    for (uint32 k = 0; k < taps; ++k) {
        window[k] = static_cast<float>(hammingWindow(k, taps - 1));
    }

    std::vector<AlignedFloats> spectra;
    spectra.reserve(bandCount);
    for (uint32 band = 0; band < bandCount; ++band) {
        const float* kernel = kernels.data() + static_cast<std::size_t>(band) * taps;
        // Clears what the previous band or processBlock left behind; the zeros after the kernel
        // make the results from taps − 1 on equal to plain linear convolution.
        std::fill(mWindow.get(), mWindow.get() + kFftSize, 0.0f);
        for (uint32 k = 0; k < taps; ++k) {
            mWindow[k] = kernel[k] * window[k];
        }
        spectra.emplace_back(signalkit::allocateFloats(kFftSize));
        mPlan.forwardToPerm(mWindow.get(), spectra.back().get());
    }

    // Nothing from here on throws, so the spectra and the counts that describe them change
    // together.
    mBandSpectra = std::move(spectra);
    mBandCount = bandCount;
    mMode = mode;
    mTaps = taps;
    mFrameSetting = frameSetting;
}

// Needs the input's spectrum in mFrameSpectrum and leaves it intact for the next band. mWork is
// overwritten each time, so callers copy their samples out before filtering another band.
void BandSplitFilter::filterBand(uint32 band) noexcept {
    signalkit::multiplyPermSpectra(mBandSpectra[band].get(), mFrameSpectrum.get(), mWork.get(),
                                   static_cast<int>(kFftSize));
    mPlan.inverseFromPerm(mWork.get(), mWork.get());
}

void BandSplitFilter::process(const float* frame, float* const* bandRings, uint16 ringPosition) noexcept {
    if (mBandCount == 0) {
        return;
    }
    const uint32 hop = hopSize();
    const uint32 firstKept = mTaps - 1;
    mPlan.forwardToPerm(frame, mFrameSpectrum.get());
    for (uint32 band = 0; band < mBandCount; ++band) {
        filterBand(band);
        float* ring = bandRings[band];
        // Copy in at most two runs: up to the ring's end, then from its start.
        const uint32 beforeWrap = std::min(hop, kRingSize - ringPosition);
        // The 16-bit position is always below kRingSize, so this run is never empty. With 1025
        // taps the hop is 7168; from position 60000, 5536 floats go here and 1632 to the ring's
        // start.
        std::memcpy(ring + ringPosition, mWork.get() + firstKept, beforeWrap * sizeof(float));
        std::memcpy(ring, mWork.get() + firstKept + beforeWrap, (hop - beforeWrap) * sizeof(float));
    }
}

// Index 0 is the block's first sample, so −1 is the last one of history: with 100 history samples,
// t = −1 reads index 99 and t = −101 gives zero.
void BandSplitFilter::gatherWindow(int64 start, std::span<const float> block, std::span<const float> history,
                                   std::span<const float> next) noexcept {
    const int64 blockLength = static_cast<int64>(block.size());
    const int64 historyLength = static_cast<int64>(history.size());
    const int64 nextLength = static_cast<int64>(next.size());
    for (int64 i = 0; i < static_cast<int64>(kFftSize); ++i) {
        const int64 t = start + i;
        float sample = 0.0f;
        if (t < 0) {
            if (historyLength + t >= 0) {
                sample = history[static_cast<std::size_t>(historyLength + t)];
            }
        } else if (t < blockLength) {
            sample = block[static_cast<std::size_t>(t)];
        } else if (t - blockLength < nextLength) {
            sample = next[static_cast<std::size_t>(t - blockLength)];
        }
        mWindow[static_cast<std::size_t>(i)] = sample;
    }
}

// The band outputs must not overlap the block, because each later segment reads again the taps − 1
// input samples before it.
void BandSplitFilter::processBlock(std::span<const float> block, float* const* bands, std::span<const float> history,
                                   std::span<const float> next, uint32 bandLimit) noexcept {
    const uint32 bandCount = std::min(bandLimit, mBandCount);
    if (bandCount == 0) {
        return;
    }
    const int64 frames = static_cast<int64>(block.size());
    const int64 hop = hopSize();
    const int64 firstKept = mTaps - 1;
    // With 1025 taps and 10000 frames the segments start at 0 and 7168, their windows at −1024 and
    // 6144, and they keep 7168 and 2832 samples.
    for (int64 segment = 0; segment < frames; segment += hop) {
        const int64 start = segment - firstKept;
        const float* window = nullptr;
        // A window lying wholly inside the block is transformed in place of a copy; only those
        // reaching past either end are assembled.
        if (start >= 0 && start + static_cast<int64>(kFftSize) <= frames) {
            window = block.data() + start;
        } else {
            gatherWindow(start, block, history, next);
            window = mWindow.get();
        }
        mPlan.forwardToPerm(window, mFrameSpectrum.get());
        const std::size_t kept = static_cast<std::size_t>(std::min(frames - segment, hop));
        for (uint32 band = 0; band < bandCount; ++band) {
            filterBand(band);
            std::memcpy(bands[band] + segment, mWork.get() + firstKept, kept * sizeof(float));
        }
    }
}

} // namespace engine
