#pragma once

// Aims: move an atom graph between the time and the frequency domain. The FFT processor cuts its mono input into
// overlapping frames of N = 2^order samples, windows each and emits its full N-bin spectrum (bin k = (1/N) Σ x[j]
// e^(−2πijk/N), real and imaginary floats) as one event carrying the address of its spectrum buffer; the IFFT
// processor transforms such spectra back (its bins 0 .. N/2), windows them and overlap-adds them into its output.
//
// Notes
// - Every buffer, the FFT plans and the windowed scratch frame are made at construction; a window change only swaps
//   a pointer into WindowTable, and the event output is reserved for one event per frame of the largest block, so
//   nothing grows on the audio thread.
// - Every event of one block refers to the one spectrum buffer, which then holds the block's last frame.
// - The bin count of each spectrum sits just before it in its buffer: an IFFT or readout of another order than the
//   FFT upstream reads only the bins that FFT wrote and takes the bins it lacks as zero.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <cstring>
#include <memory>

namespace signalkit {
class RealFftPlan;
}

namespace vnl::common_atoms {

#pragma pack(push, 1)
/// One spectrum frame: its time in the block (frame × 256) and the address of the spectrum.
struct SpectrumFrameEvent {
    engine::EventTime mTime;
    const float* mSpectrum;
};
#pragma pack(pop)
static_assert(sizeof(SpectrumFrameEvent) == 12);

/// The event code of spectrum frames: a plain event with an 8-byte payload.
inline constexpr int32 kSpectrumFrameEventCode = 0x8008;

/// Floats in front of each spectrum in its buffer; the int32 just before the spectrum is its bin count N. Sixteen
/// keep the spectrum as aligned as the block it lies in.
inline constexpr int32 kSpectrumHeaderFloats = 16;

/// The bin count N of the FFT processor that wrote `spectrum`.
inline int32 spectrumBinCount(const float* spectrum) noexcept {
    int32 bins = 0;
    std::memcpy(&bins, spectrum - 1, sizeof(bins));
    return bins;
}

/// What both processors read from their atom: order, window and (FFT only) overlap.
struct FftSettings {
    int32 mOrder = -1;
    int32 mWindow = 0;
    bool mWindowSqrt = false;
    double mOverlap = 0.0;

    /// The atom's settings, or the defaults without one.
    static FftSettings of(const engine::ProcessorConstructionRecord& record);
};

/// Frees aligned float storage.
struct AlignedFloatsDeleter {
    void operator()(float* block) const noexcept;
};
/// Aligned floats, freed with their owner.
using AlignedFloats = std::unique_ptr<float[], AlignedFloatsDeleter>;

/// "fft_atom": mono audio (input 0) to spectrum frames (output 0, code 0x8008).
class FftAtomProcessor : public LayoutPortsProcessor {
public:
    /// Key of the window (int ordinal, bool square root).
    static constexpr int32 kWindowKey = 0;
    /// Key of the overlap (double).
    static constexpr int32 kOverlapKey = 1;

    /// From `record` and its atom's settings; as `settings` when given. Throws std::invalid_argument for an order
    /// outside 2..16 or other port shapes, base::core::Exception when the FFT cannot be planned, std::bad_alloc.
    explicit FftAtomProcessor(const engine::ProcessorConstructionRecord& record);
    FftAtomProcessor(const engine::ProcessorConstructionRecord& record, const FftSettings& settings);
    ~FftAtomProcessor() override;
    /// Key 0 swaps the window (a window not prepared is ignored), key 1 the overlap; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The FFT routine.
    engine::ProcessCallback getProcessCallback() override;

    /// N.
    int32 frameSize() const noexcept { return mFrameSize; }
    /// Samples kept from one frame for the next.
    int32 keepCount() const noexcept { return mKeepCount; }
    /// The spectrum buffer (2N + 2 floats).
    const float* spectrum() const noexcept { return mSpectrum; }

private:
    void process(engine::ProcessContext& context) noexcept;
    void setOverlap(double overlap) noexcept;

    int32 mOrder;
    int32 mFrameSize;
    /// The header and the spectrum.
    AlignedFloats mSpectrumBlock;
    float* mSpectrum = nullptr;
    double mOverlap = 0.0;
    int32 mKeepCount = 0;
    const float* mWindow = nullptr;
    std::unique_ptr<signalkit::RealFftPlan> mPlan;
    AlignedFloats mFrame;
    AlignedFloats mWindowed;
    int32 mFillCount = 0;
};

/// "ifft_atom": spectrum frames (input 0, code 0x8008) to mono audio (output 0).
class IfftAtomProcessor : public LayoutPortsProcessor {
public:
    /// Key of the window (int ordinal, bool square root).
    static constexpr int32 kWindowKey = 0;

    /// From `record` and its atom's settings; as `settings` when given. Throws as FftAtomProcessor does.
    explicit IfftAtomProcessor(const engine::ProcessorConstructionRecord& record);
    IfftAtomProcessor(const engine::ProcessorConstructionRecord& record, const FftSettings& settings);
    ~IfftAtomProcessor() override;
    /// Key 0 swaps the window; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The IFFT routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;
    void emit(float* out, int32 from, int32 to) noexcept;
    /// The N + 2 floats to transform: `spectrum` itself, or its bins padded with zeros when its FFT is smaller.
    const float* halfSpectrum(const float* spectrum) noexcept;

    int32 mOrder;
    int32 mFrameSize;
    std::unique_ptr<signalkit::RealFftPlan> mPlan;
    const float* mWindow = nullptr;
    AlignedFloats mFrames[2];
    /// N + 2 floats: the half-spectrum of a smaller FFT, zero above its bins.
    AlignedFloats mPadded;
    int32 mCurrentFrame = 0;
    int32 mReadPosition = 0;
};

} // namespace vnl::common_atoms
