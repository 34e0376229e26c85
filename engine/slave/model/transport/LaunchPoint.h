#pragma once

// The one launch-point test: whether a grid position (bar, beat within the bar, step within the beat) is a point
// at which something quantized to `quantization` (a "launch_quantization" ordinal) may start. The transport's
// quantized jumps use it, and so does the clip launcher.

#include "base/core/Types.h"

namespace vnl::core {

/// `quantization` 0 ("default") takes `documentDefault`; a default that is itself 0 counts as "bar", since the
/// value comes from the application's document.
constexpr bool isLaunchPoint(base::core::int64 bar, base::core::int64 beat, base::core::int64 step,
                             base::core::int32 quantization, base::core::int32 documentDefault) noexcept {
    if (quantization == 0)
        quantization = documentDefault != 0 ? documentDefault : 5;
    switch (quantization) {
    case 2:
        return bar % 8 == 0 && beat == 0 && step == 0; // 8 bars
    case 3:
        return bar % 4 == 0 && beat == 0 && step == 0; // 4 bars
    case 4:
        return bar % 2 == 0 && beat == 0 && step == 0; // 2 bars
    case 5:
        return beat == 0 && step == 0; // bar
    case 6:
        return beat % 2 == 0 && step == 0; // half
    case 7:
        return step == 0; // quarter
    case 8:
        return step % 2 == 0; // eighth
    default:
        return true; // off, sixteenth and anything else
    }
}

} // namespace vnl::core
