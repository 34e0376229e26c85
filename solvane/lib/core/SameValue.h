#pragma once

// When a stored member value counts as unchanged. Setters store only a changed value, and a change is sent to the
// application only when it changes something, so "unchanged" must mean exactly the same value: for floating-point
// numbers the same bits (-0.0 differs from 0.0, and a NaN equals itself), for everything else ==.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane::core {

/// `a == b` for values that are not floating-point.
template <class A, class B> bool isSameValue(const A& a, const B& b) {
    return a == b;
}

/// The same bits.
inline bool isSameValue(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

/// The same bits.
inline bool isSameValue(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/// The same length and each element the same value.
template <class T> bool isSameValue(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (!isSameValue(a[index], b[index]))
            return false;
    }
    return true;
}

/// vector<bool> holds no floating-point values.
inline bool isSameValue(const std::vector<bool>& a, const std::vector<bool>& b) {
    return a == b;
}

} // namespace solvane::core
