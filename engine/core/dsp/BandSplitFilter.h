#pragma once

// A bank of linear-phase band filters applied by FFT convolution (overlap-save with 8192-point transforms).
//
// Aims: split one mono signal into adjacent bands whose sum is the input delayed by (taps − 1) / 2 samples. Band 0
// is a low-pass, the last band a high-pass, the bands between are band-passes; every kernel is an unwindowed sinc
// design (the tap designers below) times a Hamming window.
//
// Notes:
// - Construction and configure allocate (FFT plan, band spectra, scratch): do them off the audio thread. The
//   filtering calls allocate nothing, lock nothing, and use no large stack buffers.
// - The FFT plan and scratch are shared by all bands of one filter, so one filter filters on one thread at a time.
// - The edge frequencies are scaled as edge / rate (not 2 × edge / rate): a kernel's cut-off lies near half its
//   edge value.

#include "base/core/Types.h"
#include "platform/signal-kit/RealFftPlan.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint16;
using base::core::uint32;

/// Fills taps floats with the low-pass sinc kernel r × sinc(r × n), r = cutoff / rate, n the distance from the
/// kernel's centre.
void designLowPassTaps(float* out, uint32 taps, float cutoff, float rate) noexcept;

/// Fills taps floats with the band-pass kernel h × sinc(h × n) − l × sinc(l × n), l = low / rate, h = high / rate.
void designBandPassTaps(float* out, uint32 taps, float low, float high, float rate) noexcept;

/// Fills taps floats with the high-pass kernel −r × sinc(r × n), r = cutoff / rate, then adds 1 to tap taps / 2
/// and returns that tap's new value.
float designHighPassTaps(float* out, uint32 taps, float cutoff, float rate) noexcept;

/// A bank of FFT-convolution band filters of up to fftSize() taps.
class BandSplitFilter {
public:
    /// log2 of the transform size.
    static constexpr int32 kFftOrder = 13;
    /// The transform size: every frame the filter transforms has this many samples.
    static constexpr uint32 kFftSize = 1u << kFftOrder;
    /// The length in floats of each band's output ring in process(); ring positions wrap at it.
    static constexpr uint32 kRingSize = 65536;

    /// Plans the transforms and allocates the scratch; no bands until configure. Throws std::bad_alloc.
    BandSplitFilter();
    /// Frees the band spectra, the scratch and the plan.
    ~BandSplitFilter();
    BandSplitFilter(const BandSplitFilter&) = delete;
    BandSplitFilter& operator=(const BandSplitFilter&) = delete;

    /// Designs bandCount bands split at the bandCount − 1 ascending edge frequencies in Hz and keeps their spectra;
    /// mode and frameSetting are stored for the owner. Replaces an earlier configuration. Throws
    /// base::core::Exception for fewer than 2 bands or a tap count outside 2 … kFftSize, std::bad_alloc when memory
    /// runs out.
    void configure(uint32 bandCount, uint32 mode, uint32 taps, uint32 frameSetting, const float* bandEdges,
                   float sampleRate);

    /// Filters one frame of kFftSize input samples into every band and writes each band's hopSize() new samples
    /// (the outputs for input samples taps − 1 … kFftSize − 1) into that band's ring of kRingSize floats from
    /// `ringPosition` on, wrapping at the ring's end. Does nothing before configure.
    void process(const float* frame, float* const* bandRings, uint16 ringPosition) noexcept;

    /// Filters a whole block into bands[b][0 … block.size() − 1] for every band b, continuing the signal of
    /// `history` (the samples just before the block, possibly empty): band sample t is the causal convolution
    /// Σ kernel[m] × x[t − m], where x before the block is the end of `history` and zero before history's start.
    /// `next` (the samples after the block, possibly empty, zero past its end) only fills transform windows whose
    /// results are discarded. Only the first min(bandLimit, bandCount()) bands are filtered (an owner that ignores
    /// the upper bands saves their transforms). Does nothing before configure.
    void processBlock(std::span<const float> block, float* const* bands, std::span<const float> history,
                      std::span<const float> next, uint32 bandLimit = UINT32_MAX) noexcept;

    /// The number of new samples per band and frame: kFftSize − taps + 1.
    uint32 hopSize() const noexcept { return kFftSize - mTaps + 1; }
    /// The transform size, kFftSize.
    static constexpr uint32 fftSize() noexcept { return kFftSize; }
    /// The owner's frame setting minus taps − 1.
    int32 frameHop() const noexcept { return static_cast<int32>(mFrameSetting) - static_cast<int32>(mTaps) + 1; }

    /// The number of bands; 0 before configure.
    uint32 bandCount() const noexcept { return mBandCount; }
    /// The kernel length in samples; 0 before configure.
    uint32 taps() const noexcept { return mTaps; }
    /// The owner's mode, as configured.
    uint32 mode() const noexcept { return mMode; }
    /// The owner's frame setting, as configured.
    uint32 frameSetting() const noexcept { return mFrameSetting; }
    /// The Perm-packed spectrum (kFftSize floats) of band `band`'s kernel.
    const float* bandSpectrum(uint32 band) const noexcept { return mBandSpectra[band].get(); }

private:
    /// Releases a block of the signal kit's aligned memory.
    struct FreeAligned {
        void operator()(float* block) const noexcept;
    };
    /// An owned block of aligned floats.
    using AlignedFloats = std::unique_ptr<float[], FreeAligned>;

    /// Multiplies the frame spectrum in mFrameSpectrum by band `band`'s spectrum and transforms back into mWork.
    void filterBand(uint32 band) noexcept;
    /// Fills mWindow with x[start … start + kFftSize − 1] of the signal history, block, next.
    void gatherWindow(int64 start, std::span<const float> block, std::span<const float> history,
                      std::span<const float> next) noexcept;

    std::vector<AlignedFloats> mBandSpectra; ///< per band kFftSize floats, Perm-packed
    uint32 mBandCount = 0;
    uint32 mTaps = 0;
    uint32 mMode = 0;
    uint32 mFrameSetting = 0;
    signalkit::RealFftPlan mPlan;
    AlignedFloats mFrameSpectrum; ///< kFftSize floats: the spectrum of the frame being filtered
    AlignedFloats mWork;          ///< kFftSize floats: one band's product and its inverse transform
    AlignedFloats mWindow;        ///< kFftSize floats: a transform window assembled by processBlock
};

} // namespace engine
