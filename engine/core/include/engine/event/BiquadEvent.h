#pragma once

// Biquad coefficient sets and the event that carries them from a coefficient processor to the filters.

#include "base/core/Types.h"
#include "engine/core/core/MusicalTime.h"

#include <cmath>

namespace engine {

using base::core::int32;

/// Port code of BiquadEvents (a discrete parameter: the last event is the current set).
inline constexpr int32 kBiquadEventCode = 26;

/// One biquad's coefficients, already divided by a0; all zero by default (silence).
struct BiquadCoefficients {
    double mA1 = 0.0; ///< feedback of y[n-1]
    double mA2 = 0.0; ///< feedback of y[n-2]
    double mB0 = 0.0; ///< feed-forward of x[n]
    double mB1 = 0.0; ///< feed-forward of x[n-1]
    double mB2 = 0.0; ///< feed-forward of x[n-2]

    /// The set that passes the signal unchanged: {0, 0, 1, 0, 0}.
    static constexpr BiquadCoefficients passThrough() noexcept { return {0.0, 0.0, 1.0, 0.0, 0.0}; }
    /// True when every coefficient is finite.
    bool isFinite() const noexcept {
        return std::isfinite(mA1) && std::isfinite(mA2) && std::isfinite(mB0) && std::isfinite(mB1) &&
               std::isfinite(mB2);
    }
    /// Equal when every coefficient is equal.
    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) noexcept = default;
};

#pragma pack(push, 1)

/// A new coefficient set at a time of the block, reached over `mRampFrames` frames (0 or less: at once).
struct BiquadEvent {
    EventTime mTime = 0;   ///< position in the block, 24.8 frames
    int32 mRampFrames = 0; ///< frames over which the filter moves to the new set
    double mA1 = 0.0;      ///< coefficient a1
    double mA2 = 0.0;      ///< coefficient a2
    double mB0 = 0.0;      ///< coefficient b0
    double mB1 = 0.0;      ///< coefficient b1
    double mB2 = 0.0;      ///< coefficient b2

    /// The event's coefficients.
    BiquadCoefficients coefficients() const noexcept { return {mA1, mA2, mB0, mB1, mB2}; }
};

#pragma pack(pop)

static_assert(sizeof(BiquadEvent) == 48, "BiquadEvent is a packed 48-byte record");

} // namespace engine
