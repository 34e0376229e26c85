#pragma once

// Real FFTs of 2^order points on FFTW (single precision), with the two spectrum layouts the DSP code uses.
//
// Perm layout (N floats): element 0 the DC value, element 1 the value at half the sample rate (both real), then
// the real and imaginary parts of bins 1 to N/2 - 1.
// CCS layout (N + 2 floats): bins 0 to N/2 as (real, imaginary) pairs; the imaginary parts of bins 0 and N/2
// are 0.
// The forward transform is X[k] = sum over j of x[j] e^(-2 pi i j k / N); the scaling chooses which direction
// divides by N, so that inverse(forward(x)) = x.
//
// Making and destroying a plan are not real-time operations: they allocate and take the process-wide FFTW planner
// lock, so do them off the audio thread. Running a plan allocates nothing and takes no lock. A plan owns its work
// buffers, so one plan runs on one thread at a time; different plans run in parallel freely. Source and destination
// may be the same array and need no particular alignment. The transforms always run out of place (the form in which
// FFTW's estimated plans never allocate while they run): on the caller's arrays themselves when they have FFTW's
// SIMD alignment (allocateFloats gives it), through the plan's own buffers otherwise. Only the inverse input is
// always copied first, because FFTW's inverse destroys its input. The 1/N scaling is a power of two, so it is exact
// on whichever side of the transform it is applied.

#include <cstdint>

struct fftwf_plan_s;

namespace signalkit {

/// Which direction of a plan divides by the transform size.
enum class FftScaling : std::uint8_t {
    ForwardByN, ///< forward divided by N, inverse unscaled
    InverseByN, ///< forward unscaled, inverse divided by N
};

/// A forward and an inverse real FFT of one size, with their work buffer.
class RealFftPlan {
public:
    /// Smallest order accepted (2 points).
    static constexpr int kMinOrder = 1;
    /// Largest order accepted (16,777,216 points).
    static constexpr int kMaxOrder = 24;

    /// Plans transforms of 2^order points. Throws base::core::Exception "Invalid FFT order: " and the order for an
    /// order outside kMinOrder to kMaxOrder, "Could not plan an FFT of order " and the order when FFTW fails, and
    /// std::bad_alloc when memory runs out.
    RealFftPlan(int order, FftScaling scaling);
    /// Destroys the plans (under the planner lock) and frees the work buffer.
    ~RealFftPlan();
    RealFftPlan(const RealFftPlan&) = delete;
    RealFftPlan& operator=(const RealFftPlan&) = delete;

    /// log2 of the transform size.
    int order() const noexcept { return mOrder; }
    /// The transform size N.
    int size() const noexcept { return mSize; }
    /// The scaling chosen at construction.
    FftScaling scaling() const noexcept { return mScaling; }

    /// N real samples to an N-float Perm spectrum.
    void forwardToPerm(const float* source, float* destination) noexcept;
    /// An N-float Perm spectrum to N real samples.
    void inverseFromPerm(const float* source, float* destination) noexcept;
    /// N real samples to an (N + 2)-float CCS spectrum.
    void forwardToCcs(const float* source, float* destination) noexcept;
    /// An (N + 2)-float CCS spectrum to N real samples.
    void inverseFromCcs(const float* source, float* destination) noexcept;

private:
    /// Forward transform of `source` into `destination` (N + 2 floats, aligned, apart from the source) or, when
    /// that is null, into mSpectrum; returns where the CCS bins are.
    const float* runForward(const float* source, float* destination) noexcept;
    /// Inverse transform of the CCS bins in mSpectrum (destroyed) into `destination`.
    void runInverse(float* destination) noexcept;

    int mOrder;
    int mSize;
    FftScaling mScaling;
    float mForwardScale;
    float mInverseScale;
    float* mSignal;   ///< N real samples
    float* mSpectrum; ///< N / 2 + 1 complex bins (the CCS layout)
    fftwf_plan_s* mForward;
    fftwf_plan_s* mInverse;
};

/// out = a × b bin by bin for two Perm spectra of `length` floats (DC and half-rate values as reals); out may be
/// a or b.
void multiplyPermSpectra(const float* a, const float* b, float* out, int length) noexcept;

/// Expands a CCS spectrum of N = 2^order points in place to the full spectrum of N complex bins (2N floats; the
/// array must hold them), bins N/2 + 1 to N - 1 being the conjugates of bins N/2 - 1 to 1.
void expandCcsToFullSpectrum(float* spectrum, int order) noexcept;

} // namespace signalkit
