#pragma once

// The sinc function and the two window formulas the filter designers and the interpolation tables share.
// Everything here is evaluated in double precision.

#include <cmath>
#include <numbers>

namespace engine {

/// sin(π y) / (π y), and 1 at y = 0.
inline double sinc(double y) noexcept {
    if (y == 0.0) {
        return 1.0;
    }
    const double x = std::numbers::pi * y;
    return std::sin(x) / x;
}

/// The Hamming window 0.54 − 0.46 × cos(2π n / length) at point n.
inline double hammingWindow(double n, double length) noexcept {
    return 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / length);
}

/// The window of the 16-tap interpolation table at distance x from the interpolated point: 1 (to within 10^-6)
/// at x = 0, its smallest value at x = ±8.
inline double blackmanWindow16(double x) noexcept {
    return 0.42659 - 0.49656 * std::cos((x - 8.0) * std::numbers::pi / 8.0) +
           0.076849 * std::cos((x - 8.0) * std::numbers::pi / 4.0);
}

} // namespace engine
