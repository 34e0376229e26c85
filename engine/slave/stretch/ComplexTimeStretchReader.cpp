/*
 * Builds a windowed Hilbert FIR table once per process and runs the buffered samples of channel 0
 * through it, one output per input. The constructor builds the table up front, so
 * onChunkAppended() finds it ready. The delay line and its write position carry over from one
 * chunk to the next, so chunks must arrive in source order without gaps.
 */
#include "engine/slave/stretch/ComplexTimeStretchReader.h"

#include <array>
#include <cmath>
#include <numbers>

namespace engine {

namespace {

/// The Kaiser window's β and half-width: 1.0 at the centre, about 0.78 at the ends.
constexpr double kKaiserBeta = 1.02;
constexpr double kKaiserHalfWidth = 258.5;

double besselI0(double x) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        // Term k is ((x/2)^k / k!)², made from the term before it, so no large factorial is ever
        // formed.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

/// Tap 257 + n: 2 / (π n) for odd n, windowed; 0 for even n.
const std::array<float, ComplexTimeStretchReader::kTaps>& coefficients() noexcept {
    static const std::array<float, ComplexTimeStretchReader::kTaps> table = [] {
        std::array<float, ComplexTimeStretchReader::kTaps> taps{};
        for (int32 k = 0; k < ComplexTimeStretchReader::kTaps; ++k) {
            const int32 n = k - ComplexTimeStretchReader::kDelay;
            // This also keeps n = 0 away from the division below. Its neighbours, k = 256 and k =
            // 258, come out near −0.637 and +0.637.
            if (n % 2 == 0) {
                continue;
            }
            const double x = static_cast<double>(n) / kKaiserHalfWidth;
            const double window = besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / besselI0(kKaiserBeta);
            taps[static_cast<size_t>(k)] = static_cast<float>(2.0 / (std::numbers::pi * n) * window);
        }
        return taps;
    }();
    return table;
}

} // namespace

ComplexTimeStretchReader::ComplexTimeStretchReader() : mHilbert(std::make_unique<float[]>(kFrames)) {
    coefficients();
}

float ComplexTimeStretchReader::coefficient(int32 k) noexcept { return coefficients()[static_cast<size_t>(k)]; }

void ComplexTimeStretchReader::onChunkAppended(int64 first, int32 count) noexcept {
    const auto& taps = coefficients();
    for (int32 i = 0; i < count; ++i) {
        const int64 t = first + i;
        const float x = frameAt(0, t);
        // Each sample is stored twice, kTaps apart, so the loop below never wraps: at write
        // position 0 it reads indexes 513 down to 1, at 512 it reads 1025 down to 513.
        mDelayLine[mWritePosition] = x;
        mDelayLine[mWritePosition + kTaps] = x;
        // Newest sample at mWritePosition + kTaps, x(t − k) at mWritePosition + kTaps − k.
        const float* newest = mDelayLine + mWritePosition + kTaps;
        float y = 0.0f;
        for (int32 k = 0; k < kTaps; ++k) {
            y += taps[static_cast<size_t>(k)] * newest[-k];
        }
        mWritePosition = mWritePosition + 1 < kTaps ? mWritePosition + 1 : 0;
        mHilbert[static_cast<size_t>(t & (kFrames - 1))] = y;
    }
}

} // namespace engine
