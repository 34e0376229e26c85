/*
 * Plans the transform pair once at construction and multiplies spectra without needing a plan.
 */
#include "engine/core/dsp/RealFft.h"

namespace engine {

RealFft::RealFft() : mPlan(kOrder, signalkit::FftScaling::InverseByN) {}

void RealFft::multiplySpectra(const float* a, const float* b, float* out) noexcept {
    signalkit::multiplyPermSpectra(a, b, out, spectrumLength());
}

} // namespace engine
