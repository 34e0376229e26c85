#pragma once

// The analysis and synthesis windows of the spectral atoms: every "window_function" ordinal (0 to 34; ordinal 1
// has no value and holds zeros), FFT orders 2 to 16, plain and square-root form.
//
// Notes
// - One block per window ordinal and form holds the windows of orders 16 down to 2 back to back (the order-k window
//   starts at windowTableOffset(k)). A block is computed on the model thread the first time an atom asks for it
//   (prepare) and never freed, so the 70 blocks are not all paid for at process start; the audio thread only looks
//   windows up, lock-free.
// - Windows are the periodic forms of length n (value i of the order-k window is the window at index i of 2^k);
//   the cosine sums are the published sets stored with alternating signs.

#include "base/core/Types.h"

namespace vnl::common_atoms {

using base::core::int32;

/// The process-wide table of windows.
class WindowTable {
public:
    /// Window ordinals 0 .. kWindowCount - 1.
    static constexpr int32 kWindowCount = 35;
    /// Smallest and largest FFT order tabulated.
    static constexpr int32 kMinOrder = 2;
    static constexpr int32 kMaxOrder = 16;
    /// Floats of one block.
    static constexpr int32 kBlockSize = 131068;

    /// The value of window `type` at index `i` of a window of length `n` (0 for an unknown type).
    static double computeWindowValue(int32 type, int32 i, int32 n) noexcept;
    /// Where the order-k window starts in a block: the sum of 2^d for d = k + 1 .. 16.
    static int32 windowTableOffset(int32 order) noexcept;
    /// Computes the block of (`type`, `squareRoot`) unless it exists (model thread; allocates). False for a type
    /// outside 0 .. 34.
    static bool prepare(int32 type, bool squareRoot);
    /// The window of `type`, `order` and form, or null when the type or order is outside the table or the block
    /// was not prepared. Real-time safe.
    static const float* lookupWindow(int32 type, int32 order, bool squareRoot) noexcept;
};

} // namespace vnl::common_atoms
