#pragma once

// The curve of decimal automation between two points, and the lane rules that combine a parameter's three float
// automation layers (absolute, additive, multiplicative).
//
// Notes
// - The curve is read from a 1024 x 64 table (rows: curvature from -0.9 to 0.9, columns: progress) with one linear
//   interpolation; curvature 0 is a straight line and skips the table.

#include "base/core/Types.h"

namespace vnl::core {

using base::core::int32;

/// The shared curve table: row r, column i is the curve of curvature row r at progress i / 63.
class AutomationCurveTable {
public:
    static constexpr int32 kRows = 1024;
    static constexpr int32 kColumns = 64;

    /// The process-wide table, computed on first use.
    static const AutomationCurveTable& instance();

    float at(int32 row, int32 column) const noexcept { return mEntries[row][column]; }

private:
    AutomationCurveTable() noexcept;
    float mEntries[kRows][kColumns];
};

/// The value between `a` and `b` at progress `x` (0..1) along a curve of `curvature`.
float curveValue(float a, float b, double x, double curvature) noexcept;

/// What a lane routine knows of the three layers: a layer takes part when its automated flag is set.
struct AutomationLayers {
    float mAdditive = 0.0f;
    bool mAdditiveAutomated = false;
    float mMultiplicative = 1.0f;
    bool mMultiplicativeAutomated = false;
};

/// A value atom of range 0..1 (unipolar) or -1..1: v + (hi - lo) * a, then v * m, clamped when a layer took part
/// (NaN gives lo).
float combineNormalizedAutomation(float value, const AutomationLayers& layers, bool unipolar) noexcept;

/// A value atom with a minimum, maximum and centre mode (0 min, 1 max, 2 middle, other 0): v + (max - min) * a, then
/// (v - centre) * m + centre, clamped to [min, max] when a layer took part (NaN gives min).
float combineRangedAutomation(float value, const AutomationLayers& layers, double minimum, double maximum,
                              int32 centreMode) noexcept;

} // namespace vnl::core
