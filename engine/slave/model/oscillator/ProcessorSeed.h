#pragma once

// Seeds for the random generators that processors own. Every processor keeps its own generator (never the C
// library's rand() or a shared engine), so processors never race on a state; the seeds come from one process-wide
// Weyl sequence through a mixing step, taken on the model thread when a processor is built.

#include "base/core/Types.h"

namespace vnl::common_atoms {

/// The next seed of the process-wide sequence; never 0.
base::core::uint32 nextProcessorSeed() noexcept;

/// A 15-bit generator with the range of the C library's rand() (0 to 32767), owned by one processor.
class SmallRandom {
public:
    /// Largest value drawn.
    static constexpr base::core::int32 kMax = 32767;

    /// Seeded with `seed`.
    explicit SmallRandom(base::core::uint32 seed) noexcept : mState(seed) {}
    /// The next value, 0 to kMax.
    base::core::int32 next() noexcept {
        mState = mState * 1103515245u + 12345u;
        return static_cast<base::core::int32>((mState >> 16) & 0x7FFFu);
    }

private:
    base::core::uint32 mState;
};

} // namespace vnl::common_atoms
