#pragma once

// The analysis windows: every window function at every FFT order from 2 to 16, plain and square-rooted, computed
// once and then only looked up.
//
// Aims
// - Choosing or changing a window on the audio thread is an address lookup; nothing there computes a window.
// - One compact layout for builder and readers: 2 kinds x 35 window ordinals = 70 blocks of kBlockFloats values
//   (36.7 MB), block (kind x 35 + ordinal), and inside a block the windows of orders 16 down to 2 back to back.
//
// Notes
// - The table is built on the model thread by ensureWindowTable(), which the first FFT or spectrum atom runs when
//   it is created; lookupWindow() never builds and answers null before that (and for orders outside 2 to 16).
// - Square roots of windows that dip below zero (flat-top and similar sets) are taken of max(0, x).

#include "base/core/Types.h"

namespace vnl::core {

using base::core::int32;

/// Window ordinals (the "window_function" enumeration); 1 has no window and tabulates zeros.
constexpr int32 kWindowFunctionCount = 35;
/// Smallest and largest tabulated FFT orders.
constexpr int32 kMinWindowOrder = 2;
constexpr int32 kMaxWindowOrder = 16;
/// Values per block: the windows of orders 2 to 16.
constexpr int32 kWindowBlockFloats = 131068;

/// The value of window `type` (an ordinal) at index `i` of a periodic window of length `n`; 0 for ordinal 1 and
/// any ordinal outside 0 to 34.
double computeWindowValue(int32 type, int32 i, int32 n) noexcept;

/// The start of the order-`order` window inside a block: the sum of 2^d for d = order + 1 ... 16 (0 from 16 up).
constexpr int32 windowTableOffset(int32 order) noexcept {
    int32 offset = 0;
    for (int32 d = order + 1; d <= kMaxWindowOrder; ++d) {
        offset += 1 << d;
    }
    return offset;
}

/// Builds the table once (model thread; later calls return at once). Throws std::bad_alloc.
void ensureWindowTable();

/// Value 0 of the window of `type` and `order` (2 to 16), plain or square-rooted; callers read 2^order values.
/// Null before ensureWindowTable() and for a type or order outside the table. Any thread, lock-free.
const float* lookupWindow(int32 type, int32 order, bool squareRoot) noexcept;

} // namespace vnl::core
