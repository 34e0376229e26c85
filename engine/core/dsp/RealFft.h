#pragma once

// A fixed-size real FFT of 8192 points in Perm packing, for code that needs one transform pair and no filter bank.
// Construction plans the transforms and allocates: do it off the audio thread. Running them allocates nothing.

#include "base/core/Types.h"
#include "platform/signal-kit/RealFftPlan.h"

namespace engine {

/// A forward and an inverse real FFT of 8192 points; the inverse divides by 8192.
class RealFft {
public:
    /// log2 of the transform size.
    static constexpr base::core::int32 kOrder = 13;

    /// Plans both transforms. Throws std::bad_alloc.
    RealFft();

    /// size() real samples to a Perm spectrum of size() floats.
    void forward(const float* input, float* spectrum) noexcept { mPlan.forwardToPerm(input, spectrum); }
    /// A Perm spectrum of size() floats to size() real samples, scaled by 1 / size().
    void inverse(const float* spectrum, float* output) noexcept { mPlan.inverseFromPerm(spectrum, output); }
    /// out = a × b bin by bin over spectrumLength() floats of Perm-packed spectra; out may be a or b.
    static void multiplySpectra(const float* a, const float* b, float* out) noexcept;

    /// The transform size, 8192.
    static constexpr base::core::int32 size() noexcept { return 1 << kOrder; }
    /// The length in floats of the spectrum buffers multiplySpectra works on, 2 × size().
    static constexpr base::core::int32 spectrumLength() noexcept { return 2 * size(); }

private:
    signalkit::RealFftPlan mPlan;
};

} // namespace engine
